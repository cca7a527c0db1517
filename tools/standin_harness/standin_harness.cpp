/*
 * Runs other programs as child processes for tests and turns their output and wait status into
 * results. run_program, BackgroundProgram and StandinProcess start their child through spawn with
 * an environment from merged_environment, and differ in how they follow it: a poll loop over
 * pipes, output files read back after the end, or a first line that names the port. Whoever holds
 * a pid reaps it and then marks it as gone, so that a number the kernel may reuse is not signalled
 * later. The service wrappers write their config file before the child starts and learn what it
 * received by reading its request log again.
 */
#include "standin_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must be called before another library call can overwrite it.
std::runtime_error sys_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Owns both ends of a pipe. -1 marks a closed end, which makes closing twice harmless and lets
// run_program use r and w as its loop state.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        // Without O_CLOEXEC the child would keep its own copy of the write end of its standard
        // input and never see the end of it. The copies that dup2 makes on 0, 1 and 2 do not carry
        // the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw sys_error("pipe");
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        close_r();
        close_w();
    }
    void close_r() {
        if (r >= 0) ::close(r);
        r = -1;
    }
    void close_w() {
        if (w >= 0) ::close(w);
        w = -1;
    }
};

// Maps each name to its whole entry and keeps the names in order of first appearance. With A=1 and
// B=2 inherited, the changes "A=3", "B" and "C=4" give A=3, C=4.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> env;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) order.push_back(name);
        env[name] = entry;
    }
    for (const auto& change : changes) {
        size_t eq = change.find('=');
        std::string name = change.substr(0, eq);
        // Without "=" the substr above took the whole string as the name. "NAME=" does have one,
        // so it sets an empty value instead of removing the variable.
        if (eq == std::string::npos) {
            env.erase(name);
            continue;
        }
        if (!env.count(name)) order.push_back(name);
        env[name] = change;
    }
    std::vector<std::string> out;
    // A removed name is still listed in order, hence the second look into the map.
    for (const auto& name : order)
        if (env.count(name)) out.push_back(env[name]);
    return out;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged while the
// result is used. The closing null is the end mark that exec requires.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Everything between fork and exec is async-signal-safe: the parent may have threads.
// Returns the child's pid. stdin_fd/stdout_fd/stderr_fd of -1 leave the parent's.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int stdin_fd, int stdout_fd,
            int stderr_fd) {
    if (argv.empty() || argv[0].empty()) throw std::runtime_error("spawn: empty argument vector");
    // Built before the fork: allocating in the child could hang on a heap lock that another thread
    // of the parent held at that moment.
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(env);
    const bool search = argv[0].find('/') == std::string::npos;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw sys_error("fork");
    if (pid == 0) {
        // A child must not outlive a test that crashed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that ends after the prctl call. If it ended
        // before, the child already has another parent, so it leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        // Blocked and ignored signals are inherited through exec. Without the reset, a test that
        // blocks SIGTERM would start children that do not react to it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (stdin_fd >= 0 && ::dup2(stdin_fd, 0) < 0) ::_exit(127);
        if (stdout_fd >= 0 && ::dup2(stdout_fd, 1) < 0) ::_exit(127);
        if (stderr_fd >= 0 && ::dup2(stderr_fd, 2) < 0) ::_exit(127);
        // Exec returns only on failure, so a program that cannot be run shows up as exit status
        // 127, not as an exception from spawn. _exit leaves the parent's copied stdio buffers and
        // exit handlers alone.
        if (search) ::execvpe(c_argv[0], c_argv.data(), c_env.data());
        else ::execve(c_argv[0], c_argv.data(), c_env.data());
        ::_exit(127);
    }
    return pid;
}

