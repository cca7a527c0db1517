#include "platform/foundation/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// A child's descriptors above standard error: the numbers it may be given.
constexpr int kMaxChildFd = 63;

struct Pipe {
    int read = -1;
    int write = -1;
};

// Moves `fd` to a number of at least `floor` (close-on-exec); answers it, or -1 with errno set.
int at_least(int fd, int floor) {
    if (fd >= floor) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// Parent-side pipe ends lie above every number a child is given (`floor`), so that the child's
// dup2 of one never overwrites another before it is duplicated. The floor is the lowest such
// number rather than a fixed high one, which a low descriptor limit would put out of reach and
// every child with it. Answers 0 or the errno of the failure, so that its text can be shown.
int make_pipe(Pipe& p, int floor) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = at_least(fds[0], floor);
    int error = p.read < 0 ? errno : 0;
    if (p.read < 0) ::close(fds[1]);
    else if ((p.write = at_least(fds[1], floor)) < 0) error = errno;
    return error;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> build_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// A pending write of `data` to `fd`, advanced whenever poll says it is writable.
struct Feeder {
    int fd = -1;
    std::string data;
    std::size_t offset = 0;
};

// Children now running, so that a stopping program can end them; guarded by children_mutex.
std::mutex& children_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<pid_t>& running_children() {
    static auto* s = new std::set<pid_t>;
    return *s;
}
bool g_children_stopped = false;  // guarded by children_mutex

std::mutex& wait_maker_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<ProcessWait()>& wait_maker() {
    static auto* f = new std::function<ProcessWait()>;
    return *f;
}

void forget_child(pid_t pid) {
    std::lock_guard lock(children_mutex());
    running_children().erase(pid);
}

}  // namespace

void set_default_process_wait(std::function<ProcessWait()> make) {
    std::lock_guard lock(wait_maker_mutex());
    wait_maker() = std::move(make);
}

// A named namespace, not an anonymous one: AsideWork's state points at a worker.
namespace aside_workers {

// A thread kept for aside work: it takes one piece at a time and tells of its end on an
// eventfd, which the one who waits polls as it would a child's output. Starting a thread for
// every piece costs its creation, the unmapping of its stack and the other processors' TLB
// flushes that go with it, on every save.
struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;  // guarded by mutex; empty while idle
    bool quit = false;          // guarded by mutex
    int done = -1;              // eventfd: 1 when a job has ended
};

}  // namespace aside_workers

using aside_workers::Worker;

namespace {

// Idle workers beyond this many end when they are given back: one serves a save, whose pieces
// follow one another; the rest only serve a save nested in another's wait.
constexpr std::size_t kKeptWorkers = 2;

struct WorkerPool {
    std::mutex mutex;
    std::vector<Worker*> idle;  // guarded by mutex
    // What a child of fork took over of its parent's idle workers. Kept, never freed: their
    // threads are not there to end, and their wake-ups still count them as waiting.
    std::vector<Worker*> left_by_parent;
};

void worker_loop(Worker* w) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [w] { return w->quit || static_cast<bool>(w->job); });
            if (!w->job) break;
            job = std::move(w->job);
            w->job = nullptr;
        }
        job();  // catches what the work throws
        job = nullptr;
        const std::uint64_t one = 1;
        while (::write(w->done, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    ::close(w->done);
    delete w;
}

WorkerPool& worker_pool();

// A child of fork has none of the parent's threads: the workers it would find idle are not
// there to serve it. It starts its own.
void forget_workers_in_child() {
    WorkerPool& pool = worker_pool();
    for (Worker* w : pool.idle) {
        ::close(w->done);
        pool.left_by_parent.push_back(w);
    }
    pool.idle.clear();
    pool.mutex.unlock();
}

// Never destroyed: detached workers may still wait on it while the program exits.
WorkerPool& worker_pool() {
    static WorkerPool* pool = [] {
        auto* p = new WorkerPool;
        // Held across a fork, so that the child never inherits it locked by a thread it lacks.
        ::pthread_atfork([] { worker_pool().mutex.lock(); }, [] { worker_pool().mutex.unlock(); },
                         forget_workers_in_child);
        return p;
    }();
    return *pool;
}

// An idle worker, or a new one; nullptr when no thread can be started.
Worker* take_worker() {
    WorkerPool& pool = worker_pool();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.idle.empty()) {
            Worker* w = pool.idle.back();
            pool.idle.pop_back();
            return w;
        }
    }
    auto* w = new Worker;
    w->done = ::eventfd(0, EFD_CLOEXEC);
    if (w->done < 0) {
        delete w;
        return nullptr;
    }
    // Started with every signal blocked, which it keeps: a kept thread must never take a
    // signal that the program's own waiting thread is there for.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(worker_loop, w).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started) return w;
    ::close(w->done);
    delete w;
    return nullptr;
}

