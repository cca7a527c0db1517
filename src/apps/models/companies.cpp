#include "models/companies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include <iostream>

#include "logkit/log.h"
#include "models/file_lock.h"
#include "models/scan_faults.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/files.h"
#include "platform/foundation/keyed_hash.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"
#include "plist_read_write/plist_read_write.h"

namespace models {

namespace files = platform::files;
using platform::Value;

namespace {


// The folder's name less its last extension ("0001234567.old" -> "0001234567").
std::string company_key(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 || dot + 1 == name.size() ? name : name.substr(0, dot);
}

// The dictionary of a record given as a dictionary or as a record; nil otherwise.
Value dictionary_of(const Value& record) {
    if (record.is_dictionary()) return record;
    if (auto rec = Crate::as_record(record)) return rec->to_h();
    return Value();
}

Value file_in_directory(const Value& record, const char* file) {
    if (!record.truthy()) return record;
    Value dict = dictionary_of(record);
    if (!dict.is_dictionary()) return Value(false);
    const Value* directory = dict.find("directory");
    // A company not yet read through the store has no folder to look in.
    if (!directory || !directory->is_string() || directory->as_string().empty()) return Value(false);
    return Value(files::exists(directory->to_text() + "/" + file));
}

// Makes the companies folder, once the support folder is made for the administrators' group,
// so that every company folder made in it inherits the group; answers why it could not.
std::optional<std::string> make_companies_folder() {
    const std::string support = Companies::HOME_FOLDER();
    platform::admin_group::prepare_support_folder(support);
    if (!files::is_directory(support))
        return "The support folder " + support +
               " does not exist and this user cannot make it; installing the package makes it, and so does starting "
               "Tessaly as root";
    const std::string companies = Companies::COMPANIES_FOLDER();
    if (auto made = files::make_directories(companies); !made)
        return "Could not create the folder " + companies + ": " + made.error();
    return std::nullopt;
}

// What stands for a record skipped because its Sold-To number names another folder: the number
// as its warning quotes it, and what tells its file again.
std::shared_ptr<Company> stand_in(const std::string& quoted_number, const std::string& folder, const std::string& plist) {
    return std::make_shared<Company>(
        Value::dictionary({{"SoldTo", quoted_number}, {"directory", folder}, {"plist", plist}}));
}

Company::Callback keep_outcome(Company::Outcome& into) {
    return [&into](const Company::Outcome& outcome) {
        into = outcome;
        return Value();
    };
}

}  // namespace

std::string Companies::HOME_FOLDER() { return platform::paths::support_folder(); }
std::string Companies::COMPANIES_FOLDER() { return platform::paths::companies_folder(); }

std::shared_ptr<const platform::NSError> Companies::blank_ns_error(std::int64_t code, Value user_info) {
    return Company::blank_ns_error(code, std::move(user_info));
}

bool Companies::has_plist(const std::string& folder, const std::string& name) const {
    return files::is_regular_file(folder + "/" + name + ".plist");
}

std::vector<Companies::Scanned> Companies::scan_directories(Folders folders, std::size_t* skipped) const {
    std::vector<Scanned> scan;
    const auto skip = [skipped](const std::string& warning) {
        Log::warn(warning);
        if (skipped) ++*skipped;
    };
    const std::string root = COMPANIES_FOLDER();
    // Never through a link: a member of the group may put one in any name's place.
    const int root_fd = files::open_safely(root, O_RDONLY | O_DIRECTORY);
    DIR* dir = root_fd >= 0 ? ::fdopendir(root_fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (root_fd >= 0) ::close(root_fd);
        if (error == ELOOP)
            skip("WARNING: The companies folder " + root + " is a symbolic link, which is not followed");
        // No folder yet is no company yet; one that is there and cannot be listed (too many
        // open files, no right to) may hold any number, and a run over none must not pass for
        // a good one.
        else if (error != ENOENT)
            skip("WARNING: The companies folder " + root + " cannot be read: " + std::strerror(error));
        return scan;
    }
    // The entry type comes with the listing; only links and file systems that do not tell
    // cost a stat of their own.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') entries.emplace_back(e->d_name, e->d_type);
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    // Never more than one per entry: the positions' keys, which the index below views, stay put.
    scan.reserve(entries.size());
    // Key to position, made only when a folder with an extension is met (which only Any
    // takes): a key is otherwise met once. A key taken back leaves its place empty. The names
    // are any member's choice: hashed with the process's secret.
    std::unordered_map<std::string_view, std::size_t, platform::KeyedHash> at;
    bool indexed = false, emptied = false;
    const auto earlier = [&](const std::string& key) -> Scanned* {
        if (!indexed) {
            for (std::size_t i = 0; i < scan.size(); ++i)
                if (!scan[i].key.empty()) at.emplace(scan[i].key, i);
            indexed = true;
        }
        auto found = at.find(key);
        return found == at.end() ? nullptr : &scan[found->second];
    };
    const auto append = [&](const std::string& key, std::string folder) {
        scan.push_back({key, std::move(folder)});
        if (indexed) at.emplace(scan.back().key, scan.size() - 1);
    };
    for (const auto& [name, type] : entries) {
        std::string folder = root + "/" + name;
        if (type == DT_LNK) {
            skip("WARNING: Skipping " + folder + ": a symbolic link is not followed in the support folder");
            continue;
        }
        if (type != DT_DIR && !(type == DT_UNKNOWN && files::is_directory(folder))) continue;
        const std::string key = company_key(name);
        if (key != name && folders == Folders::OwnNumber) {
            // Its record would be read from one folder and saved to another.
            skip("WARNING: Skipping " + folder + ": a company folder is named by its Sold-To number alone");
            continue;
        }
        // Where the key is the whole folder name, the file to test is the very file that all()
        // reads next, and that read answers the test: a missing file reads as no record and
        // gets the same warning. Every other folder of the same key is named "<key>.<extension>"
        // and comes later in name order, so the key is new here. Only a folder whose entry is
        // about to be replaced by a later one with the same key is tested here, lest its
        // warning be lost.
        if (key == name) {
            append(key, std::move(folder));
            continue;
        }
        if (Scanned* before = earlier(key)) {
            if (files::basename(before->folder) == key && !has_plist(before->folder, key)) {
                skip("WARNING: Failed to read company plist for " + before->folder);
                at.erase(key);
                before->key.clear();
                before->folder.clear();
                emptied = true;
            }
        }
        if (!has_plist(folder, name))
            skip("WARNING: Failed to read company plist for " + folder);
        else if (Scanned* before = earlier(key))
            before->folder = std::move(folder);  // in the place of the first folder of the key
        else
            append(key, std::move(folder));
    }
    if (emptied) std::erase_if(scan, [](const Scanned& s) { return s.key.empty(); });
    return scan;
}

Value Companies::read_plist(const std::string& path, bool debug, std::string* why) const {
    if (debug) Log::debug("Reading the plist file at: " + path);
    try {
        return PListReadWrite::plistObject(path, Value::Type::Dictionary, false, why);
    } catch (const PListReadWrite::NoFileError&) {
        if (why) *why = path + ": there is no such file";
        return Value();
    }
}

std::shared_ptr<Company> Companies::read_company(const std::string& folder, const std::string& plist, bool debug,
                                                 std::string& why, bool pack, const Cache* cache,
                                                 const std::string* number, bool* names_other) const {
    Value dictionary = read_plist(plist, debug, &why);
    if (!dictionary.is_dictionary()) return nullptr;
    // Skipped: a number may be as long as a record's values, and the status window's cache
    // keeps the stand-in.
    if (number && !Company::holds_sold_to(dictionary, *number)) {
        if (names_other) *names_other = true;
        return stand_in(Company::quoted_sold_to(dictionary), folder, plist);
    }
    // Into the dictionary just read, which nobody else holds.
    Company::add_store_keys(dictionary, folder, plist);
    auto company = std::make_shared<Company>(dictionary);
    if (!pack) return company;
    // Thousands of records are held at once, and of most only a few texts are ever read (the
    // table's columns): the rest stays in bytes until it is looked at, or is not kept at all
    // when the cache says what is looked at. The record's copy is then the only holder of what
    // lies below.
    dictionary = Value();
    if (cache && !cache->shown_.empty()) company->release_contents(cache->shown_);
    company->to_h().pack();
    return company;
}

namespace {

FolderOpenHook& folder_open_hook() {
    static FolderOpenHook hook;
    return hook;
}

int folder_open_fault(const std::string& folder) {
    const auto& hook = folder_open_hook();
    return hook ? hook(folder) : 0;
}

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

const Companies::Cache::Entry* Companies::Cache::find(std::string_view key) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& entry, std::string_view k) { return entry.key.view() < k; });
    return at != entries_.end() && at->key.view() == key ? &*at : nullptr;
}

