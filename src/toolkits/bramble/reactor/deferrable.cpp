/*
 * Keeps closures until an outcome is set, then runs those that match it and drops the others.
 * callback and errback run a closure at once or queue it; succeed, fail and an expired time-out
 * all go through set_deferred_status, which stores the outcome and drains the matching list. The
 * thread-aware kind overrides execute_block to send each closure to the queue it was registered
 * on. The dependent kind settles from its children's reports. Calls nest under hold(), so it must
 * allow re-entry on the same thread.
 */
#include "bramble/reactor/deferrable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Bramble::Reactor {

// ---- pending closures

std::size_t PendingClosures::size() const {
    std::lock_guard lock(m_);
    return blocks_.size();
}

std::vector<Block> PendingClosures::closures() const {
    std::lock_guard lock(m_);
    // A snapshot in storage order, newest first; later changes to the list do not affect it.
    return std::vector<Block>(blocks_.begin(), blocks_.end());
}

std::string PendingClosures::describe() const {
    return "#<" + class_name() + " " + std::to_string(size()) + " waiting>";
}

void PendingClosures::push_front(Block closure) {
    std::lock_guard lock(m_);
    blocks_.push_front(std::move(closure));
}

// Closures enter at the front and leave at the back, so they run in order of registration: A, B, C
// are stored as C, B, A and A is taken first. The empty block returned for an empty list is what
// ends the loop in drain.
Block PendingClosures::take_back() {
    std::lock_guard lock(m_);
    if (blocks_.empty()) return Block();
    Block next = std::move(blocks_.back());
    blocks_.pop_back();
    return next;
}

void PendingClosures::clear() {
    std::deque<Block> gone;
    {
        std::lock_guard lock(m_);
        gone.swap(blocks_);
    }
    // The blocks (and the owners they hold) go outside the lock.
}

// ---- deferrable

Deferrable::~Deferrable() = default;

platform::Value Deferrable::keep_pending(std::shared_ptr<PendingClosures>& list, Block closure) {
    if (!list) list = std::make_shared<PendingClosures>();
    list->push_front(std::move(closure));
    return platform::Value(list);
}

// After success the closure runs now and its result is returned; after failure it is dropped with
// nil. Under any other status, custom ones included, it is queued and the list is returned.
platform::Value Deferrable::callback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    if (!status_) status_ = UNKNOWN;
    if (*status_ == SUCCEEDED) return execute_block(closure);
    if (*status_ != FAILED) return keep_pending(callbacks_, std::move(closure));
    return platform::Value();
}

platform::Value Deferrable::errback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    if (!status_) status_ = UNKNOWN;
    // The mirror of callback: failure runs the closure now, success drops it.
    if (*status_ == FAILED) return execute_block(closure);
    if (*status_ != SUCCEEDED) return keep_pending(errbacks_, std::move(closure));
    return platform::Value();
}

platform::Value Deferrable::execute_block(const Block& closure) {
    if (!closure) return platform::Value();
    // Read afresh for each closure, so if one closure sets a new outcome during a drain, the next
    // one gets the new values.
    Args values = deferred_args().value_or(Args{});
    return closure(values);
}

// Each closure leaves the list before it runs, so one that registers more closures or sets
// the outcome again finds the list as it now is; one that throws leaves the rest pending.
void Deferrable::drain(PendingClosures& list) {
    while (Block next = list.take_back()) execute_block(next);
}

void Deferrable::set_deferred_status(const std::string& status, Args values) {
    auto lock = hold();
    // Stops the timer first, so that it cannot later fail a deferrable that is already settled.
    cancel_timeout();
    // Status and values are stored before the drain, because execute_block reads the values and a
    // closure that registers another must already see the outcome.
    status_ = status;
    args_ = std::move(values);
    // Any status other than these two is just stored, and both lists go on waiting.
    if (status == SUCCEEDED) {
        if (callbacks_) drain(*callbacks_);
        if (errbacks_) errbacks_->clear();
    } else if (status == FAILED) {
        if (errbacks_) drain(*errbacks_);
        if (callbacks_) callbacks_->clear();
    }
}

void Deferrable::succeed(Args values) { set_deferred_status(SUCCEEDED, std::move(values)); }
void Deferrable::fail(Args values) { set_deferred_status(FAILED, std::move(values)); }

std::shared_ptr<Timer> Deferrable::timeout(double seconds) {
    // Refused before the running time-out is touched: a bad interval changes nothing.
    if (!std::isfinite(seconds)) throw std::invalid_argument("Timer interval must be a finite number");
    auto self = shared_from_this();
    auto lock = hold();
    // Only the latest time-out counts: timeout(5) followed by timeout(2) leaves just the
    // two-second timer.
    cancel_timeout();
    // The closure holds the deferrable strongly, so a pending timer keeps it alive. Expiry fails
    // it with no values.
    timeout_ = Timer::create(seconds, [self] { self->fail(); });
    return timeout_;
}

void Deferrable::cancel_timeout() {
    std::shared_ptr<Timer> running;
    {
        auto lock = hold();
        // The member is emptied before cancel is called, so a nested call finds nothing left to
        // cancel.
        running = std::move(timeout_);
        timeout_.reset();
    }
    if (running) running->cancel();
}

namespace {
// Refuses a null target at registration, where the caller can see it, not later when the outcome
// arrives.
void require(const std::shared_ptr<Deferrable>& d, const char* what) {
    if (!d) throw std::invalid_argument(std::string("No deferrable supplied to ") + what);
}
}  // namespace

