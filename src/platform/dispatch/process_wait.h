// Waiting for a child process on the main thread without holding up the main run loop.
#pragma once

#include "platform/foundation/process.h"

namespace platform::dispatch {

// A wait for one child (see platform::ProcessOptions::wait) during which the main run loop
// serves its sources, timers and posted work, so that transfers under way keep moving and
// their time limits count only time in which they could run. Off the main thread it is
// poll(2). A stop of the loop that arrives meanwhile is meant for an enclosing run: it is
// handed on, and the rest of that child's wait is a plain poll(2).
platform::ProcessWait main_loop_process_wait();

}  // namespace platform::dispatch
