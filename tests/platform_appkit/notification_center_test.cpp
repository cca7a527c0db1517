/*
 * Checks which observers a notification reaches, on which thread they run, and when removal takes
 * effect. Each test registers blocks from recorder() on the fixture's own center and posts to it;
 * the blocks append what they saw to a shared list, guarded by a mutex because some posts come
 * from other threads. Observers without a queue run during the post on the posting thread. Those
 * on the main queue run at once when posted from the main thread, and otherwise wait until the
 * main loop is run.
 */
#include "platform/services/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/run_loop.h"
#include "services_helpers.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

struct Delivery {
    std::string name;
    Value sender;
    Value user_info;
    // Taken inside the block, so it tells which thread the delivery ran on.
    bool on_main = false;
};

class NotificationCenterTest : public testing::Test {
protected:
    std::shared_ptr<NSNotificationCenter> center = std::make_shared<NSNotificationCenter>();
    std::vector<Delivery> seen;
    std::mutex m;

    NSNotificationCenter::Block recorder() {
        return [this](const std::shared_ptr<NSNotification>& n) {
            std::lock_guard lock(m);
            seen.push_back({n->name(), n->object(), n->userInfo(), dispatch::RunLoop::is_main_thread()});
        };
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return seen.size();
    }
};

// The three observers filter by name and sender, by name alone, and not at all. The first post
// matches all three; the second has another sender and reaches two, making 5; the third has
// another name and reaches only the last, making 6.
TEST_F(NotificationCenterTest, NamesAndSendersChooseTheObservers) {
    auto sender = std::make_shared<NSNotification>();  // any object will do as a sender
    auto other = std::make_shared<NSNotification>();
    center->addObserverForName_object_queue_usingBlock("Changed", Value(sender), nullptr, recorder());
    center->addObserverForName_object_queue_usingBlock("Changed", Value(), nullptr, recorder());
    center->addObserverForName_object_queue_usingBlock(std::nullopt, Value(), nullptr, recorder());

    center->postNotificationName_object_userInfo("Changed", Value(sender), Value::dictionary({{"k", 1}}));
    EXPECT_EQ(count(), 3u);  // synchronously
    center->postNotificationName_object("Changed", Value(other));
    EXPECT_EQ(count(), 5u);
    center->postNotificationName_object("Other", Value());
    ASSERT_EQ(count(), 6u);
    EXPECT_EQ(seen[0].user_info, Value::dictionary({{"k", 1}}));
    EXPECT_TRUE(seen[5].sender.is_nil());
    EXPECT_TRUE(seen[5].user_info.is_nil());

    // The sender filter does not keep its sender alive.
    std::weak_ptr<NSNotification> weak = sender;
    // The recorded deliveries hold the sender too, so they must go before the weak pointer can
    // show whether the center keeps it.
    seen.clear();
    sender.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(NotificationCenterTest, RemovedTokensAreNeverCalledAgain) {
    auto token = center->addObserverForName_object_queue_usingBlock("A", Value(), NSOperationQueue::mainQueue(), recorder());
    // Posted from another thread: handed to the main queue...
    std::thread([&] { center->postNotificationName_object("A", Value()); }).join();
    EXPECT_EQ(count(), 0u);
    // ...and removed before the main thread got to it.
    center->removeObserver(token);
    center->removeObserver(token);  // twice is harmless
    center->removeObserver(std::make_shared<NSNotification>());  // so is a stranger
    // Gives the handed-over delivery its chance to run, so that the zero below means it was
    // dropped and not merely still waiting.
    testsupport::spin();
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationCenterTest, MainQueueObserversRunOnTheMainThread) {
    center->addObserverForName_object_queue_usingBlock("A", Value(), NSOperationQueue::mainQueue(), recorder());
    center->postNotificationName_object("A", Value());  // on the main thread: at once
    EXPECT_EQ(count(), 1u);
    std::thread([&] { center->postNotificationName_object("A", Value()); }).join();
    // The second delivery is only queued when the thread ends, so the main loop has to run before
    // it can be counted.
    ASSERT_TRUE(services_test::run_main_until([&] { return count() == 2; }));
    EXPECT_TRUE(seen[0].on_main);
    EXPECT_TRUE(seen[1].on_main);

    // Without a queue: on the posting thread.
    center->addObserverForName_object_queue_usingBlock("B", Value(), nullptr, recorder());
    std::thread([&] { center->postNotificationName_object("B", Value()); }).join();
    ASSERT_EQ(count(), 3u);
    EXPECT_FALSE(seen[2].on_main);
}

TEST_F(NotificationCenterTest, ObserverMayRemoveItselfWhileCalled) {
    // Declared first and captured by reference, because the block needs the token that registering
    // it returns.
    runtime::Ref token;
    int calls = 0;
    token = center->addObserverForName_object_queue_usingBlock("A", Value(), nullptr, [&](const auto&) {
        ++calls;
        center->removeObserver(token);
    });
    center->postNotificationName_object("A", Value());
    center->postNotificationName_object("A", Value());
    EXPECT_EQ(calls, 1);
    // A missing block is refused when the observer is added, not when something is posted.
    EXPECT_THROW(center->addObserverForName_object_queue_usingBlock("A", Value(), nullptr, nullptr), runtime::ArgumentError);
}

}  // namespace
}  // namespace platform::appkit
