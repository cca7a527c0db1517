/*
 * Timers and delayed performs are built from single firings on the calling thread's run loop.
 * Scheduling fixes the interval and arms a source, the loop calls deliver, and deliver re-arms a
 * repeating timer before it calls fire. A manual firing enters at fire and leaves the schedule
 * alone. Both deliver and fire test valid_, so an invalidated timer does nothing further.
 */
#include "platform/services/timer.h"

#include <algorithm>
#include <chrono>

#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

namespace {

constexpr double kShortestInterval = 0.0001;

void send_to(const runtime::Ref& target, const std::string& selector, const Value& argument) {
    if (selector.find(':') == std::string::npos) target->send(selector);
    else target->send(selector, {argument});
}

void require_target(const runtime::Ref& target, const std::string& selector) {
    if (!target) throw runtime::ArgumentError("a target is required");
    if (selector.empty()) throw runtime::ArgumentError("a selector is required");
}

}  // namespace

const runtime::Class& NSTimer::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSTimer>("NSTimer", runtime::Object::runtime_class())
            .class_method("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:",
                          [](const runtime::Class&, double interval, const runtime::Ref& target, std::string selector,
                             const Value& user_info, bool repeats) {
                              return scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
                                  interval, target, std::move(selector), user_info, repeats);
                          })
            .method("fire", &NSTimer::fire)
            .method("invalidate", &NSTimer::invalidate)
            .bool_property("valid", &NSTimer::isValid, [](NSTimer&, bool) {})
            .method("timeInterval", &NSTimer::timeInterval)
            .method("userInfo", &NSTimer::userInfo)
            .method("fireDate", &NSTimer::fireDate)
            .build();
    return cls;
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
    double interval, const runtime::Ref& target, std::string selector, Value user_info, bool repeats) {
    require_target(target, selector);
    auto timer = std::make_shared<NSTimer>();
    timer->target_ = target;
    timer->selector_ = std::move(selector);
    timer->user_info_ = std::move(user_info);
    timer->schedule(interval, repeats);
    return timer;
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval_repeats_block(double interval, bool repeats, Block block) {
    if (!block) throw runtime::ArgumentError("Block required");
    auto timer = std::make_shared<NSTimer>();
    timer->block_ = std::move(block);
    timer->schedule(interval, repeats);
    return timer;
}

void NSTimer::schedule(double interval, bool repeats) {
    // A comparison with NaN is false, so the negated form catches it. deliver divides by the
    // interval, so zero must not get past here.
    if (!(interval >= kShortestInterval)) interval = kShortestInterval;  // NaN included
    interval_ = interval;
    repeats_ = repeats;
    valid_ = true;
    loop_ = &dispatch::RunLoop::current();
    arm(dispatch::deadline_in(interval_));
}

void NSTimer::arm(dispatch::TimePoint due) {
    due_ = due;
    // The loop keeps the timer alive while it is scheduled, as the platform's run loop does.
    source_ = loop_->add_timer(due, [self = std::static_pointer_cast<NSTimer>(this->self())] { self->deliver(); },
                               dispatch::kDefaultRunLoopMode);
}

void NSTimer::deliver() {
    if (!valid_) return;
    // The source has just fired and is spent, so an invalidate during the callback must not cancel
    // it.
    source_ = 0;
    if (repeats_) {
        // The next firing keeps to the schedule; firings missed meanwhile are not made up.
        auto step = dispatch::to_duration(interval_);
        auto next = due_ + step;
        auto now = dispatch::now();
        // Skips the missed steps so that next lies after now. With due_ at 10 s, a step of 1 s and
        // now at 13 s, next starts at 11 and gains 2 / 1 + 1 = 3 steps, giving 14.
        if (next <= now) next += step * ((now - next) / step + 1);
        // Armed before the callback runs, so an invalidate from inside it has a source to cancel,
        // and fireDate already tells the next time.
        arm(next);
    }
    fire();
}

void NSTimer::fire() {
    if (!valid_) return;
    // Keeps the timer alive to the end of this function, even if the callback drops the last
    // outside reference.
    auto keep = std::static_pointer_cast<NSTimer>(self());
    if (block_) block_(*this);
    else if (target_) send_to(target_, selector_, Value(keep));
    // A one-shot timer fired by hand still has a source on the loop; invalidating cancels it, so
    // it does not fire again.
    if (!repeats_) invalidate();
}

void NSTimer::invalidate() {
    if (!valid_) return;
    // Cleared first, so a nested call returns at once. Letting go of the target below also breaks
    // a cycle in which the target owns its timer; user_info_ stays readable.
    valid_ = false;
    if (source_ && loop_) loop_->cancel_timer(source_);
    source_ = 0;
    target_.reset();
    block_ = nullptr;
}

Value NSTimer::fireDate() const {
    if (!valid_) return Value();
    // due_ is on the run loop's clock, so the time left is carried over to the wall clock: 2.5 s
    // left gives now plus 2.5 s, and an overdue firing gives a past date.
    double left = std::chrono::duration<double>(due_ - dispatch::now()).count();
    return Value(platform::Date::now().plus(left));
}

void performSelector_withObject_afterDelay(const runtime::Ref& target, std::string selector, Value argument, double delay) {
    require_target(target, selector);
    // The source id is not kept or answered, so the caller gets no handle to cancel the perform
    // with.
    dispatch::RunLoop::current().add_timer(
        dispatch::deadline_in(delay),
        [target, selector = std::move(selector), argument = std::move(argument)] { send_to(target, selector, argument); },
        dispatch::kDefaultRunLoopMode);
}

}  // namespace platform::services
