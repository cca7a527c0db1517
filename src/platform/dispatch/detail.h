// Internals shared by the dispatch sources; not part of the public interface.
#pragma once

#include <functional>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"

namespace platform::dispatch::detail {

// Marks the queue whose item this thread runs, for current_queue() and for inline syncs.
class QueueScope {
public:
    explicit QueueScope(Queue* q);
    ~QueueScope();
    QueueScope(const QueueScope&) = delete;
    QueueScope& operator=(const QueueScope&) = delete;

private:
    Queue* queue_;
    QueueScope* outer_;
    friend Queue* innermost_queue();
    friend bool thread_runs(const Queue* q);
};

Queue* innermost_queue();
// True when this thread runs an item of `q`, possibly under other queues' items.
bool thread_runs(const Queue* q);

// Calls `on_due` once the clock reaches `deadline`: for the main queue on the main thread,
// from a main run-loop timer; for other queues on the timer thread (or inside
// ManualClock::advance). `on_due` must only hand work on, never block.
struct Scheduled {
    bool on_main = false;
    std::uint64_t id = 0;
};
Scheduled schedule_at(const Queue& q, TimePoint deadline, std::function<void()> on_due);
void cancel_scheduled(const Scheduled& s);

// Posts `work` to `loop` as an item of `queue`, which must outlive it: run there as
// run_queue_item runs it.
void post_queue_item(RunLoop& loop, Queue& queue, std::function<void()> work);
// Runs `work` as an item of `q`: `q` is the current queue meanwhile, and an exception leaving
// it is logged and goes no further.
void run_queue_item(Queue& q, const std::function<void()>& work);
// Links `work` into the queue of `loop` (the main loop), to run as an item of the main queue.
void post_reserved(RunLoop& loop, ReservedWork& work) noexcept;

// Runs posted work on the shared thread pool.
void pool_submit(std::function<void()> task);

// Wakes every run loop and hands due timer-thread work on; called when the clock moved or
// was replaced.
void clock_changed();

}  // namespace platform::dispatch::detail
