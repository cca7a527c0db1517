/*
 * Creates runtime classes under the earlier layout names, each one an empty subclass of the layout
 * that replaced it. A macro writes the runtime_class() of each pair and hands both names, as text,
 * to one template. The class comes into being on the first such call, after its current base.
 */
#include "dezize_riv/legacy.h"

#include "platform/services/log.h"

namespace DezizeRiv {

namespace {

// The class under the legacy name, with the hook that tells the author of a class defined
// below it which name it should extend now.
template <class Legacy>
const Class& legacy_class(const char* legacy, const char* current, const Class& base) {
    std::string before = std::string("Sorry!  DezizeRiv changed.  ") + legacy + " is now " + current + ".  Update ";
    std::string after = std::string(" to extend from ") + current + ".";
    // The hook runs long after this function has returned, so it holds its own copies of both
    // texts. For a class Panel defined on CALayerLayout the log reads "... CALayerLayout is now
    // CALayerHelpers.  Update Panel to extend from CALayerHelpers."
    return platform::runtime::ClassBuilder<Legacy>(std::string("DezizeRiv::") + legacy, base)
        .inherited_hook([before, after](const Class& defined) { platform::services::NSLog(before + defined.name() + after); })
        .build();
}

}  // namespace

#define DEZIZE_RIV_LEGACY_CLASS(Legacy, Current)                                                     \
    const Class& Legacy::runtime_class() {                                                            \
        static const Class& cls = legacy_class<Legacy>(#Legacy, #Current, Current::runtime_class()); \
        return cls;                                                                                   \
    }
DEZIZE_RIV_LEGACY_CLASS(NSWindowLayout, NSWindowHelpers)
DEZIZE_RIV_LEGACY_CLASS(NSViewLayout, NSViewHelpers)
DEZIZE_RIV_LEGACY_CLASS(NSTableViewLayout, NSTableViewHelpers)
DEZIZE_RIV_LEGACY_CLASS(NSTableColumnLayout, NSTableColumnHelpers)
DEZIZE_RIV_LEGACY_CLASS(NSMenuLayout, NSMenuHelpers)
DEZIZE_RIV_LEGACY_CLASS(CALayerLayout, CALayerHelpers)
DEZIZE_RIV_LEGACY_CLASS(CAGradientLayerLayout, CAGradientLayerHelpers)
#undef DEZIZE_RIV_LEGACY_CLASS

}  // namespace DezizeRiv
