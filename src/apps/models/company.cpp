#include "models/company.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "logkit/log.h"
#include "models/certificate_check.h"
#include "models/file_lock.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/control_escape.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"
#include "platform/foundation/shaped_text.h"
#include "plist_read_write/plist_read_write.h"

namespace models {

namespace files = platform::files;
using platform::Value;

namespace {

// The files of a company folder that an administrator's save replaces together with the record.
constexpr const char* kCertFile = "cert.pem";
constexpr const char* kKeyFile = "raw.key";
constexpr const char* kCombinedFile = "clientcert.pem";
constexpr const char* kPfxFile = "clientcert.pfx";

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

// An export that did not give a pfx: `pfx` keeps its previous file. `how` says what became of
// the attempt ("did not succeed", "is not attempted").
void warn_no_export(const std::string& pfx, const std::string& how, const std::string& why, const std::string& apple_id) {
    Log::warn("The export to " + pfx + " " + how + ": " + why + "; the previous file is kept");
    Log::warn("Could not create PFX for " + apple_id);
}

// Each failure of a save is said in a warning, and its text is the cause the caller gets.
Company::Outcome warned_failure(const std::string& line) {
    Log::warn(line);
    return Company::failure(line);
}

// Folders set aside under names that no reader lists (a dot first). A removal first moves the
// company's folder aside, and a creation makes the folder aside before it moves it into place:
// a kill part of the way through either then leaves no half company (a record without its
// certificate, an empty record), only a folder that nobody reads, or none.
constexpr std::string_view kRemovedPrefix = ".removed-";
constexpr std::string_view kCreatingPrefix = ".creating-";

// A name for a folder set aside, new in this process (the Sold-To number is left out: with it,
// a long number would make a name longer than a folder may have). A name that an earlier
// process of the same id left is found there, and the next one tried.
std::string aside_name(const std::string& companies, std::string_view prefix) {
    static std::atomic<unsigned> count{0};
    return companies + "/" + std::string(prefix) + std::to_string(::getpid()) + "." + std::to_string(++count);
}
constexpr int kAsideNamesTried = 8;

// The tidying proper, under the companies folder's lock: a creation makes its folder aside and
// locks it only after, and only under that lock, so one found unlocked then is one a kill left.
void tidy_set_aside_folders_locked(const std::string& companies) {
    auto names = files::list_directory(companies);
    if (!names) return;
    for (const auto& name : *names) {
        if (!name.starts_with(kRemovedPrefix) && !name.starts_with(kCreatingPrefix)) continue;
        const std::string path = companies + "/" + name;
        FileLock lock = FileLock::acquire(path, std::chrono::milliseconds(0));
        if (!lock.held()) continue;
        if (auto removed = files::remove_all(path); removed)
            Log::info("Removed " + path + ", which an interrupted removal or creation of a company left");
        else
            Log::warn("What an interrupted removal or creation of a company left could not be removed: " +
                      removed.error());
    }
}

}  // namespace

void Company::tidy_set_aside_folders(const std::string& companies) {
    // A creation holds the lock for a moment at most; whatever it leaves, the next tidying finds.
    FileLock claiming = FileLock::acquire(companies, std::chrono::milliseconds(0));
    if (claiming.held()) tidy_set_aside_folders_locked(companies);
}

namespace {

// Removes the folder of company `number`, whose lock the caller holds: moved aside in one step,
// made durable, then deleted. False (with why) when it could not be moved aside.
bool remove_folder_aside(const std::string& folder, const std::string& number, std::string& why) {
    const std::string companies = files::dirname(folder);
    std::string aside;
    for (int tried = 0;; ++tried) {
        aside = aside_name(companies, kRemovedPrefix);
        auto moved = files::rename_new(folder, aside);
        if (!moved || (!*moved && tried + 1 == kAsideNamesTried)) {
            why = moved ? "every name to set it aside under is taken" : moved.error();
            return false;
        }
        if (*moved) break;
    }
    if (auto synced = files::sync_folder(companies); !synced)
        Log::warn("The removal of company " + number + " may not survive a power failure: " + synced.error());
    // Under the lock still, which the folder keeps under its new name.
    if (auto removed = files::remove_all(aside); !removed)
        Log::warn("Company " + number + " is removed, but its files could not all be deleted: " + removed.error() +
                  "; the next run, removal or creation of a company tries again");
    return true;
}

// Whether this process has logged `line` already.
bool said_before(const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    return !said.insert(line).second;
}

// Settles a save of the company's certificate files that a crash, a kill or a power loss
// interrupted in `folder`, the folder of company `number`: finishes it, or undoes it when it
// had begun to put the files back, so that cert.pem, raw.key, clientcert.pem, clientcert.pfx
// and the record are all of one save, and says which in the log. False, with why in `why`,
// when a step failed. What that save left that cannot be used (damaged, planted) is said in a
// warning and left as it is.
bool settle_interrupted_save(const std::string& folder, const std::string& number, std::string* why) {
    using State = files::Settlement::State;
    const auto settled = files::settle_replacement(folder, {kCertFile, kKeyFile, kCombinedFile, kPfxFile, number + ".plist"});
    std::string names;
    for (std::size_t i = 0; i < settled.targets.size(); ++i)
        names += (i == 0 ? "" : i + 1 == settled.targets.size() ? " and " : ", ") + settled.targets[i];
    switch (settled.state) {
        case State::None: return true;
        case State::Finished:
            Log::info("An interrupted save of company " + number + " was finished: " + names + " in " + folder +
                      " are now all as that save wrote them");
            break;
        case State::Undone:
            Log::info("An interrupted save of company " + number + " was undone: " + names + " in " + folder +
                      " are all as they were before it" + (settled.why.empty() ? "" : " (it had failed: " + settled.why + ")"));
            break;
        case State::Refused: {
            const std::string line = "WARNING: Company " + number + ": what an interrupted save left in " + folder +
                                     " cannot be used and is left as it is: " + settled.why +
                                     "; its certificate, key and pfx may not belong together until " +
                                     (settled.in_the_way.empty() ? "" : settled.in_the_way + " is removed and ") +
                                     "its certificate files are chosen and saved again";
            // It stays until an administrator acts, and every read and save of the company
            // meets it again: said once by each program, then only in the debug log.
            if (said_before(line))
                Log::debug(line);
            else
                Log::warn(line);
            return true;
        }
        case State::Stuck:
            Log::warn("WARNING: An interrupted save of company " + number + " in " + folder +
                      " could not be settled: " + settled.why + "; it is tried again when the company is next opened");
            if (why) *why = "an interrupted save of it could not be settled: " + settled.why;
            return false;
    }
    // Whoever settled it, what it put in place is the administrators' group's, as after a save.
    platform::admin_group::settle_folder(folder, Company::folder_layout(number));
    return true;
}

enum class Creation {
    None,      // no creation was left unfinished
    Finished,  // the first save had been made: only the note was left, and it is gone
    Undone,    // no record had been saved: the folder is gone, and the number free
    Failed,    // it could not be settled (said in a warning)
};

// A company folder opened from the support folder down, never through a link; closed when it
// goes out of scope.
struct CompanyFolder {
    const int fd;
    explicit CompanyFolder(const std::string& folder) : fd(files::open_safely(folder, O_RDONLY | O_DIRECTORY)) {}
    CompanyFolder(const CompanyFolder&) = delete;
    CompanyFolder& operator=(const CompanyFolder&) = delete;
    ~CompanyFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// Takes the note of an unfinished creation out of the open company folder, durably; a note
// already gone counts as taken.
bool remove_unfinished_note(int dir_fd) {
    if (::unlinkat(dir_fd, Company::UNFINISHED_NOTE, 0) != 0 && errno != ENOENT) return false;
    ::fsync(dir_fd);
    return true;
}

// Settles the creation of company `number` that a kill left unfinished in `folder`.
Creation settle_unfinished_creation(const std::string& folder, const std::string& number) {
    const CompanyFolder dir(folder);
    struct stat st;
    if (dir.fd < 0 || ::fstatat(dir.fd, Company::UNFINISHED_NOTE, &st, AT_SYMLINK_NOFOLLOW) != 0) return Creation::None;
    const std::string record = number + ".plist";
    const bool empty = ::fstatat(dir.fd, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno == ENOENT
                                                                                     : st.st_size == 0;
    if (!empty) {
        // The first save was made: the company is whole, and only the note was left.
        if (!remove_unfinished_note(dir.fd)) return Creation::Failed;
        Log::info("An interrupted creation of company " + number + " was finished: its first save had been made");
        return Creation::Finished;
    }
    std::string why;
    if (!remove_folder_aside(folder, number, why)) {
        Log::warn("WARNING: An interrupted creation of company " + number + " could not be undone: " + why);
        return Creation::Failed;
    }
    Log::info("An interrupted creation of company " + number + " was undone: " + folder +
              " held no saved record yet; the company can be added again");
    return Creation::Undone;
}

}  // namespace

Company::Settled Company::settle_interrupted(const std::string& folder, const std::string& number,
                                             std::string* why) {
    if (!settle_interrupted_save(folder, number, why)) return Settled::Unsettled;
    return settle_unfinished_creation(folder, number) == Creation::Undone ? Settled::Undone : Settled::Usable;
}

namespace {

// The one save of this process whose last disk waits go on behind it.
std::mutex g_behind_mutex;
std::unique_ptr<platform::AsideWork> g_behind;

}  // namespace

bool Company::usable_sold_to(std::string_view sold_to) {
    return !sold_to.empty() && sold_to.size() <= NAME_MAX && sold_to != "." && sold_to != ".." &&
           sold_to.find('/') == std::string_view::npos && sold_to.find('\0') == std::string_view::npos;
}

bool Company::holds_sold_to(const Value& dictionary, std::string_view number) {
    const Value* sold_to = dictionary.find("SoldTo");
    if (!sold_to) return number.empty();
    if (sold_to->is_string()) return sold_to->as_string() == number;
    return !sold_to->is_array() && !sold_to->is_dictionary() && sold_to->to_text() == number;
}

std::string Company::quoted_sold_to(const Value& dictionary) {
    const Value* sold_to = dictionary.find("SoldTo");
    if (sold_to && (sold_to->is_array() || sold_to->is_dictionary())) return platform::printed(*sold_to, 200);
    return platform::quoted(!sold_to ? std::string() : sold_to->is_string() ? std::string(sold_to->as_string())
                                                                           : sold_to->to_text());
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
platform::admin_group::Layout Company::folder_layout(const std::string& key) {
    return {[record = key + ".plist"](std::string_view name) {
                return name == record || name == kCertFile || name == kKeyFile || name == kCombinedFile ||
                       name == kPfxFile;
            },
            nullptr};
}

std::string Company::cert_name() const { return folder_name() + "/" + kCertFile; }
std::string Company::key_name() const { return folder_name() + "/" + kKeyFile; }
std::string Company::combined_name() const { return folder_name() + "/" + kCombinedFile; }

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

namespace {

// What names a record's file, which a record keeps when it lets go of the rest.
constexpr const char* kNamingKeys[] = {"SoldTo", "directory", "plist", "cert"};

// Sets in `into` the value at `path` ("Diagnostics.LastSuccess") of `from`, with dictionaries of
// their own on the way that hold only what leads to it; nothing when a step is missing or
// leads through something else than a dictionary.
void keep_path(const Value& from, Value& into, std::string_view path) {
    const std::size_t dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    const Value* value = from.find(key);
    if (!value) return;
    if (dot == std::string_view::npos) {
        into.set(key, *value);
        return;
    }
    if (!value->is_dictionary()) return;
    const Value* made = into.find(key);
    Value below = made ? *made : Value::dictionary();
    keep_path(*value, below, path.substr(dot + 1));
    if (!made && !below.empty()) into.set(key, below);
}

}  // namespace

void Company::release_contents(const std::vector<std::string>& keep) {
    const Value& held = to_h();
    Value kept = Value::dictionary();
    // Read by get(): a record kept packed stays packed until it is let go of.
    for (const char* key : kNamingKeys)
        if (Value value = held.get(key); !value.is_nil()) kept.set(key, value);
    for (const std::string& path : keep) keep_path(held, kept, path);
    replace_dictionary(kept);
}

bool Company::reload(std::string* why) {
    if (why) why->clear();
    const std::string path = plist_name();
    // Beside the copy it held, a large record would be held twice while it is read.
    release_contents();
    Value fresh;
    try {
        fresh = PListReadWrite::plistObject(path, Value::Type::Dictionary, false, why);
    } catch (const PListReadWrite::NoFileError&) {
        return false;
    }
    if (!fresh.is_dictionary()) return false;
    add_store_keys(fresh, folder_name(), path);
    // A record that now names another company's number would be saved over that one's.
    if (!holds_sold_to(fresh, sold_to())) {
        if (why) *why = path + ": its SoldTo " + quoted_sold_to(fresh) + " names another folder";
        return false;
    }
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
    if (lock.held()) {
        // What a crash or a kill cut short is settled before the record is read or written.
        std::string unsettled;
        const Settled settled = settle_interrupted(folder_name(), number, &unsettled);
        if (settled == Settled::Usable) return true;
        if (settled == Settled::Undone) unsettled = "its creation was never finished, and was undone";
        lock.release();
        const std::string line = "Could not save company " + number + ": " + unsettled;
        Log::warn(line);
        if (why) *why = line;
        return false;
    }
    // Unlocked, the read-modify-write could interleave with another save and lose its change.
    const std::string line = lock.missing()
                                 ? "Could not save company " + number + ": its folder " + folder_name() + " does not exist (the company was removed, or never made)"
                                 : "Could not save company " + number + ": its folder cannot be locked: " + lock.error();
    Log::warn(line);
    if (why) *why = line;
    return false;
}

void Company::settle_saves() {
    std::unique_ptr<platform::AsideWork> pending;
    {
        std::lock_guard lock(g_behind_mutex);
        pending = std::move(g_behind);
    }
    if (pending) pending->wait();
}

Company::Outcome Company::update_locked(const std::optional<ChosenFiles>& chosen) {
    settle_saves();
    FileLock lock;
    std::string why;
    Outcome outcome = lock_for_save(lock, &why) ? save(chosen) : failure(why);
    // What the application's save made (a new record, copied certificate files, an export)
    // is the administrators' group's to read and write, whatever the umask. The agent's
    // saves only replace files, which keep their modes, and its runs settle the whole folder.
    if (chosen && lock.held()) platform::admin_group::settle_folder(folder_name(), folder_layout(sold_to()));
    return outcome;
}

// Outside the guard of the save and its lock: a callback that throws is the caller's business,
// and it is never called a second time.
Value Company::update(const Callback& callback) {
    const Outcome outcome = update_locked(std::nullopt);
    return callback ? callback(outcome) : Value();
}

Value Company::update(const ChosenFiles& chosen, const Callback& callback) {
    const Outcome outcome = update_locked(chosen);
    return callback ? callback(outcome) : Value();
}

Company::Outcome Company::modify(const std::function<bool(Company&)>& change, Finish finish) {
    return modify(change, finish, std::nullopt);
}

Company::Outcome Company::modify(const std::function<bool(Company&)>& change, Finish finish,
                                 const std::optional<ChosenFiles>& chosen) {
    settle_saves();
    FileLock lock;
    std::string why;
    if (!lock_for_save(lock, &why)) return failure(why);
    std::string unread;
    if (usable_sold_to(sold_to()) && !reload(&unread)) {
        const std::string line = "Could not save company " + sold_to() + ": its record could not be read again";
        Log::warn(line + (unread.empty() ? "" : ": " + unread));
        return failure(line + (unread.empty() ? " (it was removed)" : ": " + unread));
    }
    if (!change(*this)) return Outcome{};
    Outcome outcome = save(chosen, finish == Finish::Behind && !chosen ? &lock : nullptr);
    // As update() does: what a save with the administrator's files made is the group's.
    if (chosen && lock.held()) platform::admin_group::settle_folder(folder_name(), folder_layout(sold_to()));
    return outcome;
}

Company::Outcome Company::apply_edit(const Value& opened, const ChosenFiles& chosen) {
    // What the administrator changed: this record against the one the editor showed. The record
    // file is then read afresh into this record, and the changes go onto it.
    const Value edited = to_h().deep_copy();
    return modify(
        [&](Company& fresh) {
            Value dictionary = fresh.to_h();
            apply_changes(dictionary, opened.is_dictionary() ? opened : Value::dictionary(), edited);
            return true;
        },
        Finish::Now, chosen);
}

Company::Outcome Company::create(const ChosenFiles& chosen) {
    const std::string number = sold_to();
    if (!usable_sold_to(number))
        return warned_failure("Could not create company: " + platform::quoted(number) + " is not a usable Sold-To number");
    settle_saves();
    const std::string folder = folder_name();
    const std::string companies = platform::paths::companies_folder();
    FileLock lock;
    const std::string cannot = "Could not create company " + number + ": ";
    // The claim is the folder put in place, with the note of a creation not yet finished in it
    // and its lock held. It is taken under the companies folder's lock, which only creates take:
    // another create of the number that finds the folder then finds it locked too, and waits
    // for this one to end before it looks inside.
    for (int attempt = 0;; ++attempt) {
        FileLock claiming = FileLock::acquire(companies, SAVE_LOCK_WAIT);
        if (!claiming.held())
            return warned_failure(cannot + (claiming.state() == FileLock::State::Busy
                                                ? "another company's creation did not end within " +
                                                      std::to_string(SAVE_LOCK_WAIT.count()) + " seconds"
                                                : claiming.error()));
        if (attempt == 0) tidy_set_aside_folders_locked(companies);
        std::string why;
        const auto claimed = claim_folder(lock, why);
        if (!claimed) return warned_failure(cannot + why);
        if (*claimed) break;
        claiming.release();
        FileLock theirs = FileLock::acquire(folder, SAVE_LOCK_WAIT);
        // A create that failed took its folder away meanwhile, or one that was killed left it
        // unfinished and it is undone now: the number is free again.
        bool free = theirs.missing();
        if (theirs.held() && files::is_directory(folder)) free = settle_interrupted(folder, number) == Settled::Undone;
        if (free && attempt < 3) continue;
        if (free)
            return warned_failure(cannot + "its folder " + folder + " was made and taken away again by others, time after time");
        if (theirs.state() == FileLock::State::Busy)
            return warned_failure(cannot + "its folder " + folder + " exists, and a save of it did not end within " +
                                  std::to_string(SAVE_LOCK_WAIT.count()) + " seconds");
        return warned_failure(why_folder_is_taken(folder));
    }
    Outcome outcome;
    if (auto touched = files::touch(plist_name(), platform::admin_group::kFileMode); !touched) {
        outcome = warned_failure(cannot + touched.error());
    } else {
        outcome = save(chosen);
    }
    if (outcome.success()) {
        platform::admin_group::settle_folder(folder, folder_layout(number));
        // Finished: from here on the folder is the company's, whatever comes. Until the note is
        // durably gone, the next program that opens the folder finishes it the same way.
        if (const CompanyFolder dir(folder); dir.fd >= 0) remove_unfinished_note(dir.fd);
        return outcome;
    }
    // A first save that failed leaves no empty record behind, which every reader would warn
    // of: the next attempt starts from nothing.
    std::string why;
    if (!remove_folder_aside(folder, number, why))
        Log::warn("The folder of the company that was not created stays, unfinished: " + why);
    return outcome;
}

std::optional<bool> Company::claim_folder(FileLock& lock, std::string& why) const {
    const std::string number = sold_to();
    const std::string folder = folder_name();
    const std::string companies = platform::paths::companies_folder();
    // Made aside, locked and noted there, then put in place in one step: a kill before that
    // step leaves a folder that nobody reads, and one after it the note.
    std::string aside;
    for (int tried = 0;; ++tried) {
        aside = aside_name(companies, kCreatingPrefix);
        auto made = files::make_folder(aside);
        if (!made || (!*made && tried + 1 == kAsideNamesTried)) {
            why = made ? "every name to make its folder under is taken" : made.error();
            return std::nullopt;
        }
        if (*made) break;
    }
    FileLock held = FileLock::acquire(aside, std::chrono::milliseconds(0));
    std::optional<bool> claimed;
    if (!held.held()) {
        why = "its new folder cannot be locked: " + held.error();
    } else if (auto noted = files::touch(aside + "/" + UNFINISHED_NOTE, platform::admin_group::kFileMode); !noted) {
        why = noted.error();
    } else if (auto synced = files::sync_folder(aside); !synced) {
        why = synced.error();
    } else if (auto moved = files::rename_new(aside, folder); !moved) {
        why = moved.error();
    } else {
        claimed = *moved;
    }
    if (claimed && *claimed) {
        if (auto synced = files::sync_folder(companies); !synced)
            Log::warn("The creation of company " + number + " may not survive a power failure: " + synced.error());
        lock = std::move(held);
        return claimed;
    }
    files::remove_all(aside);
    return claimed;
}

std::string Company::why_folder_is_taken(const std::string& folder) const {
    const std::string number = sold_to();
    const std::string start = "Could not create company " + number + ": ";
    const std::string move = "; move the folder " + folder + " out of the companies folder first";
    const std::string plist = plist_name();
    if (!files::is_directory(folder)) return start + "something that is not a folder is in its folder's place" + move;
    if (!files::exists(plist)) return start + "its folder exists without a record" + move;
    Value existing;
    std::string why;
    try {
        existing = PListReadWrite::plistObject(plist, Value::Type::Dictionary, false, &why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (existing.is_dictionary()) return start + "a company with this Sold-To number already exists";
    if (why.empty()) why = plist + " is no dictionary";
    return start + "its record exists but cannot be read (" + why + ")" + move;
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

Company::Outcome Company::save(const std::optional<ChosenFiles>& chosen, FileLock* behind) {
    const std::string number = sold_to();
    if (!usable_sold_to(number))
        return warned_failure("Could not save company: " + platform::quoted(number) + " is not a usable Sold-To number");
    try {
        std::string path, text, why;
        if (!PListReadWrite::plistUpdateText(plist_name(), to_h(), false, path, text, &why))
            return warned_failure("Could not save company " + number + ": " + why);
        const std::string folder = folder_name();
        const auto tidy_side_files = [&] {
            if (std::size_t removed = files::remove_stale_side_files(folder, kStaleSideFile))
                Log::info("Removed " + std::to_string(removed) + " unfinished file" + (removed == 1 ? "" : "s") +
                          " left by an interrupted save in " + folder);
        };
        if (chosen && chosen->pair()) {
            tidy_side_files();
            return save_with_pair(path, text, *chosen);
        }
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
        const auto write_failure = [&] { return warned_failure("Could not save company " + number + ": " + written.error()); };
        tidy_side_files();
        const std::string pfx = folder + "/clientcert.pfx";
        const std::string id = apple_id();
        // The pfx's write, its sync and rename and the folder's sync after it go on aside as one
        // piece of work: the waits on the disk, and the thread hand-over paid once. Behind the
        // save, it keeps the company's lock until the files are in place: no other save of the
        // company can come between.
        const auto finish = [pfx, folder, number, id](const std::optional<std::string>& exported) {
            platform::Status placed = platform::ok_status();
            if (exported)
                placed = files::write_atomic(pfx, *exported, platform::admin_group::kFileMode, files::FolderSync::Later);
            const platform::Status synced = files::sync_folder(folder);
            if (!placed) {
                Log::warn("The export to " + pfx + " could not be put in place: " + placed.error());
                Log::warn("Could not create PFX for " + id);
            }
            if (!synced)
                Log::warn("The save of company " + number + " may not survive a power failure: " + synced.error());
        };
        if (!behind) {
            std::optional<std::string> exported = export_pfx(folder);
            if (record_failed()) return write_failure();  // the save changes nothing, the pfx included
            platform::do_aside_and_wait([&] { finish(exported); });
            return Outcome{};
        }
        // A program that saves again and again (the agent, once per serial) has the export made
        // behind the save as well: openssl then works while the program goes on with its next
        // step (a lookup at GSX), and the next save waits for it. What is exported is read now,
        // under the lock, and the record is written before the save returns, so that the save's
        // outcome is known; a save whose record was not written exports nothing.
        std::optional<ExportSources> sources = export_sources(folder);
        if (record_failed()) return write_failure();
        auto held = std::make_shared<FileLock>(std::move(*behind));
        auto work = std::make_unique<platform::AsideWork>([sources = std::move(sources), finish, held, pfx, id, number] {
            try {
                std::optional<std::string> exported;
                std::string why;
                if (sources && !(exported = export_pfx(sources->cert, sources->key, why)))
                    warn_no_export(pfx, "did not succeed", why, id);
                finish(exported);
            } catch (const std::exception& e) {
                Log::warn("Could not finish the save of company " + number + ": " + e.what());
            }
            held->release();
        });
        std::lock_guard lock(g_behind_mutex);
        g_behind = std::move(work);
        return Outcome{};
    } catch (const std::exception& e) {
        return warned_failure("Could not save company " + number + ": " + e.what());
    }
}

Company::Outcome Company::save_with_pair(const std::string& record_path, const std::string& record_text,
                                         const ChosenFiles& chosen) {
    Log::debug("Starting cert creation for " + apple_id());
    std::string why;
    const auto prepared = prepare_certificates(chosen, why);
    const std::string failed_line = "Could not save company " + sold_to() + ": ";
    if (!prepared) return warned_failure(failed_line + why);
    // The certificate and its key are of use only together, and the record names the files
    // chosen: a failure part of the way leaves all of them as they were.
    const auto mode = platform::admin_group::kFileMode;
    files::ReplacementLeft left = files::ReplacementLeft::Nothing;
    const auto replaced = files::replace_together({{cert_name(), prepared->cert, mode},
                                                   {key_name(), prepared->key, mode},
                                                   {combined_name(), prepared->combined, 0600},
                                                   {folder_name() + "/" + kPfxFile, prepared->pfx, mode},
                                                   {record_path, record_text, 0644}},
                                                  &left);
    if (!replaced) {
        // What is said is what the next program that opens the company does with the intent.
        const char* next = "; the company's files are as they were";
        if (left == files::ReplacementLeft::Undoing)
            next = "; the company's files are put back as they were when it is next opened";
        else if (left == files::ReplacementLeft::Pending)
            next = "; when the company is next opened, the save is finished, or undone if a file still cannot take "
                   "its place, and the log says which";
        return warned_failure(failed_line + replaced.error() + next);
    }
    Log::info("Completed cert creation for " + apple_id());
    return Outcome{};
}

std::optional<Company::PreparedFiles> Company::prepare_certificates(const ChosenFiles& chosen, std::string& why) {
    // Read once, here: what is checked, re-encrypted and copied is the very same bytes.
    auto cert = files::read(chosen.certificate, kMaxCertificateBytes);
    auto key = cert ? files::read(chosen.key, kMaxCertificateBytes) : cert;
    if (!cert || !key) {
        why = "the chosen certificate files could not be taken: " + (cert ? key : cert).error();
        return std::nullopt;
    }
    auto encrypted = add_password_to_key(*key, chosen.key, chosen.pass_phrase, why);
    if (!encrypted) return std::nullopt;
    print_export_line(folder_name());
    std::string combined = combine_certificate_and_key(*cert, *encrypted);
    auto pfx = export_pfx(*cert, *encrypted, why);
    if (!pfx) {
        why = "the chosen certificate and key could not be exported: " + why;
        return std::nullopt;
    }
    return PreparedFiles{std::move(*cert), std::move(*encrypted), std::move(combined), std::move(*pfx)};
}

std::optional<std::string> Company::add_password_to_key(const std::string& key, const std::string& source,
                                                        const std::string& pass_phrase, std::string& why) {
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
    why = "the private key " + source + " could not be encrypted: " +
          (r.succeeded() ? std::string("openssl wrote no key") : failure_of(r));
    return std::nullopt;
}

std::string Company::combine_certificate_and_key(const std::string& cert, const std::string& key) {
    std::string content = cert;
    // The key's armour must start a line of its own, or the file does not read as PEM.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += key;
    return content;
}

void Company::print_export_line(const std::string& folder) const {
    const std::string pass(FIXED_PASS_PHRASE);
    // Whole, as long as its paths are: each is a folder's name at most below the companies folder.
    const std::string line = "openssl pkcs12 -export -out '" + folder + "/clientcert.pfx' -inkey '" + key_name() +
                             "' -in '" + cert_name() + "' -passin pass:'" + pass + "' -password pass:'" + pass + "'";
    std::cout << platform::escape_controls(line) << std::endl;
}

std::optional<Company::ExportSources> Company::export_sources(const std::string& folder) {
    const std::string pfx = folder + "/clientcert.pfx";
    print_export_line(folder);
    auto refused = [&](const std::string& why) {
        warn_no_export(pfx, "is not attempted", why, apple_id());
        return std::nullopt;
    };
    // The save reads both files itself, never through a link, and hands openssl exactly those
    // bytes: a name swapped in the folder meanwhile cannot change what is exported.
    auto cert_text = files::read(cert_name(), kMaxCertificateBytes);
    if (!cert_text) return refused(cert_text.error());
    auto key_text = files::read(key_name(), kMaxCertificateBytes);
    if (!key_text) return refused(key_text.error());
    return ExportSources{std::move(*cert_text), std::move(*key_text)};
}

std::optional<std::string> Company::export_pfx(const std::string& folder) {
    auto sources = export_sources(folder);
    if (!sources) return std::nullopt;
    std::string why;
    auto exported = export_pfx(std::move(sources->cert), std::move(sources->key), why);
    if (!exported) warn_no_export(folder + "/clientcert.pfx", "did not succeed", why, apple_id());
    return exported;
}

std::optional<std::string> Company::export_pfx(std::string cert, std::string key, std::string& why) {
    const std::string pass(FIXED_PASS_PHRASE);
    platform::ProcessOptions options;
    options.timeout = kOpensslTimeout;
    options.capture_error = true;
    options.max_output = kMaxExportBytes;
    options.input = std::move(cert);
    options.input_fds[kKeyDescriptor] = std::move(key);
    // The key reads from a descriptor of its own: openssl reads its -in twice when it also
    // holds the key, which a pipe cannot give. The pfx comes back on standard output.
    auto r = platform::run_process({"openssl", "pkcs12", "-export", "-inkey",
                                    "/proc/self/fd/" + std::to_string(kKeyDescriptor), "-passin", "pass:" + pass,
                                    "-password", "pass:" + pass},
                                   options);
    // On a full disk or a kill, what openssl gave may be cut short: only a whole one is kept.
    if (r.succeeded() && whole_der(r.output)) return std::move(r.output);
    why = r.succeeded() ? "openssl gave an incomplete file (" + std::to_string(r.output.size()) + " bytes)"
                        : "openssl " + failure_of(r);
    return std::nullopt;
}

bool Company::remove() {
    settle_saves();
    const std::string number = sold_to();
    if (!usable_sold_to(number)) {
        Log::warn("Could not delete company: " + platform::quoted(number) + " is not a usable Sold-To number");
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
    tidy_set_aside_folders(platform::paths::companies_folder());
    if (lock.missing()) return true;  // removed already: nothing is left to do
    std::string why;
    if (!remove_folder_aside(folder, number, why)) {
        Log::warn("Could not delete company " + number + ": " + why);
        return false;
    }
    return true;
}

}  // namespace models
