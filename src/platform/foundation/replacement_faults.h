// Faults injected into files::replace_together and files::settle_replacement, for tests that
// stop a replacement part of the way as a crash or a failing disk would. Kept apart from the
// interface that programs use.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform::files {

// Called before each step of replace_together and settle_replacement that changes the folder:
// "intent" before the intent is written, "replace" and "put back" before the target at that
// index is replaced or put back, "back" before the intent is rewritten to say that the change
// goes back, "settled" before the intent is removed, "tidy" before its side files are. A
// non-zero answer before "replace", "put back" or "back" fails that step with it as errno. Set
// it before any replacement runs; an empty one removes it.
using ReplacementStepHook = std::function<int(std::string_view step, std::size_t index)>;
void set_replacement_step_hook(ReplacementStepHook hook);

}  // namespace platform::files
