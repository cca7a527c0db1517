// Waiting on the current run loop for the one reply to a request: the completion handed to the
// request ends the wait whatever becomes of it. It runs its handler to the end, or the handler
// throws, or it is dropped without ever being called; none of these leaves the agent waiting.
// The wait owns the handler: once the wait is gone (a stop unwound it while the request was
// still under way), a late reply finds nothing to run, so a handler may use the caller's locals.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/value.h"

namespace vandrel {

// Serves the main run loop until `done` answers true or `deadline` passes, and, with
// `until_stop`, until a stop is asked for by signal (the caller then calls StopSignals::check).
// Turns are taken only as things happen (a reply, a timer, the stop's wake-up), so the wait
// ends the moment its condition holds, never at the next step of a poll. Answers done().
bool serve_main_loop(const std::function<bool()>& done, platform::dispatch::TimePoint deadline, bool until_stop = true);

class ReplyWait {
public:
    using Handler = std::function<void(const platform::Value&)>;

    // Waits on `loop`, the loop on which the completion will be called.
    explicit ReplyWait(platform::dispatch::RunLoop& loop);
    // Drops the handler: a completion called later does nothing, and one dropped later ends no
    // run of the loop.
    ~ReplyWait();
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

    // The completion to hand to the request (one per wait). Its first call runs `handler`; an
    // exception the handler throws is caught and kept (see error()). Later calls do nothing, as
    // do calls after the wait was destroyed.
    Handler completion(Handler handler);

    // Whether the wait is over: the completion ran, or was dropped unrun.
    bool ended() const { return state_->ended.load(); }

    // Serves the loop until the wait is over, taking turns only as things happen. True when the
    // handler ran to its end; false when it threw or was never called. A stop asked for by
    // signal ends it at once with StopSignals::check's throw; a reply that comes later finds
    // nothing to run. A reply not there by `deadline` can no longer come (the request's own
    // time limit is over): the wait ends then, false, saying so, and the completion finds
    // nothing to run should it still be called.
    bool wait(platform::dispatch::TimePoint deadline = platform::dispatch::TimePoint::max());

    // Why the handler did not finish; empty when it did or has not run.
    std::string error() const;

private:
    struct State {
        platform::dispatch::RunLoop* loop;
        std::atomic<bool> ended{false};
        std::atomic<bool> finished{false};
        std::string error;  // written before `ended` is set
        // The caller's handler, held here rather than by the completion's copies: it goes
        // with the wait, whatever the request still holds.
        Handler handler;
        bool abandoned = false;  // the wait is gone; on the loop's thread only
        void end();
    };
    std::shared_ptr<State> state_;
};

}  // namespace vandrel
