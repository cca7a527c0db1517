#include "platform/foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <utility>

#include "platform/foundation/paths.h"
#include "platform/foundation/replacement_faults.h"
#include "platform/foundation/url.h"

namespace platform::files {

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

constexpr std::size_t kSideNamePrefix = 64;

bool all_of(std::string_view text, bool (*test)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!test(c)) return false;
    return true;
}
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    explicit operator bool() const { return fd >= 0; }
};

// Keeps errno across a close, so that a failure's cause survives the clean-up after it.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// The components of `relative` ("a/b/c"), empty ones dropped; false when one is "." or "..",
// which could lead out of the folder they are taken from.
bool components(std::string_view relative, std::vector<std::string>& out) {
    std::size_t at = 0;
    while (at <= relative.size()) {
        std::size_t slash = relative.find('/', at);
        if (slash == std::string_view::npos) slash = relative.size();
        std::string_view part = relative.substr(at, slash - at);
        if (part == "." || part == "..") return false;
        if (!part.empty()) out.emplace_back(part);
        at = slash + 1;
    }
    return true;
}

// After a refused openat of `name` in `dir_fd`: a link met where a folder was expected reads as
// "not a folder"; said as what it is, a link.
void name_links(int dir_fd, const char* name) {
    const int error = errno;
    struct stat st;
    errno = (error == ENOTDIR || error == ELOOP) && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode)
                ? ELOOP
                : error;
}

bool regular_file_refused(int fd, int flags) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return false;
    return (flags & O_ACCMODE) != O_RDONLY || ::geteuid() == 0;
}

