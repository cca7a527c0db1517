#include "platform/dispatch/queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/detail.h"
#include "platform/foundation/system_log.h"

namespace platform::dispatch {

namespace detail {
void wake_all_run_loops();  // run_loop.cpp
}

// ---------------------------------------------------------------------------------------------
// Which queue this thread serves.

namespace detail {

namespace {
thread_local QueueScope* innermost = nullptr;
}

QueueScope::QueueScope(Queue* q) : queue_(q), outer_(innermost) { innermost = this; }
QueueScope::~QueueScope() { innermost = outer_; }

Queue* innermost_queue() { return innermost ? innermost->queue_ : nullptr; }

bool thread_runs(const Queue* q) {
    for (auto* s = innermost; s; s = s->outer_)
        if (s->queue_ == q) return true;
    return false;
}

}  // namespace detail

namespace {

// Runs `fn`; an exception is logged under the name `context()` makes, only then.
template <typename Context>
bool guarded(const Context& context, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        platform::system_log("dispatch: " + context() + ": " + e.what());
    } catch (...) {
        platform::system_log("dispatch: " + context() + ": unknown exception");
    }
    return false;
}

}  // namespace

bool run_guarded(const char* context, const std::function<void()>& fn) {
    return guarded([context] { return std::string(context); }, fn);
}

namespace {

void run_item(Queue& q, const Queue::Work& w) {
    detail::QueueScope scope(&q);
    guarded([&q] { return "work item on queue \"" + q.label() + "\""; }, w);
}

}  // namespace

void detail::run_queue_item(Queue& q, const std::function<void()>& work) { run_item(q, work); }

void detail::run_reserved(ReservedWork& work) {
    // The main queue is never destroyed, and a function of one pointer is kept without memory
    // of its own: running the work takes none either.
    static Queue& main_q = *main_queue();
    ReservedWork* item = &work;
    run_item(main_q, [item] { item->run(); });
}

void ReservedWork::post() noexcept { detail::post_reserved(RunLoop::main(), *this); }

namespace {

// ---------------------------------------------------------------------------------------------
// The shared thread pool. It grows when every worker is busy (a blocked item must not starve
// the others) up to a cap, and is never destroyed: at exit it stops starting items and waits
// briefly for the running ones, so the process neither hangs nor tears statics down under a
// running worker's feet more than it must.

class Pool {
public:
    static Pool& instance() {
        static Pool* p = [] {
            auto* pool = new Pool;
            std::atexit([] { instance().shutdown(); });
            return pool;
        }();
        return *p;
    }

    void submit(std::function<void()> task) {
        std::unique_lock lock(m_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_ && threads_ < max_threads_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            cv_.notify_one();
        }
    }

private:
    Pool() : max_threads_(std::max(16u, 4 * std::thread::hardware_concurrency())) {}

    void work() {
        std::unique_lock lock(m_);
        for (;;) {
            while (tasks_.empty() && !stopping_) {
                ++idle_;
                cv_.wait(lock);
                --idle_;
            }
            if (stopping_) break;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // destroy what the item captured before counting as idle
            lock.lock();
        }
        --threads_;
        done_.notify_all();
    }

    void shutdown() {
        std::deque<std::function<void()>> dropped;
        std::unique_lock lock(m_);
        stopping_ = true;
        dropped.swap(tasks_);
        cv_.notify_all();
        done_.wait_for(lock, std::chrono::seconds(1), [this] { return threads_ == 0; });
        lock.unlock();
        // `dropped` dies here, outside the lock: items may own anything.
    }

    std::mutex m_;
    std::condition_variable cv_, done_;
    std::deque<std::function<void()>> tasks_;
    std::size_t idle_ = 0;
    unsigned threads_ = 0;
    const unsigned max_threads_;
    bool stopping_ = false;
};

// ---------------------------------------------------------------------------------------------
// The timer thread: hands due `after` work and timer firings to non-main queues.

class TimerService {
public:
    static TimerService& instance() {
        static TimerService* s = new TimerService;
        return *s;
    }

