// The application driven headless, as an administrator drives it: a support folder of its own
// (TESSALY_ROOT) with companies made by the store, the status window's controller built on it,
// a scripted presenter for alerts, a fake authorizer behind the padlock, a recording workspace,
// the log captured, and the main loop turned until what a test waits for has happened.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/appkit/application.h"
#include "platform/appkit/authorization_view.h"
#include "platform/appkit/control.h"
#include "support/scripted_presenter.h"
#include "platform/services/workspace.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "platform_appkit/model_fixture.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "tessaly/classes.h"
#include "tessaly/controllers/window_controller.h"
#include "support/scratch_folder.h"

namespace app_test {

using models::Company;
using models::Companies;

using namespace platform::appkit;
using testsupport::ScriptedPresenter;
using namespace platform::services;
using platform::Value;
namespace runtime = platform::runtime;

// Stands in for the company editor until a test says otherwise: each session hands the record
// to `answer`, which edits it, makes a new one or cancels.
class FakeEditor : public NSWindowController {
    TESSALY_RUNTIME_CLASS
public:
    struct Session {
        Value record;
        runtime::WeakRef owner;  // the controller keeps the editor: no hold back
    };
    std::vector<Session> sessions;
    // Answers the record handed back; nullopt cancels.
    std::function<std::optional<Value>(const Value& record)> answer = [](const Value&) { return std::nullopt; };
    bool cancelled = false;

    Value edit_from(const Value& record, const runtime::Ref& owner) {
        sessions.push_back({record, owner});
        auto answered = answer(record);
        cancelled = !answered;
        return answered ? *answered : record;
    }
};

inline const runtime::Class& FakeEditor::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<FakeEditor>("TestFakeEditor", NSWindowController::runtime_class())
            .method("edit:from:", &FakeEditor::edit_from)
            .method("wasCancelled", [](FakeEditor& e) { return e.cancelled; })
            .build();
    return cls;
}

// A record as the store's callers hand it over: Sold-To, Apple ID, one subdomain, and the
// agent's diagnostics when a last successful run is given.
inline Value company_record(const std::string& sold_to, const std::string& apple_id,
                            const std::optional<std::string>& last_success = std::nullopt) {
    Value record = Value::dictionary({{"SoldTo", sold_to},
                                      {"ShipTo", "0000999999"},
                                      {"AppleID", apple_id},
                                      {"Key", ""},
                                      {"cert_file", "pfx"},
                                      {"key_file", "pfx"},
                                      {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"},
                                                                                                 {"APIKey", "k"},
                                                                                                 {"Disabled", false}})}})}});
    if (last_success)
        record.set("Diagnostics", Value::dictionary({{"LastSuccess", *last_success}, {"LastRunTime", *last_success},
                                                     {"LastFailure", ""}}));
    return record;
}

class AppTest : public ModelTest {
public:
    testsupport::ScratchRoot scratch{"app"};
    const std::string root = scratch.path();
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<FakeAuthorizer> authorizer = std::make_shared<FakeAuthorizer>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::unique_ptr<testsupport::LogCapture> log;
    std::shared_ptr<tessaly::WindowController> controller;
    std::shared_ptr<FakeEditor> editor;

    void SetUp() override {
        tessaly::register_classes();
        NSApplication::reset();
        set_presenter(presenter);
        SFAuthorizationView::set_authorizer(authorizer);
        NSWorkspace::set_launcher(launcher);
        log = std::make_unique<testsupport::LogCapture>("debug");
        editor = runtime::make<FakeEditor>();
    }

    void TearDown() override {
        if (controller) controller->stop_watching();
        controller.reset();
        log.reset();
        NSWorkspace::set_launcher(nullptr);
        SFAuthorizationView::set_authorizer(nullptr);
        set_presenter(nullptr);
        NSApplication::reset();
        ModelTest::TearDown();
        spin();
    }

