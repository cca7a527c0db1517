/*
 * Answers now() from one process-wide clock, kept behind a mutex together with a flag that lets
 * the system clock be read without locking. Replacing the clock or advancing a manual one ends in
 * clock_changed(), so that waiting threads work out their waits again. Scoped clocks restore what
 * they found, so nested ones must end in reverse order.
 */
#include "platform/dispatch/clock.h"

#include <atomic>
#include <mutex>
#include <typeinfo>

namespace platform::dispatch {

namespace detail {
void clock_changed();  // wakes waiters; defined with the run loops
}

Duration to_duration(double s) {
    // The cast cuts toward zero: 1.5 s gives 1,500,000,000 ns, and a fraction of a nanosecond is
    // lost.
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::optional<Duration> SystemClock::real_wait_until(TimePoint deadline) const {
    auto left = deadline - now();
    return left < Duration::zero() ? Duration::zero() : std::chrono::duration_cast<Duration>(left);
}

ManualClock::ManualClock() : ticks_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

TimePoint ManualClock::now() const { return TimePoint(TimePoint::duration(ticks_.load())); }

std::optional<Duration> ManualClock::real_wait_until(TimePoint deadline) const {
    // Real time brings a later deadline no closer here, so there is no length to return until the
    // ticks reach it.
    if (deadline <= now()) return Duration::zero();
    return std::nullopt;
}

void ManualClock::advance(double s) { advance(to_duration(s)); }

void ManualClock::advance(Duration d) {
    // The ticks move before the wake-up, so a woken thread already reads the new time.
    ticks_ += std::chrono::duration_cast<TimePoint::duration>(d).count();
    detail::clock_changed();
}

namespace {
std::mutex& clock_mutex() {
    // Never destroyed, so threads still running at process exit can use it.
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Clock>& installed() {
    static auto* c = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *c;
}
// The loops read the time several times a turn: while the system's clock is the one in use,
// it is read without the lock and the shared pointer's count.
std::atomic<bool> g_system_clock{true};
}  // namespace

std::shared_ptr<Clock> current_clock() {
    std::lock_guard lock(clock_mutex());
    return installed();
}

void set_clock(std::shared_ptr<Clock> c) {
    {
        std::lock_guard lock(clock_mutex());
        installed() = c ? std::move(c) : std::make_shared<SystemClock>();
        const Clock& in_use = *installed();
        // Stored under the lock, so that with several callers the flag matches the clock installed
        // last.
        g_system_clock.store(typeid(in_use) == typeid(SystemClock));
    }
    // Called after the lock is released: a now() made during the wake-up may need that same mutex,
    // which is not recursive.
    detail::clock_changed();
}

TimePoint now() {
    if (g_system_clock.load()) return std::chrono::steady_clock::now();
    return current_clock()->now();
}
TimePoint deadline_in(double s) { return now() + to_duration(s); }

ScopedClock::ScopedClock(std::shared_ptr<Clock> c) : previous_(current_clock()) { set_clock(std::move(c)); }
ScopedClock::~ScopedClock() { set_clock(std::move(previous_)); }

}  // namespace platform::dispatch