Deferrable& Deferrable::callback_delegate(const std::shared_ptr<Deferrable>& target) {
    require(target, "callback_delegate");
    // The closure owns the target, which therefore lives at least until this closure is run or
    // dropped.
    callback([target](const Args& values) { target->succeed(values); });
    return *this;
}

Deferrable& Deferrable::errback_delegate(const std::shared_ptr<Deferrable>& target) {
    require(target, "errback_delegate");
    errback([target](const Args& values) { target->fail(values); });
    return *this;
}

Deferrable& Deferrable::delegate(const std::shared_ptr<Deferrable>& target) {
    // Checked here as well, so that the error names "delegate" and neither closure is registered
    // for a null target.
    require(target, "delegate");
    callback_delegate(target);
    return errback_delegate(target);
}

std::string Deferrable::deferred_status() const {
    auto lock = hold();
    return status_.value_or(UNKNOWN);
}

// nullopt means no outcome has been set; an outcome without values is an empty list.
std::optional<Args> Deferrable::deferred_args() const {
    auto lock = hold();
    return args_;
}

// ---- thread-aware

platform::Value ThreadAwareDeferrable::callback(Block closure) {
    if (!closure) return platform::Value();
    auto lock = hold();
    // The queue is recorded before the base call, which may execute the closure at once and needs
    // the record to do so.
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
    // The key is a weak handle, so a record does not keep its closure alive. Copies of a block
    // share one record, and registering again from another queue replaces the queue.
    queue_cache_[closure.identity()] = q;
    return q;
}

platform::Value ThreadAwareDeferrable::execute_block(const Block& closure) {
    if (!closure) return platform::Value();
    platform::dispatch::QueuePtr q;
    {
        auto lock = hold();
        auto it = queue_cache_.find(closure.identity());
        // A record serves one run and is erased below; a closure without one is skipped.
        if (it == queue_cache_.end()) return platform::Value();
        q = std::move(it->second);
        queue_cache_.erase(it);
    }
    auto self = std::static_pointer_cast<ThreadAwareDeferrable>(shared_from_this());
    // The closure runs later and outside the hold() lock, so its result cannot be returned and the
    // caller gets nil. The values are read when the queue reaches it.
    q->async([self, closure] {
        Args values = self->deferred_args().value_or(Args{});
        closure(values);
    });
    return platform::Value();
}

// ---- dependent

std::vector<std::shared_ptr<Deferrable>> DependentDeferrable::children_deferrables() const {
    std::lock_guard lock(children_mutex_);
    std::vector<std::shared_ptr<Deferrable>> out;
    out.reserve(children_.size());
    for (const auto& c : children_) {
        // A child is held strongly only once it has reported. One that vanished before that is
        // left out, so the result can be shorter than the list attached.
        auto child = c.held ? c.held : c.where.lock();
        if (child) out.push_back(std::move(child));
    }
    return out;
}

// The caller holds children_mutex_.
void DependentDeferrable::hold_child(std::size_t index, const std::weak_ptr<Deferrable>& child) {
    if (!children_[index].held) children_[index].held = child.lock();
}

// The children's outcomes are taken from their reports, never read from the children: a child
// settling on another thread may be writing its own outcome at that moment.
void DependentDeferrable::child_succeeded(std::size_t index, const std::weak_ptr<Deferrable>& child,
                                          const Args& values) {
    Args outcome;
    {
        std::lock_guard lock(children_mutex_);
        hold_child(index, child);
        children_[index].succeeded_with = values;
        if (decided_) return;
        // Only the report that completes the set gets past this loop, whatever order the children
        // finish in.
        for (const auto& c : children_)
            if (!c.succeeded_with) return;
        decided_ = true;
        outcome.reserve(children_.size());
        for (const auto& c : children_) {
            // One array per child, in the order attached: children that succeeded with (1, 2) and
            // with nothing give [[1, 2], []].
            platform::Value list = platform::Value::array();
            for (const auto& v : *c.succeeded_with) list.push(v);
            outcome.push_back(list);
        }
    }
    // Called after children_mutex_ is released, since the closures it runs may call
    // children_deferrables, which takes that mutex.
    succeed(std::move(outcome));
}

void DependentDeferrable::child_failed(std::size_t index, const std::weak_ptr<Deferrable>& child,
                                       const Args& values) {
    {
        std::lock_guard lock(children_mutex_);
        hold_child(index, child);
        if (decided_) return;
        // The first failure decides without waiting for the other children, and its values are
        // passed on unchanged.
        decided_ = true;
    }
    fail(values);
}

void DependentDeferrable::attach(const std::vector<std::shared_ptr<Deferrable>>& children) {
    // Every child is checked before any is stored, so a null one leaves the dependent as it was.
    for (const auto& child : children) require(child, "DependentDeferrable::on");
    {
        std::lock_guard lock(children_mutex_);
        // All children are entered before any closure is registered, because a settled child may
        // report from inside callback. If the first of two has already succeeded, its report finds
        // the second still open and waits; entered one by one, the first would complete the set
        // alone.
        for (const auto& child : children) children_.push_back(Child{child, nullptr, std::nullopt});
    }
    auto self = std::static_pointer_cast<DependentDeferrable>(shared_from_this());
    // The indexes start at 0 and must match positions in children_, so this expects the list to
    // have been empty beforehand.
    for (std::size_t i = 0; i < children.size(); ++i) {
        // The closures hold the dependent, never their own child: a child holding itself
        // through its closures would never go. The child's values arrive as the arguments.
        std::weak_ptr<Deferrable> child = children[i];
        children[i]->callback([self, i, child](const Args& values) { self->child_succeeded(i, child, values); });
        children[i]->errback([self, i, child](const Args& values) { self->child_failed(i, child, values); });
    }
}

}  // namespace Bramble::Reactor
