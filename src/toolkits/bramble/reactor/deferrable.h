// Deferrables: objects that stand for the outcome of work that finishes later. Callers attach
// success closures (callbacks) and failure closures (errbacks); whoever finishes the work sets
// the outcome with its values, and the matching closures run once each, in registration
// order, with the values as their arguments.
//
// Deferrables live in std::shared_ptr (std::make_shared): a timeout, a delegation and the
// thread-aware jobs hold them. They are Objects, so a Value can carry one.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bramble/block.h"
#include "bramble/reactor/timer.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"

namespace Bramble::Reactor {

inline constexpr const char UNKNOWN[] = "unknown";
inline constexpr const char SUCCEEDED[] = "succeeded";
inline constexpr const char FAILED[] = "failed";

// A deferrable's closures that wait for its outcome, newest first: what callback and errback
// answer when they keep a closure. It is the deferrable's own list, not a copy, so it shows
// the closures as they run or are dropped.
class PendingClosures : public platform::Object {
public:
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The closures now waiting, newest first (the next to run is the last).
    std::vector<Block> closures() const;

    std::string class_name() const override { return "Bramble::Reactor::PendingClosures"; }
    std::string describe() const override;

private:
    friend class Deferrable;
    void push_front(Block closure);
    // The next closure to run, taken off the list; empty when none waits.
    Block take_back();
    void clear();

    // Readers of the answer may sit on another thread than the one that runs the closures.
    mutable std::mutex m_;
    std::deque<Block> blocks_;
};

class Deferrable : public platform::Object, public std::enable_shared_from_this<Deferrable> {
public:
    ~Deferrable() override;
    Deferrable(const Deferrable&) = delete;
    Deferrable& operator=(const Deferrable&) = delete;

    // Succeeded: runs `closure` now and answers its result. No outcome yet (or a status other
    // than succeeded/failed): keeps it pending and answers the pending list (a PendingClosures).
    // Failed: drops it and answers nil. An empty closure does nothing and answers nil.
    virtual platform::Value callback(Block closure);
    // The mirror image for failure.
    virtual platform::Value errback(Block closure);
    // Calls `closure` with the current values as its arguments; every closure a deferrable
    // runs goes through here.
    virtual platform::Value execute_block(const Block& closure);

    // Stops a running timeout, stores the outcome, and runs what is pending: on success the
    // callbacks (the errbacks are dropped), on failure the errbacks (the callbacks are
    // dropped); any other status runs nothing and keeps both. Nothing is caught: an exception
    // from a closure leaves at once, and the closures not yet run stay pending.
    void set_deferred_status(const std::string& status, Args values = {});
    void succeed(Args values = {});
    void set_deferred_success(Args values = {}) { succeed(std::move(values)); }
    void fail(Args values = {});
    void set_deferred_failure(Args values = {}) { fail(std::move(values)); }

    // (Re)starts the timeout: `seconds` from now, on the dispatch queue current now, the
    // deferrable fails with no values unless an outcome was set meanwhile. An interval that is
    // not a finite number is refused (std::invalid_argument) and a running timeout goes on.
    std::shared_ptr<Timer> timeout(double seconds);
    void cancel_timeout();

    // Forward this deferrable's success (values and all) to `target`'s succeed, its failure to
    // `target`'s fail, or both. They answer this deferrable, for chaining. A null target is
    // refused (std::invalid_argument).
    Deferrable& callback_delegate(const std::shared_ptr<Deferrable>& target);
    Deferrable& errback_delegate(const std::shared_ptr<Deferrable>& target);
    Deferrable& delegate(const std::shared_ptr<Deferrable>& target);

    // "unknown" while no outcome is set.
    std::string deferred_status() const;
    // The values of the last outcome; none before any.
    std::optional<Args> deferred_args() const;

    std::string class_name() const override { return "Bramble::Reactor::Deferrable"; }

protected:
    Deferrable() = default;
    // A guarded deferrable takes a lock around each operation. Only for variants whose
    // closures never run inside an operation (they would run under the lock).
    explicit Deferrable(bool guarded) : guarded_(guarded) {}

    std::unique_lock<std::recursive_mutex> hold() const {
        return guarded_ ? std::unique_lock(mutex_) : std::unique_lock<std::recursive_mutex>();
    }

private:
    void drain(PendingClosures& list);
    // The list, made on first use; answered as a Value.
    static platform::Value keep_pending(std::shared_ptr<PendingClosures>& list, Block closure);

