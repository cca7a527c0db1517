/*
 * Checks how a deferrable holds closures on a callback list and an errback list until an outcome
 * is set, then runs the matching list with the outcome's values and drops the other. Closures made
 * by `note` write their name and arguments to the fixture's log, so one comparison shows which
 * ran, in what order and with what. Table rows that use the log clear it first and build their own
 * deferrable. Timeouts run on the manual clock, so time passes only through `advance`.
 */
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bramble/reactor/deferrable.h"
#include "helpers.h"

namespace bramble_test {
namespace {

using Bramble::Reactor::DefaultDeferrable;
using Bramble::Reactor::Deferrable;
using Bramble::Reactor::PendingClosures;

// Arguments are joined by a bare comma: "cb1" with 1 and 2 gives "cb1(1,2)", and no arguments give
// "cb1()".
std::string describe(const std::string& name, const Args& a) {
    std::string s = name + "(";
    for (std::size_t i = 0; i < a.size(); ++i) s += (i ? "," : "") + a[i].to_text();
    return s + ")";
}

class BrambleDeferrableTest : public ClockTest {
protected:
    std::shared_ptr<DefaultDeferrable> d = std::make_shared<DefaultDeferrable>();
    std::vector<std::string> log;

    // The block copies the name but holds a plain pointer to the fixture, so it must not run after
    // the test object is gone.
    Block note(const std::string& name) {
        return Block([this, name](const Args& a) { log.push_back(describe(name, a)); });
    }
};

TEST_F(BrambleDeferrableTest, NewDeferrableHasNoOutcome) {
    EXPECT_EQ(d->deferred_status(), "unknown");
    EXPECT_FALSE(d->deferred_args().has_value());
}

TEST_F(BrambleDeferrableTest, PendingClosuresRunOnceInRegistrationOrderWithTheValues) {
    struct Case {
        const char* what;
        std::function<void(Deferrable&)> settle;
        std::vector<std::string> expected;
        const char* status;
    };
    // Callbacks and errbacks are registered interleaved below, so each expected list also shows
    // that the two kinds stay apart. The last row uses a status that is neither success nor
    // failure: it is stored, but both lists keep waiting.
    const std::vector<Case> cases = {
        {"succeed with 1 and 2", [](Deferrable& x) { x.succeed({Value(1), Value(2)}); },
         {"cb1(1,2)", "cb2(1,2)", "cb3(1,2)"}, "succeeded"},
        {"fail with one value", [](Deferrable& x) { x.fail({Value("boom")}); },
         {"eb1(boom)", "eb2(boom)"}, "failed"},
        {"fail with no values", [](Deferrable& x) { x.set_deferred_failure(); }, {"eb1()", "eb2()"}, "failed"},
        {"another status runs nothing", [](Deferrable& x) { x.set_deferred_status("paused", {Value(3)}); }, {},
         "paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto x = std::make_shared<DefaultDeferrable>();
        log.clear();
        x->callback(note("cb1"));
        x->errback(note("eb1"));
        x->callback(note("cb2"));
        x->errback(note("eb2"));
        x->callback(note("cb3"));
        c.settle(*x);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(x->deferred_status(), c.status);
        // Holds for the row without values too: an outcome with no values stores an empty list,
        // which differs from having no outcome.
        ASSERT_TRUE(x->deferred_args().has_value());
        // Setting the same outcome again runs nothing twice.
        log.clear();
        c.settle(*x);
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(BrambleDeferrableTest, ClosuresRegisteredAfterTheOutcomeRunAtOnceOrNever) {
    d->succeed({Value(1), Value(2)});
    EXPECT_EQ(d->deferred_args(), (Args{Value(1), Value(2)}));
    // With the outcome already set, `callback` hands back what the closure returned, here 1 + 2 =
    // 3.
    Value result = d->callback([](const Args& a) { return a.at(0).as_int() + a.at(1).as_int(); });
    EXPECT_EQ(result, Value(3)) << "runs during the call and answers its result";
    d->errback(note("late errback"));
    // Success has already discarded the errback, so switching to failure finds nothing to run.
    d->fail({Value("x")});
    EXPECT_TRUE(log.empty()) << "an errback registered after success never runs, not even after a fail";
    d->succeed({Value(9)});
    // The late callback sees the values of the latest outcome, 9, and not the 1 and 2 of the first
    // success.
    d->callback(note("after refail"));
    EXPECT_EQ(log, (std::vector<std::string>{"after refail(9)"}));

    auto f = std::make_shared<DefaultDeferrable>();
    f->fail({Value("e")});
    f->errback(note("eb"));
    f->callback(note("cb"));
    EXPECT_EQ(log.back(), "eb(e)");
    // The two entries are "after refail(9)" and "eb(e)", so the callback added after the failure
    // left no trace.
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(BrambleDeferrableTest, AWaitingClosureIsAnsweredWithThePendingList) {
    struct Case {
        const char* what;
        std::function<Value(Deferrable&, Block)> add;        // callback or errback
        std::function<void(Deferrable&)> run_them;          // the outcome that runs that list
        std::function<void(Deferrable&)> drop_them;         // the outcome that empties it
    };
    const std::vector<Case> cases = {
        {"callbacks", [](Deferrable& x, Block b) { return x.callback(std::move(b)); },
         [](Deferrable& x) { x.succeed({Value(1)}); }, [](Deferrable& x) { x.fail(); }},
        {"errbacks", [](Deferrable& x, Block b) { return x.errback(std::move(b)); },
         [](Deferrable& x) { x.fail({Value(1)}); }, [](Deferrable& x) { x.succeed(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each kind of closure is tried twice: once with the outcome that runs its list and once
        // with the one that empties it.
        for (bool run : {true, false}) {
            auto x = std::make_shared<DefaultDeferrable>();
            log.clear();
            // The blocks are kept in variables because the list is later compared with these same
            // blocks.
            Block first = note("first");
            Block second = note("second");
            Value one = c.add(*x, first);
            ASSERT_TRUE(one.is_object());
            auto list = std::dynamic_pointer_cast<PendingClosures>(one.as_object());
            ASSERT_TRUE(list);
            // A status other than success or failure must leave the list in place, so the second
            // registration has to answer the same object.
            x->set_deferred_status("paused");
            Value two = c.add(*x, second);
            EXPECT_EQ(two.as_object(), one.as_object()) << "the deferrable's own list, every time";
            // The list is stored in the reverse of running order: the oldest closure sits at the
            // end and is the first to run.
            EXPECT_EQ(list->closures(), (std::vector<Block>{second, first})) << "newest first";
            if (run) c.run_them(*x);
            else c.drop_them(*x);
            EXPECT_TRUE(list->empty());
            EXPECT_EQ(log.size(), run ? 2u : 0u);
            // Past the outcome the list is not answered: the closure ran at once or was dropped.
            EXPECT_TRUE(c.add(*x, note("late")).is_nil());
            // After a run the late closure adds a third entry to the two before it. After a drop
            // it is discarded, so the count stays at 0.
            EXPECT_EQ(log.size(), run ? 3u : 0u);
        }
    }
}

TEST_F(BrambleDeferrableTest, OtherStatusesKeepEverythingPending) {
    d->callback(note("cb"));
    d->set_deferred_status("paused");
    // Registered while the status is already "paused", which must not count as an outcome that
    // runs it at once.
    d->callback(note("cb2"));
    d->errback(note("eb"));
    EXPECT_TRUE(log.empty());
    d->succeed({Value("ok")});
    EXPECT_EQ(log, (std::vector<std::string>{"cb(ok)", "cb2(ok)"}));
}

TEST_F(BrambleDeferrableTest, ClosureRegisteredDuringTheDrainRunsInsideIt) {
    // The status is already set while the list drains, so a callback registered from inside a
    // callback runs on the spot. That puts "inner" between the outer start and end, ahead of
    // "second", which was registered earlier.
    d->callback([this](const Args&) {
        log.push_back("outer start");
        d->callback(note("inner"));
        log.push_back("outer end");
    });
    d->callback(note("second"));
    d->succeed({Value(1)});
    EXPECT_EQ(log, (std::vector<std::string>{"outer start", "inner(1)", "outer end", "second(1)"}));
}

TEST_F(BrambleDeferrableTest, AFailingClosureLeavesTheRestPending) {
    d->callback(note("first"));
    // The closure leaves the list before it runs. If it stayed there when it threw, the second
    // `succeed` would throw again instead of reaching "third".
    d->callback([] { throw std::runtime_error("callback broke"); });
    d->callback(note("third"));
    d->errback(note("eb"));
    EXPECT_THROW(d->succeed({Value(1)}), std::runtime_error);
    EXPECT_EQ(log, (std::vector<std::string>{"first(1)"}));
    // The status is stored before the closures run, so it stands although one of them threw.
    EXPECT_EQ(d->deferred_status(), "succeeded");
    // Setting success again resumes with what is left: "first" is not repeated, and "third" gets
    // the new value 2 rather than 1.
    d->succeed({Value(2)});
    EXPECT_EQ(log, (std::vector<std::string>{"first(1)", "third(2)"}));
}

TEST_F(BrambleDeferrableTest, EmptyClosuresDoNothing) {
    // An empty block is answered with nil instead of the pending list, and the later `succeed` has
    // nothing to call.
    EXPECT_TRUE(d->callback(Block()).is_nil());
    EXPECT_TRUE(d->errback(Block()).is_nil());
    EXPECT_TRUE(d->execute_block(Block()).is_nil());
    d->succeed();
    EXPECT_EQ(d->deferred_args(), Args{});
}

TEST_F(BrambleDeferrableTest, TimeoutFailsAnUnfinishedDeferrable) {
    d->errback(note("eb"));
    d->timeout(5);
    // Stops just short of the 5 second limit; the next 0.1 reaches it.
    advance(4.9);
    EXPECT_TRUE(log.empty());
    advance(0.1);
    EXPECT_EQ(log, (std::vector<std::string>{"eb()"}));
    EXPECT_EQ(d->deferred_status(), "failed");
    // A timeout fails without values, so the errback was logged as "eb()" and the stored list is
    // empty.
    EXPECT_EQ(d->deferred_args(), Args{});
}

TEST_F(BrambleDeferrableTest, AnyOutcomeInTimeCancelsTheTimeout) {
    struct Case {
        const char* what;
        std::function<void(Deferrable&)> settle;
        const char* status;
    };
    // "paused" runs no closures, yet it still has to stop the timer.
    const std::vector<Case> cases = {
        {"succeed", [](Deferrable& x) { x.succeed({Value(1)}); }, "succeeded"},
        {"another status", [](Deferrable& x) { x.set_deferred_status("paused"); }, "paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto x = std::make_shared<DefaultDeferrable>();
        log.clear();
        x->errback(note("eb"));
        auto timer = x->timeout(5);
        advance(4);
        c.settle(*x);
        EXPECT_TRUE(timer->timer()->is_cancelled());
        // Time is now 14, well past the limit of 5. In the success row the errback is already
        // dropped, so an empty log alone would not reveal a late timeout; the status check does,
        // since it would read "failed".
        advance(10);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(x->deferred_status(), c.status);
    }
}

TEST_F(BrambleDeferrableTest, OnlyTheLatestTimeoutCounts) {
    d->errback(note("eb"));
    d->timeout(5);
    advance(3);
    // Called at time 3, this moves the limit from 5 to 8. At 6 the log is still empty, at 8 the
    // errback runs, and at 18 it has still run just once.
    d->timeout(5);
    advance(3);
    EXPECT_TRUE(log.empty()) << "the first timer was cancelled by the second timeout";
    advance(2);
    EXPECT_EQ(log, (std::vector<std::string>{"eb()"}));
    advance(10);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(BrambleDeferrableTest, AnIntervalThatIsNoNumberLeavesTheRunningTimeout) {
    d->errback(note("eb"));
    d->timeout(5);
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        // The interval has to be checked before the running timer is touched; cancelling first
        // would leave the deferrable with no timeout after the throw.
        EXPECT_THROW(d->timeout(bad), std::invalid_argument);
    }
    // The clock did not move during the loop, so this reaches the limit of the first timeout
    // exactly.
    advance(5);
    EXPECT_EQ(log, (std::vector<std::string>{"eb()"})) << "the first timeout still fails it";
}

TEST_F(BrambleDeferrableTest, TimeoutDoesNotOutliveItsDeferrable) {
    // A weak pointer does not keep the object alive, so it expires after the reset only if the
    // cancelled timeout holds no reference to the deferrable.
    std::weak_ptr<DefaultDeferrable> watch = d;
    d->timeout(5);
    d->cancel_timeout();
    d.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(BrambleDeferrableTest, DelegationForwardsTheOutcome) {
    struct Case {
        const char* what;
        // A pointer to member lets one loop run all three delegation methods, which share this
        // signature.
        Deferrable& (Deferrable::*forward)(const std::shared_ptr<Deferrable>&);
        bool succeed;
        const char* target_status;
    };
    // The one-sided forms pass on just their own outcome: a failed source with `callback_delegate`
    // leaves the target at "unknown", and so does a successful one with `errback_delegate`.
    const Case cases[] = {
        {"delegate, success", &Deferrable::delegate, true, "succeeded"},
        {"delegate, failure", &Deferrable::delegate, false, "failed"},
        {"callback_delegate, success", &Deferrable::callback_delegate, true, "succeeded"},
        {"callback_delegate, failure", &Deferrable::callback_delegate, false, "unknown"},
        {"errback_delegate, success", &Deferrable::errback_delegate, true, "unknown"},
        {"errback_delegate, failure", &Deferrable::errback_delegate, false, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_shared<DefaultDeferrable>();
        auto target = std::make_shared<DefaultDeferrable>();
        Deferrable& returned = ((*source).*c.forward)(target);
        // The call answers the source, not the target, so further calls can be chained on it.
        EXPECT_EQ(&returned, source.get());
        Args values{Value(1), Value(2)};
        if (c.succeed) source->succeed(values);
        else source->fail(values);
        EXPECT_EQ(target->deferred_status(), c.target_status);
        // A target that received nothing has no values to compare.
        if (std::string(c.target_status) != "unknown") EXPECT_EQ(target->deferred_args(), values);
    }
}

TEST_F(BrambleDeferrableTest, DelegatingToNothingIsRefused) {
    // The null target must be refused before a closure is registered; otherwise the `succeed`
    // below would run one with no target.
    EXPECT_THROW(d->delegate(nullptr), std::invalid_argument);
    EXPECT_THROW(d->callback_delegate(nullptr), std::invalid_argument);
    EXPECT_THROW(d->errback_delegate(nullptr), std::invalid_argument);
    d->succeed();  // nothing was registered that could fail now
}

TEST_F(BrambleDeferrableTest, DelegatingAFinishedDeferrableForwardsAtOnce) {
    d->succeed({Value(1), Value(2)});
    auto b = std::make_shared<DefaultDeferrable>();
    // Forwarding works like a late callback: the outcome is already there, so `b` is settled
    // before `delegate` returns.
    EXPECT_EQ(&d->delegate(b), d.get());
    EXPECT_EQ(b->deferred_status(), "succeeded");
    EXPECT_EQ(b->deferred_args(), (Args{Value(1), Value(2)}));
}

}  // namespace
}  // namespace bramble_test
