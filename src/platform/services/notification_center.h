// Named notifications: NSNotification, NSOperationQueue (the queue an observer's block runs
// on) and NSNotificationCenter with block observers.
//
// Delivery: an observer registered without a queue runs synchronously on the posting thread.
// An observer registered with a queue runs synchronously when the posting thread is already
// running that queue (a post on the main thread to a main-queue observer), and otherwise is
// handed to the queue asynchronously: a post from another thread never waits for the main
// thread. Observers run in the order they were added. A removed observer is never called
// again, also not for a post that was already handed to its queue.
//
// All of it is thread-safe: observers may be added, removed and posted to from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/runtime/object.h"

namespace platform::services {

class NSNotification : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSNotification() = default;
    NSNotification(std::string name, Value object, Value user_info)
        : name_(std::move(name)), object_(std::move(object)), user_info_(std::move(user_info)) {}
    static std::shared_ptr<NSNotification> notificationWithName_object_userInfo(std::string name, Value object,
                                                                               Value user_info);

    const std::string& name() const { return name_; }
    // The sender; nil when none was given.
    const Value& object() const { return object_; }
    // nil when none was given.
    const Value& userInfo() const { return user_info_; }

private:
    std::string name_;
    Value object_;
    Value user_info_;
};

// A queue for blocks, over a dispatch queue: the main queue, or a serial queue of its own.
class NSOperationQueue : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // A queue of its own (serial, on the shared thread pool).
    NSOperationQueue();
    explicit NSOperationQueue(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    // The queue of the main thread.
    static std::shared_ptr<NSOperationQueue> mainQueue();

    void addOperationWithBlock(std::function<void()> block);
    const dispatch::QueuePtr& dispatchQueue() const { return queue_; }

private:
    dispatch::QueuePtr queue_;
};

class NSNotificationCenter : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    using Block = std::function<void(const std::shared_ptr<NSNotification>&)>;

    NSNotificationCenter() = default;
    // The process's centre, made on first use and never destroyed.
    static std::shared_ptr<NSNotificationCenter> defaultCenter();

    // Calls `block` for every notification named `name` (any name when none) from `sender` (any
    // sender when nil; an object sender is matched by identity and not kept alive), on `queue`
    // (see the header comment; none: the posting thread). Answers the observer token, which the
    // centre keeps until removeObserver. A missing block is refused (runtime::ArgumentError).
    runtime::Ref addObserverForName_object_queue_usingBlock(std::optional<std::string> name, const Value& sender,
                                                            const std::shared_ptr<NSOperationQueue>& queue, Block block);
    // Ends the observation of a token this centre made; any other object is ignored.
    void removeObserver(const runtime::Ref& token);

    void postNotification(const std::shared_ptr<NSNotification>& notification);
    void postNotificationName_object_userInfo(std::string name, Value sender, Value user_info);
    void postNotificationName_object(std::string name, Value sender) {
        postNotificationName_object_userInfo(std::move(name), std::move(sender), Value());
    }

    // Number of observers now registered.
    std::size_t observerCount() const;

    struct Entry;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform::services
