#include "models/company.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>

#include "logger/log.h"
#include "models/file_lock.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"
#include "plist_read_write/plist_read_write.h"

namespace files = platform::files;
using platform::Value;

namespace {

// The environment variable through which the administrator's key pass phrase reaches openssl,
// so that it never shows on a command line.
constexpr const char* kPassPhraseVariable = "TESSALY_KEY_PASS_PHRASE";
// No openssl run of ours takes more than a moment; one that hangs is ended.
constexpr double kOpensslTimeout = 120;
// A side file this old is no longer being written: its writer was killed.
constexpr std::chrono::seconds kStaleSideFile{60};

// Whether `bytes` are one whole DER element, as an exported PKCS#12 file is: the length its
// header gives is exactly what follows. A file cut short by a full disk is not.
bool whole_der(const std::string& bytes) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x30) return false;
    const auto first = static_cast<unsigned char>(bytes[1]);
    std::size_t header = 2;
    std::uint64_t length = first;
    if (first & 0x80) {
        const std::size_t n = first & 0x7F;
        if (n == 0 || n > 4 || bytes.size() < 2 + n) return false;
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
        header += n;
    }
    return header + length == bytes.size();
}

// An exported file that is not one whole DER element is refused with a reason that starts so.
const std::string kIncomplete = "incomplete: ";
std::string incomplete_export(const std::string& bytes) {
    return whole_der(bytes) ? std::string() : kIncomplete + std::to_string(bytes.size()) + " bytes";
}

// Puts a finished side file in the place of `target`: keeps the old file's mode and owner,
// makes the content durable first, then renames. An empty side file is never put in place: it
// is what a writer leaves on a full disk. Nor is one that `unfit`, given the content read
// through the descriptor that is then synced (empty or not), has a reason against. The side
// file is gone afterwards either way.
platform::Status put_in_place(const std::string& side, const std::string& target,
                              const std::function<std::string(const std::string&)>& unfit = {}) {
    auto fail = [&](const std::string& what) {
        std::string message = what + ": " + std::strerror(errno);
        ::unlink(side.c_str());
        return platform::Status(platform::Error{message});
    };
    int fd = ::open(side.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + side);
    auto refuse = [&](const std::string& why) {
        ::close(fd);
        ::unlink(side.c_str());
        return platform::Status(platform::Error{why});
    };
    struct stat own;
    if (::fstat(fd, &own) != 0 || (own.st_size == 0 && !unfit)) return refuse("nothing was written to " + side);
    if (unfit) {
        std::string content(static_cast<std::size_t>(own.st_size), '\0');
        std::size_t got = 0;
        for (ssize_t n; got < content.size() && (n = ::pread(fd, content.data() + got, content.size() - got,
                                                                static_cast<off_t>(got))) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return fail("cannot read " + side);
            }
            got += static_cast<std::size_t>(n);
        }
        content.resize(got);
        if (std::string why = unfit(content); !why.empty()) return refuse(why);
    }
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Without the privilege to give the file away it stays ours, as any new file would. A
        // change of owner may clear mode bits, so the mode is set again after one.
        const bool give_away = own.st_uid != old.st_uid || own.st_gid != old.st_gid;
        if (give_away && ::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            ::close(fd);
            return fail("cannot set the owner of " + side);
        }
        if (give_away || (own.st_mode & 07777) != (old.st_mode & 07777)) ::fchmod(fd, old.st_mode & 07777);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return fail("cannot sync " + side);
    }
    ::close(fd);
    // The folder is synced by the caller, once for all the files its save replaces.
    if (::rename(side.c_str(), target.c_str()) != 0) return fail("cannot replace " + target);
    return platform::ok_status();
}

// Why a command counts as failed, for a log line.
std::string failure_of(const platform::ProcessResult& r) {
    if (!r.started) return r.start_error;
    if (r.timed_out) return "timed out";
    if (r.signal) return "ended by signal " + std::to_string(r.signal);
    std::string text = r.error_output.empty() ? r.output : r.error_output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (r.exit_status != 0) return "exit status " + std::to_string(r.exit_status) + (text.empty() ? "" : ": " + text);
    return text;
}

// A command succeeded when it ended normally with status 0 and wrote nothing on standard output.
bool command_succeeded(const platform::ProcessResult& r) { return r.succeeded() && r.output.empty(); }

// Why a file that a step is about to read is unfit for it: it is there but is no regular file
// (a FIFO, a device, a folder), which openssl or a copy would wait on, or read without end.
// Empty otherwise; a missing or unreadable file is left to the step, which reports it.
std::string not_regular(const std::string& path) {
    // Opened without blocking: opening a FIFO for reading otherwise waits for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : path + " is not a regular file";
}

