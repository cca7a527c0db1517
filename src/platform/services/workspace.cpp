/*
 * Checks a request to open a URL or file, works out which program should take it, and passes it to
 * the launcher in a process-wide slot. The standard launcher starts the program on a detached
 * thread, so the immediate bool says only that a handler was there to start, while the outcome
 * comes later through a callback. For files that callback is wrapped to run on the main queue. A
 * recording launcher can be swapped in and answers without starting anything.
 */
#include "platform/services/workspace.h"

#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

namespace {

// Why a handler could not open what it was given, for a person. xdg-open tells by its exit
// status.
std::string why_handler_failed(const std::string& program, const platform::ProcessResult& result) {
    // Checked first, since a program that never started has neither a signal nor an exit status to
    // report.
    if (!result.started) return result.start_error;
    if (result.signal != 0) return program + " was ended by signal " + std::to_string(result.signal);
    // The codes have these meanings for xdg-open alone; another program's status 2 may mean
    // anything, so it is reported as a number.
    if (program == "xdg-open") switch (result.exit_status) {
            case 2:
                return "it does not exist";
            case 3:
                return "no program to open it with was found";
            case 4:
                return "the program that should open it failed";
            default:
                break;
        }
    return program + " ended with exit status " + std::to_string(result.exit_status);
}

// Starts a handler program and leaves it running: xdg-open may keep a browser it started in
// the foreground for as long as that is open, and the caller (the main thread, as a rule) must
// not wait for it. A thread of its own reaps it, writes a failure to the system log and tells
// `done`. Answers whether there was a handler to start.
bool run_handler(std::vector<std::string> argv, WorkspaceLauncher::Done done = {}) {
    // Looked up before the thread is made, so the caller gets a definite false; `done` is then
    // called on the caller's own thread.
    if (!platform::find_executable(argv[0])) {
        platform::system_log("workspace: cannot open " + argv.back() + ": " + argv[0] + " is not installed");
        if (done) done(false, argv[0] + " is not installed");
        return false;
    }
    // The thread owns its arguments and the callback and refers to no launcher, so the launcher
    // may be replaced or destroyed while the handler runs.
    std::thread([argv = std::move(argv), done = std::move(done)] {
        platform::ProcessOptions options;
        options.pass_output = true;
        const platform::ProcessResult result = platform::run_process(argv, options);
        if (result.succeeded()) {
            if (done) done(true, "");
            return;
        }
        const std::string why = why_handler_failed(argv[0], result);
        platform::system_log("workspace: " + argv[0] + " could not open " + argv.back() + ": " + why);
        if (done) done(false, why);
    }).detach();
    return true;
}

std::mutex& launcher_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<WorkspaceLauncher>& launcher_slot() {
    // Filled from the start and never set to null by set_launcher, so the result of launcher() is
    // used without a test.
    static auto* slot = new std::shared_ptr<WorkspaceLauncher>(std::make_shared<XdgLauncher>());
    return *slot;
}

// Names the original desktop gives its own file browser.
bool names_file_browser(const std::string& application) {
    return application == "Finder" || application == "Finder.app";
}

}  // namespace

bool XdgLauncher::open_url(const std::string& url) { return run_handler({"xdg-open", url}); }

bool XdgLauncher::open_file(const std::string& path, const std::string& application, Done done) {
    if (application.empty()) return run_handler({"xdg-open", path}, std::move(done));
    return run_handler({application, path}, std::move(done));
}

bool RecordingLauncher::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    requests_.push_back({"url", url, ""});
    return answer;
}

bool RecordingLauncher::open_file(const std::string& path, const std::string& application, Done done) {
    {
        // Released before `done` runs, so the callback may call requests() or open something else
        // without deadlocking.
        std::lock_guard lock(mutex_);
        requests_.push_back({"file", path, application});
    }
    if (done) done(answer, answer ? "" : why_not);
    return answer;
}

std::vector<RecordingLauncher::Request> RecordingLauncher::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

const runtime::Class& NSWorkspace::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSWorkspace>("NSWorkspace", &runtime::Object::runtime_class(), nullptr)
            .class_method("sharedWorkspace", [](const runtime::Class&) { return sharedWorkspace(); })
            .method("openURL:", &NSWorkspace::openURL)
            .method("openFile:withApplication:",
                    [](NSWorkspace& workspace, std::string path, const Value& application) {
                        return workspace.openFile_withApplication(path, application.is_nil() ? "" : application.to_text());
                    })
            .method("openFile:", &NSWorkspace::openFile)
            .build();
    return cls;
}

std::shared_ptr<NSWorkspace> NSWorkspace::sharedWorkspace() {
    static auto* shared = new std::shared_ptr<NSWorkspace>(std::make_shared<NSWorkspace>());
    return *shared;
}

std::shared_ptr<WorkspaceLauncher> NSWorkspace::set_launcher(std::shared_ptr<WorkspaceLauncher> launcher) {
    if (!launcher) launcher = std::make_shared<XdgLauncher>();
    std::lock_guard lock(launcher_mutex());
    // After the swap the parameter holds the previous launcher, which the caller can put back
    // later.
    std::swap(launcher, launcher_slot());
    return launcher;
}

std::shared_ptr<WorkspaceLauncher> NSWorkspace::launcher() const {
    std::lock_guard lock(launcher_mutex());
    // A copy of the pointer keeps the launcher alive for the call even if another thread replaces
    // it meanwhile.
    return launcher_slot();
}

bool NSWorkspace::openURL(const platform::URLPtr& url) {
    if (!url || !url->is_absolute()) return false;
    return launcher()->open_url(url->absolute_string());
}

bool NSWorkspace::openFile_withApplication(const std::string& path, const std::string& application) {
    return openFile_withApplication(path, application, nullptr);
}

bool NSWorkspace::openFile_withApplication(const std::string& path, const std::string& application,
                                           std::function<void(bool opened, const std::string& why_not)> done) {
    // The answer always comes from the main queue, whichever thread the launcher answers on.
    WorkspaceLauncher::Done told;
    // An empty `done` must not be wrapped: the wrapper would look callable to the launcher and
    // then throw on the main queue.
    if (done)
        told = [done = std::move(done)](bool opened, const std::string& why_not) {
            // The text is captured by value, since the launcher's string may be gone when the
            // block runs.
            dispatch::main_queue()->async([done, opened, why_not] { done(opened, why_not); });
        };
    if (path.empty()) {
        if (told) told(false, "no file was named");
        return false;
    }
    std::string program;
    // For an empty name or the file browser, `program` stays empty and the launcher falls back to
    // the desktop's handler.
    if (!application.empty() && !names_file_browser(application)) {
        auto found = platform::find_executable(application);
        if (!found) {
            platform::system_log("workspace: cannot open " + path + " with " + application + ": no such program");
            if (told) told(false, "there is no program " + application);
            return false;
        }
        program = *found;
    }
    return launcher()->open_file(path, program, std::move(told));
}

}  // namespace platform::services
