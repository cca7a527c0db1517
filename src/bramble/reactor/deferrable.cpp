/*
 * Holds one outcome, succeeded or failed with its values, and runs the closures registered for it:
 * at once when the outcome is already set, otherwise when it arrives. Status, values, both closure
 * lists and the time-out are guarded by hold(), which nested calls on the same thread take again,
 * so it must allow re-entry. The thread-aware kind records the queue a closure was registered on
 * and sends the closure back there; the dependent kind takes its outcome from a group of children.
 */
#include "bramble/reactor/deferrable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Bramble::Reactor {

Deferrable::~Deferrable() = default;

platform::Value Deferrable::callback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    if (!status_) status_ = UNKNOWN;
    if (*status_ == SUCCEEDED) return execute_block(closure);
    // Added at the front while drain takes from the back, so closures run in the order they were
    // registered. After a failure a new callback is dropped.
    if (*status_ != FAILED) callbacks_.push_front(std::move(closure));
    return platform::Value();
}

platform::Value Deferrable::errback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    if (!status_) status_ = UNKNOWN;
    if (*status_ == FAILED) return execute_block(closure);
    if (*status_ != SUCCEEDED) errbacks_.push_front(std::move(closure));
    return platform::Value();
}

platform::Value Deferrable::execute_block(const Block& closure) {
    if (!closure) return platform::Value();
    Args values = deferred_args().value_or(Args{});
    return closure(values);
}

// Each closure leaves the list before it runs, so one that registers more closures or sets
// the outcome again finds the list as it now is; one that throws leaves the rest pending.
void Deferrable::drain(std::deque<Block>& list) {
    while (!list.empty()) {
        Block next = std::move(list.back());
        list.pop_back();
        execute_block(next);
    }
}

void Deferrable::set_deferred_status(const std::string& status, Args values) {
    auto lock = hold();
    // The time-out is cancelled first, as an outcome ends the wait. Status and values are stored
    // before draining, so a closure registered by a running one gets the new outcome at once. A
    // status other than the two outcomes keeps both lists waiting.
    cancel_timeout();
    status_ = status;
    args_ = std::move(values);
    if (status == SUCCEEDED) {
        // If a callback calls fail(), the nested call drains the errbacks and empties callbacks_,
        // which ends this loop.
        drain(callbacks_);
        errbacks_.clear();
    } else if (status == FAILED) {
        drain(errbacks_);
        callbacks_.clear();
    }
}

void Deferrable::succeed(Args values) { set_deferred_status(SUCCEEDED, std::move(values)); }
void Deferrable::fail(Args values) { set_deferred_status(FAILED, std::move(values)); }

std::shared_ptr<Timer> Deferrable::timeout(double seconds) {
    // Refused before the running time-out is touched: a bad interval changes nothing.
    if (!std::isfinite(seconds)) throw std::invalid_argument("Timer interval must be a finite number");
    auto self = shared_from_this();
    auto lock = hold();
    cancel_timeout();
    timeout_ = Timer::create(seconds, [self] { self->fail(); });
    return timeout_;
}

void Deferrable::cancel_timeout() {
    std::shared_ptr<Timer> running;
    {
        auto lock = hold();
        // timeout_ is emptied under the lock before cancel() is called, so a second call, nested
        // or from another thread, finds nothing to cancel.
        running = std::move(timeout_);
        timeout_.reset();
    }
    if (running) running->cancel();
}

namespace {
void require(const std::shared_ptr<Deferrable>& d, const char* what) {
    if (!d) throw std::invalid_argument(std::string("No deferrable supplied to ") + what);
}
}  // namespace

Deferrable& Deferrable::callback_delegate(const std::shared_ptr<Deferrable>& target) {
    require(target, "callback_delegate");
    callback([target](const Args& values) { target->succeed(values); });
    return *this;
}

Deferrable& Deferrable::errback_delegate(const std::shared_ptr<Deferrable>& target) {
    require(target, "errback_delegate");
    errback([target](const Args& values) { target->fail(values); });
    return *this;
}

Deferrable& Deferrable::delegate(const std::shared_ptr<Deferrable>& target) {
    // Checked here first so that the message names delegate rather than callback_delegate.
    require(target, "delegate");
    callback_delegate(target);
    return errback_delegate(target);
}

std::string Deferrable::deferred_status() const {
    auto lock = hold();
    return status_.value_or(UNKNOWN);
}