// A chosen-file marker: a path, or "pfx" (nothing chosen). An empty marker chooses nothing either.
bool chosen(const Value& marker) {
    std::string text = marker.to_text();
    return !text.empty() && text != "pfx";
}

// The one save of this process whose last disk waits go on behind it.
std::mutex g_behind_mutex;
std::unique_ptr<platform::AsideWork> g_behind;

}  // namespace

bool Company::usable_sold_to(std::string_view sold_to) {
    return !sold_to.empty() && sold_to != "." && sold_to != ".." && sold_to.find('/') == std::string_view::npos &&
           sold_to.find('\0') == std::string_view::npos;
}

bool Company::subdomain_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool Company::usable_subdomain(std::string_view subdomain) {
    if (subdomain.empty() || subdomain.size() > 63 || subdomain.front() == '-' || subdomain.back() == '-') return false;
    return std::all_of(subdomain.begin(), subdomain.end(), subdomain_character);
}

std::string Company::sold_to() const { return to_h().get("SoldTo").to_text(); }
std::string Company::apple_id() const { return to_h().get("AppleID").to_text(); }

std::shared_ptr<const platform::NSError> Company::blank_ns_error(std::int64_t code, Value user_info) {
    return std::make_shared<const platform::NSError>("tessaly", code, std::move(user_info));
}

std::string Company::folder_name() const { return platform::paths::companies_folder() + "/" + sold_to(); }
std::string Company::plist_name() const { return folder_name() + "/" + sold_to() + ".plist"; }
std::string Company::cert_name() const { return folder_name() + "/cert.pem"; }
std::string Company::key_name() const { return folder_name() + "/raw.key"; }
std::string Company::combined_name() const { return folder_name() + "/clientcert.pem"; }

std::vector<std::string> Company::own_operations() const {
    auto ops = Crate::Record::own_operations();
    ops.insert(ops.end(), {"update", "modify", "reload", "remove", "folder_name", "plist_name", "cert_name",
                           "key_name", "combined_name", "usable_sold_to", "usable_subdomain"});
    return ops;
}

void Company::add_store_keys(Value& dictionary, const std::string& folder, const std::string& plist) {
    // Before a record copies the dictionary: the copy is then made once at its final size.
    dictionary.reserve(dictionary.size() + 4);
    dictionary.set("directory", folder);
    dictionary.set("plist", plist);
    dictionary.set("cert", folder + "/clientcert.pfx");
    if (!dictionary.contains("Disabled")) dictionary.set("Disabled", false);
}

bool Company::reload() {
    const std::string path = plist_name();
    Value fresh;
    try {
        fresh = PListReadWrite::plistObject(path, Value::Type::Dictionary, false);
    } catch (const PListReadWrite::NoFileError&) {
        return false;
    }
    if (!fresh.is_dictionary()) return false;
    add_store_keys(fresh, folder_name(), path);
    // A record that now names another company's number would be saved over that one's.
    if (Company(fresh).plist_name() != path) return false;
    replace_dictionary(fresh);
    return true;
}

bool Company::lock_for_save(FileLock& lock) const {
    const std::string number = sold_to();
    // The save refuses such a number with its own warning; there is no folder of its own to lock.
    if (!usable_sold_to(number)) return true;
    lock = FileLock::acquire(folder_name(), SAVE_LOCK_WAIT);
    if (lock.state() == FileLock::State::Busy) {
        Log::warn("Could not save company " + number + ": another save of it did not end within " +
                  std::to_string(SAVE_LOCK_WAIT.count()) + " seconds");
        return false;
    }
    if (!lock.held()) Log::debug("Saving company " + number + " without its lock: " + lock.error());
    return true;
}

void Company::settle_saves() {
    std::unique_ptr<platform::AsideWork> pending;
    {
        std::lock_guard lock(g_behind_mutex);
        pending = std::move(g_behind);
    }
    if (pending) pending->wait();
}

Value Company::update(bool certificates, const Callback& callback) {
    settle_saves();
    Outcome outcome;
    {
        FileLock lock;
        outcome = lock_for_save(lock) ? save(certificates) : Outcome{blank_ns_error()};
        // What the application's save made (a new record, copied certificate files, an export)
        // is the administrators' group's to read and write, whatever the umask. The agent's
        // saves only replace files, which keep their modes, and its runs settle the whole folder.
        if (certificates && usable_sold_to(sold_to())) platform::admin_group::settle_folder(folder_name());
    }
    // Outside the guard of the save and its lock: a callback that throws is the caller's
    // business, and it is never called a second time.
    if (callback) return callback(outcome);
    return Value();
}

