#include "bramble/reactor/reactor.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "bramble/bramble.h"
#include "bramble/reactor/timer_arming.h"
#include "platform/foundation/paths.h"

namespace Bramble::Reactor {

namespace dispatch = platform::dispatch;

namespace {

// Timers fire on the queue that created them, and callers may add and cancel from more than
// one queue: the table is locked, but never while a timer's cancel() or handlers run.
struct Table {
    std::mutex m;
    std::map<TimerId, AnyTimer> entries;
    TimerId last_id = 0;
};

Table& table() {
    static auto* t = new Table;
    return *t;
}

TimerId store(AnyTimer timer) {
    auto& t = table();
    std::lock_guard lock(t.m);
    TimerId id = ++t.last_id;
    t.entries.emplace(id, std::move(timer));
    return id;
}

std::optional<AnyTimer> find(TimerId id) {
    auto& t = table();
    std::lock_guard lock(t.m);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) return std::nullopt;
    return it->second;
}

void forget(TimerId id) {
    auto& t = table();
    std::lock_guard lock(t.m);
    t.entries.erase(id);
}

// A handler that removes the timer's entry; it holds the id only, never the timer.
Block forgetting(TimerId id) {
    return Block([id] { forget(id); });
}

void submit(const dispatch::QueuePtr& q, Block closure, Args args) {
    if (!closure) throw std::invalid_argument("No block supplied to schedule");
    Bramble::keep(closure);
    q->async([closure = std::move(closure), args = std::move(args)] { closure(args); });
}

void defer_via(void (*sched)(Block, Args), Block operation, Block callback) {
    if (!operation) throw std::invalid_argument("No operation or block supplied to defer");
    sched(Block([operation = std::move(operation), callback = std::move(callback), sched] {
              platform::Value result = operation();
              if (callback) sched(callback, {result});
          }),
          {});
}

}  // namespace

bool reactor_running() { return true; }
bool reactor_thread() { return reactor_running(); }

// The entry and its handlers are in place before the timer is armed, so even a timer that
// fires at once on a concurrent queue leaves no stale entry behind.
TimerId add_timer(double interval, Block callback) {
    if (!callback) throw std::invalid_argument("No callback or block supplied to timer");
    // A callback that throws has fired all the same: its "fired" handlers do not run, so the
    // entry goes here.
    auto slot = std::make_shared<TimerId>(0);
    Block guarded([callback = std::move(callback), slot](const Args& args) {
        struct ForgetOnThrow {
            const TimerId& id;
            const int exceptions = std::uncaught_exceptions();
            ~ForgetOnThrow() {
                if (std::uncaught_exceptions() > exceptions) forget(id);
            }
        } guard{*slot};
        return callback(args);
    });
    auto timer = detail::Arming::prepare_timer(interval, std::move(guarded));
    TimerId id = store(timer);
    *slot = id;
    timer->on(FIRED, forgetting(id));
    timer->on(CANCELLED, forgetting(id));
    detail::Arming::arm(timer);
    return id;
}

TimerId add_periodic_timer(double interval, Block callback, const platform::Value& options) {
    auto timer = detail::Arming::prepare_periodic(interval, std::move(callback), options);
    TimerId id = store(timer);
    timer->on(CANCELLED, forgetting(id));
    detail::Arming::arm(timer);
    return id;
}

platform::Value cancel_timer(TimerId id) {
    auto entry = find(id);
    if (!entry) return platform::Value(false);
    if (auto* one = std::get_if<std::shared_ptr<Timer>>(&*entry)) return platform::Value((*one)->cancel());
    return cancel_timer(std::get<std::shared_ptr<PeriodicTimer>>(*entry));
}

bool cancel_timer(const std::shared_ptr<Timer>& timer) { return timer && timer->cancel(); }

platform::Value cancel_timer(const std::shared_ptr<PeriodicTimer>& timer) {
    if (!timer) return platform::Value(false);
    platform::Value results = platform::Value::array();
    for (auto& v : timer->cancel()) results.push(std::move(v));
    return results;
}

platform::Value cancel_timer(std::nullptr_t) { return platform::Value(false); }

std::map<TimerId, AnyTimer> timers() {
    auto& t = table();
    std::lock_guard lock(t.m);
    return t.entries;
}

void schedule(Block closure, Args args) { submit(queue(), std::move(closure), std::move(args)); }

void schedule_on_main(Block closure, Args args) {
    submit(dispatch::main_queue(), std::move(closure), std::move(args));
}

void defer(Block operation, Block callback) {
    defer_via(&schedule, std::move(operation), std::move(callback));
}

void defer_on_main(Block operation, Block callback) {
    defer_via(&schedule_on_main, std::move(operation), std::move(callback));
}

std::string queue_label(const std::string& bundle_identifier) { return bundle_identifier + ".reactor"; }

dispatch::QueuePtr queue() {
    static const dispatch::QueuePtr q =
        dispatch::make_concurrent_queue(queue_label(platform::paths::main_bundle_identifier()));
    return q;
}

}  // namespace Bramble::Reactor
