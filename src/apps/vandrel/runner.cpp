#include "vandrel/runner.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "logkit/log.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"
#include "platform/foundation/time_format.h"
#include "vandrel/exit_status.h"
#include "vandrel/korvane.h"
#include "vandrel/permissions.h"
#include "vandrel/reply_wait.h"
#include "vandrel/stop_signals.h"

namespace vandrel {

using models::Company;
using models::Companies;
using models::FileLock;

using platform::Value;

namespace {

std::string timestamp() { return platform::local_timestamp(); }

// A key of a record's "companies", or a serial number of a record, as a message shows it.
std::string shown(std::string_view text) { return platform::excerpt(text); }

// A serial list as a debug line shows it: "[", items separated by ", ", "]", texts quoted, the
// whole of a dashboard's 50,000 serial numbers; false as the word.
std::string listing(const Value& v) {
    return v.is_bool() ? v.to_text() : platform::printed(v, platform::logging::kMaxMessageBytes - 1024);
}

// In what the run works with of an entry (run_view), why its settings cannot make a dashboard's
// requests: a ReportingFQDN or an APIKey that cannot be one is left out of it, and this says why.
// No record's entry holds it, as the view takes only the keys it knows from an entry.
constexpr const char* kSettingsProblem = " settings problem";

// Why the settings of a record's entry cannot make a dashboard's requests, as a message says it
// after the entry's name; nothing when they can. Looked at where they stand: no copy of a value.
std::optional<std::string> settings_problem(const Value& settings) {
    if (const Value* base = settings.find("ReportingFQDN"); base && base->is_string() && !base->as_string().empty())
        if (auto why = Korvane::reporting_base_problem(base->as_string()))
            return "its ReportingFQDN " + platform::quoted(base->as_string()) + " is not a dashboard's address: " + *why;
    if (const Value* key = settings.find("APIKey"); key && key->is_string())
        if (auto why = Korvane::api_key_problem(key->as_string())) return "its APIKey cannot be an API key: " + *why;
    return std::nullopt;
}

void warn_settings_problem(const std::string& sold_to, const std::string& key, const std::string& problem) {
    Log::warn("WARNING: Skipping the subdomain " + platform::quoted(key) + " of company " + sold_to + ": " + problem +
              "; no request is made for it");
}

// The dashboard client of one subdomain entry, given what the run works with of it (run_view).
// The entry's key, as the store reads it, names the dashboard. Throws std::invalid_argument,
// building no address, for settings that cannot make its requests.
std::shared_ptr<Korvane> client_for(const std::string& subdomain, const Value& settings) {
    if (const Value* problem = settings.find(kSettingsProblem)) throw std::invalid_argument(problem->to_text());
    Value reporting = settings.get("ReportingFQDN");
    return Korvane::create(settings.get("APIKey").string_or(), platform::trim(subdomain),
                           reporting.is_string() ? std::optional<std::string>(reporting.as_string()) : std::nullopt);
}

// A copy of `diagnostics` to change (a new dictionary when it is none), with `keys` stamped now.
Value stamped(const Value& diagnostics, std::initializer_list<const char*> keys) {
    Value out = diagnostics.is_dictionary() ? diagnostics.copy() : Value::dictionary();
    for (const char* key : keys) out.set(key, timestamp());
    return out;
}

// Replaces the record's company-level diagnostics by a copy in which `keys` are stamped now.
void stamp_company(Company& company, std::initializer_list<const char*> keys) {
    if (keys.size() == 0) return;
    company.set("Diagnostics", stamped(company.to_h().get("Diagnostics"), keys));
}

// Says that an entry of "companies" holds no settings: the agent neither fetches for it nor
// writes into it, and whoever wrote it finds it as they left it.
void warn_not_settings(const Company& company, const std::string& key) {
    Log::warn("WARNING: Skipping the subdomain " + platform::quoted(key) + " of company " +
              company.to_h().get("SoldTo").to_text() + ": its settings are not a dictionary; the entry is left as it is");
}

std::string sold_to_of(const Company& company) { return company.to_h().get("SoldTo").to_text(); }

// How reading a company's record again came out.
enum class ReadAgain { Read, Gone, Failed };

// Reads the company's record again. A record that is gone went with its company, removed since
// the pass began: nothing to do, and nothing wrong. One that is there and does not read now
// (too many open files, damaged since) is that company's failure, said as a record that does
// not read is said.
ReadAgain read_again(Company& company) {
    std::string why;
    if (company.reload(&why)) return ReadAgain::Read;
    if (why.empty()) return ReadAgain::Gone;
    Log::warn("WARNING: Failed to read company plist for " + company.folder_name());
    Log::warn("WARNING: " + why);
    return ReadAgain::Failed;
}

// The text without blanks at either end, as the store matches keys; no copy of it.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool names_subdomain(std::string_view key) { return Company::usable_subdomain(trimmed(key)); }

// Says that the entry whose key a message quotes as `quoted` names no dashboard subdomain, at
// warn level (`warn`) or at debug level.
void say_no_subdomain(const std::string& sold_to, const std::string& quoted, bool warn) {
    if (!warn && !Log::is_logging("debug")) return;
    const std::string line = "Skipping the subdomain " + quoted + " of company " + sold_to +
                             ": a subdomain is one DNS label (letters, digits and hyphens, 1 to 63 characters, "
                             "no hyphen first or last)";
    if (warn)
        Log::warn("WARNING: " + line);
    else
        Log::debug(line);
}

// Whether the entry `key` of a record names a usable dashboard subdomain; when it does not,
// says so at warn level (`warn`) or at debug level.
bool usable_entry(const Company& company, const std::string& key, bool warn) {
    if (names_subdomain(key)) return true;
    say_no_subdomain(sold_to_of(company), platform::quoted(key), warn);
    return false;
}

// The keys of a subdomain entry that the agent writes; every other key is the administrator's.
constexpr const char* kAgentKeys[] = {"serials", "serial_check_complete", "zr_connection_failure", "finished"};
// The administrator's keys of an entry that the agent reads, and the stamps it writes in the
// entry's "Diagnostics".
constexpr const char* kReadKeys[] = {"Disabled", "APIKey", "ReportingFQDN"};
constexpr const char* kStamps[] = {"LastRunTime", "LastSuccess", "LastFailure"};

// What the run works with of a subdomain entry: the keys it reads and its own. The rest of the
// entry (notes, another tool's data, of any size) stays on disk, not held beside the record
// that each save reads again; so does a ReportingFQDN or an APIKey that cannot make the
// dashboard's requests, which the view holds only the problem of (kSettingsProblem). Nil for
// anything but a dictionary.
Value run_view(const Value& entry) {
    if (!entry.is_dictionary()) return Value();
    Value view = Value::dictionary();
    const std::optional<std::string> problem = settings_problem(entry);
    for (const char* key : kReadKeys)
        if (const Value* value = entry.find(key); value && !(problem && std::string_view(key) != "Disabled"))
            view.set(key, *value);
    if (problem) view.set(kSettingsProblem, *problem);
    for (const char* key : kAgentKeys)
        if (const Value* value = entry.find(key)) view.set(key, *value);
    if (const Value* diagnostics = entry.find("Diagnostics"); diagnostics && diagnostics->is_dictionary()) {
        Value stamps = Value::dictionary();
        for (const char* key : kStamps)
            if (const Value* stamp = diagnostics->find(key)) stamps.set(key, *stamp);
        view.set("Diagnostics", stamps);
    }
    return view;
}

// What a pass keeps of an entry of a record's "companies", which each step reads again.
struct EntryName {
    // The entry's key. Of one that names no dashboard subdomain, which is never fetched or
    // looked up, only the key as a message quotes it: such a key may be as long as a record's
    // values may be. The empty key stays empty.
    std::string key;
    bool usable = false;    // the key names a dashboard subdomain
    bool settings = false;  // the entry holds settings (a dictionary)

