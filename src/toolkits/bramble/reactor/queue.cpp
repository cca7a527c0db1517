#include "bramble/reactor/queue.h"

#include <stdexcept>

#include "bramble/bramble.h"
#include "bramble/reactor/reactor.h"
#include "platform/dispatch/queue.h"

namespace Bramble::Reactor {

std::shared_ptr<Queue> Queue::create() {
    std::shared_ptr<Queue> q(new Queue());
    q->work_queue_ = platform::dispatch::make_serial_queue(Reactor::queue()->label() + ".queue");
    return q;
}

bool Queue::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

std::size_t Queue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

// The work items name the queue as their owner, so that with weak callbacks a pending item
// does not keep a dropped queue alive.
void Queue::submit(Block step) {
    Bramble::keep(step);
    work_queue_->async([step = std::move(step)] { step(); });
}

void Queue::push(Args items) {
    submit(Block::with_owner(shared_from_this(),
                             [items = std::move(items)](Queue& q) mutable { q.push_steps(std::move(items)); }));
}

void Queue::pop(Block callback, Args args) {
    if (!callback) throw std::invalid_argument("No block supplied to pop");
    submit(Block::with_owner(shared_from_this(),
                             [w = Waiting{std::move(callback), std::move(args)}](Queue& q) mutable {
                                 q.pop_steps(std::move(w));
                             }));
}

void Queue::push_steps(Args items) {
    std::deque<Call> calls;
    {
        std::lock_guard lock(mutex_);
        for (auto& item : items) items_.push_back(std::move(item));
        while (!items_.empty() && !popq_.empty()) {
            calls.emplace_back(std::move(popq_.front()), std::move(items_.front()));
            popq_.pop_front();
            items_.pop_front();
        }
    }
    run(calls);
}

void Queue::pop_steps(Waiting waiting) {
    std::deque<Call> calls;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            popq_.push_back(std::move(waiting));
            return;
        }
        calls.emplace_back(std::move(waiting), std::move(items_.front()));
        items_.pop_front();
    }
    run(calls);
}

// Each matched callback has left the lists already, so each runs even when an earlier one
// throws; a failure is written to the system log like any other on a queue.
void Queue::run(std::deque<Call>& calls) {
    for (auto& [waiting, item] : calls) {
        Args args;
        args.reserve(waiting.args.size() + 1);
        args.push_back(std::move(item));
        for (auto& a : waiting.args) args.push_back(a);
        platform::dispatch::run_guarded("work queue callback", [&] { waiting.callback(args); });
    }
}

}  // namespace Bramble::Reactor
