/*
 * Posted notifications are matched against a list of observers, whose blocks then run inline or on
 * a dispatch queue. Adding an observer puts a filled entry on the list, and that same entry is the
 * token that removal looks for. A post copies the matching entries under the mutex and releases it
 * before it runs or queues their blocks. The entry's active flag connects removal with deliveries
 * that already work from such a copy.
 */
#include "platform/services/notification_center.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/run_loop.h"
#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

// A named namespace, not an anonymous one: the center's observer tokens hold one.
namespace notification_filters {

// A sender filter: nil matches every sender; an object matches itself only (held weakly, so
// an observation does not keep its sender alive); any other value matches an equal value.
struct SenderFilter {
    Value value;
    std::weak_ptr<platform::Object> object;
    // Non-null marks a filter for one object. The address is compared but not followed, so it may
    // outlive the sender.
    const platform::Object* identity = nullptr;

    explicit SenderFilter(const Value& sender) {
        if (sender.is_object()) {
            object = sender.as_object();
            identity = sender.as_object().get();
        } else {
            value = sender;
        }
    }
    bool matches(const Value& sender) const {
        // The expiry test guards against address reuse: once the sender has died, a new object may
        // be allocated at the same address and would otherwise match.
        if (identity) return sender.is_object() && sender.as_object().get() == identity && !object.expired();
        return value.is_nil() || value == sender;
    }
};

}  // namespace notification_filters

using notification_filters::SenderFilter;

// The observer token: it owns the observation's state.
struct NSNotificationCenter::Entry : runtime::Object {
    std::optional<std::string> name;
    SenderFilter sender{Value()};
    std::shared_ptr<NSOperationQueue> queue;
    Block block;
    // Atomic because removeObserver clears it after releasing the center's mutex, while delivering
    // threads read it without that mutex.
    std::atomic<bool> active{true};

    std::string class_name() const override { return "NSNotificationObserver"; }
};

// ---------------------------------------------------------------- NSNotification

const runtime::Class& NSNotification::runtime_class() {
    // Initialised once, on the first call; C++ makes concurrent first callers wait. The parent's
    // runtime_class is called on the way, so the parent is ready first.
    static const runtime::Class& cls =
        ClassBuilder<NSNotification>("NSNotification", runtime::Object::runtime_class())
            .class_method("notificationWithName:object:userInfo:",
                          [](const runtime::Class&, std::string name, const Value& object, const Value& user_info) {
                              return notificationWithName_object_userInfo(std::move(name), object, user_info);
                          })
            .method("name", &NSNotification::name)
            .method("object", &NSNotification::object)
            .method("userInfo", &NSNotification::userInfo)
            .build();
    return cls;
}

std::shared_ptr<NSNotification> NSNotification::notificationWithName_object_userInfo(std::string name, Value object,
                                                                                     Value user_info) {
    return std::make_shared<NSNotification>(std::move(name), std::move(object), std::move(user_info));
}

// ---------------------------------------------------------------- NSOperationQueue

const runtime::Class& NSOperationQueue::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSOperationQueue>("NSOperationQueue", runtime::Object::runtime_class())
            .class_method("mainQueue", [](const runtime::Class&) { return mainQueue(); })
            .build();
    return cls;
}

NSOperationQueue::NSOperationQueue() : queue_(dispatch::make_serial_queue("NSOperationQueue")) {}

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue() {
    // The shared pointer itself is on the heap and is not deleted, so the queue stays usable while
    // static objects are destroyed at exit.
    static auto* queue = new std::shared_ptr<NSOperationQueue>(std::make_shared<NSOperationQueue>(dispatch::main_queue()));
    return *queue;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
    if (!block) throw runtime::ArgumentError("Block required");
    queue_->async(std::move(block));
}

// ---------------------------------------------------------------- NSNotificationCenter

const runtime::Class& NSNotificationCenter::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSNotificationCenter>("NSNotificationCenter", runtime::Object::runtime_class())
            .class_method("defaultCenter", [](const runtime::Class&) { return defaultCenter(); })
            .method("removeObserver:", &NSNotificationCenter::removeObserver)
            .method("postNotification:", &NSNotificationCenter::postNotification)
            .method("postNotificationName:object:userInfo:", &NSNotificationCenter::postNotificationName_object_userInfo)
            .method("postNotificationName:object:", &NSNotificationCenter::postNotificationName_object)
            .build();
    return cls;
}

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    static auto* center = new std::shared_ptr<NSNotificationCenter>(std::make_shared<NSNotificationCenter>());
    return *center;
}

runtime::Ref NSNotificationCenter::addObserverForName_object_queue_usingBlock(std::optional<std::string> name,
                                                                             const Value& sender,
                                                                             const std::shared_ptr<NSOperationQueue>& queue,
                                                                             Block block) {
    if (!block) throw runtime::ArgumentError("Block required");
    // The entry is filled in before the lock is taken and the list sees it, so a post on another
    // thread cannot meet a half-set observer.
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->sender = SenderFilter(sender);
    entry->queue = queue;
    entry->block = std::move(block);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return entry;
}

void NSNotificationCenter::removeObserver(const runtime::Ref& token) {
    // This reference moves the entry's possible destruction past the locked block. Destroying it
    // can run destructors of whatever the block captured, and one that called back into the center
    // would deadlock on the mutex.
    std::shared_ptr<Entry> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(entries_.begin(), entries_.end(), token);
        if (it == entries_.end()) return;
        removed = *it;
        entries_.erase(it);
    }
    // Posts that copied the entry before it left the list still hold it; the flag makes their
    // pending calls skip the block. A second removal of the same token has already returned above,
    // as has a null one.
    removed->active = false;
}

std::size_t NSNotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void NSNotificationCenter::postNotification(const std::shared_ptr<NSNotification>& notification) {
    if (!notification) throw runtime::ArgumentError("a notification is required");
    // Blocks run from this copy with the mutex free, so a block may add, remove or post without
    // deadlock. An observer added during delivery waits for the next post.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if ((!e->name || *e->name == notification->name()) && e->sender.matches(notification->object()))
                matching.push_back(e);
    }
    for (const auto& e : matching) {
        // Both captures are shared pointers held by value, so entry and notification live until a
        // queued call has run.
        auto run = [e, notification] {
            if (e->active) e->block(notification);
        };
        const dispatch::QueuePtr* q = e->queue ? &e->queue->dispatchQueue() : nullptr;
        // For the main queue, being on the main thread is enough; another queue must be the
        // current one. A post from a block on serial queue A thus runs A's observer inline and
        // hands B's observer to B.
        bool here = !q || ((*q)->is_main() ? dispatch::RunLoop::is_main_thread() : dispatch::current_queue() == *q);
        if (here) run();
        else (*q)->async(run);
    }
}

void NSNotificationCenter::postNotificationName_object_userInfo(std::string name, Value sender, Value user_info) {
    postNotification(std::make_shared<NSNotification>(std::move(name), std::move(sender), std::move(user_info)));
}

}  // namespace platform::services
