// Test elements for the routing: a view class with words of its own, a helper layout
// registered for it that answers some of the same words, and a small view layout.
#pragma once

#include <string>
#include <vector>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/cell.h"
#include "platform/appkit/view.h"

namespace dezize_riv_test {

class Gadget : public platform::appkit::NSView {
    TESSALY_RUNTIME_CLASS
public:
    std::string title_;
    std::string subtitle_;
    double row_height_ = 0;
    std::string inserted_;
    int fitted_ = 0;
    std::shared_ptr<platform::appkit::NSCell> cell_ = std::make_shared<platform::appkit::NSCell>();
};

// Answers "shout", "title" and "frame" itself and records what reached it.
class GadgetHelpers : public DezizeRiv::NSViewHelpers {
    TESSALY_RUNTIME_CLASS
public:
    using NSViewHelpers::NSViewHelpers;
    static std::vector<std::string>& heard();
};

// A view layout with an empty hook.
class PlainViewLayout : public DezizeRiv::Layout {
    TESSALY_RUNTIME_CLASS
public:
    using Layout::Layout;
};

}  // namespace dezize_riv_test
