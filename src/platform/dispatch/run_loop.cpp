#include "platform/dispatch/run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/detail.h"
#include "platform/foundation/system_log.h"

namespace platform::dispatch {

// Reserved work waiting for its turn, linked through the items themselves: taking one in never
// allocates. Each carries its place in the order of everything posted to the loop.
class ReservedList {
public:
    bool empty() const { return !first_; }
    std::uint64_t front_order() const { return first_->order_; }
    void push(ReservedWork& work, std::uint64_t order) noexcept {
        work.next_ = nullptr;
        work.order_ = order;
        if (last_) last_->next_ = &work;
        else first_ = &work;
        last_ = &work;
    }
    ReservedWork& pop() noexcept {
        ReservedWork& work = *first_;
        first_ = work.next_;
        if (!first_) last_ = nullptr;
        work.next_ = nullptr;
        return work;
    }

private:
    ReservedWork* first_ = nullptr;
    ReservedWork* last_ = nullptr;
};

struct RunLoop::Impl {
    struct FdSource {
        SourceId id = 0;
        int fd = -1;
        short events = 0;
        FdHandler handler;
        int busy = 0;  // handler frames now running; a busy source sits out nested polls
        bool removed = false;
    };
    struct TimerKey {
        TimePoint deadline;
        SourceId id;
        bool operator>(const TimerKey& o) const {
            return deadline != o.deadline ? deadline > o.deadline : id > o.id;
        }
    };

    using Heap = std::priority_queue<TimerKey, std::vector<TimerKey>, std::greater<>>;

    int wake_fd = -1;
    std::thread::id owner;  // meaningful for loops of other threads than the main one
    std::atomic<int> depth{0};

    // Posted work; a queue's own items carry their queue, which runs them as its items (the
    // queue marked as current, its exception barrier) without wrapping each in another
    // function object.
    struct Posted {
        Work work;
        Queue* queue = nullptr;
        std::uint64_t order = 0;  // in the order of everything posted, reserved work included
    };
    std::mutex m;
    std::deque<Posted> posted;
    ReservedList reserved;  // main loop only; served in one order with `posted`
    std::uint64_t next_order = 0;
    std::map<SourceId, std::shared_ptr<FdSource>> fds;
    Heap heap;                                         // timers of every mode
    std::map<std::string, Heap, std::less<>> mode_heaps;  // timers of one mode each
    std::unordered_map<SourceId, TimerHandler> timers;
    // The mode of a run: one of the loop's own names kept by reference (a run is entered at
    // every wait, and the default name is too long to be copied without an allocation), any
    // other copied.
    struct RunMode {
        std::string_view known;
        std::string other;
        explicit RunMode(std::string_view mode) {
            if (mode == kDefaultRunLoopMode || mode == kModalPanelRunLoopMode)
                known = mode == kDefaultRunLoopMode ? kDefaultRunLoopMode : kModalPanelRunLoopMode;
            else
                other = mode;
        }
        std::string_view name() const { return known.empty() ? std::string_view(other) : known; }
    };
    std::vector<RunMode> modes;  // of the runs now running, innermost last; owner thread only
    std::shared_ptr<RunLoopWaiter> waiter;  // owner thread only
    std::atomic<bool> wake_own_thread{false};  // a waiter is installed
    SourceId next_id = 1;
    bool stop_requested = false;

    bool consume_stop() {
        std::lock_guard lock(m);
        bool s = stop_requested;
        stop_requested = false;
        return s;
    }

    void wake() {
        std::uint64_t one = 1;
        // A full counter (EAGAIN) still leaves the descriptor readable, which is all we need.
        [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
    }

    // The loop's own thread sees every change at its next turn, which takes a fresh look at
    // posted work, descriptors and timers; only other threads need to wake it from poll.
    // A wait step of another event system is the exception: see set_waiter.
    void notify(bool main_loop) {
        if (wake_own_thread.load(std::memory_order_relaxed) ||
            (main_loop ? !RunLoop::is_main_thread() : std::this_thread::get_id() != owner))
            wake();
    }

    void drain_wake_fd() {
        std::uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wake_fd, &v, sizeof v);
    }

    // Drops cancelled entries from the top of a heap; the caller holds `m`.
    void prune(Heap& h) {
        while (!h.empty() && !timers.count(h.top().id)) h.pop();
    }
    // The heap of `mode`'s own timers, pruned; nullptr when it has none. The caller holds `m`.
    Heap* mode_heap(std::string_view mode) {
        auto it = mode_heaps.find(mode);
        if (it == mode_heaps.end()) return nullptr;
        prune(it->second);
        if (it->second.empty()) {
            mode_heaps.erase(it);
            return nullptr;
        }
        return &it->second;
    }
    // The earliest live timer that a run in `mode` serves; nullptr when none. Caller holds `m`.
    Heap* next_heap(std::string_view mode) {
        prune(heap);
        Heap* own = mode_heap(mode);
        if (heap.empty()) return own;
        if (!own) return &heap;
        return heap.top() > own->top() ? own : &heap;
    }

