// Two-step timer creation for the reactor's table: a prepared timer has its source set up on
// the current queue but does not fire until armed, so handlers and table entry can be in place
// before the first firing, whatever queue it runs on. Internal to the reactor.
#pragma once

#include <memory>
#include <optional>

#include "bramble/reactor/timer.h"

namespace Bramble::Reactor::detail {

struct Arming {
    static std::shared_ptr<Timer> prepare_timer(double interval, Block callback);
    static std::shared_ptr<PeriodicTimer> prepare_periodic(double interval, Block callback,
                                                           const platform::Value& options);
    // Sets up the source on the current queue, not yet armed.
    template <class T>
    static void set_up_source(const std::shared_ptr<T>& t, platform::dispatch::TimePoint start,
                              std::optional<platform::dispatch::Duration> repeat);
    template <class T>
    static void arm(const std::shared_ptr<T>& t) {
        t->timer_->resume();
    }
};

}  // namespace Bramble::Reactor::detail
