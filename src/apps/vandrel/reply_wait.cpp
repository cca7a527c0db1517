#include "vandrel/reply_wait.h"

#include <exception>

#include "platform/foundation/error.h"
#include "vandrel/stop_signals.h"

namespace vandrel {

void ReplyWait::State::end() {
    ended.store(true);
    // The waiter asks after every turn of the loop; a request may end on another thread.
    loop->wake();
}

ReplyWait::ReplyWait(platform::dispatch::RunLoop& loop) : state_(std::make_shared<State>()) { state_->loop = &loop; }

ReplyWait::~ReplyWait() {
    state_->abandoned = true;
    // What the handler captured may die with the caller's frame; the request may live on.
    state_->handler = nullptr;
    state_->ended.store(true);
}

ReplyWait::Handler ReplyWait::completion(Handler handler) {
    state_->handler = std::move(handler);
    // Held by every copy of the completion: when the last one goes without having run, a
    // request was dropped unanswered and nothing will end the wait otherwise.
    struct Token {
        std::shared_ptr<State> state;
        std::atomic<bool> called{false};
        ~Token() {
            if (!state->ended.load()) {
                state->error = "the request ended without a reply";
                state->end();
            }
        }
    };
    auto token = std::make_shared<Token>();
    token->state = state_;
    return [token](const platform::Value& reply) {
        if (token->called.exchange(true)) return;
        State& state = *token->state;
        if (state.abandoned) return;
        // Moved out: the handler may end the wait's owner, and with it the state's handler.
        const Handler handler = std::move(state.handler);
        state.handler = nullptr;
        try {
            handler(reply);
            state.finished.store(true);
        } catch (const std::exception& e) {
            state.error = platform::cause_of(e);
        } catch (...) {
            state.error = "an unknown exception";
        }
        state.end();
    };
}

bool ReplyWait::wait(platform::dispatch::TimePoint deadline) {
    using platform::dispatch::now;
    const bool timed = deadline != platform::dispatch::TimePoint::max();
    // The deadline comes as a timer, so that the loop takes a turn then.
    const auto timer = timed ? state_->loop->add_timer(deadline, [] {}) : platform::dispatch::SourceId{};
    struct Untimer {
        platform::dispatch::RunLoop& loop;
        platform::dispatch::SourceId id;
        ~Untimer() {
            if (id) loop.cancel_timer(id);
        }
    } untimer{*state_->loop, timer};
    while (!state_->ended.load()) {
        StopSignals::check();
        if (timed && now() >= deadline) {
            // What the handler captured may die with the caller's frame; the request may live on.
            state_->abandoned = true;
            state_->handler = nullptr;
            state_->error = "no reply came within the request's time limit";
            state_->ended.store(true);
            return false;
        }
        // The stop's wake-up ends the wait as a reply does: at once, not at the next step of a poll.
        state_->loop->run_until_done([&] {
            return state_->ended.load() || StopSignals::received() != 0 || (timed && now() >= deadline);
        });
    }
    return state_->finished.load();
}

bool serve_main_loop(const std::function<bool()>& done, platform::dispatch::TimePoint deadline, bool until_stop) {
    using platform::dispatch::now;
    auto& loop = platform::dispatch::RunLoop::main();
    if (done()) return true;
    // A turn that does not block, for what is ready already.
    if (now() >= deadline) {
        loop.run_until(now());
        return done();
    }
    // The deadline comes as a timer, so that the loop takes a turn then and the condition is
    // asked again.
    const bool timed = deadline != platform::dispatch::TimePoint::max();
    const auto timer = timed ? loop.add_timer(deadline, [] {}) : platform::dispatch::SourceId{};
    loop.run_until_done(
        [&] { return done() || now() >= deadline || (until_stop && StopSignals::received() != 0); });
    if (timed) loop.cancel_timer(timer);
    return done();
}

std::string ReplyWait::error() const { return state_->ended.load() ? state_->error : std::string(); }

}  // namespace vandrel