    void turn(TimePoint deadline, bool blocking, std::string_view mode);
    void fire_timers(std::string_view mode);
    void run_posted();
};

namespace {

std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<RunLoop::Impl*>& registry() {
    static auto* s = new std::set<RunLoop::Impl*>;
    return *s;
}

timespec to_timespec(Duration d) {
    if (d < Duration::zero()) d = Duration::zero();
    // Far-off deadlines are capped; the loop reads the clock again when it wakes.
    constexpr auto cap = std::chrono::hours(24);
    if (d > cap) d = cap;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>((d - secs).count());
    return ts;
}

}  // namespace

void RunLoop::Impl::turn(TimePoint deadline, bool blocking, std::string_view mode) {
    // A turn watches a handful of descriptors: room for them on the stack spares every turn
    // two allocations. (Turns nest, so the room cannot be the loop's own.)
    constexpr std::size_t kInline = 8;
    pollfd inline_fds[kInline];
    std::shared_ptr<FdSource> inline_polled[kInline - 1];
    std::vector<pollfd> more_fds;
    std::vector<std::shared_ptr<FdSource>> more_polled;
    pollfd* pfds = inline_fds;
    std::shared_ptr<FdSource>* polled = inline_polled;
    std::size_t count = 0;
    bool has_work;
    TimePoint wake_at = deadline;
    {
        std::lock_guard lock(m);
        has_work = !posted.empty() || !reserved.empty() || stop_requested;
        if (Heap* h = next_heap(mode); h && h->top().deadline < wake_at) wake_at = h->top().deadline;
        if (fds.size() + 1 > kInline) {
            more_fds.resize(fds.size() + 1);
            more_polled.resize(fds.size());
            pfds = more_fds.data();
            polled = more_polled.data();
        }
        pfds[count++] = {wake_fd, POLLIN, 0};
        for (auto& [id, src] : fds) {
            if (src->busy > 0 || src->removed) continue;
            polled[count - 1] = src;
            pfds[count++] = {src->fd, src->events, 0};
        }
    }

    timespec ts{};
    const timespec* timeout = &ts;
    if (blocking && !has_work) {
        auto wait = current_clock()->real_wait_until(wake_at);
        if (wait) ts = to_timespec(*wait);
        else timeout = nullptr;  // the clock moves only through calls that wake us
    }

    // The waiter stays alive for the wait even if a handler it runs replaces it.
    std::shared_ptr<RunLoopWaiter> waiter = this->waiter;
    int n = waiter ? waiter->wait(pfds, count, timeout) : ::ppoll(pfds, count, timeout, nullptr);
    if (n < 0 && errno != EINTR) {
        int err = errno;
        platform::system_log(std::string("dispatch: run loop poll failed: ") + std::strerror(err));
    }
    if (n > 0) {
        if (pfds[0].revents) drain_wake_fd();
        for (std::size_t i = 1; i < count; ++i) {
            short rev = pfds[i].revents;
            if (!rev) continue;
            auto& src = polled[i - 1];
            {
                std::lock_guard lock(m);
                if (src->removed) continue;
                ++src->busy;
            }
            run_guarded("fd source handler", [&] { src->handler(rev); });
            std::lock_guard lock(m);
            --src->busy;
            if ((rev & POLLNVAL) && !src->removed) {
                // Polling a closed descriptor again would spin this loop.
                src->removed = true;
                fds.erase(src->id);
                platform::system_log("dispatch: fd source on invalid descriptor " +
                                     std::to_string(src->fd) + " removed");
            }
        }
    }
    fire_timers(mode);
    run_posted();
}

void RunLoop::Impl::fire_timers(std::string_view mode) {
    TimePoint now = platform::dispatch::now();
    SourceId limit;
    {
        std::lock_guard lock(m);
        limit = next_id;  // timers added while firing wait for the next turn
    }
    for (;;) {
        TimerHandler h;
        {
            std::lock_guard lock(m);
            Heap* due = next_heap(mode);
            if (!due || due->top().deadline > now || due->top().id >= limit) return;
            auto it = timers.find(due->top().id);
            due->pop();
            h = std::move(it->second);
            timers.erase(it);
        }
        run_guarded("run loop timer", h);
    }
}

void RunLoop::Impl::run_posted() {
    std::uint64_t end;
    {
        std::lock_guard lock(m);
        end = next_order;  // work posted meanwhile waits for the next turn
    }
    for (;;) {
        Posted p;
        ReservedWork* reserved = nullptr;
        {
            std::lock_guard lock(m);
            // A nested run may have taken some.
            const bool have_posted = !posted.empty() && posted.front().order < end;
            const bool have_reserved = !this->reserved.empty() && this->reserved.front_order() < end;
            if (!have_posted && !have_reserved) return;
            if (have_reserved && (!have_posted || this->reserved.front_order() < posted.front().order)) {
                reserved = &this->reserved.pop();
            } else {
                p = std::move(posted.front());
                posted.pop_front();
            }
        }
        if (reserved) detail::run_reserved(*reserved);
        else if (p.queue) detail::run_queue_item(*p.queue, p.work);
        else run_guarded("posted run loop work", p.work);
    }
}

RunLoop::RunLoop(bool is_main) : impl_(new Impl), is_main_(is_main) {
    impl_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wake_fd < 0) {
        int err = errno;
        delete impl_;
        throw std::system_error(err, std::generic_category(), "dispatch: eventfd");
    }
    impl_->owner = std::this_thread::get_id();
    std::lock_guard lock(registry_mutex());
    registry().insert(impl_);
}