    std::uint64_t add(TimePoint deadline, std::function<void()> on_due) {
        std::lock_guard lock(m_);
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        auto id = next_id_++;
        entries_.emplace(Key{deadline, id}, std::move(on_due));
        ids_.emplace(id, deadline);
        cv_.notify_all();
        return id;
    }

    void cancel(std::uint64_t id) {
        std::function<void()> dropped;
        std::lock_guard lock(m_);
        auto it = ids_.find(id);
        if (it == ids_.end()) return;
        auto e = entries_.find(Key{it->second, id});
        dropped = std::move(e->second);
        entries_.erase(e);
        ids_.erase(it);
    }

    // Hands on every due entry, in deadline order; also called by the thread that moved a
    // manual clock, so that its due work is queued before advance() returns.
    void process_due() {
        std::lock_guard order(processing_);
        auto c = current_clock();
        for (;;) {
            std::function<void()> on_due;
            {
                std::lock_guard lock(m_);
                if (entries_.empty() || entries_.begin()->first.deadline > c->now()) return;
                auto it = entries_.begin();
                on_due = std::move(it->second);
                ids_.erase(it->first.id);
                entries_.erase(it);
            }
            run_guarded("timer hand-over", on_due);
        }
    }

    void poke() {
        process_due();
        std::lock_guard lock(m_);
        cv_.notify_all();
    }

private:
    struct Key {
        TimePoint deadline;
        std::uint64_t id;
        bool operator<(const Key& o) const {
            return deadline != o.deadline ? deadline < o.deadline : id < o.id;
        }
    };

    void loop() {
        std::unique_lock lock(m_);
        for (;;) {
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto wait = current_clock()->real_wait_until(entries_.begin()->first.deadline);
            if (wait && *wait <= Duration::zero()) {
                lock.unlock();
                process_due();
                lock.lock();
            } else if (wait) {
                cv_.wait_for(lock, std::min<Duration>(*wait, std::chrono::hours(1)));
            } else {
                cv_.wait(lock);
            }
        }
    }

    std::mutex m_, processing_;
    std::condition_variable cv_;
    std::map<Key, std::function<void()>> entries_;
    std::map<std::uint64_t, TimePoint> ids_;
    std::uint64_t next_id_ = 1;
    bool started_ = false;
};

// ---------------------------------------------------------------------------------------------
// The queues.

class MainQueue final : public Queue {
public:
    MainQueue() : Queue("main", Kind::Main) {}

    void async(Work work) override {
        // The main queue is never destroyed: its items need not hold it.
        detail::post_queue_item(RunLoop::main(), *this, std::move(work));
    }

    void sync(Work work) override {
        if (RunLoop::is_main_thread()) {
            detail::QueueScope scope(this);
            work();
            return;
        }
        struct Waiter {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            std::exception_ptr error;
        };
        auto waiter = std::make_shared<Waiter>();
        RunLoop::main().post([self = shared_from_this(), waiter, &work] {
            {
                detail::QueueScope scope(self.get());
                try {
                    work();
                } catch (...) {
                    waiter->error = std::current_exception();
                }
            }
            std::lock_guard lock(waiter->m);
            waiter->done = true;
            waiter->cv.notify_all();
        });
        std::unique_lock lock(waiter->m);
        waiter->cv.wait(lock, [&] { return waiter->done; });
        if (waiter->error) std::rethrow_exception(waiter->error);
    }
};

class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label) : Queue(std::move(label), Kind::Serial) {}

    void async(Work work) override {
        std::lock_guard lock(m_);
        items_.push_back(Entry{std::move(work), nullptr});
        if (!active_) {
            active_ = true;
            schedule_drain();
        }
    }

    void sync(Work work) override {
        if (detail::thread_runs(this)) {  // we already hold the queue: waiting would deadlock
            detail::QueueScope scope(this);
            work();
            return;
        }
        {
            std::unique_lock lock(m_);
            if (!active_) {
                active_ = true;
            } else {
                bool granted = false;
                items_.push_back(Entry{nullptr, &granted});
                cv_.wait(lock, [&] { return granted; });
            }
        }
        // This thread now holds the queue; later items wait until `work` is done.
        struct Release {
            SerialQueue* q;
            ~Release() { q->release(); }
        } release{this};
        detail::QueueScope scope(this);
        work();
    }