    // The quoted key of one that names no subdomain.
    std::string quoted() const { return key.empty() ? std::string("\"\"") : key; }
};

std::vector<EntryName> entry_names(const Company& company) {
    std::vector<EntryName> names;
    const Value subdomains = company.to_h().get("companies");
    if (!subdomains.is_dictionary()) return names;
    names.reserve(subdomains.size());
    for (const auto& [key, entry] : subdomains.entries()) {
        const bool usable = names_subdomain(key);
        names.push_back({usable || key.empty() ? std::string(key) : platform::quoted(key), usable, entry.is_dictionary()});
    }
    return names;
}

// Copies the agent's keys that `from` holds into the entry `into`, and the entries of its
// "Diagnostics" into a copy of `into`'s.
void carry_agent_keys(const Value& from, Value& into) {
    for (const char* key : kAgentKeys)
        if (const Value* value = from.find(key)) into.set(key, *value);
    const Value* stamps = from.find("Diagnostics");
    if (!stamps || !stamps->is_dictionary()) return;
    Value diagnostics = stamped(into.get("Diagnostics"), {});
    for (const auto& [key, value] : stamps->entries()) diagnostics.set(key, value);
    into.set("Diagnostics", diagnostics);
}

// The entry under exactly `key` of the record; nil when it holds none.
Value entry_of(const Company& company, const std::string& key) {
    Value subdomains = company.to_h().get("companies");
    return subdomains.is_dictionary() ? subdomains.get(key) : Value();
}

}  // namespace

std::optional<std::string> entry_key(const Company& company, const std::string& subdomain) {
    // The store matches keys with their surrounding blanks removed; take the key that matched,
    // preferring an exact one.
    std::optional<std::string> found;
    for (const auto& [key, entry] : subdomain_entries(company)) {
        if (key == subdomain) return key;
        if (!found && platform::trim(key) == subdomain) found = key;
    }
    return found;
}

Value settings_for(const Company& company, const std::string& subdomain) {
    auto key = entry_key(company, subdomain);
    return key ? entry_of(company, *key) : Value();
}

platform::DictionaryEntries subdomain_entries(const Company& company) {
    Value subdomains = company.to_h().get("companies");
    if (!subdomains.is_dictionary()) return {};
    return subdomains.entries();
}

// A subdomain whose serials are looked up, waiting for the dashboard's answers to its posts.
struct Runner::Pending {
    // What came of the posts of its results. Shared with their completions, which may come
    // after the subdomain is done with.
    struct PostTally {
        std::size_t issued = 0, taken = 0, refused = 0;
        bool pending() const { return taken + refused < issued; }
    };

