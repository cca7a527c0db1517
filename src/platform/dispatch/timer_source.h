// Timer sources: a handler fired on a queue at a start time and then, when repeating, every
// interval. The source fires nothing until resume() is called; cancel() is final.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class TimerSource {
public:
    using Handler = std::function<void()>;

    // A suspended timer delivering on `queue` (main queue when null).
    static std::shared_ptr<TimerSource> create(QueuePtr queue);
    // Convenience: create, set_timer, set_event_handler and resume in one go; a null
    // `interval` makes a one-shot timer.
    static std::shared_ptr<TimerSource> start(QueuePtr queue, TimePoint start,
                                              std::optional<Duration> interval, Handler handler);

    // Destroying the last reference cancels the timer.
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // First firing at `start`; then, with an interval, at start + k * interval. A repeating
    // timer fires once for any number of intervals that passed while its handler was running,
    // its queue was busy or the clock jumped; it never runs its handler twice at once.
    // `leeway` is accepted and ignored. A negative or zero interval is refused
    // (std::invalid_argument). Calling it again replaces the schedule.
    void set_timer(TimePoint start, std::optional<Duration> interval, Duration leeway = {});
    void set_event_handler(Handler handler);

    // resume() arms the timer (firings that came due while suspended are delivered at once,
    // coalesced into one); suspend() holds firings back. Not counted: one resume undoes any
    // number of suspends.
    void resume();
    void suspend();

    // Stops the timer for good, from any thread: no handler starts after cancel() returns,
    // even one already due or queued. A firing already running completes. Idempotent.
    void cancel();
    bool is_cancelled() const;

    QueuePtr queue() const;

    struct State;

private:
    explicit TimerSource(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