RunLoop::~RunLoop() {
    {
        std::lock_guard lock(registry_mutex());
        registry().erase(impl_);
    }
    ::close(impl_->wake_fd);
    delete impl_;
}

RunLoop& RunLoop::main() {
    // Never destroyed: work may still be posted to it while statics are being torn down.
    static RunLoop* loop = new RunLoop(true);
    return *loop;
}

RunLoop& RunLoop::current() {
    if (is_main_thread()) return main();
    thread_local std::unique_ptr<RunLoop> loop;
    if (!loop) loop.reset(new RunLoop(false));
    return *loop;
}

bool RunLoop::is_main_thread() {
    // A thread's answer never changes; asking the kernel each time would cost two system calls.
    thread_local const bool main = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
    return main;
}

void RunLoop::run() {
    run_until(TimePoint::max());
}

RunLoop::Depth::~Depth() {
    impl.modes.pop_back();
    --impl.depth;
}

RunLoop::Depth RunLoop::enter(std::string_view mode) {
    if (is_main_ ? !is_main_thread() : std::this_thread::get_id() != impl_->owner)
        throw std::logic_error("dispatch: a run loop runs only on its own thread");
    if (mode.empty()) throw std::invalid_argument("dispatch: a run loop runs in a named mode");
    ++impl_->depth;
    impl_->modes.emplace_back(mode);
    return Depth(*impl_);
}

RunLoop::RunResult RunLoop::run_until(TimePoint deadline, std::string_view mode) {
    Depth guard = enter(mode);
    for (;;) {
        if (impl_->consume_stop()) return RunResult::Stopped;
        bool passed = now() >= deadline;
        impl_->turn(deadline, !passed, mode);
        if (impl_->consume_stop()) return RunResult::Stopped;
        if (passed || now() >= deadline) return RunResult::TimedOut;
    }
}

RunLoop::RunResult RunLoop::run_until_done(const std::function<bool()>& done, std::string_view mode) {
    Depth guard = enter(mode);
    for (;;) {
        // Asked before the stop, so that a stop meant for an enclosing run reaches it.
        if (done()) return RunResult::Done;
        if (impl_->consume_stop()) return RunResult::Stopped;
        impl_->turn(TimePoint::max(), true, mode);
    }
}

RunLoop::RunResult RunLoop::run_until(platform::Date deadline, std::string_view mode) {
    double left = deadline.seconds - platform::Date::now().seconds;
    return run_until(current_clock()->now() + to_duration(left), mode);
}

std::string RunLoop::current_mode() const {
    return impl_->modes.empty() ? std::string() : std::string(impl_->modes.back().name());
}

void RunLoop::stop() {
    {
        std::lock_guard lock(impl_->m);
        impl_->stop_requested = true;
    }
    // A run on this thread is inside a handler now and looks for the stop when it returns.
    impl_->notify(is_main_);
}

void RunLoop::wake() { impl_->wake(); }

void RunLoop::post(Work work) {
    {
        std::lock_guard lock(impl_->m);
        impl_->posted.push_back({std::move(work), nullptr, impl_->next_order});
        ++impl_->next_order;
    }
    impl_->notify(is_main_);
}