    std::shared_ptr<Company> company;
    std::string subdomain;
    Value settings;  // as its latest save left them; nil once the entry was removed
    std::shared_ptr<PostTally> posts;
    std::size_t stamped = 0;  // posts taken that a save has stamped already
    std::size_t looked_up = 0;  // the serials of its list
    bool stopped = false;  // GSX stopped answering
    platform::dispatch::TimePoint deadline;

    bool ready() const { return !posts->pending() || platform::dispatch::now() >= deadline; }
};

Runner::Runner() = default;
Runner::~Runner() = default;

bool Runner::guarded(const std::string& sold_to, const std::string& step, const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        Log::warn("WARNING: Company " + sold_to + ": " + step + " failed: " + platform::cause_of(e) +
                  "; the run goes on with the rest");
        failed();
        return false;
    }
}

Companies& Runner::companies() {
    if (!companies_) companies_.emplace();
    return *companies_;
}

void Runner::each_company(const Companies::Visit& visit) {
    std::size_t skipped = 0;
    companies().each(visit, &skipped);
    skipped_records_ = std::max(skipped_records_, skipped);
}

void Runner::quit_process(int status) {
    // Every way a run ends takes its marker away, the early ones (nothing to do) included.
    StopSignals::remove_owned_run_marker();
    throw ProcessExit{status};
}

// ------------------------------------------------------------------ the run's frame

void Runner::create_pid_file() {
    Log::debug("Creating pid file");
    StopSignals::make_run_marker();
}

void Runner::remove_pid_file() {
    Log::debug("Removing pid file");
    StopSignals::remove_owned_run_marker();
}

void Runner::update_permissions() {
    // A save still finishing behind would put its files in place after their permissions.
    Company::settle_saves();
    apply_run_permissions(platform::paths::support_folder());
}

std::optional<int> Runner::take_run_lock() {
    if (StopSignals::keeps_run_lock()) return std::nullopt;
    const std::string path = platform::paths::support_folder() + "/" + RUN_LOCK_NAME;
    // Not waited for: a run under way may last hours, and the next hourly run comes anyway.
    FileLock run_lock = FileLock::acquire(path, std::chrono::milliseconds(0), /*create=*/true);
    switch (run_lock.state()) {
        case FileLock::State::Held:
            // The lock's time says when a run last took it: how long a holder has kept it.
            platform::files::touch(path, 0660);
            StopSignals::keep_run_lock(std::move(run_lock));
            return std::nullopt;
        case FileLock::State::Busy: {
            const auto now = std::chrono::system_clock::now();
            auto since = platform::files::modified(platform::paths::run_marker());
            if (!since) since = platform::files::modified(path);
            const auto held_for = since ? std::chrono::duration_cast<std::chrono::minutes>(now - *since)
                                        : std::chrono::minutes(0);
            if (held_for < LONG_RUN_LOCK) {
                Log::info("Another run is already going on; this one ends without doing anything");
                return exit_status::kDone;
            }
            // A status of its own, so that the hourly service shows as failed while nothing gets
            // done, and the journal says why.
            std::string holder;
            if (const auto pid = run_lock.holder())
                holder = "process " + std::to_string(*pid);
            else if (!std::ifstream("/proc/locks"))
                // The service's sandbox hides the kernel's table of locks.
                holder = "a process that cannot be named here (the kernel's table of locks, /proc/locks, cannot be "
                         "read; \"sudo lslocks\" names it)";
            else
                holder = "another process";
            Log::warn("WARNING: The run lock " + path + " has been held for " + std::to_string(held_for.count()) +
                      " minutes by " + holder + ", longer than any run lasts; this run ends without doing anything, " +
                      "with status " + std::to_string(exit_status::kRunLockStuck) + ", until that process ends");
            return exit_status::kRunLockStuck;
        }
        case FileLock::State::Unavailable: break;
    }
    // Without a support folder there is nothing to run on, and the run finds that out itself.
    if (run_lock.missing())
        Log::debug("No run lock: " + run_lock.error());
    else
        Log::warn("WARNING: Running without the run lock, another run may overlap this one: " + run_lock.error());
    return std::nullopt;
}

