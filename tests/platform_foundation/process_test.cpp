#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/process.h"
#include "support/scratch_folder.h"

using platform::ProcessOptions;
using platform::run_process;

TEST(Process, ArgumentsReachTheProgramLiterally) {
    auto r = run_process({"printf", "%s|", "it's", "$(touch /tmp/should-not-exist)", "a b"});
    ASSERT_TRUE(r.succeeded()) << r.start_error;
    EXPECT_EQ(r.output, "it's|$(touch /tmp/should-not-exist)|a b|");
}

TEST(Process, ExitStatusStandardErrorAndMissingPrograms) {
    ProcessOptions opts;
    opts.capture_error = true;
    auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"}, opts);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.error_output, "err\n");
    EXPECT_FALSE(r.succeeded());

    auto missing = run_process({"/no/such/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.start_error.empty());
    EXPECT_FALSE(run_process({"no-such-program-anywhere"}).started);
}

TEST(Process, InputEnvironmentAndExtraDescriptors) {
    ProcessOptions opts;
    opts.input = std::string(300000, 'x');  // larger than a pipe buffer
    auto r = run_process({"wc", "-c"}, opts);
    EXPECT_EQ(r.output, "300000\n");

    ProcessOptions env;
    env.environment["TESSALY_TEST_VAR"] = "v a l";
    EXPECT_EQ(run_process({"sh", "-c", "printf %s \"$TESSALY_TEST_VAR\""}, env).output, "v a l");

    ProcessOptions secret;
    secret.input_fds[3] = "pass phrase";
    EXPECT_EQ(run_process({"sh", "-c", "cat <&3"}, secret).output, "pass phrase");
}

// Children started from several threads at once (a save's export goes on beside a lookup): each
// gets its own input and extra descriptor whole. A run that closed a descriptor it had already
// handed on closed whatever another thread had opened under that number meanwhile.
TEST(Process, ChildrenStartedFromSeveralThreadsAtOnceEachGetTheirOwnInput) {
    constexpr int kThreads = 4, kRuns = 50;
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRuns; ++i) {
                const std::string tag = std::to_string(t) + "." + std::to_string(i);
                ProcessOptions opts;
                opts.input = "in " + tag + ";";
                opts.input_fds[3] = "extra " + tag;
                opts.timeout = 10;  // a descriptor another run kept open must fail the case, not hang it
                auto r = run_process({"sh", "-c", "cat; cat <&3"}, opts);
                if (!r.succeeded() || r.output != "in " + tag + ";extra " + tag)
                    wrong[t].push_back(tag + ": " + r.output + (r.start_error.empty() ? "" : " (" + r.start_error + ")"));
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(wrong[t].empty()) << wrong[t].size() << " wrong, first " << wrong[t].front();
}

// Under a low descriptor limit (an administrator's "ulimit -n 20") children still start, with
// every pipe and extra descriptor; once the descriptors run out, the start says so. Tried in a
// child of fork with only the standard descriptors, whatever this process inherited, and its
// findings written on its standard error.
TEST(Process, ALowDescriptorLimitStillStartsChildrenAndNamesExhaustion) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(report[1], STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        rlimit low{20, 20};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
        ProcessOptions opts;
        opts.input = "in";
        opts.capture_error = true;
        opts.input_fds[5] = "five";
        auto r = run_process({"sh", "-c", "cat <&5; cat; echo err >&2"}, opts);
        dprintf(STDERR_FILENO, "%s|%s|%s|%s\n", r.succeeded() ? "ran" : "failed", r.start_error.c_str(),
                r.output.c_str(), r.error_output.c_str());
        int taken = 0;
        while (::open("/dev/null", O_RDONLY) >= 0) ++taken;
        dprintf(STDERR_FILENO, "%s|", std::strerror(errno));
        auto refused = run_process({"true"}, opts);
        dprintf(STDERR_FILENO, "%s|%s\n", refused.started ? "started" : "refused", refused.start_error.c_str());
        _exit(0);
    }
    ::close(report[1]);
    std::string findings;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        findings.append(buf, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(findings,
              "ran||fivein|err\n\n"
              "Too many open files|refused|cannot create pipes: Too many open files\n");

    ProcessOptions beyond;
    beyond.input_fds = {{64, "x"}};
    EXPECT_EQ(run_process({"true"}, beyond).start_error, "cannot give the program descriptor 64");
}

TEST(Process, TimeLimitKillsTheChild) {
    ProcessOptions opts;
    opts.timeout = 0.2;
    auto start = std::chrono::steady_clock::now();
    auto r = run_process({"sleep", "30"}, opts);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A child that closes its output but keeps running is still held to the limit.
    auto r2 = run_process({"sh", "-c", "exec >&- ; sleep 30"}, opts);
    EXPECT_TRUE(r2.timed_out);
}

TEST(Process, OutputBeyondTheLimitStopsTheChild) {
    ProcessOptions opts;
    opts.max_output = 1 << 20;
    auto start = std::chrono::steady_clock::now();
    auto endless = run_process({"yes", "a reply that never ends"}, opts);
    EXPECT_TRUE(endless.output_exceeded);
    EXPECT_FALSE(endless.succeeded());
    EXPECT_EQ(endless.output.size(), opts.max_output);
    EXPECT_EQ(endless.output.substr(0, 24), "a reply that never ends\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Exactly the limit is still whole.
    auto fits = run_process({"head", "-c", std::to_string(opts.max_output), "/dev/zero"}, opts);
    EXPECT_FALSE(fits.output_exceeded);
    EXPECT_TRUE(fits.succeeded());
    EXPECT_EQ(fits.output.size(), opts.max_output);
}

TEST(Process, ChildrenGetTheFileSizeSignalBackWhileWeIgnoreIt) {
    platform::ignore_sigxfsz();
    testsupport::ScratchFolder folder{"fsize"};
    const std::string& dir = folder.path();
    // The child lowers its own limit; with the default action back it is ended by the signal
    // rather than left to write a file cut short without noticing.
    auto r = run_process({"sh", "-c", "ulimit -f 1 && exec head -c 8192 /dev/zero > \"$0/big\"", dir});
    EXPECT_EQ(r.signal, SIGXFSZ) << r.exit_status;
}

namespace {

// The thread that ran a piece of aside work, and how many pieces that thread had run by then.
struct Ran {
    pid_t thread = 0;
    int nth = 0;
};

Ran aside_once() {
    Ran ran;
    platform::AsideWork([&] {
        static thread_local int pieces = 0;
        ran = {::gettid(), ++pieces};
    }).wait();
    return ran;
}

// The exit status of a child of fork that runs `body` and exits with what it returns; a child
// that hangs is ended by its alarm (128 + the signal).
int status_of_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Makes every later start of a thread (or process) fail as at the system's limit of tasks.
bool refuse_new_threads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

TEST(AsideWork, OneKeptThreadServesPieceAfterPiece) {
    const Ran first = aside_once();
    const Ran second = aside_once();
    EXPECT_NE(first.thread, ::gettid());
    EXPECT_EQ(second.thread, first.thread);
    // The same thread, not a new one under a number used again.
    EXPECT_EQ(second.nth, first.nth + 1);

    // What the work throws comes out of the wait, and the thread goes on serving.
    platform::AsideWork failing([] { throw std::runtime_error("disk gone"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    EXPECT_EQ(aside_once().thread, first.thread);
}

// Work set aside by aside work (a save within a save) gets a thread of its own: the busy one
// would wait for itself. Deeper than the threads kept, so that the ones beyond end as well.
TEST(AsideWork, WorkSetAsideWithinAsideWorkIsServedByAnotherThread) {
    std::vector<pid_t> threads;
    std::function<void(int)> nest = [&](int depth) {
        threads.push_back(::gettid());
        if (depth > 0) platform::AsideWork([&] { nest(depth - 1); }).wait();
    };
    platform::AsideWork([&] { nest(4); }).wait();
    ASSERT_EQ(threads.size(), 5u);
    std::sort(threads.begin(), threads.end());
    EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
    // Those kept serve on.
    EXPECT_NE(aside_once().thread, 0);
}

TEST(AsideWork, AChildOfForkStartsThreadsOfItsOwn) {
    aside_once();  // a thread is kept idle here, and is not in the child
    EXPECT_EQ(status_of_child([] {
                  const Ran ran = aside_once();
                  return ran.thread != 0 && ran.thread != ::gettid() && ran.nth == 1 ? 0 : 1;
              }),
              0);
}

TEST(AsideWork, WithoutThreadsTheWorkRunsInTheWait) {
    aside_once();
    const int status = status_of_child([] {
        if (!refuse_new_threads()) return 77;
        pid_t ran_on = 0;
        platform::AsideWork work([&] { ran_on = ::gettid(); });
        if (ran_on != 0) return 1;
        work.wait();
        if (ran_on != ::gettid()) return 2;
        platform::AsideWork failing([] { throw std::runtime_error("disk gone"); });
        try {
            failing.wait();
        } catch (const std::runtime_error&) {
            return 0;
        }
        return 3;
    });
    if (status == 77) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(status, 0);
}
