/*
 * Carries out a run in two passes over the company records. Pass one fetches the serial list of
 * each subdomain and stores it in the record; pass two reads the lists back, looks up each
 * serial's warranty through GSX and hands usable results to the Korvane client. Outcomes go
 * through record_outcome, which stamps both the subdomain and its company and saves the record.
 * Both entries, run and single, create the run marker and apply the permissions before the work,
 * then apply the permissions again and remove the marker after it.
 */
#include "vandrel/runner.h"

#include "logger/log.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/text.h"
#include "platform/foundation/time_format.h"
#include "vandrel/korvane.h"
#include "vandrel/permissions.h"
#include "vandrel/reply_wait.h"
#include "vandrel/stop_signals.h"

namespace vandrel {

using platform::Value;

namespace {

std::string timestamp() { return platform::local_timestamp(); }

// "[", items separated by ", ", "]", texts quoted; false as the word.
std::string printed(const Value& v) { return v.is_bool() ? v.to_text() : v.describe(); }

// The dashboard client of one subdomain entry.
std::shared_ptr<Korvane> client_for(const std::string& subdomain, const Value& settings) {
    Value reporting = settings.get("ReportingFQDN");
    // A reporting host that is not text is passed as absent, so a wrongly typed setting does not
    // reach the client.
    return Korvane::create(settings.get("APIKey").string_or(), subdomain,
                           reporting.is_string() ? std::optional<std::string>(reporting.as_string()) : std::nullopt);
}

// Replaces the record's company-level diagnostics by a copy in which `key` is stamped now.
void stamp_company(Company& company, const char* key) {
    // Starting from the existing dictionary keeps the other stamps: a new "LastSuccess" leaves an
    // earlier "LastFailure" in place. Diagnostics of any other type are replaced by an empty
    // dictionary.
    Value diagnostics = company.to_h().get("Diagnostics");
    diagnostics = diagnostics.is_dictionary() ? diagnostics.copy() : Value::dictionary();
    diagnostics.set(key, timestamp());
    company.set("Diagnostics", diagnostics);
}

}  // namespace

Value settings_for(const Company& company, const std::string& subdomain) {
    // The store matches keys with their surrounding blanks removed; take the entry under the
    // key that matched, preferring an exact one.
    Value found;
    for (const auto& [key, entry] : subdomain_entries(company)) {
        if (key == subdomain) return entry;
        // Only the first key that matches after trimming is remembered, and the loop goes on
        // because an exact key may still follow. For "demo", the keys " demo" and then "demo" give
        // the second entry. Without a match the result is nil, so callers test for a dictionary.
        if (found.is_nil() && platform::trim(key) == subdomain) found = entry;
    }
    return found;
}

// Returns a list of its own, which lets the passes save and replace "companies" while they loop
// over it. A missing or wrongly typed "companies" gives an empty list.
std::vector<std::pair<std::string, Value>> subdomain_entries(const Company& company) {
    Value subdomains = company.to_h().get("companies");
    if (!subdomains.is_dictionary()) return {};
    return subdomains.entries();
}

Companies& Runner::companies() {
    // Built at the first use; later calls get the same object.
    if (!companies_) companies_.emplace();
    return *companies_;
}

std::vector<std::shared_ptr<Company>> Runner::all_companies() { return companies().all(); }

// Leaves by exception, so nothing after a call to it runs in the caller.
void Runner::quit_process() { throw ProcessExit{0}; }

// ------------------------------------------------------------------ the run's frame

void Runner::create_pid_file() {
    Log::debug("Creating pid file");
    std::string marker = platform::paths::run_marker();
    // Whatever a former run left under this name goes first. A failed touch is only logged: the
    // run continues, and ownership is declared either way.
    platform::files::remove_all(marker);
    if (auto st = platform::files::touch(marker); !st) Log::debug(st.error());
    StopSignals::set_run_marker_owned(true);
}

void Runner::remove_pid_file() {
    Log::debug("Removing pid file");
    // Ownership is given up before the delete, so the flag does not claim a marker that is already
    // gone.
    StopSignals::set_run_marker_owned(false);
    if (auto st = platform::files::remove_all(platform::paths::run_marker()); !st) Log::debug(st.error());
}

void Runner::update_permissions() { apply_run_permissions(platform::paths::support_folder()); }

// ------------------------------------------------------------------ outcomes

void Runner::record_outcome(Company& company, const std::string& subdomain, Value settings, const char* key) {
    // Settings that are no dictionary are replaced, so the stamp has a place to go: a plain text
    // entry ends up as a dictionary holding just "Diagnostics" with the one stamp.
    if (!settings.is_dictionary()) settings = Value::dictionary();
    if (!settings.get("Diagnostics").is_dictionary()) settings.set("Diagnostics", Value::dictionary());
    settings.get("Diagnostics").set(key, timestamp());

    stamp_company(company, key);

    // The subdomain's settings go into a copy of "companies", which then replaces the old one in
    // the record; the other subdomains are carried over. This must come before update, which would
    // otherwise save the record without them.
    Value subdomains = company.to_h().get("companies");
    subdomains = subdomains.is_dictionary() ? subdomains.copy() : Value::dictionary();
    subdomains.set(subdomain, settings);
    company.set("companies", subdomains);

    company.update();
    Log::debug(std::string("Finished saving company after ") + key);
}

void Runner::log_subdomain_success(Company& company, const std::string& subdomain, Value settings) {
    record_outcome(company, subdomain, std::move(settings), "LastSuccess");
}

void Runner::log_subdomain_failure(Company& company, const std::string& subdomain, Value settings) {
    record_outcome(company, subdomain, std::move(settings), "LastFailure");
}

// ------------------------------------------------------------------ pass one

bool Runner::get_serials(const std::string& subdomain) {
    auto company = companies().find_by_subdomain(subdomain);
    if (!company) {
        // An unknown subdomain returns true, because there is no record in which a failure could
        // be stored.
        finished = true;
        Log::info("No company for " + subdomain + " found in configuration folder");
        return true;
    }
    Log::debug("Retrieving serials for " + subdomain);

    Value settings = settings_for(*company, subdomain);
    if (!settings.is_dictionary()) {
        // Nothing to fetch with and nowhere to store a list: a failed fetch, recorded as such.
        Log::info("The settings of " + subdomain + " are not a dictionary; its serials cannot be fetched");
        return false;
    }

    auto client = client_for(subdomain, settings);
    // The old results are cleared before the request, so a fetch that fails cannot leave an
    // earlier list looking like a new one.
    settings.set("serials", Value::array());
    settings.set("serial_check_complete", false);
    settings.set("zr_connection_failure", false);

    ReplyWait reply(platform::dispatch::RunLoop::current());
    // Taken before the request goes out, so time spent inside get_computers counts towards the
    // wait.
    const auto deadline = platform::dispatch::deadline_in(FETCH_WAIT_STEP);
    bool failed = false;
    // The record and the settings are captured by value, so the handler has its own hold on them.
    // `failed` and `subdomain` are captured by reference and belong to this call.
    client->get_computers(reply.completion([&, company, settings](const Value& value) mutable {
        Log::debug("Serial number listing: " + printed(value));
        // Any answer other than an array counts as a failed connection. An empty array is a good
        // answer and is stored as a list without serials.
        if (!value.is_array()) {
            Log::debug("Connection to Korvane failed for " + subdomain);
            settings.set("zr_connection_failure", true);
            stamp_company(*company, "LastFailure");
            Log::info("Success variable as hash: " + company->to_h().get("Diagnostics").get("LastFailure").to_text());
            Log::info("Success variable: " + company->to_h().get("Diagnostics").get("LastFailure").to_text());
            company->update();
            failed = true;
        } else {
            settings.set("serials", value);
            Log::debug("All serials for " + subdomain + ": " + printed(value));
            Log::debug("Saving serials");
            // Set after the list and before update, so the list and its completion mark are saved
            // together.
            settings.set("serial_check_complete", true);
            company->update();
            Log::debug("Finished saving serials");
        }
    }));
    // Catches a failure that was answered before get_computers returned; the same test after the
    // wait catches one that arrives during it.
    if (failed) return false;
    Log::debug("Finished zr serial listing");

    // The client answers every request exactly once, its own time-out included; the wait ends
    // all the same should the answer's handling fail or the request be dropped unanswered.
    if (!reply.wait(deadline)) {
        Log::warn("WARNING: The serial list of " + subdomain + " could not be handled: " + reply.error());
        return false;
    }
    if (failed) return false;
    Log::debug("Serial retrieval complete for " + subdomain);
    return true;
}

void Runner::pass_one() {
    for (const auto& company : all_companies()) {
        if (!company->to_h().contains("companies")) continue;
        for (const auto& [name, settings] : subdomain_entries(*company)) {
            Log::debug("Processing the subdomain: " + name);
            // An entry with an empty name is passed over; no request is made for it.
            if (name.empty()) continue;
            if (!get_serials(name)) {
                // The record is looked up again by name, the way get_serials finds it, so the
                // failure is stamped on the record that the lookup yields now. If none is found,
                // nothing is recorded.
                if (auto fresh = companies().find_by_subdomain(name))
                    log_subdomain_failure(*fresh, name, settings_for(*fresh, name));
            }
        }
    }
}

// ------------------------------------------------------------------ pass two

void Runner::pass_two() {
    for (const auto& company : all_companies()) {
        if (!company->to_h().contains("companies")) continue;
        for (const auto& [name, entry] : subdomain_entries(*company)) {
            Value settings = entry;
            if (!settings.is_dictionary()) continue;
            // Tested before any stamp is set, so a disabled subdomain keeps its old "LastRunTime".
            // Pass one does not look at this mark and fetches its list all the same.
            if (settings.get("Disabled").truthy()) {
                Log::info(name + " is marked as disabled, skipping.");
                continue;
            }
            if (!settings.get("Diagnostics").is_dictionary()) settings.set("Diagnostics", Value::dictionary());
            settings.get("Diagnostics").set("LastRunTime", timestamp());
            settings.set("finished", false);

            // A failed fetch stores an empty list; it must count as the failure it was.
            if (settings.get("zr_connection_failure").truthy()) {
                Log::debug("No serials for " + name + " due to connection failure");
                // Set before the outcome is recorded, so the save includes it.
                settings.set("finished", true);
                log_subdomain_failure(*company, name, settings);
                continue;
            }
            Value serials = settings.get("serials");
            // Having nothing to look up is a success. The connection test above must stay first,
            // because a failed fetch leaves an empty list too.
            if (!serials.is_array() || serials.empty()) {
                log_subdomain_success(*company, name, settings);
                Log::info("No serials found, skipping and marking as success");
                settings.set("finished", true);
                continue;
            }
            Log::info("Starting GSX lookup for " + name + "'s serials");
            process_serials(*company, name, settings);
            settings.set("finished", true);
            Log::info("Done with GSX lookup for " + name + "'s " + std::to_string(serials.size()) + " serials");
        }
    }
}

void Runner::process_serials(Company& company, const std::string& subdomain, Value settings) {
    Value serials = settings.get("serials");
    if (!serials.is_array()) serials = Value::array();
    Log::info("Processing " + std::to_string(serials.size()) + " total serials for " + subdomain);
    // One GSX object serves the whole subdomain. If it cannot be set up, no serial is tried and
    // the subdomain counts as a failure.
    auto gsx = get_gsx(company);
    if (!gsx->success()) {
        Log::info("Failure to talk to GSX. Skipping " + subdomain);
        log_subdomain_failure(company, subdomain, settings);
        return;
    }
    // Saves below replace the record's containers; walk a list of our own.
    const Value list = serials.copy();
    std::size_t done = 0;
    for (const auto& item : list.items()) {
        std::string serial = item.to_text();
        Log::debug("Starting " + serial);
        auto client = client_for(subdomain, settings);
        // The result is not used: a serial without usable data does not make the subdomain a
        // failure, and the loop goes on. Only a timed-out call ends it early.
        process_serial(serial, subdomain, *gsx, *client);
        // Counted before the time-out test, so the serial just tried is not among the remaining
        // ones: with 5 serials and a time-out on the second, 5 - 2 = 3 are reported as skipped.
        ++done;
        if (gsx_stopped_answering(*gsx, company, subdomain, settings, list.size() - done)) return;
        // Recorded after each serial, so the saved record is up to date even if the run ends
        // midway through a long list.
        log_subdomain_success(company, subdomain, settings);
        Korvane::pump(MAX_OPEN_POSTS);
    }
}

bool Runner::process_serial(const std::string& serial, const std::string& subdomain, GSX& gsx, Korvane& client) {
    Log::info("Talking to GSX for: " + serial + " for " + subdomain);
    auto result = gsx.lookup_warranty(serial, subdomain);
    if (!result) {
        Log::info("No useable information received from GSX for " + serial + " for " + subdomain);
        Log::debug("Raw response:  for " + subdomain);
    }
    Log::info("Done talking to GSX for " + serial + " for " + subdomain);
    // The test for a missing result comes first and guards the access after it. A result without a
    // serial number is dropped as well, so update_warranty gets only records that name their
    // machine.
    if (!result || result->get("serial_number").to_text().empty()) {
        Log::warn("Invalid info recieved for " + serial + ", not sending it to ZR");
        return false;
    }
    Log::info("Updating ZR: " + serial + " for " + subdomain);
    client.update_warranty(*result);
    Log::info("Done updating ZR: " + serial + " for " + subdomain);
    return true;
}

// A GSX that let one call run out of time would make every further serial wait as long: the
// subdomain ends here as a failure, and the run goes on with the next one.
bool Runner::gsx_stopped_answering(const GSX& gsx, Company& company, const std::string& subdomain,
                                   const Value& settings, std::size_t remaining) {
    // Asks about the last call only, so it has to follow each lookup directly, before another call
    // changes the answer.
    if (!gsx.last_call_timed_out()) return false;
    Log::warn("WARNING: GSX did not answer in time for " + subdomain + "; skipped its " + std::to_string(remaining) +
              " remaining serial" + (remaining == 1 ? "" : "s"));
    log_subdomain_failure(company, subdomain, settings);
    return true;
}

std::unique_ptr<GSX> Runner::get_gsx(Company& company) {
    Value region = company.to_h().get("Region");
    // A region that is nil or false means the default; any other value is used as its text, even
    // an empty one.
    std::string region_text = region.is_nil() || (region.is_bool() && !region.as_bool()) ? DEFAULT_REGION
                                                                                          : region.to_text();
    return std::make_unique<GSX>(company.to_h().get("SoldTo").to_text(), company.to_h().get("AppleID").to_text(),
                                 company.to_h().get("cert").to_text(), region_text, GSX::PASSPHRASE);
}

// ------------------------------------------------------------------ entries

void Runner::run(bool quit) {
    create_pid_file();
    update_permissions();
    // With `quit` set, an empty store ends the process here. Otherwise the passes run over nothing
    // and the marker is removed as usual.
    if (all_companies().empty()) {
        finished = true;
        Log::debug("No companies to check");
        if (quit) quit_process();
    }
    // Pass one finishes for all companies before pass two starts, since pass two works only from
    // the lists and failure marks stored in the records.
    pass_one();
    pass_two();
    // Applied a second time so that files written during the run get their modes too.
    update_permissions();
    remove_pid_file();
    Log::info("All companies processed, exiting");
    if (quit) quit_process();
}

void Runner::single(bool quit, bool serial_mode, const std::optional<std::string>& serial,
                    const std::string& subdomain) {
    create_pid_file();
    update_permissions();
    auto company = companies().find_by_subdomain(subdomain);
    if (!company) {
        // Without `quit` the call goes on: the serial branch then does nothing, and get_serials
        // reports the missing company again.
        finished = true;
        Log::info("No company for " + subdomain + " found in configuration folder");
        if (quit) quit_process();
    }
    if (serial_mode) {
        if (company) {
            const std::string s = serial.value_or("");
            Log::info("Running " + s + " for " + subdomain);
            auto gsx = get_gsx(*company);
            if (!gsx->success()) {
                Log::info("GSX Failure. Skipping " + s + " for " + subdomain);
                std::printf("Could not connect to GSX.\n");
            } else {
                Log::debug("Starting " + s);
                // Calls the lookup directly instead of process_serial, so this path sends nothing
                // to the Korvane client and stamps no outcome on the record.
                auto result = gsx->lookup_warranty(s, subdomain);
                if (!result) {
                    Log::info("No useable information received from GSX for " + s + " for " + subdomain);
                    std::printf("\n");
                }
            }
            // Flushed here so that the printed text is out before quit_process throws.
            std::fflush(stdout);
        }
    } else {
        // Only refreshes the stored serial list; no warranty lookup follows. The result is
        // ignored, so a failure is not passed to log_subdomain_failure as it is in pass_one.
        get_serials(subdomain);
    }
    update_permissions();
    remove_pid_file();
    Log::info("Single run complete, exiting");
    if (quit) quit_process();
}

}  // namespace vandrel
