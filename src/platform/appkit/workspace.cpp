/*
 * Opens URLs and files by handing them to a replaceable launcher. NSWorkspace checks the request
 * and resolves the program's name, then passes it to the current launcher, which either starts a
 * program or just records the request. The launcher is shared by the whole process and guarded by
 * a mutex, so it can be swapped while other threads open things. A true result from the
 * program-starting launcher means that a handler was found, not that it succeeded.
 */
#include "platform/appkit/workspace.h"

#include <thread>

#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

namespace {

// Starts a handler program and leaves it running: xdg-open may keep a browser it started in
// the foreground for as long as that is open, and the caller (the main thread, as a rule) must
// not wait for it. A thread of its own reaps it and writes a failure to the system log.
// Answers whether there was a handler to start.
bool run_handler(std::vector<std::string> argv) {
    // Checked before the thread starts, because a missing program is the one failure the caller
    // can still be told about. argv must not be empty: its first entry is the program and its last
    // the thing to open.
    if (!platform::find_executable(argv[0])) {
        platform::system_log("workspace: cannot open " + argv.back() + ": " + argv[0] + " is not installed");
        return false;
    }
    // The thread owns its copy of argv, since it outlives this call.
    std::thread([argv = std::move(argv)] {
        platform::ProcessOptions options;
        options.pass_output = true;
        const platform::ProcessResult result = platform::run_process(argv, options);
        if (result.succeeded()) return;
        // Tested in this order because a signal or exit status means something only for a program
        // that started. An exit status of 3 logs "exit status 3".
        std::string why = !result.started      ? result.start_error
                          : result.signal != 0 ? "ended by signal " + std::to_string(result.signal)
                                               : "exit status " + std::to_string(result.exit_status);
        platform::system_log("workspace: " + argv[0] + " could not open " + argv.back() + ": " + why);
    }).detach();
    return true;
}

// Allocated and never freed, so it stays usable while other statics are destroyed at exit.
std::mutex& launcher_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Hands out a bare reference, so callers must hold launcher_mutex while they use it. The slot is
// never null: it starts with an XdgLauncher, and set_launcher replaces null with one.
std::shared_ptr<WorkspaceLauncher>& launcher_slot() {
    static auto* slot = new std::shared_ptr<WorkspaceLauncher>(std::make_shared<XdgLauncher>());
    return *slot;
}

// Names the original desktop gives its own file browser.
bool names_file_browser(const std::string& application) {
    return application == "Finder" || application == "Finder.app";
}

}  // namespace

bool XdgLauncher::open_url(const std::string& url) { return run_handler({"xdg-open", url}); }

bool XdgLauncher::open_file(const std::string& path, const std::string& application) {
    if (application.empty()) return run_handler({"xdg-open", path});
    return run_handler({application, path});
}

bool RecordingLauncher::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    requests_.push_back({"url", url, ""});
    return answer;
}

bool RecordingLauncher::open_file(const std::string& path, const std::string& application) {
    std::lock_guard lock(mutex_);
    requests_.push_back({"file", path, application});
    return answer;
}

// Returns a copy made under the lock, so later requests do not change what the caller reads.
std::vector<RecordingLauncher::Request> RecordingLauncher::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// A nil application becomes an empty string, which selects the default handler.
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

// Returns the launcher that was in place, so the caller can put it back later.
std::shared_ptr<WorkspaceLauncher> NSWorkspace::set_launcher(std::shared_ptr<WorkspaceLauncher> launcher) {
    if (!launcher) launcher = std::make_shared<XdgLauncher>();
    std::lock_guard lock(launcher_mutex());
    std::swap(launcher, launcher_slot());
    return launcher;
}

// The returned reference keeps the launcher alive through a call even if another thread swaps it
// meanwhile, and the lock is released before anything is opened.
std::shared_ptr<WorkspaceLauncher> NSWorkspace::launcher() const {
    std::lock_guard lock(launcher_mutex());
    return launcher_slot();
}

bool NSWorkspace::openURL(const http::URLPtr& url) {
    if (!url || !url->is_absolute()) return false;
    return launcher()->open_url(url->absolute_string());
}

// "Finder" and an empty application both leave `program` empty, so xdg-open gets the path. Another
// name has to resolve to an executable; if it does not, the call logs that and fails without
// falling back to the default handler.
bool NSWorkspace::openFile_withApplication(const std::string& path, const std::string& application) {
    if (path.empty()) return false;
    std::string program;
    if (!application.empty() && !names_file_browser(application)) {
        auto found = platform::find_executable(application);
        if (!found) {
            platform::system_log("workspace: cannot open " + path + " with " + application + ": no such program");
            return false;
        }
        program = *found;
    }
    return launcher()->open_file(path, program);
}

}  // namespace platform::appkit