// Exit status 3 gives 3, and death by SIGKILL gives -9.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Clamped at 0 because poll takes a negative time-out as "wait for ever".
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string join(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ProgramResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds timeout, const std::string& stdin_text) {
    Pipe in, out, err;
    pid_t pid = spawn(argv, merged_environment(env), in.r, out.w, err.w);
    // The parent must drop the child's ends: an open out.w or err.w here would keep the reads
    // below from ever reaching end of file, and an open in.r would hide that the child stopped
    // reading.
    in.close_r();
    out.close_w();
    err.close_w();
    // Writing to a child that quit early must not kill the test.
    struct sigaction ignore {}, old{};
    // The disposition belongs to the whole process, so the old one is kept and put back after the
    // child is reaped. Meanwhile a write to a closed pipe fails with EPIPE.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);

    ProgramResult result;
    const auto deadline = Clock::now() + timeout;
    size_t written = 0;
    // With no input the child sees end of file at once. Otherwise the pipe is made non-blocking,
    // since a blocked write here and a child blocked on its full output pipe would wait for each
    // other.
    if (stdin_text.empty()) in.close_w();
    else ::fcntl(in.w, F_SETFL, O_NONBLOCK);
    // Runs until both outputs reach end of file, so a grandchild that inherited one of them keeps
    // the loop going too. The poll list is rebuilt each turn because ends close along the way.
    while (out.r >= 0 || err.r >= 0) {
        std::vector<pollfd> fds;
        if (out.r >= 0) fds.push_back({out.r, POLLIN, 0});
        if (err.r >= 0) fds.push_back({err.r, POLLIN, 0});
        if (in.w >= 0) fds.push_back({in.w, POLLOUT, 0});
        int n = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        // 0 means the time is up; a poll error other than EINTR is treated the same way. Output
        // collected so far stays in the result.
        if (n <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        for (const auto& p : fds) {
            // Tests for any event, not just POLLIN or POLLOUT: a hang-up or error can come alone,
            // and the read or write below then reports it.
            if (!p.revents) continue;
            if (p.fd == in.w) {
                ssize_t w = ::write(in.w, stdin_text.data() + written, stdin_text.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // On an error such as EPIPE the rest of the input is given up by counting it as
                // written, which closes the pipe on the next line. After EAGAIN or EINTR the next
                // poll tries again from the same offset.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = stdin_text.size();
                if (written >= stdin_text.size()) in.close_w();
                continue;
            }
            char buf[65536];
            ssize_t r = ::read(p.fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            // A closed out.r is -1 and matches no polled descriptor, so what is left belongs to
            // standard error.
            std::string& sink = p.fd == out.r ? result.out : result.err;
            if (r > 0) {
                sink.append(buf, static_cast<size_t>(r));
            } else if (p.fd == out.r) {
                out.close_r();
            } else {
                err.close_r();
            }
        }
    }
    in.close_w();
    int status = 0;
    // An interrupted wait must be repeated: status would still be 0, which decodes as a normal
    // exit with code 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

// ---------------------------------------------------------------------------------------------

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     const std::string& output_path)
    : output_path_(output_path) {
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int err = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Standard error gets output_path itself and standard output the ".out" file beside it. With
    // files nobody has to drain a pipe while the program runs.
    int out = ::open((output_path + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || err < 0 || out < 0) throw sys_error("open " + output_path);
    // spawn throws on an empty argument vector or a failed fork, and these plain descriptors have
    // no owner to close them.
    try {
        pid_ = spawn(argv, merged_environment(env), in, out, err);
    } catch (...) {
        ::close(in), ::close(err), ::close(out);
        throw;
    }
    ::close(in), ::close(err), ::close(out);
}

// Reaping after the kill keeps a zombie from staying behind for the rest of the test run.
BackgroundProgram::~BackgroundProgram() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Once reaped, the pid may belong to another process. Until then even an ended child keeps its
// number, so the signal cannot go astray.
void BackgroundProgram::signal(int sig) const {
    if (!reaped_) ::kill(pid_, sig);
}

// Polls with WNOHANG because waitpid has no time limit. The child is checked before the clock, so
// a program that has already ended is reported properly even with a time-out of 0. Later calls
// return the stored result.
ProgramResult BackgroundProgram::wait(std::chrono::milliseconds timeout) {
    if (reaped_) return result_;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) {
            result_.timed_out = true;
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block. If the program ended just before
            // the kill, the status is its own while timed_out stays set.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.term_signal = WTERMSIG(status);
    auto slurp = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    result_.err = slurp(output_path_);
    result_.out = slurp(output_path_ + ".out");
    return result_;
}

std::vector<std::pair<pid_t, std::string>> processes_with(const std::string& part) {
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes; the check also guarantees that
        // std::stoi below gets a number.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Read with plain calls: a process that ends meanwhile makes the read fail with ESRCH,
        // which a stream reports by throwing.
        std::string line;
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        if (line.empty()) continue;
        // The kernel separates the arguments with NUL bytes: "sleep", NUL, "60", NUL becomes
        // "sleep 60" once the trailing blank is cut. The calling process is listed too if its own
        // command line matches.
        std::replace(line.begin(), line.end(), '\0', ' ');
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.find(part) != std::string::npos) found.emplace_back(std::stoi(name), line);
    }
    return found;
}

TestPki TestPki::make(const std::string& dir, const std::string& pfx_pass) {
    auto r = run_program({make_test_pki_path(), dir, "--pfx-pass", pfx_pass}, {}, 60s);
    // Also catches a time-out or a death by signal, as exit_code is then still -1.
    if (r.exit_code != 0) throw std::runtime_error("make-test-pki failed: " + r.err);
    TestPki pki;
    pki.dir = dir;
    pki.ca_cert = dir + "/ca.pem";
    pki.ca_key = dir + "/ca.key";
    pki.server_cert = dir + "/server.pem";
    pki.server_key = dir + "/server.key";
    pki.client_cert = dir + "/client.pem";
    pki.client_key = dir + "/client.key";
    pki.client_pfx = dir + "/client.pfx";
    pki.pfx_pass = pfx_pass;
    return pki;
}

// ---------------------------------------------------------------------------------------------

StandinProcess::StandinProcess(const std::vector<std::string>& argv, std::chrono::milliseconds startup_timeout) {
    Pipe out;
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = spawn(argv, merged_environment({}), devnull, out.w, -1);
    if (devnull >= 0) ::close(devnull);
    // Leaves the child's side as the writer, so a child that dies early gives end of file at once
    // instead of using up the whole startup time.
    out.close_w();

    const auto deadline = Clock::now() + startup_timeout;
    std::string line;
    std::string problem;
    // The line may arrive in pieces, so reading goes on until a line feed is there.
    while (line.find('\n') == std::string::npos) {
        pollfd p{out.r, POLLIN, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = "printed no port within " + std::to_string(startup_timeout.count()) + " ms";
            break;
        }
        char buf[256];
        ssize_t r = ::read(out.r, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            problem = "ended before printing its port";
            break;
        }
        line.append(buf, static_cast<size_t>(r));
    }
    if (problem.empty()) {
        line = line.substr(0, line.find('\n'));
        // "port 40123" gives 40123. Another prefix leaves port_ at 0 and "port x" makes atoi
        // return 0, so both fail the range check.
        if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
        if (port_ <= 0 || port_ > 65535) problem = "printed \"" + line + "\" instead of its port";
    }
    // The stand-ins print nothing more; closing our end is safe as they ignore SIGPIPE.
    if (!problem.empty()) {
        // The destructor does not run when a constructor throws, so the child is stopped and
        // reaped here. If it had already ended, its own exit status goes into the message.
        int status = stop(500ms);
        throw std::runtime_error(join(argv) + " " + problem + " (exit status " + std::to_string(status) + ")");
    }
}

StandinProcess::~StandinProcess() { stop(); }

// The source is left with pid -1, so its destructor does not stop the child that now belongs to
// this object.
StandinProcess::StandinProcess(StandinProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_), status_(other.status_) {}

StandinProcess& StandinProcess::operator=(StandinProcess&& other) noexcept {
    if (this != &other) {
        // The current child has to be stopped before its pid is overwritten, or nothing could reap
        // it any more.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        port_ = other.port_;
        status_ = other.status_;
    }
    return *this;
}

// Reaps the child if it has ended and keeps its status, which a later stop() then returns.
bool StandinProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decode_status(status);
        pid_ = -1;
        return false;
    }
    return r == 0;
}