// ------------------------------------------------------------------ outcomes

Value Runner::save_entry(Company& company, const std::string& subdomain, const Value& settings,
                         std::initializer_list<const char*> company_stamps) {
    Value saved;
    // The record is read again under its lock and only the agent's keys change: an edit the
    // administrator saved meanwhile stays, and later work uses it.
    const Company::Outcome outcome = company.modify([&](Company& fresh) {
        Value subdomains = fresh.to_h().get("companies");
        if (!subdomains.is_dictionary() || !subdomains.contains(subdomain)) {
            Log::info(shown(subdomain) + " is no longer listed by company " + sold_to_of(fresh) +
                      "; nothing is recorded for it");
            return false;
        }
        Value entry = subdomains.get(subdomain);
        if (!entry.is_dictionary()) {
            warn_not_settings(fresh, subdomain);
            return false;
        }
        entry = entry.copy();
        carry_agent_keys(settings, entry);
        stamp_company(fresh, company_stamps);
        subdomains = subdomains.copy();
        subdomains.set(subdomain, entry);
        fresh.set("companies", subdomains);
        saved = run_view(entry);
        return true;
    }, Company::Finish::Behind);
    if (!outcome.success()) failed();
    return saved;
}

Value Runner::record_outcome(Company& company, const std::string& subdomain, Value settings,
                             std::initializer_list<const char*> stamps, bool company_level) {
    if (!settings.is_dictionary()) settings = Value::dictionary();
    Value diagnostics = stamped(settings.get("Diagnostics"), stamps);
    settings = settings.copy();
    settings.set("Diagnostics", diagnostics);

    Value saved;
    try {
        saved = save_entry(company, subdomain, settings, company_level ? stamps : std::initializer_list<const char*>{});
    } catch (...) {
        company.release_contents();
        throw;
    }
    // The run goes on with other work (lookups, other companies' saves) before it reads this
    // record again.
    company.release_contents();
    for (const char* key : stamps) Log::debug(std::string("Finished saving company after ") + key);
    return saved;
}

Value Runner::log_subdomain_success(Company& company, const std::string& subdomain, Value settings) {
    return record_outcome(company, subdomain, std::move(settings), {"LastSuccess"});
}

Value Runner::log_subdomain_failure(Company& company, const std::string& subdomain, Value settings) {
    return record_outcome(company, subdomain, std::move(settings), {"LastFailure"});
}

// ------------------------------------------------------------------ pass one

bool Runner::get_serials(const std::string& subdomain) {
    auto company = companies().find_by_subdomain(subdomain);
    auto key = company ? entry_key(*company, platform::trim(subdomain)) : std::nullopt;
    if (!company || !key) {
        finished = true;
        Log::info("No company for " + subdomain + " found in configuration folder");
        return true;
    }
    if (!usable_entry(*company, *key, true)) return false;
    if (!entry_of(*company, *key).is_dictionary()) {
        warn_not_settings(*company, *key);
        return false;
    }
    return get_serials(*company, *key);
}

