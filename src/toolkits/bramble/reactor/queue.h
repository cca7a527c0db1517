// A first-in-first-out queue whose changes run asynchronously as work items: push hands items
// over, pop registers a callback for the next item. Every callback gets exactly one item.
//
// The work items run on a serial dispatch queue of the queue's own rather than on the
// concurrent reactor queue, so that they take effect in the order push and pop were called
// and waiting pops are served in that order; callbacks run there too, never on the caller's
// thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "bramble/block.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"

namespace Bramble::Reactor {

class Queue : public std::enable_shared_from_this<Queue> {
public:
    static std::shared_ptr<Queue> create();

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Items in hand now: a push whose work item has not run is not counted yet, and items
    // handed to waiting pops no longer are.
    bool empty() const;
    std::size_t size() const;

    // Appends `items` (in order) in a work item, which then serves the waiting pops.
    void push(Args items);
    // In a work item: calls `callback` with the oldest item, or, when there is none, keeps it
    // waiting for a later push. The callback is called with the item followed by `args`.
    // An empty callback is refused (std::invalid_argument).
    //
    // A pending work item keeps the queue alive unless Bramble::use_weak_callbacks() was
    // truthy when it was submitted; a dropped queue's pending items then do nothing.
    void pop(Block callback, Args args = {});

    // The serial queue the work items and callbacks run on.
    const platform::dispatch::QueuePtr& work_queue() const { return work_queue_; }

private:
    Queue() = default;

    struct Waiting {
        Block callback;
        Args args;
    };
    using Call = std::pair<Waiting, platform::Value>;

    void submit(Block step);
    void push_steps(Args items);
    void pop_steps(Waiting waiting);
    static void run(std::deque<Call>& calls);

    platform::dispatch::QueuePtr work_queue_;
    // empty() and size() read from any thread while a step changes the lists. Callbacks are
    // called after it is released, in the order they were matched, so a callback may push,
    // pop or ask the size.
    mutable std::mutex mutex_;
    std::deque<platform::Value> items_;
    std::deque<Waiting> popq_;
};

}  // namespace Bramble::Reactor
