// Screens. Headless the process has one screen of kDefaultScreenWidth × kDefaultScreenHeight;
// tests configure others, or none at all ("no main screen"), and the presenter sets them from
// the real display. Frames are in screen coordinates: the origin at the bottom-left corner of
// the first screen, y growing upwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

struct ScreenDescription {
    CGRect frame;
    // The part that windows may use; by default the frame without the menu bar along the top
    // of the first screen (the other screens' frames as they are).
    std::optional<CGRect> visible_frame;
    CGFloat backing_scale_factor = 1;
    std::string name;
};

class NSScreen : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSScreen() = default;
    explicit NSScreen(const ScreenDescription& description);

    // Replaces the screens (the first is the one with the menu bar); an empty list leaves the
    // process without screens. Frames must be finite with a positive size and scale factors
    // positive (std::invalid_argument otherwise, and nothing changes).
    static void configure(const std::vector<ScreenDescription>& screens);
    // Back to the one default screen.
    static void reset();
    static std::vector<std::shared_ptr<NSScreen>> screens();
    // The screen of the key window, else the first screen; nullptr without screens.
    static std::shared_ptr<NSScreen> mainScreen();
    // The screen that holds the largest part of the rectangle; nullptr when none touches it.
    static std::shared_ptr<NSScreen> screen_for(CGRect frame);

    CGRect frame() const { return frame_; }
    CGRect visibleFrame() const { return visible_frame_; }
    CGFloat backingScaleFactor() const { return scale_; }
    const std::string& localizedName() const { return name_; }

private:
    CGRect frame_{};
    CGRect visible_frame_{};
    CGFloat scale_ = 1;
    std::string name_;
};

}  // namespace platform::appkit
