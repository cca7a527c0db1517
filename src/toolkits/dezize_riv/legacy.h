// The earlier names of the helper layouts. A layout class written against one of them still
// builds and works; defining it writes to the system log which name to use instead.
#pragma once

#include "dezize_riv/layer_helpers.h"
#include "dezize_riv/menu_layout.h"
#include "dezize_riv/table_helpers.h"
#include "dezize_riv/window_layout.h"

namespace DezizeRiv {

#define DEZIZE_RIV_LEGACY_NAME(Legacy, Current) \
    class Legacy : public Current {             \
        TESSALY_RUNTIME_CLASS                    \
    public:                                      \
        using Current::Current;                  \
    };
DEZIZE_RIV_LEGACY_NAME(NSWindowLayout, NSWindowHelpers)
DEZIZE_RIV_LEGACY_NAME(NSViewLayout, NSViewHelpers)
DEZIZE_RIV_LEGACY_NAME(NSTableViewLayout, NSTableViewHelpers)
DEZIZE_RIV_LEGACY_NAME(NSTableColumnLayout, NSTableColumnHelpers)
DEZIZE_RIV_LEGACY_NAME(NSMenuLayout, NSMenuHelpers)
DEZIZE_RIV_LEGACY_NAME(CALayerLayout, CALayerHelpers)
DEZIZE_RIV_LEGACY_NAME(CAGradientLayerLayout, CAGradientLayerHelpers)
#undef DEZIZE_RIV_LEGACY_NAME

}  // namespace DezizeRiv
