// Run-loop timers of the platform's kind: NSTimer, and delayed performs. Both are scheduled on
// the calling thread's run loop in its default mode, so they hold still while a modal session
// runs the loop in another mode (dispatch and reactor timers do not: they run in every mode).
// A timer fires only while its thread runs its loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/run_loop.h"
#include "platform/runtime/object.h"

namespace platform::services {

class NSTimer : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // Fires with the timer as its one argument.
    using Block = std::function<void(NSTimer&)>;

    // scheduledTimerWithTimeInterval:target:selector:userInfo:repeats: — when it fires, sends
    // `selector` to `target` with the timer as argument (no argument for a selector without a
    // colon). The timer keeps its target until it is invalidated. An interval below 0.1 ms is
    // taken as 0.1 ms, as the platform does. A null target or empty selector is refused
    // (runtime::ArgumentError).
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        double interval, const runtime::Ref& target, std::string selector, Value user_info, bool repeats);
    // The same with a block; a missing block is refused (runtime::ArgumentError).
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval_repeats_block(double interval, bool repeats, Block block);

    // Fires now, outside the schedule; a repeating timer keeps its schedule, a one-shot timer
    // is invalidated after firing.
    void fire();
    // Stops the timer for good and lets go of its target and block. Call it on the timer's own
    // thread (the run loop cancellation itself is thread-safe).
    void invalidate();
    bool isValid() const { return valid_; }

    double timeInterval() const { return repeats_ ? interval_ : 0; }
    const Value& userInfo() const { return user_info_; }
    // The next time the timer fires (wall clock); nil once invalid.
    Value fireDate() const;

    NSTimer() = default;

private:
    double interval_ = 0;
    bool repeats_ = false;
    bool valid_ = false;
    runtime::Ref target_;
    std::string selector_;
    Value user_info_;
    Block block_;
    dispatch::RunLoop* loop_ = nullptr;
    dispatch::SourceId source_ = 0;
    dispatch::TimePoint due_{};

    void schedule(double interval, bool repeats);
    void arm(dispatch::TimePoint due);
    void deliver();
};

// performSelector:withObject:afterDelay: — sends `selector` to `target` (with `argument` when
// the selector takes one) after `delay` seconds, from the calling thread's run loop in the
// default mode. A delay of 0 runs it at the next default-mode turn, never inside the caller.
// The target is kept until then. A null target or empty selector is refused.
void performSelector_withObject_afterDelay(const runtime::Ref& target, std::string selector, Value argument, double delay);

}  // namespace platform::services