void give_back(Worker* w) {
    WorkerPool& pool = worker_pool();
    {
        std::lock_guard lock(pool.mutex);
        if (pool.idle.size() < kKeptWorkers) {
            pool.idle.push_back(w);
            return;
        }
    }
    // Told under its lock: once that is released the worker may end and free itself.
    std::lock_guard lock(w->mutex);
    w->quit = true;
    w->wake.notify_one();
}

}  // namespace

struct AsideWork::State {
    std::function<void()> work;
    std::exception_ptr failure;
    Worker* worker = nullptr;  // none: the work runs in wait(); none again once collected
    bool waited = false;
    bool cut_short = false;  // a wait that served the loop ended by a throw

    void run() {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

AsideWork::AsideWork(std::function<void()> work) : state_(new State) {
    state_->work = std::move(work);
    Worker* w = take_worker();
    if (!w) return;
    state_->worker = w;
    {
        std::lock_guard lock(w->mutex);
        w->job = [s = state_] { s->run(); };
    }
    w->wake.notify_one();
}

AsideWork::~AsideWork() {
    try {
        // The work may use what its owner's frame holds: it ends before the frame does. While
        // the owner unwinds, or after a wait that a throw cut short, nothing else is served
        // meanwhile: another's callback must not run in the middle of an unwinding.
        finish(std::uncaught_exceptions() == 0 && !state_->cut_short);
    } catch (...) {
    }
    delete state_;
}

void AsideWork::wait() { finish(true); }

void AsideWork::finish(bool serve) {
    if (state_->waited) return;
    if (Worker* w = state_->worker) {
        ProcessWait wait;
        if (serve) {
            std::lock_guard lock(wait_maker_mutex());
            if (wait_maker()) wait = wait_maker()();
        }
        for (;;) {
            pollfd done{w->done, POLLIN, 0};
            int n;
            try {
                n = wait ? wait(&done, 1, -1) : ::poll(&done, 1, -1);
            } catch (...) {
                // The worker still runs the work; the destructor waits for it.
                state_->cut_short = true;
                throw;
            }
            if (n > 0 && done.revents) break;
            if (n < 0 && errno != EINTR) break;  // the read below waits then
        }
        // Taken back to 0 before the worker serves anyone else; the read blocks until the end.
        std::uint64_t ended = 0;
        while (::read(w->done, &ended, sizeof ended) < 0 && errno == EINTR) {
        }
        state_->worker = nullptr;
        give_back(w);
    } else {
        state_->run();
    }
    state_->waited = true;
    if (state_->failure) std::rethrow_exception(state_->failure);
}

void do_aside_and_wait(std::function<void()> work) {
    bool serving;
    {
        std::lock_guard lock(wait_maker_mutex());
        serving = static_cast<bool>(wait_maker());
    }
    if (serving)
        AsideWork(std::move(work)).wait();
    else
        work();
}

void stop_children() {
    std::lock_guard lock(children_mutex());
    g_children_stopped = true;
    for (pid_t pid : running_children()) ::kill(-pid, SIGKILL);
}

bool signal_child(pid_t pid, int signal) {
    std::lock_guard lock(children_mutex());
    return running_children().count(pid) > 0 && ::kill(pid, signal) == 0;
}

bool children_stopped() {
    std::lock_guard lock(children_mutex());
    return g_children_stopped;
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void ignore_sigxfsz() { ::signal(SIGXFSZ, SIG_IGN); }

std::optional<std::string> find_executable(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ignore_sigpipe();
    ProcessResult result;
    if (argv.empty()) {
        result.start_error = "no program given";
        return result;
    }
    auto program = find_executable(argv[0]);
    if (!program) {
        result.start_error = argv[0] + ": not found";
        return result;
    }

    Pipe out, err, in;
    std::vector<std::pair<int, Pipe>> extra;  // child fd -> pipe
    std::vector<Feeder> feeders;
    auto cleanup = [&] {
        close_fd(out.read), close_fd(out.write), close_fd(err.read), close_fd(err.write);
        close_fd(in.read), close_fd(in.write);
        for (auto& [n, p] : extra) close_fd(p.read), close_fd(p.write);
    };
    int floor = STDERR_FILENO + 1;
    for (const auto& [child_fd, content] : options.input_fds) {
        if (child_fd <= STDERR_FILENO || child_fd > kMaxChildFd) {
            result.start_error = "cannot give the program descriptor " + std::to_string(child_fd);
            return result;
        }
        floor = std::max(floor, child_fd + 1);
    }
    int pipe_error = 0;
    if (!options.pass_output) pipe_error = make_pipe(out, floor);
    if (!pipe_error && options.capture_error) pipe_error = make_pipe(err, floor);
    if (!pipe_error && options.input) pipe_error = make_pipe(in, floor);
    for (const auto& [child_fd, content] : options.input_fds) {
        if (pipe_error) break;
        Pipe p;
        pipe_error = make_pipe(p, floor);
        extra.emplace_back(child_fd, p);
    }
    if (pipe_error) {
        cleanup();
        result.start_error = std::string("cannot create pipes: ") + std::strerror(pipe_error);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.pass_output) posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    if (options.capture_error) posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    for (const auto& [child_fd, p] : extra) posix_spawn_file_actions_adddup2(&actions, p.read, child_fd);
    if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Its own process group, so a time-out ends whatever the child started too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings = build_environment(options.environment);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    {
        // Registered under the same lock that stop_children takes: a child is either refused
        // or known to it, never started unseen just after it ran.
        std::lock_guard lock(children_mutex());
        if (g_children_stopped)
            rc = ECANCELED;
        else
            rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), envp.data());
        if (rc == 0) running_children().insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child holds its own copies now.
    close_fd(out.write), close_fd(err.write), close_fd(in.read);
    for (auto& [n, p] : extra) close_fd(p.read);
    if (rc != 0) {
        cleanup();
        result.start_error = *program + ": " + (rc == ECANCELED ? "not started: the program is stopping" : std::strerror(rc));
        return result;
    }
    result.started = true;
    if (options.on_start) options.on_start(static_cast<int>(pid));

    // The feeders own the write ends from here on, and close each once: a second close by the
    // pipe's own number would close whatever another thread has opened under it meanwhile.
    if (options.input) feeders.push_back({std::exchange(in.write, -1), *options.input, 0});
    for (std::size_t i = 0; i < extra.size(); ++i)
        feeders.push_back({std::exchange(extra[i].second.write, -1), options.input_fds.at(extra[i].first), 0});
    for (auto& f : feeders) ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) | O_NONBLOCK);

