// The reactor facade: timers kept by integer id, and closures run asynchronously on the
// reactor's concurrent queue or on the main queue. Module-level state only; it lasts for the
// whole process. There is no loop to start: dispatch queues always run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bramble/block.h"
#include "bramble/reactor/timer.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"

namespace Bramble::Reactor {

// Ids are handed out once and never reused, so a stale id can never cancel a newer timer.
using TimerId = std::int64_t;
using AnyTimer = std::variant<std::shared_ptr<Timer>, std::shared_ptr<PeriodicTimer>>;

// Always true: dispatch queues need no loop to be started.
bool reactor_running();
bool reactor_thread();

// Creates a timer on the current dispatch queue (as Timer::create / PeriodicTimer::create,
// whose errors pass through with the table untouched), stores it and returns its id. A
// one-shot timer's entry goes when it fires (also when its callback throws) or is cancelled;
// a periodic one's when cancelled.
TimerId add_timer(double interval, Block callback);
TimerId add_periodic_timer(double interval, Block callback,
                           const platform::Value& options = platform::Value());

// By id: false when no timer is stored under it; otherwise the timer's cancel() result
// (true for a one-shot timer, an array of the "cancelled" handlers' results for a periodic
// one). The entry is gone when this returns.
platform::Value cancel_timer(TimerId id);
// By timer: its own cancel() (for a periodic timer, the array of the "cancelled" handlers'
// results); a timer made here also leaves the table. No timer at all: false.
bool cancel_timer(const std::shared_ptr<Timer>& timer);
platform::Value cancel_timer(const std::shared_ptr<PeriodicTimer>& timer);
platform::Value cancel_timer(std::nullptr_t);

// A snapshot of the timer table.
std::map<TimerId, AnyTimer> timers();

// Runs `closure` with `args` as one work item on the reactor queue and returns at once.
// The closure is marked weak when Bramble::use_weak_callbacks() is truthy. An empty closure
// is refused (std::invalid_argument). An exception leaving the closure is written to the
// system log.
void schedule(Block closure, Args args = {});
// The same on the main queue; items run one after another in submission order.
void schedule_on_main(Block closure, Args args = {});

// Runs `operation` as a work item, then, when a callback is given, the callback with the
// operation's result as a second work item: both on the reactor queue (defer) or both on the
// main queue (defer_on_main). An empty operation is refused (std::invalid_argument).
void defer(Block operation, Block callback = Block());
void defer_on_main(Block operation, Block callback = Block());

// The reactor queue: concurrent, labelled queue_label(the main bundle's identifier), made on
// first use.
platform::dispatch::QueuePtr queue();
// `bundle_identifier` followed by ".reactor".
std::string queue_label(const std::string& bundle_identifier);

}  // namespace Bramble::Reactor

namespace RC = Bramble::Reactor;
