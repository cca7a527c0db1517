#include "vandrel/reply_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

using platform::Value;
using vandrel::ReplyWait;
namespace dispatch = platform::dispatch;

namespace {

// Seconds a wait took.
template <class F>
double timed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Whatever becomes of the completion, the wait ends; only a handler that ran to its end counts
// as a handled reply.
TEST(ReplyWait, EndsOnEveryOutcomeOfTheCompletion) {
    struct Case {
        const char* name;
        // Hands the completion on as a request would: calls it later, or drops it.
        void (*request)(ReplyWait::Handler);
        bool handler_throws;
        bool handled;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"answered half a second later",
         [](ReplyWait::Handler done) { dispatch::main_queue()->after(0.5, [done] { done(Value::array({"C02A"})); }); },
         false, true, ""},
        {"the handler throws",
         [](ReplyWait::Handler done) { dispatch::main_queue()->async([done] { done(Value(false)); }); }, true, false,
         "disk on fire"},
        {"dropped unanswered",
         [](ReplyWait::Handler done) { dispatch::main_queue()->async([done = std::move(done)]() mutable { done = {}; }); },
         false, false, "the request ended without a reply"},
        {"dropped at once", [](ReplyWait::Handler) {}, false, false, "the request ended without a reply"},
        // Kept by something that will never call it: the request's time limit ends the wait.
        {"held and never answered",
         [](ReplyWait::Handler done) {
             static std::vector<ReplyWait::Handler> held;
             held.push_back(std::move(done));
         },
         false, false, "no reply came within the request's time limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyWait reply(dispatch::RunLoop::current());
        int runs = 0;
        Value seen;
        c.request(reply.completion([&](const Value& v) {
            ++runs;
            if (c.handler_throws) throw std::runtime_error("disk on fire");
            seen = v;
        }));
        bool handled = false;
        double took = timed([&] { handled = reply.wait(dispatch::deadline_in(1)); });
        EXPECT_EQ(handled, c.handled);
        EXPECT_TRUE(reply.ended());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_LT(took, 5.0);
        if (c.handled) EXPECT_EQ(seen, Value::array({"C02A"}));
    }
}

TEST(ReplyWait, OnlyTheFirstCallRunsTheHandler) {
    ReplyWait reply(dispatch::RunLoop::current());
    int runs = 0;
    auto done = reply.completion([&](const Value&) { ++runs; });
    done(Value(1));
    done(Value(2));
    EXPECT_TRUE(reply.wait());
    EXPECT_EQ(runs, 1);
}

// A stop unwinds the wait while the request is still under way; the reply that comes later, or
// the request's end without one, must touch nothing of the frame the handler was written for,
// and must not end somebody else's run of the loop.
TEST(ReplyWait, AReplyAfterTheWaitIsGoneFindsNothingToRun) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "a late reply" : "dropped late");
        ReplyWait::Handler late;
        auto frame = std::make_shared<int>(0);
        {
            ReplyWait reply(dispatch::RunLoop::current());
            late = reply.completion([frame](const Value&) { ++*frame; });
        }
        EXPECT_EQ(frame.use_count(), 1) << "the handler outlived its wait";
        bool inner_ran_out = false;
        dispatch::main_queue()->async([&] {
            if (answered) late(Value::array({"C02A"}));
            else late = nullptr;
        });
        dispatch::main_queue()->after(0.2, [&] { inner_ran_out = true; });
        dispatch::RunLoop::current().run_until_done([&] { return inner_ran_out; });
        EXPECT_TRUE(inner_ran_out) << "the run was stopped by a wait that no longer exists";
        EXPECT_EQ(*frame, 0);
    }
}
