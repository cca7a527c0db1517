/*
 * Builds dispatch-source timers in two steps: a prepare function checks the arguments and sets up
 * the source, and arm() then resumes it. Firing runs the callback and afterwards the "fired"
 * handlers. Cancelling stops the source first and runs the "cancelled" handlers afterwards. The
 * one-shot and periodic paths share the source setup and differ in the repeat duration, in how the
 * callback is kept and in what happens to the source after a firing.
 */
#include "bramble/reactor/timer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bramble/bramble.h"
#include "bramble/reactor/timer_arming.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/system_log.h"

namespace Bramble::Reactor {

namespace dispatch = platform::dispatch;

namespace {

// Beyond this a start time would overflow the clock's nanosecond count; a timer this far out
// never fires in practice either way.
constexpr double kLongestWait = 1e9;

}  // namespace

namespace detail {

// The handler holds the timer until the source is cancelled, which cancel() does, and for a
// one-shot timer its firing.
template <class T>
void Arming::set_up_source(const std::shared_ptr<T>& t, dispatch::TimePoint start,
                           std::optional<dispatch::Duration> repeat) {
    auto source = dispatch::TimerSource::create(dispatch::current_queue());
    source->set_timer(start, repeat);
    // Stored before the source can be resumed, because Timer::fire() uses timer_ without a null
    // check. With the handler below this closes a cycle: the timer owns the source and the
    // source's handler owns the timer.
    t->timer_ = source;
    source->set_event_handler([t] { t->fire(); });
}

std::shared_ptr<Timer> Arming::prepare_timer(double interval, Block callback) {
    if (!callback) throw std::invalid_argument("No callback or block supplied to timer");
    // Needed before the clamp below: std::min(NaN, kLongestWait) would hand the NaN on to the
    // clock.
    if (!std::isfinite(interval)) throw std::invalid_argument("Timer interval must be a finite number");
    std::shared_ptr<Timer> t(new Timer());
    t->callback_ = std::move(callback);
    // Only the upper end is clamped: 5e9 seconds becomes 1e9, while -2 is passed on as it is.
    set_up_source(t, dispatch::deadline_in(std::min(interval, kLongestWait)), std::nullopt);
    return t;
}

std::shared_ptr<PeriodicTimer> Arming::prepare_periodic(double interval, Block callback,
                                                        const platform::Value& options) {
    if (!callback) throw std::invalid_argument("No callback or block supplied to periodic timer");
    // Has to come before the move below, while `callback` still holds the block.
    Bramble::keep(callback);
    if (options.is_dictionary() && options.get("common_modes").truthy())
        platform::system_log("[DEPRECATED - Option :common_modes] a Run Loop Mode is no longer needed.");
    if (!std::isfinite(interval) || interval <= 0)
        throw std::invalid_argument("Periodic timer interval must be a positive number of seconds");
    double period = std::min(interval, kLongestWait);
    std::shared_ptr<PeriodicTimer> t(new PeriodicTimer());
    t->callback_ = std::move(callback);
    // Keeps the requested number, not the clamped one: for 2e9 the source repeats every 1e9
    // seconds while interval() answers 2e9.
    t->interval_.store(interval);
    set_up_source(t, dispatch::deadline_in(period), dispatch::to_duration(period));
    return t;
}

}  // namespace detail

std::shared_ptr<Timer> Timer::create(double interval, Block callback) {
    auto t = detail::Arming::prepare_timer(interval, std::move(callback));
    detail::Arming::arm(t);
    return t;
}

void Timer::fire() {
    // Whatever the callback or a handler does, a one-shot source never fires again.
    struct CancelSource {
        dispatch::TimerSource* source;
        // Runs on a normal return and on an exception alike, so the source is cancelled after the
        // callback and the handlers, not before them.
        ~CancelSource() { source->cancel(); }
    } guard{timer_.get()};
    // If this throws, the "fired" handlers are skipped.
    callback_();
    trigger(FIRED);
}

bool Timer::cancel() {
    // timer_ is not reset, so a repeated call cancels the same source again.
    if (timer_) timer_->cancel();
    trigger(CANCELLED);
    return true;
}

std::shared_ptr<PeriodicTimer> PeriodicTimer::create(double interval, Block callback,
                                                     const platform::Value& options) {
    auto t = detail::Arming::prepare_periodic(interval, std::move(callback), options);
    detail::Arming::arm(t);
    return t;
}

void PeriodicTimer::fire() {
    // An exception here skips "fired" but, unlike in Timer::fire(), leaves the source running. If
    // the callback calls cancel(), the "cancelled" handlers run before this firing's "fired" ones.
    callback_();
    trigger(FIRED);
}

std::vector<platform::Value> PeriodicTimer::cancel() {
    if (timer_) timer_->cancel();
    return trigger(CANCELLED);
}

}  // namespace Bramble::Reactor
