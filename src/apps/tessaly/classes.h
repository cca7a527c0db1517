// Makes the application's own classes known by name to the runtime (the app delegate, the
// controllers, the layouts, the flipped view, the watcher and the value transformers, which
// bindings look up by name). Idempotent.
#pragma once

namespace tessaly {

void register_classes();

}  // namespace tessaly