bool Runner::get_serials(Company& company, const std::string& key) {
    // A stop asked for while the last reply was handled sends no further request.
    StopSignals::check();
    // This company's record alone is read again: the administrator may have changed the entry
    // since the run read it, and no other record is of any concern here.
    const ReadAgain read = read_again(company);
    if (read == ReadAgain::Failed) return false;
    if (read == ReadAgain::Gone || entry_of(company, key).is_nil()) {
        Log::info(shown(key) + " is no longer listed by company " + sold_to_of(company) + "; its serials are not fetched");
        return true;
    }
    const bool debug = Log::is_logging("debug");
    if (debug) Log::debug("Retrieving serials for " + shown(key));

    // Not held through the wait: the save of the list reads the record again.
    std::optional<std::string> problem;
    const std::shared_ptr<Korvane> client = [&]() -> std::shared_ptr<Korvane> {
        const Value settings = entry_of(company, key);
        if (!settings.is_dictionary()) return nullptr;
        // Said before any address is made of them.
        if ((problem = settings_problem(settings))) return nullptr;
        return client_for(key, run_view(settings));
    }();
    if (problem) {
        warn_settings_problem(sold_to_of(company), key, *problem);
        return false;
    }
    if (!client) {
        // Nothing to fetch with and nowhere to store a list.
        warn_not_settings(company, key);
        return false;
    }
    // What the fetch writes into the entry; the rest of it stays as the administrator saved it.
    Value own = Value::dictionary(
        {{"serials", Value::array()}, {"serial_check_complete", false}, {"zr_connection_failure", false}});

    ReplyWait reply(platform::dispatch::RunLoop::current());
    bool failed = false;
    client->get_computers(reply.completion([&, own](const Value& value) mutable {
        if (debug) Log::debug("Serial number listing: " + listing(value));
        const bool too_many = value.is_array() && value.size() > MAX_SERIALS;
        if (too_many)
            Log::warn("WARNING: The dashboard " + shown(key) + " listed " + std::to_string(value.size()) +
                      " serials, more than the " + std::to_string(MAX_SERIALS) +
                      " a run takes; the list is not taken and the fetch counts as failed");
        if (!value.is_array() || too_many) {
            if (debug) Log::debug("Connection to Korvane failed for " + shown(key));
            own.set("zr_connection_failure", true);
            save_entry(company, key, own, {"LastFailure"});
            // The stamp just saved; should the save have failed, whatever the record holds there.
            const Value* diagnostics = company.to_h().find("Diagnostics");
            const Value* stamp = diagnostics && diagnostics->is_dictionary() ? diagnostics->find("LastFailure") : nullptr;
            const std::string last_failure =
                !stamp ? std::string() : stamp->is_string() ? shown(stamp->as_string()) : platform::printed(*stamp, 200);
            Log::info("Success variable as hash: " + last_failure);
            Log::info("Success variable: " + last_failure);
            failed = true;
        } else {
            own.set("serials", value);
            if (debug) Log::debug("All serials for " + shown(key) + ": " + listing(value));
            Log::debug("Saving serials");
            own.set("serial_check_complete", true);
            save_entry(company, key, own, {});
            Log::debug("Finished saving serials");
        }
    }));
    if (failed) return false;
    Log::debug("Finished zr serial listing");

    // The client answers every request exactly once, its own time-out included; the wait ends
    // all the same should the answer's handling fail, the request be dropped unanswered, or
    // no answer come within the request's own time limit.
    if (!reply.wait(platform::dispatch::deadline_in(Korvane::reply_limit()))) {
        Log::warn("WARNING: The serial list of " + shown(key) + " could not be handled: " + reply.error());
        return false;
    }
    if (failed) return false;
    if (debug) Log::debug("Serial retrieval complete for " + shown(key));
    return true;
}

void Runner::pass_one() {
    // Each company's entries are fetched with that company's own settings and stored in its
    // own record; a subdomain that several companies list is fetched once for each of them.
    std::map<std::string, std::string> listed_by;
    std::set<std::string> warned;
    // One company at a time: a record is read when its turn comes and let go of after.
    each_company([&](const std::shared_ptr<Company>& company) {
        const std::string sold_to = sold_to_of(*company);
        std::vector<EntryName> entries;
        bool listed = false;
        const bool read = guarded(sold_to, "reading its subdomains", [&] {
            const Value* subdomains = company->to_h().find("companies");
            listed = subdomains != nullptr;
            if (listed && !subdomains->is_dictionary()) {
                Log::warn("WARNING: Skipping company " + sold_to + ": its \"companies\" is not a dictionary of subdomains");
                failed();
                listed = false;
            }
            if (listed) entries = entry_names(*company);
        });
        if (!read || !listed) return;
        for (const EntryName& entry : entries) {
            const std::string& name = entry.key;
            if (Log::is_logging("debug")) Log::debug("Processing the subdomain: " + (entry.usable ? shown(name) : name));
            if (name.empty()) continue;
            if (!entry.usable) {
                say_no_subdomain(sold_to, entry.quoted(), true);
                failed();
                continue;
            }
            if (!entry.settings) {
                warn_not_settings(*company, name);
                failed();
                continue;
            }
            const std::string label = platform::trim(name);
            auto [first, inserted] = listed_by.emplace(label, sold_to);
            if (!inserted && first->second != sold_to && warned.insert(label).second)
                Log::warn("WARNING: The subdomain " + label + " is listed by more than one company (" + first->second +
                          " and " + sold_to + "); each company's entry is fetched with its own settings");
            const bool handled = guarded(sold_to, "the fetch of the serial list of " + shown(name), [&] {
                if (get_serials(*company, name)) return;
                failed();
                failed_fetches_.emplace(sold_to, name);
                log_subdomain_failure(*company, name, run_view(entry_of(*company, name)));
            });
            if (!handled) failed_fetches_.emplace(sold_to, name);
        }
    });
}

// ------------------------------------------------------------------ pass two