// Without a child this returns the stored status, 0 if there never was one. Signalling a child
// that has ended but is not reaped changes nothing, and its real status is collected.
int StandinProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) {  // not our child any more
            pid_ = -1;
            return status_ = -1;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    return status_ = decode_status(status);
}

// ---------------------------------------------------------------------------------------------

std::vector<nlohmann::json> read_json_lines(const std::string& path) {
    // A file that does not exist yet reads as empty text and gives no records, so polling may
    // begin before the first request.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::vector<nlohmann::json> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(text.data() + start, nl - start);
        if (line.empty()) continue;
        try {
            out.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            // Only lines ended by a line feed get here, so a parse failure is a broken record and
            // not one still being written.
            throw std::runtime_error(path + ": bad JSON line: " + e.what());
        }
    }
    return out;
}

std::string dashboard_standin_path() { return STANDIN_DASHBOARD_EXE; }
std::string gsx_standin_path() { return STANDIN_GSX_EXE; }
std::string make_test_pki_path() { return STANDIN_MAKE_PKI; }

// ---------------------------------------------------------------------------------------------

namespace {
std::atomic<int> service_counter{0};

// Readers find either the old file or the complete new one, because rename swaps them in one step
// within the same directory. The stream is flushed and closed before that.
void write_atomically(const std::string& path, const std::string& text) {
    std::string side = path + ".tmp";
    {
        std::ofstream out(side, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + side);
    }
    std::error_code ec;
    std::filesystem::rename(side, path, ec);
    if (ec) throw std::runtime_error("cannot replace " + path + ": " + ec.message());
}
}  // namespace

