// future: treats a value, a deferrable and a piece of work that yields either alike. Work is
// run first; when the result is a deferrable, the caller's closures are attached to it.
// Nothing is scheduled. A class that wants the operation derives from Future.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "bramble/block.h"
#include "bramble/reactor/deferrable.h"
#include "platform/foundation/value.h"

namespace Bramble::Reactor {

class Future {
public:
    // `value` may hold a closure (it is called with no arguments and its result used instead)
    // and may be, or yield, a deferrable. On a deferrable: `success` goes to its callbacks and
    // `failure` to its errbacks; when neither is given, `trailing` goes to its callbacks.
    // Answers the value worked on (the work's result when it was work). On anything else no
    // closure is called or kept.
    platform::Value future(platform::Value value, Block success = Block(), Block failure = Block(),
                           Block trailing = Block()) const;
    platform::Value future(const std::shared_ptr<Deferrable>& deferrable, Block success = Block(),
                           Block failure = Block(), Block trailing = Block()) const;
    // Work: anything callable with no arguments that yields a Value, a deferrable or
    // something a Value can be made of.
    template <class Work, class = std::enable_if_t<std::is_invocable_v<Work&>>>
    platform::Value future(Work&& work, Block success = Block(), Block failure = Block(),
                           Block trailing = Block()) const {
        using R = std::decay_t<std::invoke_result_t<Work&>>;
        if constexpr (std::is_convertible_v<R, std::shared_ptr<Deferrable>>) {
            return future(std::shared_ptr<Deferrable>(work()), std::move(success), std::move(failure),
                          std::move(trailing));
        } else {
            return future(platform::Value(work()), std::move(success), std::move(failure), std::move(trailing));
        }
    }

protected:
    ~Future() = default;
};

}  // namespace Bramble::Reactor