void Runner::pass_two() {
    // One company at a time, and of it only what the step under way needs: the last saves of
    // the subdomains before read their own records meanwhile.
    each_company([&](const std::shared_ptr<Company>& company) {
        const std::string sold_to = sold_to_of(*company);
        std::vector<EntryName> entries;
        if (!guarded(sold_to, "reading its subdomains", [&] {
                if (company->to_h().contains("companies")) entries = entry_names(*company);
                company->release_contents();
            }))
            return;
        for (const EntryName& entry : entries) {
            const std::string& name = entry.key;
            if (!entry.settings) continue;
            if (!entry.usable) {
                say_no_subdomain(sold_to, entry.quoted(), false);
                continue;
            }
            // Whatever the last subdomain's answers brought is recorded before this one starts.
            finish_subdomains(false);
            if (guarded(sold_to, "the lookups of " + shown(name), [&] {
                    serve_entry(company, name);
                    company->release_contents();
                }))
                continue;
            // What can still be said: the subdomain is done with, and it failed.
            try {
                record_outcome(*company, name, Value::dictionary({{"finished", true}}), {"LastFailure"});
            } catch (const std::exception& e) {
                Log::debug("The failure of " + shown(name) + " could not be recorded either: " + platform::cause_of(e));
            }
        }
    });
    finish_subdomains(true);
}

void Runner::serve_entry(const std::shared_ptr<Company>& company, const std::string& name) {
    // The entry as the administrator left it by now: an edit saved since the pass began (a new
    // API key, a disabled or removed subdomain) counts from here on.
    switch (read_again(*company)) {
        case ReadAgain::Read: break;
        case ReadAgain::Gone: return;
        case ReadAgain::Failed: failed(); return;
    }
    Value settings = run_view(entry_of(*company, name));
    if (!settings.is_dictionary()) return;
    if (settings.get("Disabled").truthy()) {
        Log::info(shown(name) + " is marked as disabled, skipping.");
        return;
    }
    if (!settings.get("Diagnostics").is_dictionary()) settings.set("Diagnostics", Value::dictionary());
    settings.get("Diagnostics").set("LastRunTime", timestamp());
    settings.set("finished", false);

    // A failed fetch stores an empty list; it must count as the failure it was. Should the
    // save of that failure have failed too, the record still holds an earlier run's list as if
    // it had been fetched: what this run met decides, and the entry is saved as the fetch left it.
    if (failed_fetches_.count({sold_to_of(*company), name}) && !settings.get("zr_connection_failure").truthy()) {
        settings.set("serials", Value::array());
        settings.set("serial_check_complete", false);
        settings.set("zr_connection_failure", true);
    }
    if (settings.get("zr_connection_failure").truthy()) {
        if (Log::is_logging("debug")) Log::debug("No serials for " + shown(name) + " due to connection failure");
        settings.set("finished", true);
        log_subdomain_failure(*company, name, settings);
        return;
    }
    Value serials = settings.get("serials");
    if (!serials.is_array() || serials.empty()) {
        // Done with, in the same save. Nothing was looked up or posted: the company's last
        // successful run stays as it was.
        settings.set("finished", true);
        record_outcome(*company, name, settings, {"LastSuccess"}, /*company_level=*/false);
        Log::info("No serials found, skipping and marking as success");
        return;
    }
    // Nothing is looked up for a dashboard that its results could not be posted to.
    if (const Value* problem = settings.find(kSettingsProblem)) {
        warn_settings_problem(sold_to_of(*company), name, problem->to_text());
        failed();
        settings.set("finished", true);
        log_subdomain_failure(*company, name, settings);
        return;
    }
    Log::info("Starting GSX lookup for " + shown(name) + "'s serials");
    process_serials(company, name, settings);
    Log::info("Done with GSX lookup for " + shown(name) + "'s " + std::to_string(serials.size()) + " serials");
}

