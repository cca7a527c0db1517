// Dispatch queues: the main queue (served by the main run loop on the main thread), serial
// queues (one item at a time, FIFO) and concurrent queues (items start in FIFO order and may
// run at the same time), the last two on one shared, growing thread pool.
//
// Every work item runs behind an exception barrier: an exception leaving an asynchronous item
// (async, after, timer and watch handlers) is written to the system log and the program goes
// on. `sync` instead hands the exception back to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class Queue;
using QueuePtr = std::shared_ptr<Queue>;

class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Main, Serial, Concurrent };
    using Work = std::function<void()>;

    virtual ~Queue() = default;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool is_main() const { return kind_ == Kind::Main; }

    // Submits `work` and returns at once. Thread-safe. A pending item keeps its queue alive.
    virtual void async(Work work) = 0;

    // Runs `work` on this queue and waits for it; rethrows what it threw.
    // - main queue: on the main thread it runs inline; from other threads it is posted to the
    //   main run loop and the caller waits, so the main thread must be running its loop.
    // - serial queue: waits for the items submitted before, then runs `work` on the calling
    //   thread while the queue holds back later items. Called on a thread that already runs an
    //   item of this queue (directly or through nested syncs), it runs inline instead of
    //   deadlocking.
    // - concurrent queue: runs inline on the calling thread.
    // In all cases current_queue() answers this queue while `work` runs.
    virtual void sync(Work work) = 0;

    // Submits `work` once the clock has advanced by `seconds` (at once when <= 0). Main-queue
    // work is fired by the main run loop's timers; other queues' by a timer thread.
    void after(double seconds, Work work);

protected:
    Queue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}

private:
    std::string label_;
    Kind kind_;
};

// A main-queue item whose memory is taken before it is needed: its owner makes it ahead (as a
// member of an object of its own, say) and hands it over later without allocating. For work
// that must run whatever memory is left by the time it is due, such as the end of a request
// that began: an item that could not be queued would be lost, and whoever waits for it with it.
class ReservedWork;
namespace detail {
void run_reserved(ReservedWork& work);
}

class ReservedWork {
public:
    ReservedWork() = default;
    ReservedWork(const ReservedWork&) = delete;
    ReservedWork& operator=(const ReservedWork&) = delete;

    // Hands the work to the main queue: run() is called once, on the main thread, in FIFO
    // order with the queue's other items and behind their exception barrier. Never allocates
    // and never throws; callable from any thread. The owner keeps the work alive until run()
    // has begun (run() may let go of it), and posts it again only from then on.
    void post() noexcept;

protected:
    virtual ~ReservedWork() = default;
    virtual void run() = 0;

private:
    friend void detail::run_reserved(ReservedWork& work);
    friend class ReservedList;
    ReservedWork* next_ = nullptr;
    std::uint64_t order_ = 0;
};

// The main queue, labelled "main". Never destroyed.
QueuePtr main_queue();
// The shared concurrent queue, labelled "global". Never destroyed.
QueuePtr global_queue();
QueuePtr make_serial_queue(std::string label);
QueuePtr make_concurrent_queue(std::string label);

// The queue whose work item this thread is running (innermost, when syncs nest); outside any
// item, the main queue on the main thread and the global queue elsewhere. Never null.
QueuePtr current_queue();

// Runs `fn` behind the exception barrier: an exception is caught and written to the system
// log as "dispatch: <context>: <what>" and false is answered. For code that hands work on in
// its own way (the HTTP layer's callbacks) and wants the same guarantee.
bool run_guarded(const char* context, const std::function<void()>& fn);

}  // namespace platform::dispatch
