// Loading the toolkit: the helper layouts register for their element classes and the legacy
// class names come into being, once, before any layout looks a helper up.
#pragma once

namespace DezizeRiv {

void ensure_loaded();

}  // namespace DezizeRiv
