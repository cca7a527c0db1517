/*
 * Wraps closures as platform observers and records each token in a list kept in the centre's
 * metadata. Observing registers with the platform first and then lists the token; ending an
 * observation unlists the token first, and only a token found there is removed from the platform.
 * One mutex guards the lists of every centre, and it is released or not yet taken when the
 * platform registers or removes an observer.
 */
#include "bramble_cocoa/notification_center.h"

#include <algorithm>
#include <mutex>

#include "bramble/bramble.h"

namespace Bramble::NotificationCenter {

using platform::Value;
using platform::services::NSNotification;
using platform::services::NSNotificationCenter;
using platform::services::NSOperationQueue;
namespace runtime = platform::runtime;

namespace {

// Allocated once and not freed, so the lock stays usable while static objects are being destroyed.
std::mutex& lists_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The centre's list, kept in its metadata; call with the lock held.
Value list_of(NSNotificationCenter& center) {
    const Value& meta = center.meta();
    if (const Value* list = meta.find("observers")) return *list;
    Value list = Value::array();
    meta.set("observers", list);
    return list;
}

}  // namespace

Value observers(NSNotificationCenter& center) {
    std::lock_guard lock(lists_mutex());
    return list_of(center);
}

runtime::Ref observe(NSNotificationCenter& center, const std::string& name, const Value& sender, Block closure) {
    if (!closure) throw runtime::ArgumentError("Block required");
    keep(closure);
    runtime::Ref token = center.addObserverForName_object_queue_usingBlock(
        name, sender, NSOperationQueue::mainQueue(),
        [closure](const std::shared_ptr<NSNotification>& notification) { closure({Value(notification)}); });
    std::lock_guard lock(lists_mutex());
    // Pushing onto the returned copy reaches the metadata because copies of an array Value share
    // one container.
    list_of(center).push(Value(token));
    return token;
}

runtime::Ref observe(NSNotificationCenter& center, const std::string& name, Block closure) {
    return observe(center, name, Value(), std::move(closure));
}

runtime::Ref unobserve(NSNotificationCenter& center, const runtime::Ref& token) {
    if (!token) return nullptr;
    {
        std::lock_guard lock(lists_mutex());
        Value list = list_of(center);
        auto& items = list.items();
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const Value& item) { return item.as_object().get() == token.get(); });
        if (it == items.end()) return nullptr;
        // When two threads end the same observation, one finds the token here; the other gets
        // nullptr and makes no second removal.
        items.erase(it);
    }
    center.removeObserver(token);
    return token;
}

void post(NSNotificationCenter& center, const std::string& name, const Value& sender, const Value& user_info) {
    center.postNotificationName_object_userInfo(name, sender, user_info);
}

}  // namespace Bramble::NotificationCenter
