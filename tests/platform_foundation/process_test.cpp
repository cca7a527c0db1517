#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/foundation/process.h"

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
    char tmpl[] = "/tmp/tessaly-fsize-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The child lowers its own limit; with the default action back it is ended by the signal
    // rather than left to write a file cut short without noticing.
    auto r = run_process({"sh", "-c", "ulimit -f 1 && exec head -c 8192 /dev/zero > \"$0/big\"", dir});
    EXPECT_EQ(r.signal, SIGXFSZ) << r.exit_status;
    std::filesystem::remove_all(dir);
}
