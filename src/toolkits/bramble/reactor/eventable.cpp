/*
 * Maps each event name to one shared handler list; registration and removal edit that list in
 * place under the mutex, while triggering calls a copy taken under it.
 */
#include "bramble/reactor/eventable.h"

#include <algorithm>
#include <stdexcept>

namespace Bramble::Reactor {

// The caller must hold mutex_. It is not recursive, so methods that already lock it come here, not
// to events_for_key.
Eventable::HandlerListPtr Eventable::events_for_key_locked(const std::string& event) {
    auto& slot = events_[event];
    if (!slot) slot = std::make_shared<HandlerList>();
    return slot;
}

Eventable::HandlerListPtr Eventable::events_for_key(const std::string& event) {
    std::lock_guard lock(mutex_);
    return events_for_key_locked(event);
}

Eventable::HandlerListPtr Eventable::on(const std::string& event, Block handler) {
    if (!handler) throw std::invalid_argument("No handler or block supplied for event " + event);
    std::lock_guard lock(mutex_);
    auto list = events_for_key_locked(event);
    list->push_back(std::move(handler));
    return list;
}

Block Eventable::off(const std::string& event, const Block& handler) {
    std::lock_guard lock(mutex_);
    auto list = events_for_key_locked(event);
    if (!handler) {
        // A new list instead of clear(): a pointer that on() returned earlier keeps its old
        // handlers but no longer feeds this event.
        events_[event] = std::make_shared<HandlerList>();
        return Block();
    }
    if (handler.is_method()) {
        std::erase_if(*list, [&](const Block& b) { return b.same_method(handler); });
        return Block();
    }
    std::erase_if(*list, [&](const Block& b) { return b == handler; });
    return handler;
}

std::vector<platform::Value> Eventable::trigger(const std::string& event, const Args& args) {
    HandlerList pass;
    {
        std::lock_guard lock(mutex_);
        // The copy lets a handler call on() or off() here without invalidating the loop below.
        pass = *events_for_key_locked(event);
    }
    std::vector<platform::Value> results;
    results.reserve(pass.size());
    for (const Block& h : pass) results.push_back(h(args));
    return results;
}

}  // namespace Bramble::Reactor
