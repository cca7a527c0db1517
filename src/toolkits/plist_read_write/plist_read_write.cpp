#include "plist_read_write/plist_read_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"

namespace PListReadWrite {

namespace {

using platform::Value;
namespace files = platform::files;
namespace plist = platform::plist;

enum class Location { DocumentsDir, MainBundle, None };

[[noreturn]] void bad_location(std::string_view keyword) {
    throw std::invalid_argument("directory must be one of :documentsDir or :mainBundle (was " + std::string(keyword) +
                                ")");
}

Location location_of(std::string_view keyword) {
    if (keyword == "documentsDir") return Location::DocumentsDir;
    if (keyword == "mainBundle") return Location::MainBundle;
    if (keyword == "none") return Location::None;
    bad_location(keyword);
}

std::string bundle_resource(std::string_view name) {
    std::string resources = platform::paths::main_bundle_resources();
    if (resources.empty()) return {};
    std::string path = resources + "/" + std::string(name) + ".plist";
    return files::exists(path) ? path : std::string();
}

// Records are read by the thousand: one buffer per thread, kept between reads, spares each of
// them a large allocation (and the allocator the consolidation that such requests set off).
// A buffer grown by an unusually large file is given back after use.
constexpr std::size_t kKeptBufferSize = 1 << 20;

std::string& read_buffer() {
    thread_local std::string buffer;
    return buffer;
}

// Gives the buffer back when an unusually large file grew it: a run holds what it read for
// hours, and a copy of the largest record beside it is memory the next save wants.
void trim_read_buffer() {
    std::string& buffer = read_buffer();
    if (buffer.capacity() > kKeptBufferSize) std::string().swap(buffer);
}

// Reads the file into the thread's buffer; false, with `why`, when it cannot be read whole. A
// file larger than any record is refused from its size alone, before a byte is read: a sparse
// file of a terabyte would otherwise end the process, and one just under the memory there is
// would drive the machine into swap on every read.
bool read_into_buffer(const std::string& path, std::string& why) {
    std::string& buffer = read_buffer();
    buffer.clear();
    // Without blocking: a FIFO or a device put in a record's place must not hang the reader.
    // In the support folder, never through a link.
    int fd = files::open_safely(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = path + ": cannot open it: " + files::open_error(errno);
        return false;
    }
    const auto refuse = [&](std::string reason) {
        why = std::move(reason);
        ::close(fd);
        return false;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) return refuse(path + ": cannot read it: " + files::open_error(errno));
    if (!S_ISREG(st.st_mode)) return refuse(path + " is not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > plist::kMaxDocumentBytes) return refuse(plist::too_large(path, size));
    buffer.reserve(static_cast<std::size_t>(size) + 1);
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + ": cannot read it: " + files::open_error(errno);
            break;
        }
        if (n == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One that grows while it is read is held to the bound too.
        if (buffer.size() > plist::kMaxDocumentBytes) {
            why = plist::too_large(path, buffer.size());
            break;
        }
    }
    ::close(fd);
    return why.empty();
}

const char* kind_name(Value::Type kind) {
    static const char* names[] = {"nil",   "boolean", "integer", "real", "string", "date",   "data",   "array",
                                  "dictionary", "symbol", "point", "size", "rect",  "object", "closure"};
    auto i = static_cast<std::size_t>(kind);
    return i < sizeof names / sizeof *names ? names[i] : "unknown";
}

std::string article(Value::Type kind) {
    const std::string name = kind_name(kind);
    return (name[0] == 'a' || name[0] == 'i' ? "an " : "a ") + name;
}

}  // namespace

bool exist(std::string_view name, std::string_view location) {
    switch (location_of(location)) {
        case Location::None: return files::exists(std::string(name));
        case Location::DocumentsDir: return files::exists(plistPath(name));
        case Location::MainBundle: return !bundle_resource(name).empty();
    }
    return false;
}

bool writeable(std::string_view name, std::string_view location) {
    switch (location_of(location)) {
        case Location::None: return files::exists(std::string(name)) && files::is_writable(std::string(name));
        case Location::DocumentsDir: {
            std::string path = plistPath(name);
            return files::exists(path) && files::is_writable(path);
        }
        case Location::MainBundle: bad_location(location);
    }
    return false;
}

std::string plistPath(std::string_view name) { return documentsDir() + "/" + std::string(name) + ".plist"; }

bool plistUpdateText(std::string_view name, const Value& object, bool documents, std::string& path, std::string& text,
                     std::string* why) {
    if (!object.is_array() && !object.is_dictionary())
        throw std::invalid_argument(std::string("Expected object to be an instance of Array or Hash, was ") +
                                    object.type_name());
    std::string target;
    if (documents) {
        if (!exist(name, "documentsDir"))
            throw NoFileError("Cannot find plist file: " + std::string(name) + ".plist in documents directory");
        if (!writeable(name, "documentsDir"))
            throw FileNotWritableError("Cannot write to plist file: " + std::string(name) +
                                       ".plist in documents directory");
        target = plistPath(name);
    } else {
        if (!exist(name, "none")) throw NoFileError("Cannot find plist file: " + std::string(name));
        if (!writeable(name, "none")) throw FileNotWritableError("Cannot write to plist file: " + std::string(name));
        target = std::string(name);
    }
    auto xml = platform::plist::to_xml(object);
    if (!xml) {
        if (why) *why = target + ": " + xml.error();
        return false;
    }
    path = std::move(target);
    text = std::move(*xml);
    return true;
}

bool updatePlistFileWithObject(std::string_view name, const Value& object, bool documents, std::string* why) {
    std::string path, text;
    if (!plistUpdateText(name, object, documents, path, text, why)) return false;
    auto written = files::write_atomic(path, text);
    if (!written && why) *why = written.error();
    return written.ok();
}

Value plistObject(std::string_view name, Value::Type kind, bool documents, std::string* why) {
    const std::string path = documents ? plistPath(name) : std::string(name);
    const struct Trim {
        ~Trim() { trim_read_buffer(); }
    } trim;
    // Read first and ask why only when that fails: records are read by the thousand, and a
    // separate existence test would cost each of them a system call.
    std::string reason;
    const bool read = read_into_buffer(path, reason);
    // Only a file that is not there is missing: one that could not be looked at (too many open
    // files) is a failure to read it, with the reader's reason.
    if (!read && !files::exists(path) && (errno == ENOENT || errno == ENOTDIR)) {
        if (documents)
            throw NoFileError("Cannot find plist file: " + std::string(name) + ".plist in documents directory");
        throw NoFileError("Cannot find plist file: " + std::string(name));
    }
    if (kind != Value::Type::Dictionary && kind != Value::Type::Array)
        throw std::invalid_argument(std::string("Expected klass to be Array or Hash, was ") + kind_name(kind));
    auto refuse = [&](std::string text) {
        if (why) *why = std::move(text);
        return Value();
    };
    if (!read) return refuse(std::move(reason));
    if (read_buffer().empty()) return refuse(path + " is empty");
    auto parsed = plist::parse(read_buffer());
    if (!parsed) return refuse(path + ": " + parsed.error());
    if (parsed->type() != kind)
        return refuse(path + ": its top level is " + article(parsed->type()) + ", not " + article(kind));
    if (why) why->clear();
    return *parsed;
}

bool copyPlistFileFromBundle(std::string_view name) {
    std::string source = bundle_resource(name);
    if (source.empty()) return false;
    std::string target = plistPath(name);
    if (files::exists(target)) return false;
    return files::copy_file(source, target).ok();
}

const std::string& documentsDir() {
    static const std::string dir = files::home_directory() + "/Documents";
    return dir;
}

}  // namespace PListReadWrite
