// future: treats a value, a deferrable and a piece of work that yields either alike. Work is
// run first; when the result is a deferrable, the caller's closures are attached to it.
// Nothing is scheduled. A class that wants the operation derives from Future.
#pragma once

#include <functional>
#include <memory>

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
    platform::Value future(const std::function<platform::Value()>& work, Block success = Block(),
                           Block failure = Block(), Block trailing = Block()) const;

protected:
    ~Future() = default;
};

}  // namespace Bramble::Reactor
