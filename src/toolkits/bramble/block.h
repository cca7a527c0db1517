// Block: a closure that a toolkit part keeps for later (timer callbacks, scheduled work, event
// handlers, deferrable callbacks).
//
// A block may name the object it was written for, its owner. The owner is handed to the
// closure as its first parameter, so the closure itself need not capture it; that is what
// lets a stored block give up its hold on the owner (make_weak) without the closure noticing.
// A weak block whose owner is gone skips the call and answers nil.
//
// Copies of a block are the same block: they share identity, the weak mark and the owner.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace Bramble {

using Args = std::vector<platform::Value>;

namespace detail {

using BlockFn = std::function<platform::Value(const std::shared_ptr<void>& owner, const Args&)>;

struct BlockState {
    BlockFn fn;
    bool has_owner = false;
    const void* receiver = nullptr;  // the owner's address, kept after the owner is let go
    std::string name;                // set for method handles only

    mutable std::mutex m;
    std::shared_ptr<void> strong;
    std::weak_ptr<void> weak;
    bool weak_mark = false;
};

template <class T>
struct is_std_function : std::false_type {};
template <class S>
struct is_std_function<std::function<S>> : std::true_type {};

template <class F, class... A>
platform::Value invoke_as_value(F& f, A&&... a) {
    using R = std::invoke_result_t<F&, A...>;
    if constexpr (std::is_void_v<R>) {
        std::invoke(f, std::forward<A>(a)...);
        return platform::Value();
    } else {
        return platform::Value(std::invoke(f, std::forward<A>(a)...));
    }
}

template <class>
inline constexpr bool always_false = false;

}  // namespace detail

class Block {
public:
    Block() = default;
    Block(std::nullptr_t) {}

    // Any callable taking (const Args&) or nothing, returning void or something a Value can
    // be made of. An empty std::function or a null function pointer makes an empty block.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Block> &&
                                                !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
    Block(F&& f) {
        using D = std::decay_t<F>;
        if constexpr (detail::is_std_function<D>::value || std::is_pointer_v<D>) {
            if (!f) return;
        }
        state_ = std::make_shared<detail::BlockState>();
        if constexpr (std::is_invocable_v<D&, const Args&>) {
            state_->fn = [g = D(std::forward<F>(f))](const std::shared_ptr<void>&,
                                                     const Args& a) mutable {
                return detail::invoke_as_value(g, a);
            };
        } else if constexpr (std::is_invocable_v<D&>) {
            state_->fn = [g = D(std::forward<F>(f))](const std::shared_ptr<void>&,
                                                     const Args&) mutable {
                return detail::invoke_as_value(g);
            };
        } else {
            static_assert(detail::always_false<D>, "a block takes (const Args&) or nothing");
        }
    }

    // A block written for `owner`: `f` takes (Owner&, const Args&) or (Owner&). The block
    // holds the owner strongly until it is marked weak.
    template <class Owner, class F>
    static Block with_owner(const std::shared_ptr<Owner>& owner, F&& f) {
        Block b;
        if (!owner) return b;
        b.state_ = std::make_shared<detail::BlockState>();
        b.state_->has_owner = true;
        b.state_->receiver = static_cast<const void*>(owner.get());
        b.state_->strong = std::const_pointer_cast<void>(std::static_pointer_cast<const void>(owner));
        using D = std::decay_t<F>;
        if constexpr (std::is_invocable_v<D&, Owner&, const Args&>) {
            b.state_->fn = [g = D(std::forward<F>(f))](const std::shared_ptr<void>& o,
                                                       const Args& a) mutable {
                return detail::invoke_as_value(g, *static_cast<Owner*>(o.get()), a);
            };
        } else if constexpr (std::is_invocable_v<D&, Owner&>) {
            b.state_->fn = [g = D(std::forward<F>(f))](const std::shared_ptr<void>& o,
                                                       const Args&) mutable {
                return detail::invoke_as_value(g, *static_cast<Owner*>(o.get()));
            };
        } else {
            static_assert(detail::always_false<D>, "an owned block takes (Owner&[, const Args&])");
        }
        return b;
    }

    // A method handle: a block for `receiver` that also carries the method's name. Two handles
    // of the same method of the same object match (same_method), whatever their identity.
    template <class Owner, class F>
    static Block method(const std::shared_ptr<Owner>& receiver, std::string name, F&& f) {
        Block b = with_owner(receiver, std::forward<F>(f));
        if (b) b.state_->name = std::move(name);
        return b;
    }

    explicit operator bool() const { return state_ != nullptr; }

    // Calls the closure; nil for an empty block or a weak block whose owner is gone.
    platform::Value operator()(const Args& args = {}) const;
    platform::Value call(const Args& args = {}) const { return (*this)(args); }

    // From now on the block no longer keeps its owner alive. Set once, never cleared.
    void make_weak();
    bool is_weak() const;
    bool has_owner() const { return state_ && state_->has_owner; }
    // False once a weak block's owner is gone (the block then does nothing).
    bool owner_alive() const;

    bool is_method() const { return state_ && !state_->name.empty(); }
    const void* receiver() const { return state_ ? state_->receiver : nullptr; }
    std::string name() const { return state_ ? state_->name : std::string(); }
    bool same_method(const Block& other) const {
        return is_method() && other.is_method() && receiver() == other.receiver() &&
               name() == other.name();
    }

    // Identity: copies are equal, separately made blocks are not.
    bool operator==(const Block& other) const { return state_ == other.state_; }
    // A handle on the block's identity that does not keep its closure or owner alive.
    std::weak_ptr<const void> identity() const { return state_; }

private:
    std::shared_ptr<detail::BlockState> state_;
};

}  // namespace Bramble