    const bool guarded_ = false;
    mutable std::recursive_mutex mutex_;
    std::optional<std::string> status_;
    std::optional<Args> args_;
    // Made by the first closure that has to wait.
    std::shared_ptr<PendingClosures> callbacks_;
    std::shared_ptr<PendingClosures> errbacks_;
    std::shared_ptr<Timer> timeout_;
};

// The plain deferrable: nothing but the behaviour above.
class DefaultDeferrable : public Deferrable {
public:
    DefaultDeferrable() = default;
    std::string class_name() const override { return "Bramble::Reactor::DefaultDeferrable"; }

protected:
    explicit DefaultDeferrable(bool guarded) : Deferrable(guarded) {}
};

// Runs each closure as a separate job on the dispatch queue that was current when the closure
// was registered, whatever thread sets the outcome; never inside the registering call or the
// one that sets the outcome. Registration and outcome may come from different threads.
class ThreadAwareDeferrable : public DefaultDeferrable {
public:
    ThreadAwareDeferrable() : DefaultDeferrable(true) {}

    platform::Value callback(Block closure) override;
    platform::Value errback(Block closure) override;
    // Submits the closure to its recorded queue and forgets the record; the values are read
    // when the job runs. A closure without a record (never registered, or already run) does
    // not run. Answers nil.
    platform::Value execute_block(const Block& closure) override;
    // Records the current dispatch queue for `closure` (replacing an earlier record of the same
    // block) and answers it; null for an empty closure.
    platform::dispatch::QueuePtr cache_block_queue(const Block& closure);

    std::string class_name() const override { return "Bramble::Reactor::ThreadAwareDeferrable"; }

private:
    // Keyed by block identity without keeping the block alive.
    std::map<std::weak_ptr<const void>, platform::dispatch::QueuePtr, std::owner_less<>> queue_cache_;
};

// Succeeds, with one array of values per child in the children's order, once every child has
// succeeded; fails with a child's values as soon as that child fails. Children may report from
// several threads at once: the first report that decides the outcome settles the dependent,
// once, and later reports change nothing. A direct succeed or fail works as on any deferrable.
//
// Lifetimes. The children's closures hold the dependent until each child has an outcome, so a
// dependent that only its children keep still reports. The pointer `on` answers also holds the
// children: a caller that keeps only that pointer reaches every child through
// children_deferrables(). The dependent object itself never holds a child without an outcome
// (that child's closures hold the dependent), so a dependent and children that nothing else
// keeps are freed together. A weak_ptr made from the answer of `on` watches that pointer and
// its copies, not the dependent object (weak_from_this() watches the object).
class DependentDeferrable : public DefaultDeferrable {
public:
    DependentDeferrable() = default;

    // A new D (DependentDeferrable or a subclass, made with std::make_shared) over `children`.
    // A null child is refused (std::invalid_argument) before anything is registered.
    template <class D = DependentDeferrable>
    static std::shared_ptr<D> on(std::vector<std::shared_ptr<Deferrable>> children) {
        auto d = std::make_shared<D>();
        static_cast<DependentDeferrable&>(*d).attach(children);
        auto hold = std::make_shared<Holder>(Holder{d, std::move(children)});
        return std::shared_ptr<D>(hold, d.get());
    }

    // The children in the order given. Never a null: reached through a pointer that `on`
    // answered, every child is there; reached otherwise (weak_from_this()), a child that went
    // away without an outcome is left out.
    std::vector<std::shared_ptr<Deferrable>> children_deferrables() const;

    std::string class_name() const override { return "Bramble::Reactor::DependentDeferrable"; }

private:
    struct Holder {
        std::shared_ptr<DependentDeferrable> dependent;
        std::vector<std::shared_ptr<Deferrable>> children;
    };
    struct Child {
        std::weak_ptr<Deferrable> where;
        std::shared_ptr<Deferrable> held;     // from its outcome on
        std::optional<Args> succeeded_with;  // the values it reported success with
    };
    void attach(const std::vector<std::shared_ptr<Deferrable>>& children);
    // A child's report. The decision is taken under children_mutex_; the outcome is set
    // outside it, by the one report that decided it, so the dependent's closures never run
    // under the lock.
    void child_succeeded(std::size_t index, const std::weak_ptr<Deferrable>& child, const Args& values);
    void child_failed(std::size_t index, const std::weak_ptr<Deferrable>& child, const Args& values);
    void hold_child(std::size_t index, const std::weak_ptr<Deferrable>& child);

    mutable std::mutex children_mutex_;
    std::vector<Child> children_;
    bool decided_ = false;  // a child's report has settled the dependent
};

}  // namespace Bramble::Reactor
