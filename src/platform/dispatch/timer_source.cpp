#include "platform/dispatch/timer_source.h"

#include <mutex>
#include <stdexcept>

#include "platform/dispatch/detail.h"

namespace platform::dispatch {

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
    std::mutex m;
    QueuePtr queue;
    Handler handler;
    bool configured = false;
    TimePoint next{};
    std::optional<Duration> interval;
    std::uint64_t generation = 0;  // bumped by set_timer, so stale hand-overs are ignored
    bool resumed = false;
    bool cancelled = false;
    bool in_flight = false;    // a firing is queued or running
    bool due_pending = false;  // came due while suspended
    detail::Scheduled scheduled;

    // With m held: waits for the next firing unless one is under way.
    void arm() {
        if (!configured || !resumed || cancelled || in_flight || scheduled.id) return;
        std::weak_ptr<State> weak = weak_from_this();
        auto gen = generation;
        scheduled = detail::schedule_at(*queue, next, [weak, gen] {
            if (auto s = weak.lock()) s->on_due(gen);
        });
    }

    void disarm() {
        auto s = scheduled;
        scheduled = {};
        detail::cancel_scheduled(s);
    }

    void on_due(std::uint64_t gen) {
        std::lock_guard lock(m);
        if (gen != generation) return;
        scheduled = {};
        if (cancelled) return;
        step_past_now();
        if (!resumed) {
            due_pending = true;
            return;
        }
        deliver();
    }

    // With m held, when a firing is handed over: the next one is the first point of the grid
    // after now, so every interval that passed is folded into this firing. A one-shot timer is
    // spent.
    void step_past_now() {
        if (!interval) {
            configured = false;
            return;
        }
        auto now = current_clock()->now();
        if (next <= now) next += ((now - next) / *interval + 1) * *interval;
    }

    // With m held: queues one firing.
    void deliver() {
        in_flight = true;
        // Always as an item of the queue (current_queue(), ordering), never inline: m is held.
        queue->async([self = shared_from_this()] { self->fire(); });
    }

    void fire() {
        Handler h;
        {
            std::lock_guard lock(m);
            if (cancelled) {
                in_flight = false;
                return;
            }
            if (!resumed) {
                in_flight = false;
                due_pending = true;
                return;
            }
            h = handler;
        }
        if (h) run_guarded("timer source handler", h);
        h = nullptr;
        std::lock_guard lock(m);
        in_flight = false;
        // A next point that came due while this firing was queued or running fires at once.
        arm();
    }
};

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue) {
    auto s = std::make_shared<State>();
    s->queue = queue ? std::move(queue) : main_queue();
    return std::shared_ptr<TimerSource>(new TimerSource(std::move(s)));
}

std::shared_ptr<TimerSource> TimerSource::start(QueuePtr queue, TimePoint start,
                                                std::optional<Duration> interval, Handler handler) {
    auto t = create(std::move(queue));
    t->set_timer(start, interval);
    t->set_event_handler(std::move(handler));
    t->resume();
    return t;
}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::set_timer(TimePoint start, std::optional<Duration> interval, Duration) {
    if (interval && *interval <= Duration::zero())
        throw std::invalid_argument("dispatch: a repeating timer needs a positive interval");
    std::lock_guard lock(state_->m);
    if (state_->cancelled) return;
    state_->disarm();
    ++state_->generation;
    state_->configured = true;
    state_->next = start;
    state_->interval = interval;
    state_->due_pending = false;
    state_->arm();
}

void TimerSource::set_event_handler(Handler handler) {
    Handler old;
    std::lock_guard lock(state_->m);
    if (state_->cancelled) return;
    old = std::move(state_->handler);
    state_->handler = std::move(handler);
}

void TimerSource::resume() {
    std::lock_guard lock(state_->m);
    if (state_->cancelled || state_->resumed) return;
    state_->resumed = true;
    if (state_->due_pending && !state_->in_flight) {
        state_->due_pending = false;
        state_->deliver();
    } else {
        state_->arm();
    }
}

void TimerSource::suspend() {
    std::lock_guard lock(state_->m);
    state_->resumed = false;
}

void TimerSource::cancel() {
    Handler dropped;  // released outside the lock: it often owns whoever owns this timer
    {
        std::lock_guard lock(state_->m);
        if (state_->cancelled) return;
        state_->cancelled = true;
        state_->disarm();
        dropped = std::move(state_->handler);
    }
}

bool TimerSource::is_cancelled() const {
    std::lock_guard lock(state_->m);
    return state_->cancelled;
}

QueuePtr TimerSource::queue() const { return state_->queue; }

}  // namespace platform::dispatch
