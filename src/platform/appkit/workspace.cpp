#include "platform/appkit/workspace.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

namespace {

// How long a handler may run before it counts as having taken the request.
constexpr auto kHandlerGrace = std::chrono::seconds(5);

// Runs a handler program. Its outcome decides the answer when it ends within the grace time;
// a handler still running then has taken the request, and a thread of its own reaps it later.
bool run_handler(std::vector<std::string> argv) {
    if (!platform::find_executable(argv[0])) {
        platform::system_log("workspace: cannot open " + argv.back() + ": " + argv[0] + " is not installed");
        return false;
    }
    auto promise = std::make_shared<std::promise<platform::ProcessResult>>();
    auto outcome = promise->get_future();
    std::thread([argv, promise] {
        platform::ProcessOptions options;
        options.pass_output = true;
        promise->set_value(platform::run_process(argv, options));
    }).detach();
    if (outcome.wait_for(kHandlerGrace) != std::future_status::ready) return true;
    platform::ProcessResult result = outcome.get();
    if (result.succeeded()) return true;
    platform::system_log("workspace: " + argv[0] + " could not open " + argv.back() + ": " +
                         (result.started ? "exit status " + std::to_string(result.exit_status) : result.start_error));
    return false;
}

std::mutex& launcher_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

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
    std::swap(launcher, launcher_slot());
    return launcher;
}

std::shared_ptr<WorkspaceLauncher> NSWorkspace::launcher() const {
    std::lock_guard lock(launcher_mutex());
    return launcher_slot();
}

bool NSWorkspace::openURL(const http::URLPtr& url) {
    if (!url || !url->is_absolute()) return false;
    return launcher()->open_url(url->absolute_string());
}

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
