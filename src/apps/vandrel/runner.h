// The agent's update runs: the full run over every company and subdomain, and the single runs
// for one subdomain or one serial.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/companies.h"
#include "models/file_lock.h"
#include "platform/foundation/value.h"
#include "vandrel/gsx.h"

namespace vandrel {

using models::Company;
using models::Companies;
using models::FileLock;

class Korvane;

// Thrown to end the process with a status once the work is done; the program's entry catches
// it, lets posts still under way finish, flushes the log and exits.
struct ProcessExit {
    int status = 0;
};

class Runner {
public:
    static constexpr const char* DEFAULT_REGION = "am";
    // Posts are not awaited one by one, but no more than this many stay open at a time.
    static constexpr std::size_t MAX_OPEN_POSTS = 32;
    // The longest serial list a run takes from one dashboard: every serial costs a save of the
    // whole record, so a longer list would make a run last for days.
    static constexpr std::size_t MAX_SERIALS = 50000;
    // In the support folder: held by the run under way, so that a second one stays out.
    static constexpr const char* RUN_LOCK_NAME = "run.lock";
    // A run that holds the lock longer than this is no ordinary overlap: it is said as a warning,
    // and the run that finds it so ends with exit_status::kRunLockStuck.
    static constexpr std::chrono::minutes LONG_RUN_LOCK{60};

    // The longest a subdomain waits for the dashboard's answers to its posts once its serials
    // are looked up: a request's own time limit, and a little more.
    static constexpr double POST_WAIT = 65;

    Runner();
    ~Runner();

    // Set when there is nothing to do: no company at all, or none holds the subdomain.
    bool finished = false;
    // How the GSX sessions of the run start curl; a program that runs the runner outside the
    // bundle (a test) gives its own.
    GSX::CommandRunner gsx_runner = GSX::default_runner();

    Companies& companies();

    // How many companies, dashboards, lookups, posts or saves failed in this run; a run that met
    // any ends with exit_status::kFailed.
    std::size_t failures() const { return failures_ + (skipped_records_ > 0 ? 1 : 0); }

    void run(bool quit = false);
    void single(bool quit, bool serial_mode, const std::optional<std::string>& serial, const std::string& subdomain);

    // False when the fetch failed; true otherwise (also when no company holds the subdomain).
    bool get_serials(const std::string& subdomain);
    // The same for the entry under `key` of this company, read afresh first.
    bool get_serials(Company& company, const std::string& key);

    void create_pid_file();
    void remove_pid_file();
    void update_permissions();

    // Record the outcome in the diagnostics of the subdomain and of its company and save the
    // record. Answer the entry as saved: the administrator's latest settings with the agent's
    // own keys; nil when the record no longer holds the entry (nothing is then written).
    platform::Value log_subdomain_success(Company& company, const std::string& subdomain, platform::Value settings);
    platform::Value log_subdomain_failure(Company& company, const std::string& subdomain, platform::Value settings);

    // Looks the subdomain's serials up and posts the results. The record is saved as posts are
    // taken by the dashboard (each save stamping "LastSuccess"), and once more with "finished"
    // and what the subdomain came to ("LastSuccess" for posts taken since the last save,
    // "LastFailure" when none was taken or GSX stopped answering) when the dashboard has
    // answered every post: meanwhile the run goes on with the next subdomain, and
    // finish_subdomains() makes that last save.
    void process_serials(const std::shared_ptr<Company>& company, const std::string& subdomain,
                         platform::Value settings);
    // Makes the last save of each subdomain whose posts are all answered, or went unanswered
    // for POST_WAIT seconds; with `wait`, serves the run loop until every one is made.
    void finish_subdomains(bool wait);
    // True when GSX answered the lookup with a result and it was posted (`posted` later gets
    // whether the dashboard took it); false, counted as a failure, when the lookup failed.
    bool process_serial(const std::string& serial, const std::string& subdomain, GSX& gsx, Korvane& client,
                        std::function<void(bool)> posted = {});
    std::unique_ptr<GSX> get_gsx(Company& company);
    // After a call of `gsx` ran out of time: logs the `remaining` serials as skipped and answers
    // true; false while GSX answers.
    bool gsx_stopped_answering(const GSX& gsx, const std::string& subdomain, std::size_t remaining);

    // Runs one step of a company's work. An exception it throws (memory that is not there for
    // a record, say) is that company's failure: counted, said in a warning with the company's
    // Sold-To number, the step and the cause, and the run goes on; false then. A stop of the
    // run (ProcessExit) is no such exception and ends the run as ever.
    bool guarded(const std::string& sold_to, const std::string& step, const std::function<void()>& work);

private:
    struct Pending;

    // Hands each company record to `visit`, read as its turn comes; a company folder the store
    // skipped (with its warning) counts as a failure of the run.
    void each_company(const Companies::Visit& visit);
    void pass_one();
    void pass_two();
    // Pass two's work on one entry of a company.
    void serve_entry(const std::shared_ptr<Company>& company, const std::string& name);
    // The last save of a subdomain whose answers are in (or overdue).
    void finish_subdomain(Pending& pending);
    // Stamps each of `stamps` ("LastSuccess", "LastFailure") in the entry's diagnostics and,
    // with `company_level`, in the company's, and saves the entry's own keys.
    platform::Value record_outcome(Company& company, const std::string& subdomain, platform::Value settings,
                                   std::initializer_list<const char*> stamps, bool company_level = true);
    // Writes the agent's own keys of `settings` into the entry `subdomain` of the record as it
    // is on disk now, and stamps `company_stamps` at company level. Answers the entry as saved;
    // nil when the record no longer holds it, or holds something else than settings there
    // (which stays as it is). A save that fails counts as a failure of the run.
    platform::Value save_entry(Company& company, const std::string& subdomain, const platform::Value& settings,
                               std::initializer_list<const char*> company_stamps);
    void failed() { ++failures_; }
    // The exit status of a run that did its work: kFailed (with a warning saying how many
    // failures) when it met any, else kDone.
    int run_status() const;
    // Nothing when this run may go on. When another run holds the run lock, this one must not
    // touch anything, and this is the status it ends with: kDone for an ordinary overlap,
    // kRunLockStuck once the lock has been held for longer than LONG_RUN_LOCK.
    std::optional<int> take_run_lock();
    [[noreturn]] void quit_process(int status = 0);

    std::optional<Companies> companies_;
    std::size_t failures_ = 0;
    // The most company folders one read of the store skipped.
    std::size_t skipped_records_ = 0;
    // The entries whose serial list could not be fetched in this run, by the company's Sold-To
    // number and the entry's key: pass two takes them as failed fetches whatever their record
    // says, since a save of the failure may itself have failed, leaving an earlier run's list.
    std::set<std::pair<std::string, std::string>> failed_fetches_;
    // Subdomains waiting for the dashboard's answers to their posts, in the order they were
    // looked up.
    std::vector<std::unique_ptr<Pending>> pending_;
};

// The subdomain entries of a record's "companies" field, or an empty list when it has none or
// it is not a dictionary.
platform::DictionaryEntries subdomain_entries(const Company& company);
// The key of a record's "companies" entry that the store matches for `subdomain` (surrounding
// blanks of the key ignored, an exact key preferred); nothing when there is none.
std::optional<std::string> entry_key(const Company& company, const std::string& subdomain);
// The settings of one subdomain of a record: the entry under entry_key(); nil when there is none.
platform::Value settings_for(const Company& company, const std::string& subdomain);

}  // namespace vandrel
