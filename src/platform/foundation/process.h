// Runs an external program by argument vector (never through a shell) and captures its
// standard output. Every child is reaped; pipes are close-on-exec.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Waits as poll(2) does on a child's descriptors (`count` may be 0: the time-out alone) and
// answers as poll(2) does.
using ProcessWait = std::function<int(pollfd* fds, std::size_t count, int timeout_ms)>;

struct ProcessOptions {
    // Written to the child's standard input, which is then closed. Without it the child
    // reads from /dev/null.
    std::optional<std::string> input;
    // Variables added to (or replacing those of) the inherited environment.
    std::map<std::string, std::string> environment;
    // Seconds after which the child is killed (SIGKILL); 0 means no limit.
    double timeout = 0;
    // Capture standard error separately; otherwise it goes to the parent's standard error.
    bool capture_error = false;
    // Standard output goes to the parent's standard output instead of being captured (for
    // children that may start long-lived programs sharing it, or whose output is not read).
    bool pass_output = false;
    // Called on the calling thread with the child's process id once it has started.
    std::function<void(int pid)> on_start;
    // Working directory of the child; empty: the parent's.
    std::string directory;
    // Standard output kept at most; a child that writes more is stopped (SIGKILL to its group)
    // and its result says so. 0 means no limit.
    std::size_t max_output = 0;
    // Extra file descriptors to pass: child fd number -> content written to a pipe on it.
    // Lets a secret reach a child as "fd:N" without appearing on its command line.
    std::map<int, std::string> input_fds;
    // How this run waits for the child; empty: a wait made by the process-wide maker (see
    // set_default_process_wait), else poll(2).
    ProcessWait wait;
};

struct ProcessResult {
    int exit_status = -1;       // the exit code, or -1 when the program could not start
    int signal = 0;             // the signal that ended the child, if any
    bool timed_out = false;
    bool output_exceeded = false;  // stopped for writing more than max_output; output holds the first part
    bool started = false;
    std::string output;         // standard output
    std::string error_output;   // standard error, when captured
    std::string start_error;    // why the program could not be started

    bool succeeded() const {
        return started && !timed_out && !output_exceeded && signal == 0 && exit_status == 0;
    }
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Installs the maker of the wait of every later run that names none, one wait per child (a
// program whose main thread must keep serving its run loop while a child runs installs one);
// nullptr: poll(2) again.
void set_default_process_wait(std::function<ProcessWait()> make);

// Work on another thread, started at once and waited for as run_process waits for a child
// (through the default wait): a program whose main thread serves its run loop meanwhile keeps
// its transfers moving while slow file work (writes, fsync) goes on. The threads are kept for
// the next work (a few; more start while all are busy, as for work begun within the wait of
// other work) and are not the parent's in a child of fork. When no thread can be started the
// work runs in wait(). An exception of the work comes out of wait().
class AsideWork {
public:
    explicit AsideWork(std::function<void()> work);
    // Waits for work not yet waited for, its exception, if any, lost: the work never outlives
    // its owner. While the owner unwinds, or after a wait that a throw cut short, the wait
    // serves nothing.
    ~AsideWork();
    AsideWork(const AsideWork&) = delete;
    AsideWork& operator=(const AsideWork&) = delete;

    // Serves the run loop meanwhile when a process-wide wait is installed; should that wait
    // throw, the throw comes out of here and the work still ends before the destructor returns.
    void wait();

private:
    void finish(bool serve);
    struct State;
    State* state_;
};

// Does `work` and waits for it as AsideWork(work).wait() would, but on the calling thread when
// no process-wide wait is installed: nothing needs serving meanwhile then, and a thread would
// only add its start and hand-over to the wait.
void do_aside_and_wait(std::function<void()> work);

// Ends every child now running (SIGKILL to its process group) and refuses to start any more:
// for a program that is stopping on a signal. A run refused this way reports it in its
// start_error. Thread-safe.
void stop_children();
// Whether stop_children was called.
bool children_stopped();
// Sends the signal to a child that run_process started and has not yet reaped (the child
// alone, not its process group). False, and nothing sent, for any other process id: an id
// the system has given to another process since is never signalled.
bool signal_child(pid_t pid, int signal);

// Finds an executable by name in PATH; an argument holding "/" is returned as it is.
std::optional<std::string> find_executable(const std::string& name);

// Ignores SIGPIPE once per process, so a child closing its end never kills us.
void ignore_sigpipe();
// Ignores SIGXFSZ for the process, so that a write past the file-size limit fails with an error
// the writer reports instead of ending the program. Children get the default back.
void ignore_sigxfsz();

}  // namespace platform