void Companies::Cache::forget(const Value& dictionary) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.company->to_h().identical(dictionary); });
}

void set_folder_open_hook(FolderOpenHook hook) { folder_open_hook() = std::move(hook); }

std::vector<std::shared_ptr<Company>> Companies::all(Folders folders) const { return read_all(folders, nullptr); }

std::vector<std::shared_ptr<Company>> Companies::all(std::size_t& skipped, Folders folders) const {
    skipped = 0;
    return read_all(folders, nullptr, &skipped);
}

std::vector<std::shared_ptr<Company>> Companies::all(Cache& cache, Folders folders) const { return read_all(folders, &cache); }

void Companies::each(const Visit& visit, std::size_t* skipped, Folders folders) const {
    if (skipped) *skipped = 0;
    // Held one at a time, and for a moment: packing would cost more than it saves.
    read_all(folders, nullptr, skipped, /*pack=*/false, [&visit](const std::shared_ptr<Company>& company) {
        visit(company);
        return true;
    });
}

std::shared_ptr<Company> Companies::first(const Match& matches, std::size_t* skipped, Folders folders) const {
    if (skipped) *skipped = 0;
    std::shared_ptr<Company> found;
    read_all(folders, nullptr, skipped, /*pack=*/false, [&](const std::shared_ptr<Company>& company) {
        if (matches(*company)) found = company;
        return !found;
    });
    return found;
}

