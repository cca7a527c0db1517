/*
 * Checks posting and observing through a notification centre. A post on the main thread runs the
 * matching closures before it returns; a post from another thread waits on the main queue until
 * the main loop turns. Observing gives back a token, which the same centre accepts once to end the
 * observation. Each test has a fresh centre and records what arrives in a list guarded by a mutex.
 */
#include "bramble_cocoa/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bramble/bramble.h"
#include "fixtures.h"
#include "platform/dispatch/run_loop.h"

namespace Bramble {
namespace {

using platform::Value;
using platform::services::NSNotification;
using platform::services::NSNotificationCenter;
namespace NC = Bramble::NotificationCenter;

// What one closure saw at the moment it was called. Fields left out keep their defaults, as in the
// entry that names only its observer.
struct Seen {
    std::string observer, name;
    Value sender, user_info;
    bool on_main = false;
};

// The tests index seen directly only after count() has shown that the entries are there.
class NotificationsTest : public testing::Test {
protected:
    std::shared_ptr<NSNotificationCenter> center = std::make_shared<NSNotificationCenter>();
    std::mutex mutex;
    std::vector<Seen> seen;

    // Whether the call is on the main thread must be noted inside the closure, as it cannot be
    // found out afterwards.
    Block record(std::string observer) {
        return [this, observer](const Args& args) {
            auto n = platform::runtime::as<NSNotification>(args.at(0));
            std::lock_guard lock(mutex);
            seen.push_back({observer, n->name(), n->object(), n->userInfo(), platform::dispatch::RunLoop::is_main_thread()});
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

TEST_F(NotificationsTest, APostOnTheMainThreadReachesItsObserversAtOnce) {
    auto sender = std::make_shared<NSNotification>();  // any object will do as a sender
    auto first = NC::observe(*center, "Changed", record("first"));
    auto second = NC::observe(*center, "Changed", record("second"));
    // Adds a third entry to the list of observers but must receive nothing, so the post below
    // gives 2 records and not 3.
    NC::observe(*center, "Other", record("other"));
    EXPECT_EQ(NC::observers(*center).size(), 3u);
    EXPECT_EQ(NC::observers(*center).at(0).as_object(), first);

    NC::post(*center, "Changed", Value(sender), Value::dictionary({{"count", 2}}));
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(seen[0].observer, "first");
    EXPECT_EQ(seen[1].observer, "second");
    EXPECT_EQ(seen[0].name, "Changed");
    // Compares identity: the observer must get the very object that was posted, not merely an
    // equal one.
    EXPECT_TRUE(seen[0].sender.identical(Value(sender)));
    EXPECT_EQ(seen[0].user_info, Value::dictionary({{"count", 2}}));
    EXPECT_TRUE(seen[0].on_main);

    NC::post(*center, "Changed");
    ASSERT_EQ(count(), 4u);
    // A sender and user info left out of the post arrive as nil. Entries 2 and 3 belong to this
    // second post.
    EXPECT_TRUE(seen[2].sender.is_nil());
    EXPECT_TRUE(seen[2].user_info.is_nil());
}

TEST_F(NotificationsTest, APostFromAnotherThreadRunsOnTheMainQueueLater) {
    NC::observe(*center, "Changed", record("main"));
    // Joining first proves two things: the post has been made by the time the count is read, and
    // posting does not wait for the main thread, which is blocked here.
    std::thread([&] { NC::post(*center, "Changed", Value(), Value::dictionary({{"from", "worker"}})); }).join();
    EXPECT_EQ(count(), 0u);  // the main loop has not turned yet
    // Stops the test if nothing arrives, since seen[0] below would otherwise be read from an empty
    // list.
    ASSERT_TRUE(cocoa_test::run_main_until([&] { return count() == 1; }));
    EXPECT_TRUE(seen[0].on_main);
    EXPECT_EQ(seen[0].user_info, Value::dictionary({{"from", "worker"}}));
}

TEST_F(NotificationsTest, ASenderLimitsWhatReachesTheObserver) {
    auto mine = std::make_shared<NSNotification>();
    auto theirs = std::make_shared<NSNotification>();
    NC::observe(*center, "Changed", Value(mine), record("mine"));
    NC::post(*center, "Changed", Value(theirs));
    EXPECT_EQ(count(), 0u);
    NC::post(*center, "Changed", Value(mine));
    EXPECT_EQ(count(), 1u);
}

TEST_F(NotificationsTest, UnobserveEndsOnlyObservationsMadeHere) {
    auto token = NC::observe(*center, "Changed", record("gone"));
    auto kept = NC::observe(*center, "Changed", record("kept"));
    // Success is answered with the token itself, and a token the centre does not know with a null
    // pointer.
    EXPECT_EQ(NC::unobserve(*center, token), token);
    EXPECT_EQ(NC::observers(*center).size(), 1u);
    EXPECT_EQ(NC::unobserve(*center, token), nullptr);  // the second time: nothing

    // A token made with the platform directly, or by another centre, is left alone.
    auto direct = center->addObserverForName_object_queue_usingBlock("Changed", Value(), nullptr,
                                                                      [this](const std::shared_ptr<NSNotification>&) {
                                                                          std::lock_guard lock(mutex);
                                                                          seen.push_back({"direct"});
                                                                      });
    auto elsewhere = std::make_shared<NSNotificationCenter>();
    EXPECT_EQ(NC::unobserve(*center, direct), nullptr);
    EXPECT_EQ(NC::unobserve(*elsewhere, kept), nullptr);

    NC::post(*center, "Changed");
    // Both refused calls must have changed nothing: the kept and the direct observer still get
    // this post, in the order they were added.
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(seen[0].observer, "kept");
    EXPECT_EQ(seen[1].observer, "direct");
}

// Unobserving while a post from another thread is on its way drops it.
TEST_F(NotificationsTest, AnEndedObservationMissesWhatWasAlreadyOnItsWay) {
    auto token = NC::observe(*center, "Changed", record("late"));
    std::thread([&] { NC::post(*center, "Changed"); }).join();
    // The order matters: the delivery is already queued when the observation ends, and the loop
    // has not yet turned.
    NC::unobserve(*center, token);
    // Gives the queued delivery its chance to run; without this turn of the loop a count of 0
    // would prove nothing.
    platform::dispatch::RunLoop::main().run_for(0.05);
    EXPECT_EQ(count(), 0u);
}

TEST_F(NotificationsTest, AMissingClosureIsRefused) {
    EXPECT_THROW(NC::observe(*center, "Changed", nullptr), platform::runtime::ArgumentError);
    EXPECT_TRUE(NC::observers(*center).empty());
    // The platform's own count is checked too, so that no observation stays in the centre without
    // being listed.
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationsTest, WeakCallbacksLetGoOfTheirOwner) {
    struct Owner {
        int calls = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    set_use_weak_callbacks(true);
    NC::observe(*center, "Changed", Block::with_owner(owner, [](Owner& o) { ++o.calls; }));
    set_use_weak_callbacks(Value());
    NC::post(*center, "Changed");
    EXPECT_EQ(owner->calls, 1);
    owner.reset();
    EXPECT_TRUE(weak.expired());
    // No count can be read now that the owner is gone; the post only has to pass without reaching
    // it.
    NC::post(*center, "Changed");
}

}  // namespace
}  // namespace Bramble