ServiceStandin::ServiceStandin(const std::string& dir, const std::string& name, const nlohmann::json& config) {
    std::string stem = dir + "/" + name + "-" + std::to_string(++service_counter);
    config_path_ = stem + "-config.json";
    log_path_ = stem + "-requests.jsonl";
    set_config(config.is_null() ? nlohmann::json::object() : config);
}

void ServiceStandin::start(std::vector<std::string> argv) {
    argv.insert(argv.end(), {"--config", config_path_, "--log", log_path_});
    // The constructor returns only once the port is known, so after this line port() is valid;
    // otherwise it throws.
    process_ = StandinProcess(argv);
}

void ServiceStandin::set_config(const nlohmann::json& config) { write_atomically(config_path_, config.dump(2)); }

std::vector<nlohmann::json> ServiceStandin::requests() const { return read_json_lines(log_path_); }

// Running out of time is not an error, so callers must check the size. The result can also hold
// more than count records.
std::vector<nlohmann::json> ServiceStandin::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto got = requests();
        if (got.size() >= count || Clock::now() >= deadline) return got;
        std::this_thread::sleep_for(10ms);
    }
}

DashboardStandin::DashboardStandin(const std::string& dir, const nlohmann::json& config, const TestPki* tls)
    : ServiceStandin(dir, "dashboard", config), tls_(tls != nullptr) {
    std::vector<std::string> argv{dashboard_standin_path()};
    // The paths are copied into the arguments and only tls_ is kept, so the TestPki need not
    // outlive this constructor.
    if (tls) argv.insert(argv.end(), {"--cert", tls->server_cert, "--key", tls->server_key});
    start(argv);
}

std::string DashboardStandin::reporting_fqdn(const std::string& dashboard) const {
    std::string base = std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
    return dashboard.empty() ? base : base + "/" + dashboard;
}

GsxStandin::GsxStandin(const std::string& dir, const nlohmann::json& config, const TestPki& pki)
    : ServiceStandin(dir, "gsx", config) {
    // Uses TLS in every case and demands a client certificate issued by the test CA.
    start({gsx_standin_path(), "--cert", pki.server_cert, "--key", pki.server_key, "--client-ca", pki.ca_cert});
}

}  // namespace standin
