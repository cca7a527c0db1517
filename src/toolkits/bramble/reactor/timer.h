// One-shot and periodic timers over dispatch timer sources. Each delivers on the dispatch
// queue that is current when it is created (on the main thread: the main queue), triggers
// "fired" after each callback and "cancelled" on every cancel.
//
// An armed timer keeps itself alive, as the platform keeps an armed source: dropping the last
// reference does not stop it; cancel() does (and a one-shot timer releases itself once fired).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "bramble/block.h"
#include "bramble/reactor/eventable.h"
#include "platform/dispatch/timer_source.h"
#include "platform/foundation/value.h"

namespace Bramble::Reactor {

namespace detail {
struct Arming;
}

inline constexpr const char FIRED[] = "fired";
inline constexpr const char CANCELLED[] = "cancelled";

class Timer final : public Eventable, public std::enable_shared_from_this<Timer> {
public:
    // Calls `callback` once, `interval` seconds from now (at once when the interval is not
    // positive). The callback is stored as given: one-shot timers never mark it weak.
    // Throws std::invalid_argument for an empty callback or a non-finite interval.
    static std::shared_ptr<Timer> create(double interval, Block callback);

    // Stops the timer if it has not fired yet, then triggers "cancelled". Always true; may be
    // called again, after firing too, and triggers "cancelled" each time.
    bool cancel();

    const std::shared_ptr<platform::dispatch::TimerSource>& timer() const { return timer_; }

private:
    friend struct detail::Arming;
    Timer() = default;
    void fire();

    Block callback_;
    std::shared_ptr<platform::dispatch::TimerSource> timer_;
};

class PeriodicTimer final : public Eventable, public std::enable_shared_from_this<PeriodicTimer> {
public:
    // Calls `callback` every `interval` seconds, the first time one interval from now, until
    // cancelled. The callback is marked weak when Bramble::use_weak_callbacks() is truthy.
    // `options` is a dictionary (or nil); its key "common_modes", when truthy, only writes a
    // deprecation line to the system log. Throws std::invalid_argument with "No callback or
    // block supplied to periodic timer" for an empty callback, and for an interval that is
    // not a positive finite number.
    static std::shared_ptr<PeriodicTimer> create(double interval, Block callback,
                                                 const platform::Value& options = platform::Value());

    // Stops all later firings (one already running completes), then triggers "cancelled";
    // returns the "cancelled" handlers' results.
    std::vector<platform::Value> cancel();

    double interval() const { return interval_.load(); }
    // Replaces the stored number only: the running timer keeps the rate it was created with.
    double set_interval(double seconds) {
        interval_.store(seconds);
        return seconds;
    }

    const std::shared_ptr<platform::dispatch::TimerSource>& timer() const { return timer_; }

private:
    friend struct detail::Arming;
    PeriodicTimer() = default;
    void fire();

    Block callback_;
    std::atomic<double> interval_{0};
    std::shared_ptr<platform::dispatch::TimerSource> timer_;
};

}  // namespace Bramble::Reactor
