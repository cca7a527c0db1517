// The monotonic clock behind every deadline of the dispatch module: run-loop timers, `after`
// and timer sources. Tests swap in a ManualClock so that timers fire when the test moves time
// forward, without real sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace platform::dispatch {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Seconds (fractions allowed; negative means "already due") as a Duration.
Duration to_duration(double seconds);

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // How long a thread may really block while waiting for `deadline` before it has to read
    // the clock again; nullopt means "until woken": the clock only moves through calls that
    // wake every waiter themselves (ManualClock::advance).
    virtual std::optional<Duration> real_wait_until(TimePoint deadline) const = 0;
};

// The real monotonic clock (steady_clock).
class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    std::optional<Duration> real_wait_until(TimePoint deadline) const override;
};

// A clock that stands still until advanced. Advancing wakes every run loop (due timers fire at
// its next turn) and hands due `after` items and timer-source firings of non-main queues to
// their queues before advance() returns.
class ManualClock final : public Clock {
public:
    // Starts at the real monotonic time of its creation, so deadlines taken before it was
    // installed stay in a sensible range.
    ManualClock();
    TimePoint now() const override;
    std::optional<Duration> real_wait_until(TimePoint deadline) const override;

    void advance(double seconds);
    void advance(Duration d);

private:
    std::atomic<TimePoint::rep> ticks_;
};

// The clock in use (a SystemClock unless set_clock installed another); thread-safe.
std::shared_ptr<Clock> current_clock();
// Installs `c` for the whole process; nullptr restores the SystemClock. Deadlines already
// taken keep their values, so install the clock before creating timers.
void set_clock(std::shared_ptr<Clock> c);

// current_clock()->now(), and now plus `seconds`.
TimePoint now();
TimePoint deadline_in(double seconds);

// Installs a clock for a scope (a test) and restores the previous one at its end.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> c);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace platform::dispatch