Company::Outcome Company::modify(const std::function<bool(Company&)>& change, Finish finish) {
    settle_saves();
    FileLock lock;
    if (!lock_for_save(lock)) return Outcome{blank_ns_error()};
    if (usable_sold_to(sold_to()) && !reload()) {
        Log::warn("Could not save company " + sold_to() + ": its record could not be read again");
        return Outcome{blank_ns_error()};
    }
    if (!change(*this)) return Outcome{};
    return save(false, finish == Finish::Behind ? &lock : nullptr);
}

Company::Outcome Company::save(bool certificates, FileLock* behind) {
    const std::string number = sold_to();
    if (!usable_sold_to(number)) {
        Log::warn("Could not save company: " + Value(number).describe() + " is not a usable Sold-To number");
        return Outcome{blank_ns_error()};
    }
    try {
        std::string path, text, why;
        if (!PListReadWrite::plistUpdateText(plist_name(), to_h(), false, path, text, &why)) {
            Log::warn("Could not save company " + number + ": " + why);
            return Outcome{blank_ns_error()};
        }
        const std::string folder = folder_name();
        // The record's write (data synced, then renamed) goes on aside while the export runs:
        // one waits on the disk, the other on openssl, and the main thread keeps serving its
        // run loop. Both replacements become durable by one sync of the folder at the end.
        platform::Status written = platform::ok_status();
        platform::AsideWork record_write(
            [&] { written = files::write_atomic(path, text, 0644, files::FolderSync::Later); });
        auto record_failed = [&] {
            record_write.wait();
            if (written) return false;
            Log::warn("Could not save company " + number + ": " + written.error());
            return true;
        };
        // Certificate work follows only a record that was written.
        if (certificates && record_failed()) return Outcome{blank_ns_error()};
        if (std::size_t removed = files::remove_stale_side_files(folder, kStaleSideFile))
            Log::info("Removed " + std::to_string(removed) + " unfinished file" + (removed == 1 ? "" : "s") +
                      " left by an interrupted save in " + folder);
        // New files go in before the export, so that the export already uses them.
        const Value cert_file = to_h().get("cert_file");
        const Value key_file = to_h().get("key_file");
        if (certificates && chosen(cert_file) && chosen(key_file))
            prepare_certificates(cert_file.to_text(), key_file.to_text());
        const std::string exported = export_pfx(folder, cert_name(), key_name());
        if (record_failed()) {
            // The save failed: it changes nothing, the pfx included.
            if (!exported.empty()) ::unlink(exported.c_str());
            return Outcome{blank_ns_error()};
        }
        // The export's check, its placement and the folder's sync after it go on aside as one
        // piece of work: two waits on the disk, and the thread hand-over paid once. Behind the
        // save, it keeps the company's lock until the files are in place: no other save of the
        // company can come between.
        std::shared_ptr<FileLock> held;
        if (behind) held = std::make_shared<FileLock>(std::move(*behind));
        auto finish = [exported, folder, number, held, id = apple_id()] {
            const std::string pfx = folder + "/clientcert.pfx";
            platform::Status placed = platform::ok_status();
            if (!exported.empty()) placed = put_in_place(exported, pfx, incomplete_export);
            const platform::Status synced = files::sync_folder(folder);
            if (held) held->release();
            if (!exported.empty() && !placed) {
                if (placed.error().starts_with(kIncomplete))
                    Log::warn("The export to " + pfx + " is incomplete (" +
                              placed.error().substr(kIncomplete.size()) + "); the previous file is kept");
                else
                    Log::warn("The export to " + pfx + " could not be put in place: " + placed.error());
                Log::warn("Could not create PFX for " + id);
            }
            if (!synced)
                Log::warn("The save of company " + number + " may not survive a power failure: " + synced.error());
        };
        if (!held) {
            platform::do_aside_and_wait(finish);
            return Outcome{};
        }
        auto work = std::make_unique<platform::AsideWork>([finish, number] {
            try {
                finish();
            } catch (const std::exception& e) {
                Log::warn("Could not finish the save of company " + number + ": " + e.what());
            }
        });
        std::lock_guard lock(g_behind_mutex);
        g_behind = std::move(work);
        return Outcome{};
    } catch (const std::exception& e) {
        Log::warn("Could not save company " + number + ": " + e.what());
        return Outcome{blank_ns_error()};
    }
}