    // ---- the support folder
    std::string companies_folder() const { return Companies::COMPANIES_FOLDER(); }
    std::string record_path(const std::string& sold_to) const {
        return companies_folder() + "/" + sold_to + "/" + sold_to + ".plist";
    }
    // Makes the company through the store, as the application does.
    void make_company(const std::string& sold_to, const std::string& apple_id,
                      const std::optional<std::string>& last_success = std::nullopt) {
        bool saved = false;
        Companies().create(company_record(sold_to, apple_id, last_success), {}, [&](const Company::Outcome& outcome) {
            saved = outcome.success();
            return Value();
        });
        ASSERT_TRUE(saved) << "the store could not make company " << sold_to;
    }
    Value record_on_disk(const std::string& sold_to) const {
        auto read = platform::plist::read_file(record_path(sold_to));
        return read ? *read : Value();
    }
    // Writes a changed copy of a record aside and lets another process move it into place, as
    // the agent's saves arrive.
    void change_elsewhere(const std::string& sold_to, const std::string& apple_id) {
        Value record = record_on_disk(sold_to);
        ASSERT_TRUE(record.is_dictionary());
        record.set("AppleID", apple_id);
        const std::string aside = root + "/" + sold_to + ".plist";
        ASSERT_TRUE(platform::plist::write_file(aside, record));
        ASSERT_TRUE(platform::run_process({"mv", aside, record_path(sold_to)}).succeeded());
    }

    // Puts a stand-in for the update agent where "Update Now" starts it: a shell script.
    static void install_agent(const std::string& script) {
        const std::string agent = platform::paths::vandrel_executable();
        ASSERT_TRUE(platform::files::make_directories(platform::files::dirname(agent)));
        std::ofstream(agent) << "#!/bin/sh\n" << script;
        ASSERT_EQ(::chmod(agent.c_str(), 0755), 0);
    }

    // ---- the status window
    void launch() {
        controller = runtime::make<tessaly::WindowController>()->init();
        controller->set_edit_controller(editor);
        controller->window()->makeKeyAndOrderFront();
    }
    template <class T = NSView>
    std::shared_ptr<T> element(const std::string& id) const {
        auto found = controller->layout()->get<T>(id);
        EXPECT_TRUE(found) << "no element " << id;
        return found;
    }
    std::shared_ptr<NSButton> button(const std::string& id) const { return element<NSButton>(id); }
    std::shared_ptr<NSTableView> table() const { return element<NSTableView>("table_view"); }
    std::shared_ptr<SFAuthorizationView> padlock() const { return element<SFAuthorizationView>("auth_view"); }
    bool shows(const std::string& apple_id) const {
        for (const auto& row : rows())
            if (row.starts_with(apple_id + "|")) return true;
        return false;
    }
    // The table's rows as its cells show them, columns joined by "|".
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto t = table();
        for (NSInteger row = 0; row < t->numberOfRows(); ++row) {
            std::string line;
            for (NSInteger column = 0; column < t->numberOfColumns(); ++column) {
                auto cell = t->preparedCellAtColumn_row(column, row);
                line += (column ? "|" : "") + (cell ? cell->stringValue() : std::string("?"));
            }
            out.push_back(line);
        }
        return out;
    }
    // A click through the application's gate, as a person's arrives.
    void click(const std::shared_ptr<NSView>& target) const {
        ASSERT_TRUE(NSApp()->send_input(target->window(), [&] { target->send("performClick:", {Value()}); }))
            << "the click did not reach the window";
    }
    void unlock() {
        authorizer->grant = true;
        click(padlock());
        ASSERT_TRUE(controller->is_authorized());
    }
    void select_row(NSInteger row) { table()->click(row, 0); }

    // ---- the main loop
    static void spin() { testsupport::spin(); }
    // Turns the main loop until `done` holds, at most `seconds` of real time; answers whether
    // it held. Each turn is one that does not wait, so a test's manual clock cannot stall it.
    static bool run_until(const std::function<bool()>& done, double seconds = 5) {
        return testsupport::run_main_until(done, seconds);
    }
    // Runs `step` every few milliseconds of real time, in every mode of the main loop (inside
    // nested runs too), until it answers true or `seconds` have passed.
    static void every_few_ms(std::function<bool()> step, double seconds = 10) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Each tick holds the next; the last one lets go of it.
        auto tick = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> again = tick;
        *tick = [again, step, limit] {
            if (step() || std::chrono::steady_clock::now() >= limit) return;
            if (auto next = again.lock())
                platform::dispatch::RunLoop::main().add_timer(platform::dispatch::deadline_in(0.02), [next] { (*next)(); });
        };
        platform::dispatch::RunLoop::main().add_timer(platform::dispatch::deadline_in(0.02), [tick] { (*tick)(); });
    }
};

}  // namespace app_test
