/*
 * Registers the toolkit's classes with the runtime on the first call and does nothing on later
 * ones.
 */
#include "dezize_riv/loader.h"

#include "dezize_riv/constraints_helpers.h"
#include "dezize_riv/legacy.h"
#include "dezize_riv/tab_view_helpers.h"
#include "platform/appkit/classes.h"

namespace DezizeRiv {

void ensure_loaded() {
    static bool loaded = false;
    if (loaded) return;
    // Set before the work starts, so a call that arrives during registration returns at once
    // instead of starting it again.
    loaded = true;
    platform::appkit::register_classes();
    BaseLayout::runtime_class();
    Parent::runtime_class();
    TreeLayout::runtime_class();
    // The helper layouts register for their element classes, in this order.
    NSWindowHelpers::runtime_class();
    NSViewHelpers::runtime_class();
    NSTableViewHelpers::runtime_class();
    NSTableColumnHelpers::runtime_class();
    CALayerHelpers::runtime_class();
    CAGradientLayerHelpers::runtime_class();
    // Builds MenuLayout too, as its base, which is why that class has no line here.
    NSMenuHelpers::runtime_class();
    ::NSTabViewHelpers::runtime_class();
    ConstraintsTarget::runtime_class();
    ConstraintsHelpers::runtime_class();
    // A legacy class is built by its first runtime_class() call; these calls make the old names
    // exist before a layout class extends one.
    NSWindowLayout::runtime_class();
    NSViewLayout::runtime_class();
    NSTableViewLayout::runtime_class();
    NSTableColumnLayout::runtime_class();
    NSMenuLayout::runtime_class();
    CALayerLayout::runtime_class();
    CAGradientLayerLayout::runtime_class();
}

}  // namespace DezizeRiv
