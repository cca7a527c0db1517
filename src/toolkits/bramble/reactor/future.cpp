/*
 * Narrows the input step by step, from closure to result to deferrable, and hands back what it has
 * at the first step that does not fit.
 */
#include "bramble/reactor/future.h"

namespace Bramble::Reactor {

platform::Value Future::future(platform::Value value, Block success, Block failure, Block trailing) const {
    // One level only: a closure yielded by this call is not called in turn.
    if (value.is_closure()) value = value.as_closure()({});
    if (!value.is_object()) return value;
    auto deferrable = std::dynamic_pointer_cast<Deferrable>(value.as_object());
    if (!deferrable) return value;
    // Either closure is enough to rule out trailing: with failure alone, a success runs nothing
    // from this call.
    if (success || failure) {
        if (success) deferrable->callback(std::move(success));
        if (failure) deferrable->errback(std::move(failure));
    } else if (trailing) {
        deferrable->callback(std::move(trailing));
    }
    return value;
}

platform::Value Future::future(const std::shared_ptr<Deferrable>& deferrable, Block success, Block failure,
                               Block trailing) const {
    return future(platform::Value(platform::ObjectRef(deferrable)), std::move(success), std::move(failure),
                  std::move(trailing));
}

}  // namespace Bramble::Reactor
