// A fixture that puts the window model's process-wide state back after each test: the
// screens, the windows on screen, the text measurer, the log sink, the main bundle and the
// action route.
#pragma once

#include <gtest/gtest.h>

#include "platform/appkit/action.h"
#include "platform/services/bundle.h"
#include "platform/services/log.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/text_measure.h"
#include "platform/appkit/window.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

// A view whose origin is its top-left corner, as the application's layouts use.
class FlippedView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

// Answers the action "open:" and remembers who sent it.
class ActionReceiver : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<runtime::Ref> senders;
};

inline const runtime::Class& ActionReceiver::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<ActionReceiver>("TestActionReceiver", runtime::Object::runtime_class())
            .method("open:", [](ActionReceiver& r, const Value& sender) { r.senders.push_back(runtime::as_runtime_object(sender)); })
            .build();
    return cls;
}

class ModelTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& window : NSWindow::ordered_windows()) {
            window->setReleasedWhenClosed(true);
            window->close();
        }
        NSScreen::reset();
        set_text_measurer(nullptr);
        set_log_sink({});
        NSBundle::set_main_bundle(nullptr);
        set_action_route({});
    }

    // A titled, closable, miniaturizable, resizable window with the given content rectangle.
    static std::shared_ptr<NSWindow> window(CGRect content = NSMakeRect(0, 0, 200, 100), NSUInteger mask = 15) {
        auto w = std::make_shared<NSWindow>();
        w->initWithContentRect(content, mask, NSBackingStoreBuffered, false);
        return w;
    }
};

}  // namespace platform::appkit