private:
    struct Entry {
        Work work;
        bool* granted;  // a waiting sync call instead of work
    };

    // Called with m_ held.
    void schedule_drain() {
        detail::pool_submit([self = std::static_pointer_cast<SerialQueue>(shared_from_this())] {
            self->drain();
        });
    }

    void release() {
        std::lock_guard lock(m_);
        if (items_.empty()) active_ = false;
        else schedule_drain();
    }

    void drain() {
        // A bounded batch per pool task keeps a busy queue from hogging a worker.
        for (int n = 0;; ++n) {
            Entry e;
            {
                std::lock_guard lock(m_);
                if (items_.empty()) {
                    active_ = false;
                    return;
                }
                if (n == 64) {
                    schedule_drain();
                    return;
                }
                e = std::move(items_.front());
                items_.pop_front();
                if (e.granted) {  // hand the queue to the waiting sync caller
                    *e.granted = true;
                    cv_.notify_all();
                    return;
                }
            }
            run_item(*this, e.work);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Entry> items_;
    bool active_ = false;  // a drain is scheduled or running, or a sync caller holds the queue
};

class ConcurrentQueue final : public Queue {
public:
    explicit ConcurrentQueue(std::string label) : Queue(std::move(label), Kind::Concurrent) {}

    void async(Work work) override {
        detail::pool_submit([self = shared_from_this(), w = std::move(work)] { run_item(*self, w); });
    }

    void sync(Work work) override {
        detail::QueueScope scope(this);
        work();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void Queue::after(double secs, Work work) {
    auto self = shared_from_this();
    if (is_main()) {
        detail::schedule_at(*this, deadline_in(secs),
                            [self, w = std::move(work)] { run_item(*self, w); });
    } else {
        detail::schedule_at(*this, deadline_in(secs),
                            [self, w = std::move(work)]() mutable { self->async(std::move(w)); });
    }
}

QueuePtr main_queue() {
    static auto* q = new QueuePtr(std::make_shared<MainQueue>());
    return *q;
}

QueuePtr global_queue() {
    static auto* q = new QueuePtr(std::make_shared<ConcurrentQueue>("global"));
    return *q;
}

QueuePtr make_serial_queue(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

QueuePtr make_concurrent_queue(std::string label) {
    return std::make_shared<ConcurrentQueue>(std::move(label));
}

QueuePtr current_queue() {
    if (Queue* q = detail::innermost_queue()) return q->shared_from_this();
    return RunLoop::is_main_thread() ? main_queue() : global_queue();
}

namespace detail {

void pool_submit(std::function<void()> task) { Pool::instance().submit(std::move(task)); }

Scheduled schedule_at(const Queue& q, TimePoint deadline, std::function<void()> on_due) {
    if (q.is_main()) return {true, RunLoop::main().add_timer(deadline, std::move(on_due))};
    return {false, TimerService::instance().add(deadline, std::move(on_due))};
}

void cancel_scheduled(const Scheduled& s) {
    if (s.id == 0) return;
    if (s.on_main) RunLoop::main().cancel_timer(s.id);
    else TimerService::instance().cancel(s.id);
}

void clock_changed() {
    TimerService::instance().poke();
    wake_all_run_loops();
}

}  // namespace detail

}  // namespace platform::dispatch
