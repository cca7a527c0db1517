// A fixture for the application's tests: the shared application in its first state, a scripted
// presenter, the log read back, and the main loop driven by closures posted to the main queue,
// as a person's clicks arrive while a modal session runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "platform/appkit/application.h"
#include "platform/appkit/control.h"
#include "support/scripted_presenter.h"
#include "platform/appkit/window_controller.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "support/main_loop.h"

namespace platform::appkit {

using namespace platform::services;

using testsupport::ScriptedPresenter;

// An application delegate that records what it was told and answers the last-window question
// as set.
class TestAppDelegate : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<std::string> calls;
    bool quit_after_last_window = true;
    std::function<void()> on_launch;
};

inline const runtime::Class& TestAppDelegate::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<TestAppDelegate>("TestAppDelegate", runtime::Object::runtime_class())
            .method("applicationDidFinishLaunching:",
                    [](TestAppDelegate& d, const Value&) {
                        d.calls.push_back("applicationDidFinishLaunching:");
                        if (d.on_launch) d.on_launch();
                    })
            .method("applicationWillTerminate:", [](TestAppDelegate& d, const Value&) { d.calls.push_back("applicationWillTerminate:"); })
            .method("applicationShouldTerminateAfterLastWindowClosed:",
                    [](TestAppDelegate& d, const Value&) {
                        d.calls.push_back("applicationShouldTerminateAfterLastWindowClosed:");
                        return d.quit_after_last_window;
                    })
            .method("open_logs_folder:", [](TestAppDelegate& d, const Value&) { d.calls.push_back("open_logs_folder:"); })
            .build();
    return cls;
}

// A window controller with the actions of the status window and the editor.
class TestController : public NSWindowController {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<std::string> calls;
};

inline const runtime::Class& TestController::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<TestController>("TestController", NSWindowController::runtime_class())
            .method("uninstall:", [](TestController& c, const Value&) { c.calls.push_back("uninstall:"); })
            .method("done:",
                    [](TestController& c, const Value&) {
                        c.calls.push_back("done:");
                        NSApp()->stopModal();
                    })
            .method("cancel:",
                    [](TestController& c, const Value&) {
                        c.calls.push_back("cancel:");
                        NSApp()->stopModalWithCode(NSModalResponseCancel);
                        return true;
                    })
            // The close box of its window counts as Cancel.
            .method("windowShouldClose:",
                    [](TestController& c, const Value& sender) {
                        c.send("cancel:", {sender});
                        return true;
                    })
            .method("sheetDidEnd:returnCode:contextInfo:",
                    [](TestController& c, const Value&, NSInteger code, const Value& context) {
                        c.calls.push_back("sheetDidEnd " + std::to_string(code) + " " + context.describe());
                    })
            .build();
    return cls;
}

class AppTest : public ModelTest {
protected:
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::vector<std::string> logged;

    void SetUp() override {
        NSApplication::reset();
        set_presenter(presenter);
        set_log_sink([this](std::string_view line) { logged.emplace_back(line); });
    }
    void TearDown() override {
        set_presenter(nullptr);
        NSApplication::reset();
        ModelTest::TearDown();
        // Work a test left on the main queue must not run in the next one.
        testsupport::spin();
    }

    static std::shared_ptr<NSApplication> app() { return NSApp(); }
    static void post(std::function<void()> work) { dispatch::main_queue()->async(std::move(work)); }
    // Turns the main loop until the queued work has run.
    static void spin() { testsupport::spin(); }
    bool logged_containing(const std::string& text) const {
        for (const auto& line : logged)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // A shown window with a controller of the given class.
    template <class Controller = TestController>
    std::shared_ptr<Controller> controlled_window(const std::string& title, CGRect content = NSMakeRect(100, 100, 400, 300)) {
        auto controller = std::make_shared<Controller>();
        auto w = window(content);
        w->setTitle(title);
        w->setReleasedWhenClosed(false);
        controller->setWindow(w);
        return controller;
    }
};

}  // namespace platform::appkit