std::optional<Args> Deferrable::deferred_args() const {
    auto lock = hold();
    return args_;
}

// ---- thread-aware

platform::Value ThreadAwareDeferrable::callback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    // Recorded before registering, because registering may run the closure at once and
    // execute_block drops a closure without a record. One lock over both steps keeps an outcome
    // set by another thread from falling between them.
    cache_block_queue(closure);
    return DefaultDeferrable::callback(std::move(closure));
}

platform::Value ThreadAwareDeferrable::errback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    cache_block_queue(closure);
    return DefaultDeferrable::errback(std::move(closure));
}

platform::dispatch::QueuePtr ThreadAwareDeferrable::cache_block_queue(const Block& closure) {
    if (!closure) return nullptr;
    auto lock = hold();
    // Records of closures that were dropped without running go once their block is gone.
    std::erase_if(queue_cache_, [](const auto& entry) { return entry.first.expired(); });
    auto q = platform::dispatch::current_queue();
    // One record for each closure identity: registering the same closure again replaces its queue.
    queue_cache_[closure.identity()] = q;
    return q;
}

platform::Value ThreadAwareDeferrable::execute_block(const Block& closure) {
    if (!closure) return platform::Value();
    platform::dispatch::QueuePtr q;
    {
        auto lock = hold();
        auto it = queue_cache_.find(closure.identity());
        if (it == queue_cache_.end()) return platform::Value();
        q = std::move(it->second);
        queue_cache_.erase(it);
    }
    auto self = std::static_pointer_cast<ThreadAwareDeferrable>(shared_from_this());
    // The values are read when the queue runs the closure, not when it is handed over; self keeps
    // the deferrable alive until then.
    q->async([self, closure] {
        Args values = self->deferred_args().value_or(Args{});
        closure(values);
    });
    return platform::Value();
}

// ---- dependent

std::vector<std::shared_ptr<Deferrable>> DependentDeferrable::children_locked() const {
    std::vector<std::shared_ptr<Deferrable>> out;
    out.reserve(children_.size());
    // The caller must hold children_mutex_. An entry is null when a child went away before it was
    // held.
    for (const auto& c : children_) out.push_back(c.held ? c.held : c.where.lock());
    return out;
}

std::vector<std::shared_ptr<Deferrable>> DependentDeferrable::children_deferrables() const {
    std::lock_guard lock(children_mutex_);
    return children_locked();
}

std::vector<std::shared_ptr<Deferrable>> DependentDeferrable::hold_child(std::size_t index,
                                                                         const std::weak_ptr<Deferrable>& child) {
    std::lock_guard lock(children_mutex_);
    // A child that has settled is held from here on, so its values are still there when the last
    // sibling settles.
    if (!children_[index].held) children_[index].held = child.lock();
    return children_locked();
}

void DependentDeferrable::attach(const std::vector<std::shared_ptr<Deferrable>>& children) {
    for (const auto& child : children) require(child, "DependentDeferrable::on");
    {
        std::lock_guard lock(children_mutex_);
        // The whole group is recorded before a closure is attached: a child that has already
        // succeeded runs its callback at once, and must find its siblings in the list or the
        // dependent would succeed too early.
        for (const auto& child : children) children_.push_back(Child{child, nullptr});
    }
    auto self = std::static_pointer_cast<DependentDeferrable>(shared_from_this());
    for (std::size_t i = 0; i < children.size(); ++i) {
        // The closures hold the dependent, never their own child: a child holding itself
        // through its closures would never go.
        std::weak_ptr<Deferrable> child = children[i];
        children[i]->callback([self, i, child](const Args&) {
            auto kids = self->hold_child(i, child);
            bool all = std::all_of(kids.begin(), kids.end(),
                                   [](const auto& k) { return k && k->deferred_status() == SUCCEEDED; });
            if (!all) return;
            // One array per child, in list order: children that succeeded with (1, 2) and with
            // nothing yield [1, 2] and [].
            Args values;
            values.reserve(kids.size());
            for (const auto& k : kids) {
                platform::Value list = platform::Value::array();
                for (auto& v : k->deferred_args().value_or(Args{})) list.push(v);
                values.push_back(list);
            }
            self->succeed(std::move(values));
        });
        // The child's values arrive as the arguments.
        children[i]->errback([self, i, child](const Args& values) {
            // One failure settles the dependent without waiting for the other children.
            self->hold_child(i, child);
            self->fail(values);
        });
    }
}

}  // namespace Bramble::Reactor
