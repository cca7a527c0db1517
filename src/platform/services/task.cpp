/*
 * Runs a child program on a dedicated thread that blocks in run_process until the child ends. The
 * thread reports through a shared State: on_start records the pid, and the return of run_process
 * records the result. launch waits for the first of these reports, so a failed start is thrown
 * from launch itself. After a successful launch the setters and a second launch are refused, and
 * the exit status can be read once the end is recorded.
 */
#include "platform/services/task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/process.h"
#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

struct NSTask::State {
    std::mutex m;
    std::condition_variable cv;
    bool launched = false;
    bool started = false;  // the child runs (or ran)
    bool ended = false;    // the runner returned
    bool wakes_main = false;  // launched on the main thread: its run loop hears of the end
    int pid = 0;
    platform::ProcessResult result;
    std::thread runner;
};

const runtime::Class& NSTask::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSTask>("NSTask", runtime::Object::runtime_class())
            .property("launchPath", &NSTask::launchPath, &NSTask::setLaunchPath)
            .property("arguments",
                      [](NSTask& task) {
                          Value list = Value::array();
                          for (const auto& a : task.arguments()) list.push(a);
                          return list;
                      },
                      [](NSTask& task, const Value& list) {
                          // The new list is built in full first, so an item that fails conversion
                          // leaves the task's arguments as they were; nil gives an empty list.
                          std::vector<std::string> arguments;
                          if (!list.is_nil()) {
                              if (!list.is_array()) throw runtime::ArgumentError("arguments must be a list of texts");
                              for (const Value& a : list.items()) arguments.push_back(runtime::from_value<std::string>(a));
                          }
                          task.setArguments(std::move(arguments));
                      })
            .method("launch", &NSTask::launch)
            .method("waitUntilExit", &NSTask::waitUntilExit)
            .method("terminate", &NSTask::terminate)
            .bool_property("running", &NSTask::isRunning, [](NSTask&, bool) {})
            .method("terminationStatus", &NSTask::terminationStatus)
            .method("processIdentifier", &NSTask::processIdentifier)
            .build();
    return cls;
}

NSTask::NSTask() : state_(std::make_shared<State>()) {}

// Destroying a joinable std::thread calls std::terminate, so the runner has to be detached before
// State goes. That holds too for a runner that has finished but was not joined.
NSTask::~NSTask() {
    // A task let go while its program runs leaves the runner to reap it.
    if (state_->runner.joinable()) state_->runner.detach();
}

void NSTask::setLaunchPath(std::string path) {
    if (state_->launched) throw TaskError("task already launched");
    launch_path_ = std::move(path);
}

void NSTask::setArguments(std::vector<std::string> arguments) {
    if (state_->launched) throw TaskError("task already launched");
    arguments_ = std::move(arguments);
}

void NSTask::launch() {
    if (state_->launched) throw TaskError("task already launched");
    if (launch_path_.empty()) throw TaskError("launch path not set");
    // The runner looks programs up by name; a launch path is a path, taken as it stands.
    std::string path = launch_path_.find('/') == std::string::npos ? "./" + launch_path_ : launch_path_;
    // A launch path "tool" is tested and run as "./tool", so it means the file in the working
    // directory and not one found through PATH.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw TaskError("launch path not accessible: " + launch_path_ + " (" + std::strerror(errno) + ")");
    // Directories usually carry the execute permission too, so X_OK alone would let one through.
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        throw TaskError("launch path not accessible: " + launch_path_ + " (not an executable file)");

    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    {
        std::lock_guard lock(state_->m);
        state_->launched = true;
        // Settled here because the same question asked on the runner thread would be about the
        // wrong thread.
        state_->wakes_main = dispatch::RunLoop::is_main_thread();
    }
    // The thread captures the state and its own argument list, not the task, which may be
    // destroyed while the program runs.
    auto state = state_;
    state->runner = std::thread([state, argv = std::move(argv)] {
        platform::ProcessOptions options;
        options.pass_output = true;
        options.on_start = [&state](int pid) {
            std::lock_guard lock(state->m);
            state->pid = pid;
            state->started = true;
            state->cv.notify_all();
        };
        platform::ProcessResult result = platform::run_process(argv, options);
        // Locked after run_process returns, so isRunning and terminate are not held up while the
        // child runs. ended is set before the wake, so the main loop finds isRunning false when it
        // looks again.
        std::lock_guard lock(state->m);
        state->result = std::move(result);
        state->ended = true;
        state->cv.notify_all();
        if (state->wakes_main) dispatch::RunLoop::main().wake();
    });
    std::unique_lock lock(state_->m);
    // A very short program may have both started and ended by now, which still counts as launched.
    // Ended without started means that no child ran.
    state_->cv.wait(lock, [&] { return state_->started || state_->ended; });
    if (!state_->started) {
        lock.unlock();
        // The thread must be joined before a retry, since assigning to a joinable std::thread
        // calls std::terminate.
        state_->runner.join();
        state_->launched = false;  // nothing ran: the task may be set up and launched again
        state_->ended = false;
        throw TaskError("launch failed: " + launch_path_ + ": " + state_->result.start_error);
    }
}

void NSTask::waitUntilExit() {
    if (!state_->launched) return;
    // Once the join returns, ended and result are set. A later call finds nothing to join, and the
    // runner thread is excluded because it cannot wait for itself.
    if (state_->runner.joinable() && state_->runner.get_id() != std::this_thread::get_id()) state_->runner.join();
}

bool NSTask::isRunning() const {
    std::lock_guard lock(state_->m);
    return state_->started && !state_->ended;
}

void NSTask::terminate() {
    std::lock_guard lock(state_->m);
    if (state_->started && !state_->ended) platform::signal_child(state_->pid, SIGTERM);
}

int NSTask::terminationStatus() const {
    std::lock_guard lock(state_->m);
    // A failed launch clears launched, so it is reported as "not launched" here.
    if (!state_->launched) throw TaskError("task not launched");
    if (!state_->ended) throw TaskError("task still running");
    return state_->result.exit_status;
}

int NSTask::processIdentifier() const {
    std::lock_guard lock(state_->m);
    // Stays 0 until a child has started, and keeps the pid after it ends.
    return state_->pid;
}

int TransformProcessType(unsigned long, unsigned long) { return 0; }

}  // namespace platform::services