// For a path in the support folder: the folder that holds its last component, reached from
// the support folder without following a link, and that component's name. -1 (errno set)
// when the way down is refused or broken.
int open_tree_parent(const std::string& path, std::string& name) {
    const std::string anchor = paths::support_folder();
    std::vector<std::string> parts;
    if (!components(std::string_view(path).substr(anchor.size() + 1), parts) || parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    name = parts.back();
    parts.pop_back();
    int fd = ::open(anchor.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (const auto& part : parts) {
        if (fd < 0) return -1;
        int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) name_links(fd, part.c_str());
        close_keeping_errno(fd);
        fd = next;
    }
    return fd;
}

// The folder that holds `path`'s last component (for *at calls), and its name. Inside the
// support folder the way down is taken without following a link; elsewhere as given.
Fd open_parent(const std::string& path, std::string& name, int flags = O_PATH) {
    if (in_support_folder(path)) {
        Fd parent(open_tree_parent(path, name));
        if (!parent || flags == O_PATH) return parent;
        // An O_PATH descriptor cannot be synced: open the folder itself through it.
        return Fd(::openat(parent.fd, ".", flags | O_DIRECTORY | O_CLOEXEC));
    }
    name = basename(path);
    return Fd(::open(dirname(path).c_str(), flags | O_DIRECTORY | O_CLOEXEC));
}

Error errno_error(const std::string& what, const std::string& path) {
    return Error{what + " " + path + ": " + open_error(errno)};
}

// Status of `path` without following a link at its end, and, in the support folder, none on
// the way to it either.
bool stat_no_link(const std::string& path, struct stat& st) {
    if (!in_support_folder(path)) return ::lstat(path.c_str(), &st) == 0;
    std::string name;
    Fd parent = open_parent(path, name);
    return parent && ::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Status of `path`, following a link at its end only outside the support folder.
bool stat_path(const std::string& path, struct stat& st) {
    if (in_support_folder(path)) return stat_no_link(path, st);
    return ::stat(path.c_str(), &st) == 0;
}

// How deep a removal goes: each level holds a descriptor open.
constexpr int kMaxRemovalDepth = 64;

// Removes the entry `name` of the open folder `dir_fd`, a folder with everything in it, through
// descriptors only: a folder swapped for a link meanwhile is removed as the link, never
// followed. An entry already gone counts as removed. False, errno set, when it could not be;
// `too_deep` set when that is because folders nest deeper than kMaxRemovalDepth in it.
bool remove_entry(int dir_fd, const char* name, int depth, bool& too_deep) {
    if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    if (depth > kMaxRemovalDepth) {
        too_deep = true;
        errno = ENOTEMPTY;
        return false;
    }
    Fd folder(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    int copy = ::dup(folder.fd);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        close_keeping_errno(copy);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        std::string entry = e->d_name;
        if (entry != "." && entry != "..") names.push_back(std::move(entry));
    }
    ::closedir(dir);
    for (const auto& entry : names)
        if (!remove_entry(folder.fd, entry.c_str(), depth + 1, too_deep)) return false;
    return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool in_support_folder(const std::string& path) {
    const std::string anchor = paths::support_folder();
    return path.size() > anchor.size() + 1 && path.compare(0, anchor.size(), anchor) == 0 && path[anchor.size()] == '/';
}

std::string open_error(int error) {
    switch (error) {
        case ELOOP: return "it is a symbolic link, which is not followed here";
        case EMLINK: return "it has other hard links, so it could be any file of the system";
        default: return std::strerror(error);
    }
}

int open_safely(const std::string& path, int flags, mode_t mode) {
    if (!in_support_folder(path)) {
        if (path == paths::support_folder()) flags |= O_NOFOLLOW;
        return ::open(path.c_str(), flags | O_CLOEXEC, mode);
    }
    std::string name;
    Fd parent = open_parent(path, name);
    if (!parent) return -1;
    int fd = ::openat(parent.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) name_links(parent.fd, name.c_str());
    if (fd >= 0 && !(flags & (O_PATH | O_DIRECTORY)) && regular_file_refused(fd, flags)) {
        ::close(fd);
        errno = EMLINK;
        return -1;
    }
    return fd;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat_no_link(path, st);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return stat_path(path, st) && S_ISREG(st.st_mode);
}

std::optional<std::chrono::system_clock::time_point> modified(const std::string& path) {
    struct stat st;
    if (!stat_no_link(path, st)) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool is_writable(const std::string& path) {
    if (!in_support_folder(path)) return ::access(path.c_str(), W_OK) == 0;
    std::string name;
    Fd parent = open_parent(path, name);
    return parent && ::faccessat(parent.fd, name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

Result<std::string> read_open(int fd, const std::string& path, std::size_t max_bytes) {
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno_error("cannot read", path);
    if (!S_ISREG(st.st_mode)) return Error{"cannot read " + path + ": it is not a regular file"};
    if (max_bytes > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return Error{"cannot read " + path + ": it is " + std::to_string(st.st_size) + " bytes, larger than " +
                     std::to_string(max_bytes) + " bytes"};
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error("cannot read", path);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the limit as well.
        if (max_bytes > 0 && out.size() > max_bytes)
            return Error{"cannot read " + path + ": it is larger than " + std::to_string(max_bytes) + " bytes"};
    }
    return out;
}

}  // namespace

Result<std::string> read(const std::string& path, std::size_t max_bytes) {
    // Without blocking: a FIFO put in a file's place must not hang the reader.
    int fd = open_safely(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno_error("cannot open", path);
    return read_open(fd, path, max_bytes);
}

Status sync_folder(const std::string& folder) {
    Fd fd(open_safely(folder, O_RDONLY | O_DIRECTORY));
    if (!fd) return errno_error("cannot open folder", folder);
    if (::fsync(fd.fd) != 0) return errno_error("cannot sync folder", folder);
    return ok_status();
}

namespace {

// A side file beside the file `name` of the open folder `dir`, made new (O_EXCL) and removed
// again when the object ends, unless it was handed on (renamed into place) first.
struct SideFile {
    int dir = -1;
    std::string name;
    ~SideFile() {
        if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
    }
    SideFile() = default;
    SideFile(SideFile&& o) noexcept : dir(o.dir), name(std::exchange(o.name, std::string())) {}
    SideFile& operator=(SideFile&&) = delete;
    // Renames it over `target`; it is then no longer ours to remove.
    bool rename_over(const std::string& target) {
        if (::renameat(dir, name.c_str(), dir, target.c_str()) != 0) return false;
        name.clear();
        return true;
    }
    // Hands it on as it is, to be removed by whoever takes its name.
    std::string release() { return std::exchange(name, std::string()); }
};

// A new side file for `path` in its open folder `dir`, filled by `fill` (false, errno set: it
// failed) and synced, with the mode and owner of the file it is to replace (`old`) or `mode`.
Result<SideFile> write_side_file(int dir, const std::string& path, mode_t mode, const struct stat* old,
                                 const std::function<bool(int fd)>& fill) {
    SideFile side;
    side.dir = dir;
    const std::string side_name = basename(side_file_name(path));
    // A new file may have its final mode from the start; a replacement gets the old file's
    // mode only when it is complete, lest a reader the old mode admits see it half written.
    Fd fd(::openat(dir, side_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old ? 0600 : mode));
    if (!fd) return errno_error("cannot create a side file for", path);
    side.name = side_name;
    if (!fill(fd.fd)) return errno_error("cannot write", path);
    if (old) {
        // Keep the owner and the permissions the administrator gave the file. Changing the owner
        // needs privileges; without them the file stays ours, which is what a user save does
        // anyway. Never the set-user-id, set-group-id or sticky bits: on a file this process
        // owns, a planted set-user-id bit would make its content run with our rights.
        if (::fchown(fd.fd, old->st_uid, old->st_gid) != 0 && errno != EPERM) return errno_error("cannot set the owner of", path);
        if (::fchmod(fd.fd, old->st_mode & 0777) != 0) return errno_error("cannot set the mode of", path);
    }
    if (::fsync(fd.fd) != 0) return errno_error("cannot sync", path);
    if (::close(std::exchange(fd.fd, -1)) != 0) return errno_error("cannot close the side file of", path);
    return side;
}

Result<SideFile> write_side_file(int dir, const std::string& path, const std::string& content, mode_t mode,
                                 const struct stat* old) {
    return write_side_file(dir, path, mode, old, [&](int fd) { return write_all(fd, content.data(), content.size()); });
}

// A copy of the file `name` of the open folder `dir` (`old` its status) in a new side file:
// byte for byte, in pieces, whatever its size.
Result<SideFile> copy_to_side_file(int dir, const std::string& path, const std::string& name, const struct stat& old) {
    Fd source(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!source) return errno_error("cannot open", path);
    return write_side_file(dir, path, old.st_mode & 0777, &old, [&](int fd) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(source.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            if (!write_all(fd, buf, static_cast<std::size_t>(n))) return false;
        }
    });
}

// The existing regular file `name` of the folder `dir` (not through a link): its status into
// `st`; false when there is none. An entry that is no regular file is an error.
Result<bool> existing_file(int dir, const std::string& path, const std::string& name, bool tree, struct stat& st) {
    if (::fstatat(dir, name.c_str(), &st, tree ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        if (errno == ENOENT) return false;
        return errno_error("cannot look at", path);
    }
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file: " + path};
    return true;
}

}  // namespace

Status write_atomic(const std::string& path, const std::string& content, mode_t mode, FolderSync folder_sync) {
    std::string name;
    Fd dir = open_parent(path, name, O_RDONLY);
    if (!dir) return errno_error("cannot open the folder of", path);
    struct stat old;
    auto had_old = existing_file(dir.fd, path, name, in_support_folder(path), old);
    if (!had_old) return Error{had_old.error()};
    auto side = write_side_file(dir.fd, path, content, mode, *had_old ? &old : nullptr);
    if (!side) return Error{side.error()};
    if (!side->rename_over(name)) return errno_error("cannot replace", path);
    // The content is in place; a folder that cannot be synced leaves only the durability of
    // the rename in doubt, which the next save of the folder settles.
    if (folder_sync == FolderSync::Now) ::fsync(dir.fd);
    return ok_status();
}

namespace {

// The side files of one target of a replacement, as its intent names them.
struct IntentEntry {
    std::string target, fresh, previous;  // previous empty: the target did not exist
};

// Where the change goes: forward, until a file cannot take its place; then back, which the
// intent records before the first file is put back, so that what a failed replacement says
// of its folder is what the next settling does. An intent of the first version records no
// direction: a change that had begun to put files back goes back, any other forward.
enum class Direction { Forward, Back, Untold };

constexpr std::string_view kIntentHeader = "tessaly replacement 2";
constexpr std::string_view kUntoldIntentHeader = "tessaly replacement 1";
constexpr std::string_view kForwardLine = "direction forward";
constexpr std::string_view kBackLine = "direction back";
constexpr std::string_view kIntentEnd = "end";
// Far more than a set of files of one folder needs, however long their names.
constexpr std::size_t kMaxIntentBytes = 64 * 1024;
constexpr std::size_t kMaxIntentEntries = 16;
// Read and removed by every program of the group, whichever one wrote it.
constexpr mode_t kIntentMode = 0660;

ReplacementStepHook& step_hook() {
    static ReplacementStepHook hook;
    return hook;
}

int step(std::string_view name, std::size_t index = 0) {
    const auto& hook = step_hook();
    return hook ? hook(name, index) : 0;
}

// What encode_name keeps as it is.
bool safe_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A name as one word of the intent: any other byte as %XX.
std::string encode_name(std::string_view name) { return percent_encode(name, "._-"); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decode_name(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (safe_name_character(word[i])) {
            out += word[i];
            continue;
        }
        if (word[i] != '%' || i + 2 >= word.size()) return std::nullopt;
        const int high = hex_value(word[i + 1]), low = hex_value(word[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A name of an entry of the folder itself: never a path, nor a way out of it.
bool plain_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// What a side file's name keeps of its target's name: at most its first kSideNamePrefix bytes,
// not cutting a character in two.
std::string side_prefix(std::string name) {
    if (name.size() > kSideNamePrefix) {
        std::size_t cut = kSideNamePrefix;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

// Whether `side` is a name side_file_name gives for `target`.
bool side_file_of(std::string_view target, std::string_view side) {
    const std::string head = "." + side_prefix(std::string(target)) + ".";
    constexpr std::string_view tail = ".tmp";
    return side.size() == head.size() + 16 + tail.size() && side.starts_with(head) && side.ends_with(tail) &&
           all_of(side.substr(head.size(), 16), hex_digit);
}

std::string intent_text(const std::vector<IntentEntry>& entries, Direction direction) {
    std::string text(kIntentHeader);
    text += '\n';
    text += direction == Direction::Back ? kBackLine : kForwardLine;
    text += '\n';
    for (const auto& e : entries)
        text += encode_name(e.target) + ' ' + encode_name(e.fresh) + ' ' +
                (e.previous.empty() ? std::string("-") : encode_name(e.previous)) + '\n';
    text += kIntentEnd;
    text += '\n';
    return text;
}

// The entries of an intent's text and its direction, or why it cannot be used. Never echoes
// what it holds: the file may be anything a member of the group put there.
Result<std::vector<IntentEntry>> parse_intent(std::string_view text, const std::vector<std::string>* allowed,
                                              Direction& direction) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return Error{"its last line is cut short"};
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    std::size_t first = 1;
    if (!lines.empty() && lines.front() == kUntoldIntentHeader) {
        direction = Direction::Untold;
    } else if (!lines.empty() && lines.front() == kIntentHeader) {
        if (lines.size() < 2 || (lines[1] != kForwardLine && lines[1] != kBackLine))
            return Error{"line 2 is not the direction of a replacement"};
        direction = lines[1] == kBackLine ? Direction::Back : Direction::Forward;
        first = 2;
    } else {
        return Error{"it is not the intent of a replacement"};
    }
    if (lines.back() != kIntentEnd || lines.size() == first) return Error{"it ends before its last line"};
    const std::size_t count = lines.size() - first - 1;
    if (count == 0 || count > kMaxIntentEntries)
        return Error{"it names " + std::to_string(count) + " files, not 1 to " + std::to_string(kMaxIntentEntries)};
    std::vector<IntentEntry> entries;
    std::vector<std::string> seen;
    for (std::size_t i = first; i < first + count; ++i) {
        const std::string line = "line " + std::to_string(i + 1);
        std::vector<std::string_view> words;
        for (std::string_view rest = lines[i]; words.size() <= 3;) {
            const auto space = rest.find(' ');
            words.push_back(rest.substr(0, space));
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        if (words.size() != 3) return Error{line + " is not a target followed by its two side files"};
        std::string names[3];
        for (std::size_t w = 0; w < 3; ++w) {
            if (w == 2 && words[w] == "-") continue;
            auto name = decode_name(words[w]);
            if (!name || !plain_name(*name)) return Error{line + " holds a name that is no plain file name"};
            names[w] = std::move(*name);
        }
        IntentEntry e{std::move(names[0]), std::move(names[1]), std::move(names[2])};
        if (e.target == REPLACEMENT_INTENT || is_side_file_name(e.target) ||
            (allowed && std::find(allowed->begin(), allowed->end(), e.target) == allowed->end()))
            return Error{line + " names a file that is not replaced together here"};
        if (!side_file_of(e.target, e.fresh) || (!e.previous.empty() && !side_file_of(e.target, e.previous)))
            return Error{line + " names a side file that is not its target's"};
        for (const std::string* name : {&e.target, &e.fresh, &e.previous}) {
            if (name->empty()) continue;
            if (std::find(seen.begin(), seen.end(), *name) != seen.end()) return Error{line + " names a file twice"};
            seen.push_back(*name);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The intent in the open folder `dir` (`folder` its path): nothing when there is none; its
// entries and direction; or why it cannot be used.
struct IntentFile {
    bool present = false;
    std::vector<IntentEntry> entries;
    Direction direction = Direction::Forward;
    std::string damage;
    bool folder = false;  // a folder in its place, which no new intent can be renamed over
};

IntentFile read_intent(int dir, const std::string& folder, const std::vector<std::string>* allowed) {
    IntentFile intent;
    const std::string path = join(folder, REPLACEMENT_INTENT);
    const int fd = ::openat(dir, REPLACEMENT_INTENT, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return intent;
    intent.present = true;
    if (fd < 0) {
        intent.damage = "cannot open " + path + ": " + open_error(errno);
        return intent;
    }
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    if (stated && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        ::close(fd);
        intent.damage = "cannot open " + path + ": " + open_error(EMLINK);
        return intent;
    }
    if (stated && S_ISDIR(st.st_mode)) {
        ::close(fd);
        intent.damage = path + " is a folder, not the intent of a replacement";
        intent.folder = true;
        return intent;
    }
    auto text = read_open(fd, path, kMaxIntentBytes);
    if (!text) {
        intent.damage = text.error();
        return intent;
    }
    auto entries = parse_intent(*text, allowed, intent.direction);
    if (!entries)
        intent.damage = path + ": " + entries.error();
    else
        intent.entries = std::move(*entries);
    return intent;
}

// Whether the entry `name` of `dir` exists (not through a link); nothing when that cannot be told.
std::optional<bool> entry_exists(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    return std::nullopt;
}

// Side files an intent names that no save made: a link, a folder, a FIFO, a socket or a file with
// other hard links in a side file's place was put there by someone else. Why, or nothing.
std::string unmade_side_file(int dir, const std::string& folder, const std::vector<IntentEntry>& entries) {
    for (const auto& e : entries)
        for (const std::string* name : {&e.fresh, &e.previous}) {
            struct stat st;
            if (name->empty() || ::fstatat(dir, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return join(folder, *name) + " is not a file that a save made";
        }
    return {};
}

// Puts the intent in place in the open folder `dir` in one step: a side file renamed over the
// intent there, whatever that is (a folder excepted). Not yet durable.
Status put_intent(int dir, const std::string& folder, const std::vector<IntentEntry>& entries, Direction direction) {
    const std::string text = intent_text(entries, direction);
    auto intent = write_side_file(dir, join(folder, REPLACEMENT_INTENT), kIntentMode, nullptr, [&](int fd) {
        return write_all(fd, text.data(), text.size()) && ::fchmod(fd, kIntentMode) == 0;
    });
    if (!intent) return Error{"cannot write the intent of the replacement: " + intent.error()};
    if (!intent->rename_over(REPLACEMENT_INTENT)) return errno_error("cannot write the intent of the replacement in", folder);
    return ok_status();
}

// How far a replacement came with one target, from what is on disk. Replacing takes the fresh
// side file away; putting back takes the copy away (or the target, when it had none). So a
// target whose fresh file is still there was never replaced, and one whose fresh file and copy
// are both gone was put back. The copies go only once the intent is gone and that is durable.
enum class Progress { Untouched, Replaced, PutBack };
struct Facts {
    bool fresh = false, previous = false, target = false;
    Progress progress(const IntentEntry& e) const {
        if (fresh) return Progress::Untouched;
        if (e.previous.empty()) return target ? Progress::Replaced : Progress::PutBack;
        return previous ? Progress::Replaced : Progress::PutBack;
    }
};

struct Carried {
    // Forward: every target holds its new content. Back: the change goes back, and every target
    // holds its previous content again unless it is stuck. Untold: stuck before either was sure.
    Direction end = Direction::Untold;
    bool stuck = false;  // a step failed, and the intent stays for the next attempt
    std::string error;   // what failed: a replacement that made the change go back, or a later step

    void failed(const std::string& what) { error += (error.empty() ? "" : "; and ") + what; }
};

// The steps of carrying out an intent. Each that changes the folder leaves the intent and the
// files telling the next settling where the change stands.

// What the disk tells of each target; false (stuck) when something cannot be told.
bool look(int dir, const std::string& folder, const std::vector<IntentEntry>& entries, std::vector<Facts>& facts,
          Carried& carried) {
    facts.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        auto fresh = entry_exists(dir, e.fresh);
        auto previous = e.previous.empty() ? std::optional<bool>(false) : entry_exists(dir, e.previous);
        auto target = entry_exists(dir, e.target);
        if (!fresh || !previous || !target) {
            carried.stuck = true;
            carried.failed("cannot look at the files of " + join(folder, e.target) + ": " + std::strerror(errno));
            return false;
        }
        facts[i] = {*fresh, *previous, *target};
    }
    return true;
}

// Each target not replaced yet takes its new content, in order; false at the first that cannot.
bool roll_forward(int dir, const std::string& folder, const std::vector<IntentEntry>& entries,
                  std::vector<Facts>& facts, Carried& carried) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!facts[i].fresh) continue;
        const int injected = step("replace", i);
        if (injected == 0 && ::renameat(dir, entries[i].fresh.c_str(), dir, entries[i].target.c_str()) == 0) {
            facts[i].fresh = false;
            facts[i].target = true;
            continue;
        }
        if (injected) errno = injected;
        carried.failed("cannot replace " + join(folder, entries[i].target) + ": " + open_error(errno));
        return false;
    }
    return true;
}

// Records in the intent, durably, that the change goes back: from then on every settling puts
// the files back, however few of them this one could.
bool record_back(int dir, const std::string& folder, const std::vector<IntentEntry>& entries, Carried& carried) {
    Status recorded = ok_status();
    if (const int injected = step("back")) {
        errno = injected;
        recorded = errno_error("cannot write the intent of the replacement in", folder);
    } else {
        recorded = put_intent(dir, folder, entries, Direction::Back);
    }
    if (recorded && ::fsync(dir) != 0) recorded = errno_error("cannot sync the folder", folder);
    if (recorded) return true;
    carried.stuck = true;
    carried.failed("the way back could not be recorded: " + recorded.error());
    return false;
}

// Those replaced get their previous content back (or go, when they had none), the last first.
void roll_back(int dir, const std::string& folder, const std::vector<IntentEntry>& entries,
               const std::vector<Facts>& facts, Carried& carried) {
    for (std::size_t j = entries.size(); j-- > 0;) {
        const auto& e = entries[j];
        if (facts[j].progress(e) != Progress::Replaced) continue;
        const int injected = step("put back", j);
        const bool back = injected == 0 && (e.previous.empty() ? ::unlinkat(dir, e.target.c_str(), 0) == 0
                                                               : ::renameat(dir, e.previous.c_str(), dir, e.target.c_str()) == 0);
        if (back) continue;
        if (injected) errno = injected;
        carried.failed(join(folder, e.target) + " could not be put back: " + open_error(errno));
        carried.stuck = true;
    }
}

// Once every target is at the end reached and that is durable, the intent goes; and only once
// its going is durable do the copies, whose absence would otherwise read as a target put back.
void retire(int dir, const std::string& folder, const std::vector<IntentEntry>& entries, Carried& carried) {
    if (::fsync(dir) != 0) {
        carried.stuck = true;
        carried.failed("cannot sync the folder " + folder + ": " + std::strerror(errno));
        return;
    }
    step("settled");
    if (::unlinkat(dir, REPLACEMENT_INTENT, 0) != 0 && errno != ENOENT) {
        carried.stuck = true;
        carried.failed("cannot remove " + join(folder, REPLACEMENT_INTENT) + ": " + std::strerror(errno));
        return;
    }
    // Not durable, the copies stay as stale side files, for a later save to tidy.
    if (::fsync(dir) != 0) return;
    step("tidy");
    for (const auto& e : entries) {
        ::unlinkat(dir, e.fresh.c_str(), 0);
        if (!e.previous.empty()) ::unlinkat(dir, e.previous.c_str(), 0);
    }
}

// Takes the replacement of the intent in `dir` to one end from wherever it is: forward, as its
// direction says (or, without one, unless a target was put back already), until a target cannot
// be replaced; then back, which is recorded before anything is put back.
Carried carry_out(int dir, const std::string& folder, const std::vector<IntentEntry>& entries, Direction direction) {
    Carried carried;
    std::vector<Facts> facts;
    if (!look(dir, folder, entries, facts, carried)) return carried;
    bool putting_back = false;
    for (std::size_t i = 0; i < entries.size(); ++i) putting_back |= facts[i].progress(entries[i]) == Progress::PutBack;
    const bool forward = direction == Direction::Forward || (direction == Direction::Untold && !putting_back);
    if (forward && roll_forward(dir, folder, entries, facts, carried)) {
        carried.end = Direction::Forward;
    } else {
        // An intent without a direction whose files show a target put back tells that already.
        if (direction != Direction::Back && !(direction == Direction::Untold && putting_back) &&
            !record_back(dir, folder, entries, carried))
            return carried;
        carried.end = Direction::Back;
        roll_back(dir, folder, entries, facts, carried);
        if (carried.stuck) return carried;
    }
    retire(dir, folder, entries, carried);
    return carried;
}

}  // namespace

void set_replacement_step_hook(ReplacementStepHook hook) { step_hook() = std::move(hook); }

Status replace_together(const std::vector<Replacement>& replacements, ReplacementLeft* left) {
    ReplacementLeft unasked;
    ReplacementLeft& leaves = left ? *left : unasked;
    leaves = ReplacementLeft::Nothing;
    if (replacements.empty()) return ok_status();
    if (replacements.size() > kMaxIntentEntries)
        return Error{"more than " + std::to_string(kMaxIntentEntries) + " files cannot be replaced together"};
    const std::string folder = dirname(replacements.front().path);
    std::vector<std::string> names;
    for (const auto& r : replacements) {
        if (dirname(r.path) != folder) return Error{"not in the folder " + folder + ": " + r.path};
        names.push_back(basename(r.path));
        if (!plain_name(names.back()) || names.back() == REPLACEMENT_INTENT || is_side_file_name(names.back()) ||
            std::count(names.begin(), names.end(), names.back()) > 1)
            return Error{"not a file that can be replaced with others: " + r.path};
    }
    std::string ignored;
    Fd dir = open_parent(replacements.front().path, ignored, O_RDONLY);
    if (!dir) return errno_error("cannot open the folder of", replacements.front().path);
    const bool tree = in_support_folder(folder);
    // An earlier change of these files that is not settled yet would be settled over this one.
    // One that settling refuses (damaged, planted, naming side files no save made) is replaced
    // by this one's intent, without a look at what it names; a folder in its place cannot be.
    const IntentFile earlier = read_intent(dir.fd, folder, &names);
    if (earlier.folder) return Error{earlier.damage + ", and must be removed before these files can be replaced"};
    if (earlier.present && earlier.damage.empty() && unmade_side_file(dir.fd, folder, earlier.entries).empty()) {
        leaves = ReplacementLeft::Pending;
        return Error{"an interrupted replacement of these files in " + folder + " is not settled yet"};
    }

    // Everything is written before anything is replaced: the new contents, and a copy of each
    // file there is now, to put back should a later file fail to take its place.
    struct Step {
        std::optional<SideFile> fresh, previous;
    };
    std::vector<Step> steps;
    steps.reserve(replacements.size());
    for (std::size_t i = 0; i < replacements.size(); ++i) {
        const auto& r = replacements[i];
        Step& step = steps.emplace_back();
        struct stat old;
        auto had_old = existing_file(dir.fd, r.path, names[i], tree, old);
        if (!had_old) return Error{had_old.error()};
        if (*had_old) {
            auto kept = copy_to_side_file(dir.fd, r.path, names[i], old);
            if (!kept) return Error{"cannot keep the previous content of " + r.path + ": " + kept.error()};
            step.previous.emplace(std::move(*kept));
        }
        auto fresh = write_side_file(dir.fd, r.path, r.content, r.mode, *had_old ? &old : nullptr);
        if (!fresh) return Error{fresh.error()};
        step.fresh.emplace(std::move(*fresh));
    }
    // The side files are durable before the intent that names them, and the intent before the
    // first rename: from then on the change is carried to one end, now or by the next settling.
    if (::fsync(dir.fd) != 0) return errno_error("cannot sync the folder", folder);
    std::vector<IntentEntry> entries;
    for (std::size_t i = 0; i < steps.size(); ++i)
        entries.push_back({names[i], steps[i].fresh->name, steps[i].previous ? steps[i].previous->name : std::string()});
    const auto hand_on = [&] {
        for (auto& s : steps) {
            s.fresh->release();
            if (s.previous) s.previous->release();
        }
    };
    step("intent");
    if (auto written = put_intent(dir.fd, folder, entries, Direction::Forward); !written) return Error{written.error()};
    if (::fsync(dir.fd) != 0) {
        Error failed = errno_error("cannot sync the folder", folder);
        if (::unlinkat(dir.fd, REPLACEMENT_INTENT, 0) == 0 || errno == ENOENT) return failed;
        // An intent that stays keeps what it names, for the next settling to carry out.
        hand_on();
        leaves = ReplacementLeft::Pending;
        return failed;
    }
    hand_on();
    const Carried carried = carry_out(dir.fd, folder, entries, Direction::Forward);
    // Replaced, the files are the new set, whether or not the intent could go yet.
    if (carried.end == Direction::Forward) return ok_status();
    if (carried.stuck) leaves = carried.end == Direction::Back ? ReplacementLeft::Undoing : ReplacementLeft::Pending;
    return Error{carried.error};
}

Settlement settle_replacement(const std::string& folder, const std::vector<std::string>& allowed) {
    Settlement settlement;
    Fd dir(open_safely(folder, O_RDONLY | O_DIRECTORY));
    if (!dir) {
        if (errno == ENOENT) return settlement;
        settlement.state = Settlement::State::Stuck;
        settlement.why = errno_error("cannot open the folder", folder).message;
        return settlement;
    }
    IntentFile intent = read_intent(dir.fd, folder, &allowed);
    if (!intent.present) return settlement;
    settlement.state = Settlement::State::Refused;
    if (!intent.damage.empty()) {
        settlement.why = intent.damage;
        if (intent.folder) settlement.in_the_way = join(folder, REPLACEMENT_INTENT);
        return settlement;
    }
    // Only what a save made is renamed into place.
    if (settlement.why = unmade_side_file(dir.fd, folder, intent.entries); !settlement.why.empty()) return settlement;
    for (const auto& e : intent.entries) settlement.targets.push_back(e.target);
    const Carried carried = carry_out(dir.fd, folder, intent.entries, intent.direction);
    settlement.state = carried.stuck                        ? Settlement::State::Stuck
                       : carried.end == Direction::Forward ? Settlement::State::Finished
                                                           : Settlement::State::Undone;
    settlement.why = carried.error;
    return settlement;
}

Result<bool> make_folder(const std::string& path, mode_t mode) {
    std::string name;
    Fd parent = open_parent(path, name);
    if (!parent) return errno_error("cannot open the folder of", path);
    if (::mkdirat(parent.fd, name.c_str(), mode) == 0) return true;
    if (errno == EEXIST) return false;
    return errno_error("cannot create folder", path);
}

Status make_directories(const std::string& path, mode_t mode) {
    if (path.empty()) return Error{"empty folder path"};
    std::string outside = path;
    std::vector<std::string> inside;
    if (in_support_folder(path)) {
        outside = paths::support_folder();
        if (!components(std::string_view(path).substr(outside.size() + 1), inside))
            return Error{"not a folder of its own: " + path};
    }
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = outside.find('/', pos + 1);
        partial = outside.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno_error("cannot create folder", partial);
    }
    if (inside.empty()) {
        if (!is_directory(path)) return Error{"not a folder: " + path};
        return ok_status();
    }
    // Below the support folder each folder is made and entered relative to the one above it.
    Fd fd(::open(outside.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno_error("cannot open folder", outside);
    for (const auto& part : inside) {
        partial = join(partial, part);
        if (::mkdirat(fd.fd, part.c_str(), mode) != 0 && errno != EEXIST) return errno_error("cannot create folder", partial);
        Fd next(::openat(fd.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            name_links(fd.fd, part.c_str());
            return errno == ENOTDIR ? Error{"not a folder: " + partial} : errno_error("cannot open folder", partial);
        }
        fd = std::move(next);
    }
    return ok_status();
}

Status touch(const std::string& path, mode_t mode) {
    Fd fd(open_safely(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd) return errno_error("cannot create", path);
    ::futimens(fd.fd, nullptr);
    return ok_status();
}

Status copy_file(const std::string& from, const std::string& to) {
    int fd = open_safely(from, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno_error("cannot open", from);
    struct stat st;
    const mode_t mode = ::fstat(fd, &st) == 0 ? (st.st_mode & 0777) : 0644;
    auto content = read_open(fd, from, 0);
    if (!content) return Error{content.error()};
    return write_atomic(to, *content, mode);
}

Status rename(const std::string& from, const std::string& to) {
    std::string from_name, to_name;
    Fd from_dir = open_parent(from, from_name);
    Fd to_dir = open_parent(to, to_name);
    if (!from_dir || !to_dir || ::renameat(from_dir.fd, from_name.c_str(), to_dir.fd, to_name.c_str()) != 0)
        return errno_error("cannot rename " + from + " to", to);
    return ok_status();
}

Result<bool> rename_new(const std::string& from, const std::string& to) {
    std::string from_name, to_name;
    Fd from_dir = open_parent(from, from_name);
    Fd to_dir = open_parent(to, to_name);
    if (!from_dir || !to_dir) return errno_error("cannot rename " + from + " to", to);
    if (::renameat2(from_dir.fd, from_name.c_str(), to_dir.fd, to_name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL) return errno_error("cannot rename " + from + " to", to);
    struct stat st;
    if (::fstatat(to_dir.fd, to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno != ENOENT || ::renameat(from_dir.fd, from_name.c_str(), to_dir.fd, to_name.c_str()) != 0)
        return errno_error("cannot rename " + from + " to", to);
    return true;
}

Status remove_all(const std::string& path) {
    std::string name;
    Fd parent = open_parent(path, name);
    if (!parent) return errno == ENOENT ? ok_status() : errno_error("cannot remove", path);
    bool too_deep = false;
    if (remove_entry(parent.fd, name.c_str(), 0, too_deep)) return ok_status();
    if (too_deep)
        return Error{"cannot remove " + path + ": its folders nest more than " + std::to_string(kMaxRemovalDepth) +
                     " deep, deeper than a removal here goes"};
    return errno_error("cannot remove", path);
}

namespace {

// Sorted names of the entries of a folder that `keep` takes, without "." and "..".
template <class Keep>
Result<std::vector<std::string>> list_entries(const std::string& path, Keep keep) {
    int fd = open_safely(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno_error("cannot list", path);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        Error e = errno_error("cannot list", path);
        ::close(fd);
        return e;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && keep(::dirfd(dir), *e)) names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Result<std::vector<std::string>> list_directory(const std::string& path) {
    return list_entries(path, [](int, const dirent&) { return true; });
}

Result<std::vector<std::string>> list_subdirectories(const std::string& path) {
    // In the support folder a link to a folder is no folder of it.
    const bool tree = in_support_folder(path) || path == paths::support_folder();
    return list_entries(path, [&](int dir_fd, const dirent& e) {
        if (e.d_type == DT_DIR) return true;
        if (e.d_type != DT_UNKNOWN && (e.d_type != DT_LNK || tree)) return false;
        struct stat st;
        return ::fstatat(dir_fd, e.d_name, &st, tree ? AT_SYMLINK_NOFOLLOW : 0) == 0 && S_ISDIR(st.st_mode);
    });
}

std::string side_file_name(const std::string& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return dirname(target) + "/." + side_prefix(basename(target)) + "." + suffix + ".tmp";
}

bool is_side_file_name(std::string_view name) {
    constexpr std::string_view tail = ".tmp";
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(tail)) return false;
    std::string_view rest = name.substr(1, name.size() - 1 - tail.size());
    auto last = rest.rfind('.');
    if (last == std::string_view::npos || last == 0) return false;
    std::string_view suffix = rest.substr(last + 1);
    if (suffix.size() == 16 && all_of(suffix, hex_digit)) return true;
    // process id and count
    auto before = rest.rfind('.', last - 1);
    return before != std::string_view::npos && before > 0 && all_of(suffix, decimal_digit) &&
           all_of(rest.substr(before + 1, last - before - 1), decimal_digit);
}

std::size_t remove_stale_side_files(const std::string& folder, std::chrono::seconds age) {
    int dir_fd = open_safely(folder, O_RDONLY | O_DIRECTORY);
    if (dir_fd < 0) return 0;
    // What a pending replacement needs to be settled stays; all of it, when it cannot be told.
    const IntentFile intent = read_intent(dir_fd, folder, nullptr);
    if (intent.present && !intent.damage.empty()) {
        ::close(dir_fd);
        return 0;
    }
    const auto needed = [&](std::string_view name) {
        return std::any_of(intent.entries.begin(), intent.entries.end(),
                           [&](const IntentEntry& e) { return name == e.fresh || name == e.previous; });
    };
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (dirent* e = ::readdir(dir)) {
        if (!is_side_file_name(e->d_name) || needed(e->d_name)) continue;
        struct stat st;
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed < age) continue;
        if (::unlinkat(dir_fd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

std::string basename(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirname(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string extension(const std::string& path) {
    std::string base = basename(path);
    auto dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
}

std::string home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string executable_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace platform::files