void Runner::process_serials(const std::shared_ptr<Company>& company, const std::string& subdomain, Value settings) {
    Value serials = settings.get("serials");
    if (!serials.is_array()) serials = Value::array();
    Log::info("Processing " + std::to_string(serials.size()) + " total serials for " + shown(subdomain));
    auto gsx = get_gsx(*company);
    // The lookups need nothing more of the record, and its saves read it again.
    company->release_contents();
    if (!gsx->success()) {
        Log::info("Failure to talk to GSX. Skipping " + shown(subdomain));
        failed();
        settings.set("finished", true);
        log_subdomain_failure(*company, subdomain, settings);
        return;
    }
    // Saves below replace the record's containers; walk a list of our own.
    const Value list = serials.copy();
    auto pending = std::make_unique<Pending>();
    pending->company = company;
    pending->subdomain = subdomain;
    pending->looked_up = list.size();
    pending->posts = std::make_shared<Pending::PostTally>();
    const auto tally = [posts = pending->posts](bool taken) { ++(taken ? posts->taken : posts->refused); };
    Pending::PostTally& posts = *pending->posts;
    std::size_t done = 0;
    for (const auto& item : list.items()) {
        std::string serial = item.to_text();
        if (Log::is_logging("debug")) Log::debug("Starting " + shown(serial));
        auto client = client_for(subdomain, settings);
        if (process_serial(serial, subdomain, *gsx, *client, tally)) ++posts.issued;
        ++done;
        if (gsx_stopped_answering(*gsx, subdomain, list.size() - done)) {
            pending->stopped = true;
            break;
        }
        Korvane::pump(MAX_OPEN_POSTS);
        // The subdomains before this one have their answers by now, most likely.
        finish_subdomains(false);
        // The dashboard took a result since the last save: the subdomain and its company have a
        // success to show, and each save brings back the administrator's latest settings. After
        // the last serial, the subdomain's last save stamps it.
        if (posts.taken > pending->stamped && done < list.size()) {
            pending->stamped = posts.taken;
            settings = log_subdomain_success(*company, subdomain, settings);
            if (!settings.is_dictionary() || settings.get("Disabled").truthy()) {
                Log::info(shown(subdomain) + " was " + (settings.is_dictionary() ? "disabled" : "removed") +
                          " during the run; its remaining serials are not looked up");
                break;
            }
        }
    }
    // The answers to the last posts come in while the next subdomain is looked up.
    pending->settings = settings;
    pending->deadline = platform::dispatch::deadline_in(POST_WAIT);
    pending_.push_back(std::move(pending));
}

void Runner::finish_subdomains(bool wait) {
    const auto next_ready = [this] {
        return std::find_if(pending_.begin(), pending_.end(), [](const auto& p) { return p->ready(); });
    };
    const auto any_ready = [&] { return next_ready() != pending_.end(); };
    for (;;) {
        // One at a time: a save serves the run loop, which may bring the others' answers.
        for (auto ready = next_ready(); ready != pending_.end(); ready = next_ready()) {
            std::unique_ptr<Pending> pending = std::move(*ready);
            pending_.erase(ready);
            guarded(sold_to_of(*pending->company), "the last save of " + shown(pending->subdomain),
                    [&] { finish_subdomain(*pending); });
        }
        if (!wait || pending_.empty()) return;
        auto first_deadline = pending_.front()->deadline;
        for (const auto& p : pending_) first_deadline = std::min(first_deadline, p->deadline);
        serve_main_loop(any_ready, first_deadline);
        StopSignals::check();
    }
}

void Runner::finish_subdomain(Pending& pending) {
    const Pending::PostTally& posts = *pending.posts;
    const std::string& subdomain = pending.subdomain;
    failures_ += posts.refused;
    if (posts.pending()) {
        const std::size_t left = posts.issued - posts.taken - posts.refused;
        Log::warn("WARNING: The dashboard " + shown(subdomain) + " did not answer " + std::to_string(left) + " post" +
                  (left == 1 ? "" : "s") + " within " + std::to_string(static_cast<int>(POST_WAIT)) + " seconds");
        failures_ += left;
    }
    Value settings = pending.settings;
    if (!settings.is_dictionary()) return;  // removed meanwhile: nothing left to record
    const bool none_taken = posts.taken == 0 && pending.looked_up > 0;
    if (none_taken && !pending.stopped)
        Log::warn("WARNING: " +
                  (posts.issued == 0 ? "GSX answered none of the " + std::to_string(pending.looked_up) + " lookups for "
                                     : "The dashboard took none of the " + std::to_string(posts.issued) +
                                           " results posted for ") +
                  shown(subdomain) + "; the subdomain counts as failed");
    // The subdomain's last save says it is done with, and what it came to.
    settings.set("finished", true);
    const bool success = posts.taken > pending.stamped;  // taken since the last save
    const bool failure = pending.stopped || none_taken;
    Company& company = *pending.company;
    if (success && failure)
        record_outcome(company, subdomain, settings, {"LastSuccess", "LastFailure"});
    else if (success)
        record_outcome(company, subdomain, settings, {"LastSuccess"});
    else if (failure)
        record_outcome(company, subdomain, settings, {"LastFailure"});
    else
        record_outcome(company, subdomain, settings, {});
}

bool Runner::process_serial(const std::string& serial, const std::string& subdomain, GSX& gsx, Korvane& client,
                            std::function<void(bool)> posted) {
    const std::string about = shown(serial) + " for " + shown(subdomain);
    Log::info("Talking to GSX for: " + about);
    auto result = gsx.lookup_warranty(serial, subdomain);
    if (!result) {
        Log::info("No useable information received from GSX for " + about);
        if (Log::is_logging("debug")) Log::debug("Raw response:  for " + shown(subdomain));
    }
    Log::info("Done talking to GSX for " + about);
    if (!result || result->get("serial_number").to_text().empty()) {
        Log::warn("Invalid info recieved for " + shown(serial) + ", not sending it to ZR");
        failed();
        return false;
    }
    Log::info("Updating ZR: " + about);
    client.update_warranty(*result, std::move(posted));
    Log::info("Done updating ZR: " + about);
    return true;
}

