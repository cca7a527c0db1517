// Registers every class of the window model with the runtime, so that each can be found by
// its name (Class::named("NSButton")) before any C++ code has used it. Idempotent; it runs
// by itself when the program starts, as soon as the view code is linked in.
#pragma once

namespace platform::appkit {

void register_classes();

}  // namespace platform::appkit
