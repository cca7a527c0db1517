/*
 * Checks named events: `on` adds a handler to the event's list, `trigger` calls that list in order
 * and collects the results, and `off` takes out matching handlers or the whole list. The tests
 * count or record calls in local variables, and look at the list itself where its identity or size
 * matters. Everything runs synchronously, so results can be checked as soon as `trigger` returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bramble/reactor/eventable.h"

namespace {

using Bramble::Args;
using Bramble::Block;
using Bramble::Reactor::Eventable;
using platform::Value;

// The using-declaration makes `events_for_key` public here, so the tests can inspect an event's
// list directly.
struct Emitter : Eventable {
    using Eventable::events_for_key;
};

TEST(BrambleEventableTest, TriggerCallsHandlersInOrderWithTheArgumentsAndCollectsResults) {
    Emitter e;
    std::vector<std::string> seen;
    e.on("fired", [&](const Args& a) {
        // The two values are joined without a separator, so 1 and 2 are recorded as "first 12".
        seen.push_back("first " + a.at(0).to_text() + a.at(1).to_text());
        return "one";
    });
    e.on("fired", [&](const Args& a) {
        seen.push_back("second " + std::to_string(a.size()));
        return 2;
    });
    e.on("other", [&] { seen.push_back("other"); });

    auto results = e.trigger("fired", {Value(1), Value(2)});
    EXPECT_EQ(seen, (std::vector<std::string>{"first 12", "second 2"}));
    // One result per handler in registration order, whatever its type: a string from the first and
    // a number from the second.
    EXPECT_EQ(results, (std::vector<Value>{Value("one"), Value(2)}));

    seen.clear();
    e.trigger("fired", {Value(3), Value(4)});
    EXPECT_EQ(seen, (std::vector<std::string>{"first 34", "second 2"})) << "handlers are kept";
}

TEST(BrambleEventableTest, TriggerOfAnUnknownNameAnswersNothingAndLeavesAnEmptyList) {
    Emitter e;
    EXPECT_TRUE(e.trigger("never").empty());
    auto list = e.events_for_key("never");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
    // Asking again gives the same list object, so an empty list is kept for the name and not
    // rebuilt on each lookup.
    EXPECT_EQ(e.events_for_key("never"), list);
}

TEST(BrambleEventableTest, OnAnswersTheLiveListUntilOffReplacesIt) {
    Emitter e;
    auto first = e.on("fired", [] {});
    auto again = e.on("fired", [] {});
    EXPECT_EQ(first, again);
    // `first` was taken after one registration but shows two entries, because it is the event's
    // own list and not a snapshot.
    EXPECT_EQ(first->size(), 2u);

    e.off("fired");
    auto fresh = e.on("fired", [] {});
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh->size(), 1u);
    EXPECT_EQ(first->size(), 2u) << "the old list is replaced, not emptied";
}

TEST(BrambleEventableTest, OffRemovalRules) {
    struct Target {
        int ticks = 0;
    };
    auto target = std::make_shared<Target>();
    // Each call builds a new block for the same target. "tick" and "tock" run the same code, so
    // just the name can tell such handles apart when removing.
    auto handle = [&](const char* name) {
        return Block::method(target, name, [](Target& t) { ++t.ticks; });
    };
    int plain = 0;
    Block closure([&] { ++plain; });

    struct Case {
        const char* what;
        std::function<void(Emitter&)> remove;
        int plain_calls;   // after one trigger of "fired"
        int method_calls;  // ticks after one trigger of "fired"
        int other_calls;   // calls of the "cancelled" handler
    };
    // Without removal one trigger gives 2 plain calls and 1 tick, as the closure is registered
    // twice and the method once. Removing the closure clears both entries and returns the block;
    // removing by method handle or by name alone returns an empty result. The "cancelled" handler
    // must survive in every row.
    const std::vector<Case> cases = {
        {"a closure: every entry of it", [&](Emitter& e) { EXPECT_TRUE(e.off("fired", closure) == closure); },
         0, 1, 1},
        {"a method handle: every entry of that method, through another handle",
         [&](Emitter& e) { EXPECT_FALSE(e.off("fired", handle("tick"))); }, 2, 0, 1},
        {"a handle of another method: nothing", [&](Emitter& e) { e.off("fired", handle("tock")); }, 2, 1, 1},
        {"a name alone: that event's handlers only", [&](Emitter& e) { EXPECT_FALSE(e.off("fired")); }, 0, 0,
         1},
        {"an unregistered closure: nothing", [&](Emitter& e) { e.off("fired", Block([] {})); }, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Emitter e;
        int other = 0;
        e.on("fired", closure);
        e.on("fired", handle("tick"));
        e.on("fired", closure);  // the same block twice: called twice
        e.on("cancelled", [&] { ++other; });
        // These counters live outside the loop, so they are reset for each row, while `other`
        // starts at 0 by itself.
        plain = 0;
        target->ticks = 0;
        c.remove(e);
        e.trigger("fired");
        e.trigger("cancelled");
        EXPECT_EQ(plain, c.plain_calls);
        EXPECT_EQ(target->ticks, c.method_calls);
        EXPECT_EQ(other, c.other_calls);
    }
}

TEST(BrambleEventableTest, ChangesDuringATriggerCountFromTheNextOne) {
    Emitter e;
    std::vector<std::string> seen;
    Block late([&] { seen.push_back("late"); });
    Block doomed([&] { seen.push_back("doomed"); });
    e.on("fired", [&] {
        seen.push_back("adder");
        // True for the first entry of each pass, since `seen` is cleared in between. In the first
        // pass `late` is added but not called, and `doomed` is removed but still called. The
        // second pass calls `late` once; the further entry it adds would count from a third.
        if (seen.size() == 1) {
            e.on("fired", late);
            e.off("fired", doomed);
        }
    });
    e.on("fired", doomed);

    e.trigger("fired");
    EXPECT_EQ(seen, (std::vector<std::string>{"adder", "doomed"}));
    seen.clear();
    e.trigger("fired");
    EXPECT_EQ(seen, (std::vector<std::string>{"adder", "late"}));
}

TEST(BrambleEventableTest, AFailingHandlerEndsThePassAndReachesTheCaller) {
    Emitter e;
    int after = 0;
    e.on("fired", [] { throw std::runtime_error("handler broke"); });
    e.on("fired", [&] { ++after; });
    EXPECT_THROW(e.trigger("fired"), std::runtime_error);
    EXPECT_EQ(after, 0);
    // The exception removes no handlers: the one that threw and the one that was skipped are both
    // still registered.
    EXPECT_EQ(e.events_for_key("fired")->size(), 2u);
}

TEST(BrambleEventableTest, RegisteringNothingIsRefused) {
    Emitter e;
    EXPECT_THROW(e.on("fired", Block()), std::invalid_argument);
    // The refusal comes before anything is stored; an empty block left in the list would be called
    // by the next trigger.
    EXPECT_TRUE(e.events_for_key("fired")->empty());
}

}  // namespace