// A GSX that let one call run out of time would make every further serial wait as long: the
// subdomain ends here as a failure, and the run goes on with the next one.
bool Runner::gsx_stopped_answering(const GSX& gsx, const std::string& subdomain, std::size_t remaining) {
    if (!gsx.last_call_timed_out()) return false;
    Log::warn("WARNING: GSX did not answer in time for " + shown(subdomain) + "; skipped its " + std::to_string(remaining) +
              " remaining serial" + (remaining == 1 ? "" : "s"));
    return true;
}

std::unique_ptr<GSX> Runner::get_gsx(Company& company) {
    // Texts are handed over where the record holds them: the session keeps them only once they
    // passed its checks, and a record's value may be tens of megabytes.
    const Value& record = company.to_h();
    std::string held[3];
    const auto text = [&](const char* key, std::string& storage) -> std::string_view {
        const Value* value = record.find(key);
        if (value && value->is_string()) return value->as_string();
        // A list or a dictionary is none of them: its short printed form says what it was.
        if (value && (value->is_array() || value->is_dictionary())) return storage = platform::printed(*value, 200);
        return storage = value ? value->to_text() : std::string();
    };
    const Value* region = record.find("Region");
    const std::string_view region_text =
        !region || region->is_nil() || (region->is_bool() && !region->as_bool()) ? DEFAULT_REGION : text("Region", held[2]);
    return std::make_unique<GSX>(text("SoldTo", held[0]), text("AppleID", held[1]), record.get("cert").to_text(),
                                 region_text, GSX::PASSPHRASE, gsx_runner);
}

// ------------------------------------------------------------------ entries

void Runner::run(bool quit) {
    if (const auto refused = take_run_lock()) {
        if (quit) quit_process(*refused);
        return;
    }
    create_pid_file();
    update_permissions();
    // A removed company's key, left aside by a removal that was killed, lingers no longer.
    Company::tidy_set_aside_folders(platform::paths::companies_folder());
    // One company is enough to know there is work: the others are read when their turn comes.
    std::size_t skipped = 0;
    const bool any = companies().first([](const Company&) { return true; }, &skipped) != nullptr;
    skipped_records_ = std::max(skipped_records_, skipped);
    if (!any) {
        finished = true;
        Log::debug("No companies to check");
        if (quit) quit_process(run_status());
    }
    pass_one();
    pass_two();
    update_permissions();
    remove_pid_file();
    Log::info("All companies processed, exiting");
    if (quit) quit_process(run_status());
}

int Runner::run_status() const {
    const std::size_t count = failures();
    if (count == 0) return exit_status::kDone;
    // So that the hourly service shows as failed, and its journal says why.
    Log::warn("WARNING: " + std::to_string(count) + " failure" + (count == 1 ? "" : "s") +
              " of a company, dashboard, lookup, post or save in this run (see the lines above); the agent ends with "
              "status " + std::to_string(exit_status::kFailed));
    return exit_status::kFailed;
}

void Runner::single(bool quit, bool serial_mode, const std::optional<std::string>& serial,
                    const std::string& subdomain) {
    if (const auto refused = take_run_lock()) {
        if (quit) quit_process(*refused);
        return;
    }
    create_pid_file();
    update_permissions();
    auto company = companies().find_by_subdomain(subdomain);
    if (!company) {
        finished = true;
        Log::info("No company for " + subdomain + " found in configuration folder");
        // A name asked for by hand that names nothing is a mistake the caller has to see.
        if (quit) quit_process(exit_status::kFailed);
    }
    if (serial_mode) {
        if (company) {
            const std::string s = serial.value_or("");
            Log::info("Running " + s + " for " + subdomain);
            auto gsx = get_gsx(*company);
            if (!gsx->success()) {
                Log::info("GSX Failure. Skipping " + s + " for " + subdomain);
                std::printf("Could not connect to GSX.\n");
                failed();
            } else {
                Log::debug("Starting " + s);
                auto result = gsx->lookup_warranty(s, subdomain);
                if (!result) {
                    Log::info("No useable information received from GSX for " + s + " for " + subdomain);
                    std::printf("\n");
                    failed();
                }
            }
            std::fflush(stdout);
        }
    } else if (!get_serials(subdomain)) {
        failed();
    }
    update_permissions();
    remove_pid_file();
    Log::info("Single run complete, exiting");
    // `finished`: the subdomain's company was not found after all.
    if (quit) quit_process(finished ? exit_status::kFailed : run_status());
}

}  // namespace vandrel
