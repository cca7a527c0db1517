/*
 * Runs a block's closure and manages its hold on the owner, under a mutex that all copies of the
 * block share.
 */
#include "bramble/block.h"

namespace Bramble {

platform::Value Block::operator()(const Args& args) const {
    if (!state_) return platform::Value();
    std::shared_ptr<void> owner;
    if (state_->has_owner) {
        std::lock_guard lock(state_->m);
        // This local reference keeps the owner alive for the whole call. The lock ends with the
        // scope, so the closure may call make_weak on its own block without deadlock.
        owner = state_->strong ? state_->strong : state_->weak.lock();
        if (!owner) return platform::Value();
    }
    return state_->fn(owner, args);
}

void Block::make_weak() {
    if (!state_) return;
    std::shared_ptr<void> released;  // dropped outside the lock: the owner's destructor may run
    std::lock_guard lock(state_->m);
    if (state_->weak_mark) return;
    state_->weak_mark = true;
    if (state_->strong) {
        state_->weak = state_->strong;
        released = std::move(state_->strong);
    }
}

bool Block::is_weak() const {
    if (!state_) return false;
    std::lock_guard lock(state_->m);
    return state_->weak_mark;
}

bool Block::owner_alive() const {
    if (!state_ || !state_->has_owner) return true;
    std::lock_guard lock(state_->m);
    return state_->strong || !state_->weak.expired();
}

}  // namespace Bramble
