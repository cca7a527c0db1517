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
#include <optional>

#include "logkit/log.h"
#include "models/certificate_check.h"
#include "models/file_lock.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"
#include "plist_read_write/plist_read_write.h"

namespace models {

namespace files = platform::files;
using platform::Value;

namespace {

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

// The most an export may write: a pfx holds the certificate, its chain and the key.
constexpr std::size_t kMaxExportBytes = 4 * kMaxCertificateBytes;
// Where openssl finds the key that a save hands it through a pipe.
constexpr int kKeyDescriptor = 3;

// Why a command counts as failed, for a log line.
std::string failure_of(const platform::ProcessResult& r) {
    if (!r.started) return r.start_error;
    if (r.timed_out) return "timed out after " + std::to_string(static_cast<int>(kOpensslTimeout)) + " seconds";
    if (r.output_exceeded) return "wrote more than " + std::to_string(kMaxExportBytes) + " bytes";
    if (r.signal) return "ended by signal " + std::to_string(r.signal);
    // openssl's first line says what went wrong; the rest is its library's trace.
    std::string text = r.error_output.empty() ? r.output : r.error_output;
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && text.back() == '\r') text.pop_back();
    if (r.exit_status != 0) return "exit status " + std::to_string(r.exit_status) + (text.empty() ? "" : ": " + text);
    return text;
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

std::string Company::Outcome::cause() const {
    if (!error || !error->userInfo().is_dictionary()) return {};
    const Value* cause = error->userInfo().find(CAUSE_KEY);
    return cause ? cause->to_text() : std::string();
}

Company::Outcome Company::failure(const std::string& cause) {
    return Outcome{blank_ns_error(100, Value::dictionary({{CAUSE_KEY, cause}}))};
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

bool Company::lock_for_save(FileLock& lock, std::string* why) const {
    const std::string number = sold_to();
    // The save refuses such a number with its own warning; there is no folder of its own to lock.
    if (!usable_sold_to(number)) return true;
    lock = FileLock::acquire(folder_name(), SAVE_LOCK_WAIT);
    if (lock.state() == FileLock::State::Busy) {
        const std::string line = "Could not save company " + number + ": another save of it did not end within " +
                                 std::to_string(SAVE_LOCK_WAIT.count()) + " seconds";
        Log::warn(line);
        if (why) *why = line;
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
        std::string why;
        outcome = lock_for_save(lock, &why) ? save(certificates) : failure(why);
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

Company::Outcome Company::modify(const std::function<bool(Company&)>& change, Finish finish, bool certificates) {
    settle_saves();
    FileLock lock;
    std::string why;
    if (!lock_for_save(lock, &why)) return failure(why);
    if (usable_sold_to(sold_to()) && !reload()) {
        const std::string line = "Could not save company " + sold_to() + ": its record could not be read again";
        Log::warn(line);
        return failure(line + " (it was removed, or no longer reads as this company's record)");
    }
    if (!change(*this)) return Outcome{};
    Outcome outcome = save(certificates, finish == Finish::Behind && !certificates ? &lock : nullptr);
    // As update() does: what a save with the administrator's files made is the group's.
    if (certificates && usable_sold_to(sold_to())) platform::admin_group::settle_folder(folder_name());
    return outcome;
}

Company::Outcome Company::apply_edit(const Value& opened) {
    // What the administrator changed: this record against the one the editor showed. The record
    // file is then read afresh into this record, and the changes go onto it.
    const Value edited = to_h().deep_copy();
    return modify(
        [&](Company& fresh) {
            Value dictionary = fresh.to_h();
            apply_changes(dictionary, opened.is_dictionary() ? opened : Value::dictionary(), edited);
            return true;
        },
        Finish::Now, true);
}

namespace {

// Sets the keys whose values `edited` changed against `opened`, and removes those it dropped;
// a key both hold alike keeps the value `into` has.
void apply_keys(Value& into, const Value& opened, const Value& edited) {
    for (const auto& [key, value] : edited.entries()) {
        const Value* before = opened.find(key);
        if (!before || !(*before == value)) into.set(key, value.deep_copy());
    }
    for (const std::string& key : opened.keys())
        if (!edited.contains(key)) into.erase(key);
}

}  // namespace

void Company::apply_changes(Value& fresh, const Value& opened, const Value& edited) {
    const Value before = opened.get("companies");
    const Value after = edited.get("companies");
    Value without = edited.copy(), opened_without = opened.copy();
    without.erase("companies");
    opened_without.erase("companies");
    apply_keys(fresh, opened_without, without);
    if (before == after || !edited.contains("companies")) return;
    Value current = fresh.get("companies");
    if (!after.is_dictionary() || !current.is_dictionary()) {
        fresh.set("companies", after.deep_copy());
        return;
    }
    current = current.copy();
    // The editor shows only entries that are dictionaries: one of those it no longer holds was
    // removed by the administrator. Any other entry was never shown, and stays.
    if (before.is_dictionary())
        for (const auto& [key, entry] : before.entries())
            if (entry.is_dictionary() && !after.contains(key)) current.erase(key);
    for (const auto& [key, entry] : after.entries()) {
        const Value* was = before.is_dictionary() ? before.find(key) : nullptr;
        if (was && *was == entry) continue;  // untouched: the entry as the record holds it now
        const Value now = current.get(key);
        if (was && was->is_dictionary() && entry.is_dictionary() && now.is_dictionary()) {
            Value merged = now.copy();
            apply_keys(merged, *was, entry);
            current.set(key, merged);
        } else {
            current.set(key, entry.deep_copy());
        }
    }
    fresh.set("companies", current);
}

Company::Outcome Company::save(bool certificates, FileLock* behind) {
    const std::string number = sold_to();
    // Each failure is said in a warning, and its text is the cause the caller gets.
    const auto failed = [](const std::string& line) {
        Log::warn(line);
        return failure(line);
    };
    if (!usable_sold_to(number))
        return failed("Could not save company: " + Value(number).describe() + " is not a usable Sold-To number");
    try {
        std::string path, text, why;
        if (!PListReadWrite::plistUpdateText(plist_name(), to_h(), false, path, text, &why))
            return failed("Could not save company " + number + ": " + why);
        const std::string folder = folder_name();
        // The record's write (data synced, then renamed) goes on aside while the export runs:
        // one waits on the disk, the other on openssl, and the main thread keeps serving its
        // run loop. Both replacements become durable by one sync of the folder at the end.
        platform::Status written = platform::ok_status();
        platform::AsideWork record_write(
            [&] { written = files::write_atomic(path, text, 0644, files::FolderSync::Later); });
        auto record_failed = [&] {
            record_write.wait();
            return !written;
        };
        const auto write_failure = [&] { return failed("Could not save company " + number + ": " + written.error()); };
        // Certificate work follows only a record that was written.
        if (certificates && record_failed()) return write_failure();
        if (std::size_t removed = files::remove_stale_side_files(folder, kStaleSideFile))
            Log::info("Removed " + std::to_string(removed) + " unfinished file" + (removed == 1 ? "" : "s") +
                      " left by an interrupted save in " + folder);
        // New files go in before the export, so that the export already uses them.
        const Value cert_file = to_h().get("cert_file");
        const Value key_file = to_h().get("key_file");
        if (certificates && chosen(cert_file) && chosen(key_file))
            prepare_certificates(cert_file.to_text(), key_file.to_text());
        std::optional<std::string> exported = export_pfx(folder);
        if (record_failed()) return write_failure();  // the save changes nothing, the pfx included
        // The pfx's write, its sync and rename and the folder's sync after it go on aside as one
        // piece of work: the waits on the disk, and the thread hand-over paid once. Behind the
        // save, it keeps the company's lock until the files are in place: no other save of the
        // company can come between.
        std::shared_ptr<FileLock> held;
        if (behind) held = std::make_shared<FileLock>(std::move(*behind));
        auto finish = [exported = std::move(exported), folder, number, held, id = apple_id()] {
            const std::string pfx = folder + "/clientcert.pfx";
            platform::Status placed = platform::ok_status();
            if (exported)
                placed = files::write_atomic(pfx, *exported, platform::admin_group::kFileMode, files::FolderSync::Later);
            const platform::Status synced = files::sync_folder(folder);
            if (held) held->release();
            if (!placed) {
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
        auto work = std::make_unique<platform::AsideWork>([finish = std::move(finish), number] {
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
        return failed("Could not save company " + number + ": " + e.what());
    }
}

void Company::prepare_certificates(const std::string& cert_file, const std::string& key_file) {
    Log::debug("Starting cert creation for " + apple_id());
    // Read once, here: what is checked, re-encrypted and copied is the very same bytes.
    auto cert = files::read(cert_file, kMaxCertificateBytes);
    auto key = cert ? files::read(key_file, kMaxCertificateBytes) : cert;
    if (!cert || !key) {
        Log::warn("Could not take the chosen certificate files for " + apple_id() + ": " + (cert ? key : cert).error());
        return;
    }
    // Until both are written, the folder keeps its previous pair.
    if (auto encrypted = add_password_to_key(*key, key_file, to_h().get("Key").to_text());
        encrypted && copy_certs(*encrypted, *cert)) {
        if (!combine_certificate_and_key(*cert, *encrypted, combined_name()))
            Log::warn("WARNING: Could not create combined key/cert for " + apple_id());
    }
    Log::info("Completed cert creation for " + apple_id());
}

std::optional<std::string> Company::add_password_to_key(const std::string& key, const std::string& source,
                                                        const std::string& pass_phrase) {
    platform::ProcessOptions options;
    options.environment[kPassPhraseVariable] = pass_phrase;
    options.capture_error = true;
    options.timeout = kOpensslTimeout;
    options.input = key;
    options.max_output = kMaxExportBytes;
    auto r = platform::run_process({"openssl", "rsa", "-passin", std::string("env:") + kPassPhraseVariable, "-passout",
                                    "pass:" + std::string(FIXED_PASS_PHRASE), "-aes256"},
                                   options);
    if (r.succeeded() && !r.output.empty()) return std::move(r.output);
    Log::warn("Could not encrypt the private key " + source + " for " + apple_id() + ": " +
              (r.succeeded() ? std::string("openssl wrote no key") : failure_of(r)));
    return std::nullopt;
}

bool Company::copy_certs(const std::string& key, const std::string& cert) {
    const auto mode = platform::admin_group::kFileMode;
    if (auto written = files::write_atomic(cert_name(), cert, mode, files::FolderSync::Later); !written) {
        Log::warn("Could not copy the certificate to " + cert_name() + ": " + written.error());
        return false;
    }
    if (auto written = files::write_atomic(key_name(), key, mode, files::FolderSync::Later); !written) {
        Log::warn("Could not copy the private key to " + key_name() + ": " + written.error());
        return false;
    }
    return true;
}

bool Company::combine_certificate_and_key(const std::string& cert, const std::string& key,
                                          const std::string& combined) {
    std::string content = cert;
    // The key's armour must start a line of its own, or the file does not read as PEM.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += key;
    auto written = files::write_atomic(combined, content, 0600, files::FolderSync::Later);
    if (!written) {
        Log::warn("Could not write certificate to " + combined + ": " + written.error());
        return false;
    }
    return true;
}

std::optional<std::string> Company::export_pfx(const std::string& folder) {
    const std::string pfx = folder + "/clientcert.pfx";
    const std::string cert = cert_name(), key = key_name();
    const std::string pass(FIXED_PASS_PHRASE);
    std::cout << "openssl pkcs12 -export -out '" << pfx << "' -inkey '" << key << "' -in '" << cert
              << "' -passin pass:'" << pass << "' -password pass:'" << pass << "'" << std::endl;
    auto refused = [&](const std::string& why) {
        Log::warn("The export to " + pfx + " is not attempted: " + why + "; the previous file is kept");
        Log::warn("Could not create PFX for " + apple_id());
        return std::nullopt;
    };
    // The save reads both files itself, never through a link, and hands openssl exactly those
    // bytes: a name swapped in the folder meanwhile cannot change what is exported.
    auto cert_text = files::read(cert, kMaxCertificateBytes);
    if (!cert_text) return refused(cert_text.error());
    auto key_text = files::read(key, kMaxCertificateBytes);
    if (!key_text) return refused(key_text.error());
    platform::ProcessOptions options;
    options.timeout = kOpensslTimeout;
    options.capture_error = true;
    options.max_output = kMaxExportBytes;
    options.input = std::move(*cert_text);
    options.input_fds[kKeyDescriptor] = std::move(*key_text);
    // The key reads from a descriptor of its own: openssl reads its -in twice when it also
    // holds the key, which a pipe cannot give. The pfx comes back on standard output.
    auto r = platform::run_process({"openssl", "pkcs12", "-export", "-inkey",
                                    "/proc/self/fd/" + std::to_string(kKeyDescriptor), "-passin", "pass:" + pass,
                                    "-password", "pass:" + pass},
                                   options);
    // On a full disk or a kill, what openssl gave may be cut short: only a whole one is kept.
    if (r.succeeded() && whole_der(r.output)) return std::move(r.output);
    const std::string why = r.succeeded() ? "openssl gave an incomplete file (" + std::to_string(r.output.size()) + " bytes)"
                                          : "openssl " + failure_of(r);
    Log::warn("The export to " + pfx + " did not succeed: " + why + "; the previous file is kept");
    Log::warn("Could not create PFX for " + apple_id());
    return std::nullopt;
}

bool Company::remove() {
    settle_saves();
    const std::string number = sold_to();
    if (!usable_sold_to(number)) {
        Log::warn("Could not delete company: " + Value(number).describe() + " is not a usable Sold-To number");
        return false;
    }
    const std::string folder = platform::paths::companies_folder() + "/" + number;
    // The agent reads the record again under this lock before each save: once the folder is
    // gone, its saves find nothing to write, and none of them is half done meanwhile.
    FileLock lock = FileLock::acquire(folder, SAVE_LOCK_WAIT);
    if (lock.state() == FileLock::State::Busy) {
        Log::warn("Could not delete company " + number + ": a save of it did not end within " +
                  std::to_string(SAVE_LOCK_WAIT.count()) + " seconds");
        return false;
    }
    auto removed = files::remove_all(folder);
    if (!removed) {
        Log::warn("Could not delete company " + number + ": " + removed.error());
        return false;
    }
    return true;
}

}  // namespace models
