// Named events for any object: handlers registered under a name are called, oldest first,
// when the object triggers that name. Timers use it to announce "fired" and "cancelled".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bramble/block.h"

namespace Bramble::Reactor {

class Eventable {
public:
    using HandlerList = std::vector<Block>;
    using HandlerListPtr = std::shared_ptr<HandlerList>;

    Eventable() = default;
    Eventable(const Eventable&) = delete;
    Eventable& operator=(const Eventable&) = delete;
    virtual ~Eventable() = default;

    // Appends `handler` to the event's list and returns that live list (the same object on
    // every call until off(event) replaces it). An empty block is refused
    // (std::invalid_argument): it would only fail later, inside some trigger.
    HandlerListPtr on(const std::string& event, Block handler);

    // Without a handler: empties the event's list (a fresh list replaces it; other events keep
    // theirs). With a method handle: removes every entry that is a handle of the same method
    // of the same object. With a plain block: removes every entry that is that block.
    // Returns the plain block given, or an empty block.
    Block off(const std::string& event, const Block& handler = Block());

    // Calls the handlers registered when the call starts, in order, with `args`, and returns
    // their results in the same order. Handlers added or removed meanwhile count from the next
    // trigger. Nothing is caught: a failing handler ends the pass and the exception goes on.
    std::vector<platform::Value> trigger(const std::string& event, const Args& args = {});

protected:
    // The event's list, created empty (and kept) on first look-up.
    HandlerListPtr events_for_key(const std::string& event);

private:
    // Timers fire on their queue but may be cancelled from another; the lock keeps the lists
    // whole. Handlers always run outside it.
    std::mutex mutex_;
    std::map<std::string, HandlerListPtr> events_;
    HandlerListPtr events_for_key_locked(const std::string& event);
};

}  // namespace Bramble::Reactor
