/*
 * Builds the view's runtime class once, on first request, with NSView's class as its parent.
 */
#include "tessaly/unholy/flipped_ns_view.h"

#include "platform/runtime/binding.h"

namespace tessaly {

const platform::runtime::Class& FlippedNSView::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<FlippedNSView>("FlippedNSView", NSView::runtime_class()).build();
    return cls;
}

}  // namespace tessaly