    // The wait may serve a run loop, and a throw may come out of it: the child is then ended
    // and reaped and every pipe closed, as on every other way out, before the throw goes on.
    struct Abandon {
        pid_t pid;
        std::vector<Feeder>& feeders;
        decltype(cleanup)& close_pipes;
        bool armed = true;
        ~Abandon() {
            if (!armed) return;
            ::kill(-pid, SIGKILL);
            for (auto& f : feeders) close_fd(f.fd);
            close_pipes();
            forget_child(pid);
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
    } abandon{pid, feeders, cleanup};

    ProcessWait wait = options.wait;
    if (!wait) {
        std::lock_guard lock(wait_maker_mutex());
        if (wait_maker()) wait = wait_maker()();
    }
    auto wait_for = [&](pollfd* fds, std::size_t count, int timeout_ms) {
        return wait ? wait(fds, count, timeout_ms) : ::poll(fds, count, timeout_ms);
    };

    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(options.timeout));
    char buf[65536];
    while (!result.output_exceeded) {
        std::vector<pollfd> fds;
        if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
        if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
        for (auto& f : feeders)
            if (f.fd >= 0) fds.push_back({f.fd, POLLOUT, 0});
        if (fds.empty()) break;
        int wait_ms = -1;
        if (options.timeout > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1000));
        }
        int n = wait_for(fds.data(), fds.size(), wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == out.read || p.fd == err.read) {
                ssize_t r = ::read(p.fd, buf, sizeof buf);
                if (r > 0) {
                    (p.fd == out.read ? result.output : result.error_output).append(buf, static_cast<std::size_t>(r));
                    if (options.max_output > 0 && result.output.size() > options.max_output) {
                        result.output.resize(options.max_output);
                        result.output_exceeded = true;
                    }
                } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close_fd(p.fd == out.read ? out.read : err.read);
                }
                continue;
            }
            for (auto& f : feeders) {
                if (f.fd != p.fd) continue;
                if (p.revents & (POLLERR | POLLHUP)) {
                    close_fd(f.fd);
                    break;
                }
                ssize_t w = ::write(f.fd, f.data.data() + f.offset, f.data.size() - f.offset);
                if (w > 0) f.offset += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || f.offset >= f.data.size()) close_fd(f.fd);
                break;
            }
        }
    }
    if (result.timed_out || result.output_exceeded) ::kill(-pid, SIGKILL);
    for (auto& f : feeders) close_fd(f.fd);
    cleanup();

    int status = 0;
    bool ended = false;
    // Waited for without reaping (WNOWAIT): the pid stays this child's, and so cannot name
    // another process for stop_children, until it is forgotten just before the reaping.
    auto has_ended = [&](int flags) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) < 0)
            if (errno != EINTR) return true;  // nothing left to wait for
        return info.si_pid == pid;
    };
    // A child may close its output and go on running; the time limit still holds then. Most
    // children end right after closing their output: look again soon, then less and less often.
    useconds_t pause = 50;
    while (options.timeout > 0 && !result.timed_out && !result.output_exceeded) {
        if (has_ended(WNOHANG)) {
            ended = true;
            break;
        }
        if (clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        if (wait)
            wait_for(nullptr, 0, std::max<int>(1, static_cast<int>(pause / 1000)));
        else
            ::usleep(pause);
        pause = std::min<useconds_t>(pause * 2, 2000);
    }
    if (!ended) has_ended(0);
    abandon.armed = false;
    forget_child(pid);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exit_status = 128 + result.signal;
    }
    return result;
}

}  // namespace platform