struct RunLoopAccess {
    static void post(RunLoop& loop, Queue& queue, RunLoop::Work work) {
        {
            std::lock_guard lock(loop.impl_->m);
            loop.impl_->posted.push_back({std::move(work), &queue, loop.impl_->next_order});
            ++loop.impl_->next_order;
        }
        loop.impl_->notify(loop.is_main_);
    }

    static void post(RunLoop& loop, ReservedWork& work) noexcept {
        RunLoop::Impl& impl = *loop.impl_;
        {
            std::lock_guard lock(impl.m);
            impl.reserved.push(work, impl.next_order++);
        }
        impl.notify(loop.is_main_);
    }
};

SourceId RunLoop::add_fd(int fd, short events, FdHandler handler) {
    auto src = std::make_shared<Impl::FdSource>();
    src->fd = fd;
    src->events = events;
    src->handler = std::move(handler);
    {
        std::lock_guard lock(impl_->m);
        src->id = impl_->next_id++;
        impl_->fds.emplace(src->id, src);
    }
    impl_->notify(is_main_);
    return src->id;
}

bool RunLoop::modify_fd(SourceId id, short events) {
    {
        std::lock_guard lock(impl_->m);
        auto it = impl_->fds.find(id);
        if (it == impl_->fds.end()) return false;
        it->second->events = events;
    }
    impl_->notify(is_main_);
    return true;
}

bool RunLoop::remove_fd(SourceId id) {
    std::shared_ptr<Impl::FdSource> src;
    {
        std::lock_guard lock(impl_->m);
        auto it = impl_->fds.find(id);
        if (it == impl_->fds.end()) return false;
        src = std::move(it->second);
        src->removed = true;
        impl_->fds.erase(it);
    }
    if ((is_main_ ? is_main_thread() : std::this_thread::get_id() == impl_->owner) && impl_->waiter)
        impl_->waiter->forget(src->fd);
    impl_->notify(is_main_);
    // `src` may be the source whose handler is running; the turn holds its own reference.
    return true;
}

SourceId RunLoop::add_timer(TimePoint deadline, TimerHandler handler) {
    return add_timer(deadline, std::move(handler), {});
}

SourceId RunLoop::add_timer(TimePoint deadline, TimerHandler handler, std::string_view mode) {
    SourceId id;
    {
        std::lock_guard lock(impl_->m);
        id = impl_->next_id++;
        impl_->timers.emplace(id, std::move(handler));
        if (mode.empty()) impl_->heap.push({deadline, id});
        else impl_->mode_heaps[std::string(mode)].push({deadline, id});
    }
    impl_->notify(is_main_);
    return id;
}

bool RunLoop::cancel_timer(SourceId id) {
    TimerHandler dropped;  // destroyed outside the lock: it may own anything
    {
        std::lock_guard lock(impl_->m);
        auto it = impl_->timers.find(id);
        if (it == impl_->timers.end()) return false;
        dropped = std::move(it->second);
        impl_->timers.erase(it);
    }
    return true;
}

int RunLoop::depth() const { return impl_->depth.load(); }

std::shared_ptr<RunLoopWaiter> RunLoop::set_waiter(std::shared_ptr<RunLoopWaiter> waiter) {
    auto previous = std::move(impl_->waiter);
    impl_->wake_own_thread = waiter != nullptr;
    impl_->waiter = std::move(waiter);
    return previous;
}

void RunLoop::serve_ready() {
    std::string mode(impl_->modes.empty() ? kDefaultRunLoopMode : impl_->modes.back().name());
    impl_->turn(current_clock()->now(), false, mode);
    // The turn drained the wake-up descriptor; the run that a pending stop ends must still wake.
    bool stop_pending;
    {
        std::lock_guard lock(impl_->m);
        stop_pending = impl_->stop_requested;
    }
    if (stop_pending) impl_->wake();
}

std::optional<Duration> RunLoop::next_timer_wait() const {
    std::string_view mode = impl_->modes.empty() ? kDefaultRunLoopMode : impl_->modes.back().name();
    TimePoint due;
    {
        std::lock_guard lock(impl_->m);
        Impl::Heap* h = impl_->next_heap(mode);
        if (!h) return std::nullopt;
        due = h->top().deadline;
    }
    return current_clock()->real_wait_until(due);
}

namespace detail {

void post_queue_item(RunLoop& loop, Queue& queue, std::function<void()> work) {
    RunLoopAccess::post(loop, queue, std::move(work));
}

void post_reserved(RunLoop& loop, ReservedWork& work) noexcept { RunLoopAccess::post(loop, work); }

void wake_all_run_loops() {
    std::lock_guard lock(registry_mutex());
    for (auto* impl : registry()) impl->wake();
}

}  // namespace detail

}  // namespace platform::dispatch
