// NSTask: a child program started by launch path and arguments (never through a shell), over
// the process runner. Its output goes where the application's goes. Also the process
// transformation call, which has nothing to do on this desktop.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/object.h"

namespace platform::services {

// A task that cannot start, or a call that does not fit the task's state. The message says
// which program and why: "launch path not accessible: /x/y (No such file or directory)".
class TaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NSTask : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSTask();
    ~NSTask() override;

    const std::string& launchPath() const { return launch_path_; }
    void setLaunchPath(std::string path);
    const std::vector<std::string>& arguments() const { return arguments_; }
    void setArguments(std::vector<std::string> arguments);

    // Starts the program and returns once it runs. Throws TaskError when there is no launch
    // path, the program cannot be started (missing, not executable, not a program), or the
    // task was launched before.
    void launch();
    // Blocks until the program has ended; returns at once when it has, or was never launched.
    void waitUntilExit();
    // A task launched on the main thread wakes the main run loop when its program ends, so a
    // run of that loop that waits for isRunning to turn false (NSApplication::run_busy_until)
    // sees the end at once, with the windows served meanwhile.
    bool isRunning() const;
    // Asks the program to end (SIGTERM, to it alone): a program that handles the signal ends
    // in its own time, which isRunning tells. Nothing for a task that is not running.
    void terminate();
    // The exit status, or 128 plus the signal that ended it. TaskError while it still runs or
    // before launch.
    int terminationStatus() const;
    int processIdentifier() const;

    struct State;

private:
    std::string launch_path_;
    std::vector<std::string> arguments_;
    std::shared_ptr<State> state_;
};

// The process transformation service: a process here is a foreground application from its
// start, so every transformation succeeds and changes nothing. Answers 0 (no error).
inline constexpr unsigned long kCurrentProcess = 2;
inline constexpr unsigned long kProcessTransformToForegroundApplication = 1;
int TransformProcessType(unsigned long process, unsigned long transform_type);

}  // namespace platform::services