void Company::prepare_certificates(const std::string& cert_file, const std::string& key_file) {
    Log::debug("Starting cert creation for " + apple_id());
    for (const std::string* chosen_file : {&cert_file, &key_file}) {
        if (std::string why = not_regular(*chosen_file); !why.empty()) {
            Log::warn("Could not take the chosen certificate files for " + apple_id() + ": " + why);
            return;
        }
    }
    // The key is re-encrypted into a side file first: until the certificate is copied as well,
    // the folder keeps its previous pair.
    const std::string staged_key = files::side_file_name(key_name());
    if (add_password_to_key(key_file, staged_key, to_h().get("Key").to_text()) &&
        copy_certs(staged_key, cert_file, key_name(), cert_name())) {
        if (!combine_certificate_and_key(cert_name(), key_name(), combined_name()))
            Log::warn("WARNING: Could not create combined key/cert for " + apple_id());
    }
    ::unlink(staged_key.c_str());
    Log::info("Completed cert creation for " + apple_id());
}

bool Company::add_password_to_key(const std::string& input, const std::string& output,
                                  const std::string& pass_phrase) {
    platform::ProcessOptions options;
    options.environment[kPassPhraseVariable] = pass_phrase;
    options.capture_error = true;
    options.timeout = kOpensslTimeout;
    auto r = platform::run_process({"openssl", "rsa", "-passin", std::string("env:") + kPassPhraseVariable,
                                    "-passout", "pass:" + std::string(FIXED_PASS_PHRASE), "-aes256", "-in", input,
                                    "-out", output},
                                   options);
    if (command_succeeded(r)) return true;
    Log::warn("Could not encrypt the private key " + input + " for " + apple_id() + ": " + failure_of(r));
    return false;
}

bool Company::copy_certs(const std::string& key_file, const std::string& cert_file, const std::string& key_target,
                         const std::string& cert_target) {
    auto copied = files::copy_file(cert_file, cert_target);
    if (!copied) {
        Log::warn("Could not copy the certificate " + cert_file + " to " + cert_target + ": " + copied.error());
        return false;
    }
    auto placed = put_in_place(key_file, key_target);
    if (!placed) {
        Log::warn("Could not copy the private key to " + key_target + ": " + placed.error());
        return false;
    }
    return true;
}

bool Company::combine_certificate_and_key(const std::string& cert, const std::string& key,
                                          const std::string& combined) {
    auto cert_text = files::read(cert);
    if (!cert_text) {
        Log::warn("Could not write certificate to " + combined + ": " + cert_text.error());
        return false;
    }
    auto key_text = files::read(key);
    if (!key_text) {
        Log::warn("Could not combine key and ceritifcate into " + combined + ": " + key_text.error());
        return false;
    }
    std::string content = *cert_text;
    // The key's armour must start a line of its own, or the file does not read as PEM.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += *key_text;
    auto written = files::write_atomic(combined, content, 0600);
    if (!written) {
        Log::warn("Could not write certificate to " + combined + ": " + written.error());
        return false;
    }
    return true;
}

std::string Company::export_pfx(const std::string& folder, const std::string& cert, const std::string& key) {
    const std::string pfx = folder + "/clientcert.pfx";
    const std::string pass(FIXED_PASS_PHRASE);
    std::cout << "openssl pkcs12 -export -out '" << pfx << "' -inkey '" << key << "' -in '" << cert
              << "' -passin pass:'" << pass << "' -password pass:'" << pass << "'" << std::endl;
    for (const std::string* input : {&cert, &key}) {
        if (std::string why = not_regular(*input); !why.empty()) {
            Log::warn("The export to " + pfx + " is not attempted: " + why + "; the previous file is kept");
            Log::warn("Could not create PFX for " + apple_id());
            return {};
        }
    }
    // Exported aside and put in place only when complete, so a good pfx survives a failed export.
    // On a full disk openssl ends with status 0 all the same, leaving the file empty or cut short.
    const std::string side = files::side_file_name(pfx);
    platform::ProcessOptions options;
    options.timeout = kOpensslTimeout;
    auto r = platform::run_process({"openssl", "pkcs12", "-export", "-out", side, "-inkey", key, "-in", cert,
                                    "-passin", "pass:" + pass, "-password", "pass:" + pass},
                                   options);
    // Whether the file is whole is seen when it is put in place, from the content it syncs.
    if (command_succeeded(r)) return side;
    ::unlink(side.c_str());
    Log::warn("Could not create PFX for " + apple_id());
    return {};
}

bool Company::remove() {
    settle_saves();
    const std::string number = sold_to();
    if (!usable_sold_to(number)) {
        Log::warn("Could not delete company: " + Value(number).describe() + " is not a usable Sold-To number");
        return false;
    }
    const std::string folder = platform::paths::companies_folder() + "/" + number;
    auto removed = files::remove_all(folder);
    if (!removed) {
        Log::warn("Could not delete company " + number + ": " + removed.error());
        return false;
    }
    return true;
}