std::vector<std::shared_ptr<Company>> Companies::read_all(Folders folders, Cache* cache, std::size_t* skipped) const {
    std::vector<std::shared_ptr<Company>> out;
    read_all(folders, cache, skipped, /*pack=*/true,
             [&out](const std::shared_ptr<Company>& company) {
                 out.push_back(company);
                 return true;
             });
    return out;
}

void Companies::read_all(Folders folders, Cache* cache, std::size_t* skipped, bool pack, const GoOn& visit) const {
    const std::vector<Scanned> scan = scan_directories(folders, skipped);
    std::vector<Cache::Entry> found;
    // Taken before any file is looked at: a file changed after this moment has a later
    // change time, give or take the file system's tick, which SETTLE_SECONDS covers.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t settled_before =
        nanoseconds(now) - static_cast<std::int64_t>((cache ? cache->settle_seconds_ : 0) * 1'000'000'000);
    // The files are looked at from the companies folder: the walk down to it is then taken
    // once, not once per record.
    const std::string root = COMPANIES_FOLDER() + "/";
    struct Descriptor {
        int fd;
        void close() {
            if (fd >= 0) ::close(std::exchange(fd, -1));
        }
        ~Descriptor() { close(); }
    } const root_dir{files::open_safely(root, O_PATH | O_DIRECTORY)};
    const int root_fd = root_dir.fd;
    const int root_error = root_fd < 0 ? errno : 0;
    // Where the last read's records came from is known without asking them (each of which
    // keeps its texts packed) when it read the same companies folder.
    const bool same_root = cache && cache->root_ == root;
    std::size_t next_entry = 0;  // the scan and the entries are both in key order
    if (cache) found.reserve(scan.size());
    // Both lines are built only when they will be written: this loop runs over every record.
    const bool debug = Log::is_logging("debug");
    for (const auto& [key, folder] : scan) {
        const std::string plist = folder + "/" + key + ".plist";
        const bool plain_folder = folder.size() == root.size() + key.size() && folder.compare(0, root.size(), root) == 0;
        std::shared_ptr<Company> company;
        const Cache::Entry* kept = nullptr;  // the entry whose record is handed back unread
        Cache::Entry entry;
        struct stat st {};
        // What is looked at in the company folder is looked at through its own descriptor: a
        // folder swapped for a link is never looked into.
        Descriptor folder_dir{-1};
        int open_error = root_error;
        if (root_fd >= 0 && folder.compare(0, root.size(), root) != 0) {
            open_error = EINVAL;  // the scan lists the companies folder alone
        } else if (root_fd >= 0) {
            const char* relative = folder.c_str() + root.size();
            if (const int fault = folder_open_fault(folder)) {
                open_error = fault;
            } else {
                folder_dir.fd = ::openat(root_fd, relative, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                open_error = folder_dir.fd < 0 ? errno : 0;
            }
            if ((open_error == ENOTDIR || open_error == ELOOP) &&
                ::fstatat(root_fd, relative, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                open_error = ELOOP;
        }
        if (open_error == ENOENT) {
            if (debug) Log::debug("Company " + key + " was removed meanwhile");
            continue;
        }
        // A folder that cannot be looked into may hold a save or a creation under way: it is
        // no company at rest, and is skipped for this run as a record that does not read is.
        const auto cannot_look = [&](int error) {
            Log::warn("WARNING: Failed to read company plist for " + folder);
            Log::warn("WARNING: " + folder + ": cannot look for a save or a creation under way there: " +
                      files::open_error(error) + "; the company is skipped for this run");
            if (skipped) ++*skipped;
        };
        if (open_error != 0) {
            cannot_look(open_error);
            continue;
        }
        int look_error = 0;
        const auto look_at = [&](const char* name) {
            if (::fstatat(folder_dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
            if (errno != ENOENT && look_error == 0) look_error = errno;
            return false;
        };
        // What a crash or a kill cut short (a save, a creation) is settled before the record is
        // read, under the company's lock; one whose lock is taken is under way, and its writer
        // settles it. A company whose creation is under way is not one yet.
        const bool unfinished = look_at(Company::UNFINISHED_NOTE);
        const bool replacing = !unfinished && look_at(files::REPLACEMENT_INTENT);
        if (look_error != 0) {
            cannot_look(look_error);
            continue;
        }
        if (unfinished || replacing) {
            FileLock lock = FileLock::acquire(folder, std::chrono::milliseconds(0));
            if (unfinished && lock.state() == FileLock::State::Busy) {
                if (debug) Log::debug("Company " + key + " is being created");
                continue;
            }
            if (lock.held() && Company::settle_interrupted(folder, key) == Company::Settled::Undone) continue;
        }
        // Looked at before it is read: a change after the look is then seen by the next one.
        const bool stamped = cache && look_at(plist.c_str() + folder.size() + 1);
        // The read walks down to the record again: the folder is not held open meanwhile, so
        // that reading takes no more descriptors than it did before it was looked at.
        folder_dir.close();
        if (stamped) {
            entry.key = platform::Text(key);
            entry.plain_folder = plain_folder;
            entry.stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
            entry.settled = entry.stamp.changed_ns < settled_before;
            const auto& entries = cache->entries_;
            const Cache::Entry* before = next_entry < entries.size() && entries[next_entry].key.view() == key
                                             ? &entries[next_entry]
                                             : cache->find(key);
            if (before) next_entry = static_cast<std::size_t>(before - entries.data()) + 1;
            // The folder counts too: the same file may be reached from two folders (a link), and
            // the record read names the one it was read from.
            const auto read_from_here = [&] {
                if (same_root && plain_folder && before->plain_folder) return true;
                // Read by get(): a record kept packed stays packed.
                const Value read_from = before->company->to_h().get("plist");
                return read_from.is_string() && read_from.as_string() == plist;
            };
            if (before && before->settled && before->stamp == entry.stamp && read_from_here()) {
                company = before->company;
                kept = before;
            }
        }
        // Read just now, and found to name another company's number: a stand-in.
        bool names_other = false;
        if (!company) {
            if (debug) Log::debug("Reading the SoldTo: " + key + " from: " + folder);
            // One record that cannot be held (the memory for it is not there, say) is that
            // company's failure: every other company is still read.
            std::string why;
            try {
                company = read_company(folder, plist, debug, why, pack, cache,
                                       folders == Folders::OwnNumber ? &key : nullptr, &names_other);
            } catch (const std::exception& e) {
                why = plist + ": " + platform::cause_of(e);
            }
            // Removed since the folder was listed: no company, and nothing wrong with one.
            if (!company && root_fd >= 0 && folder.compare(0, root.size(), root) == 0 &&
                ::fstatat(root_fd, folder.c_str() + root.size(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
                if (debug) Log::debug("Company " + key + " was removed meanwhile");
                continue;
            }
            if (!company) {
                // An empty record (a create whose first save failed) or a damaged one: the
                // reader's reason beside it says which, and where.
                Log::warn("WARNING: Failed to read company plist for " + folder);
                if (!why.empty()) Log::warn("WARNING: " + why);
                if (skipped) ++*skipped;
                continue;
            }
        }
        // Saves go to the file that the Sold-To number names; a record that names another
        // company's number would overwrite that company's record. A record handed back unread
        // answers as it did when it was read from the same file.
        // The file its number names is this one: <companies>/<key>/<key>.plist. A record handed
        // back unread answers as it did when it was read from the same file; one skipped for its
        // number was kept as its stand-in.
        bool names_its_folder = true;
        bool is_stand_in = names_other;
        if (folders == Folders::OwnNumber) {
            if (kept && kept->number_checked) {
                names_its_folder = kept->names_its_folder;
                is_stand_in = !names_its_folder;
            } else {
                names_its_folder = plain_folder && !names_other && Company::holds_sold_to(company->to_h(), key);
            }
            entry.number_checked = true;
            entry.names_its_folder = names_its_folder;
        }
        std::string quoted_number;
        if (!names_its_folder) {
            quoted_number = is_stand_in ? company->to_h().get("SoldTo").to_text() : Company::quoted_sold_to(company->to_h());
            if (!is_stand_in) company = stand_in(quoted_number, folder, plist);
        }
        if (stamped) {
            entry.company = company;
            found.push_back(std::move(entry));
        }
        if (!names_its_folder) {
            Log::warn("WARNING: Skipping the company record in " + folder + ": its SoldTo " + quoted_number +
                      " names another folder");
            if (skipped) ++*skipped;
            continue;
        }
        if (!visit(company)) break;
    }
    if (cache) {
        const auto by_key = [](const Cache::Entry& a, const Cache::Entry& b) { return a.key.view() < b.key.view(); };
        if (!std::is_sorted(found.begin(), found.end(), by_key)) std::sort(found.begin(), found.end(), by_key);
        cache->entries_ = std::move(found);
        cache->root_ = root;
    }
}

std::shared_ptr<Company> Companies::find_by_sold_to(const Value& sold_to) const {
    const std::string wanted = platform::trim(sold_to.to_text());
    if (wanted.empty()) return nullptr;
    return first([&](const Company& company) { return platform::trim(company.to_h().get("SoldTo").to_text()) == wanted; });
}

std::shared_ptr<Company> Companies::find_by_subdomain(const Value& subdomain) const {
    const std::string wanted = platform::trim(subdomain.to_text());
    return first([&](const Company& company) {
        const Value* entries = company.to_h().find("companies");
        if (!entries || !entries->is_dictionary()) return false;
        for (const auto& [name, settings] : entries->entries())
            if (platform::trim(name) == wanted) return true;
        return false;
    });
}

bool Companies::remove(const Value& sold_to) const {
    Log::info("Deleting " + sold_to.to_text());
    if (auto company = find_by_sold_to(sold_to)) return company->remove();
    Log::warn("Could not delete company " + sold_to.to_text());
    return false;
}

Value Companies::create(const Value& dictionary, const Company::ChosenFiles& chosen,
                        const Company::Callback& callback) const {
    const std::string sold_to = dictionary.is_dictionary() ? dictionary.get("SoldTo").to_text() : std::string();
    std::cout << "Creating " << platform::excerpt(sold_to) << std::endl;

    Company::Outcome outcome;
    if (!dictionary.is_dictionary() || !Company::usable_sold_to(sold_to)) {
        const std::string line = "Could not create company: " + platform::quoted(sold_to) + " is not a usable Sold-To number";
        Log::warn(line);
        outcome = Company::failure(line);
    } else if (auto why = make_companies_folder()) {
        Log::warn(*why);
        outcome = Company::failure(*why);
    } else {
        Company record(dictionary);
        outcome = record.create(chosen);
    }
    if (callback) return callback(outcome);
    return Value();
}

Company::Outcome Companies::save_edit(const Value& opened, const Value& edited, const Company::ChosenFiles& chosen) const {
    Company::Outcome outcome;
    if (!opened.is_dictionary()) {
        create(edited, chosen, keep_outcome(outcome));
        return outcome;
    }
    const Value dictionary = dictionary_of(edited);
    if (!dictionary.is_dictionary()) return Company::failure("Could not save the company: the editor handed back no record");
    Company record(dictionary);
    return record.apply_edit(opened, chosen);
}

namespace {

// The Company that a save of `company` works on: the record inside the value, or one made of
// the dictionary; a TypeError for anything else.
std::shared_ptr<Company> company_of(const Value& company) {
    if (auto record = Crate::as<Company>(company)) return record;
    Value dict = dictionary_of(company);
    if (!dict.is_dictionary())
        throw platform::TypeError(std::string("a company is a record or a dictionary, not ") + company.type_name());
    return std::make_shared<Company>(dict);
}

}  // namespace

Value Companies::update(const Value& company, const Company::Callback& callback) const {
    return company_of(company)->update(callback);
}

Value Companies::update(const Value& company, const Company::ChosenFiles& chosen, const Company::Callback& callback) const {
    return company_of(company)->update(chosen, callback);
}

Value Companies::update(Company& company, const Company::Callback& callback) const { return company.update(callback); }

Value Companies::update(Company& company, const Company::ChosenFiles& chosen, const Company::Callback& callback) const {
    return company.update(chosen, callback);
}

platform::admin_group::Layout Companies::layout() {
    return {nullptr, [](std::string_view name, int fd) -> std::optional<platform::admin_group::Layout> {
                const std::string key(name);
                struct stat st;
                if (::fstatat(fd, (key + ".plist").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                    return std::nullopt;
                return Company::folder_layout(key);
            }};
}

Value Companies::cert_valid(const Value& record) { return file_in_directory(record, "cert.pem"); }
Value Companies::key_valid(const Value& record) { return file_in_directory(record, "raw.key"); }

}  // namespace models
