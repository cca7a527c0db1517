/*
 * Keeps the process's list of screens and answers which one is main or holds a given rectangle.
 * The list is built from default descriptions on first use; configure and reset replace it whole.
 * Screen objects handed out earlier stay valid but keep their old geometry.
 */
#include "platform/appkit/screen.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/appkit/window.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

std::vector<ScreenDescription> default_screens() {
    return {ScreenDescription{CGRectMake(0, 0, kDefaultScreenWidth, kDefaultScreenHeight), std::nullopt, 1, "Default"}};
}

// Validates each description and throws on a bad one. Since configure stores the result only after
// this returns, a failure leaves the current screens in place.
std::vector<std::shared_ptr<NSScreen>> make_screens(const std::vector<ScreenDescription>& descriptions) {
    std::vector<std::shared_ptr<NSScreen>> made;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        ScreenDescription d = descriptions[i];
        require_finite(d.frame, "screen frame");
        if (d.frame.size.width <= 0 || d.frame.size.height <= 0) throw std::invalid_argument("a screen needs a positive size");
        // Written as a negated comparison so that NaN, which compares false with everything, is
        // rejected too.
        if (!(d.backing_scale_factor > 0) || !std::isfinite(d.backing_scale_factor))
            throw std::invalid_argument("a screen needs a positive scale factor");
        if (d.visible_frame)
            require_finite(*d.visible_frame, "screen visible frame");
        else if (i == 0)
            d.visible_frame = CGRect{d.frame.origin, {d.frame.size.width, std::max(0.0, d.frame.size.height - kMenuBarHeight)}};
        else
            d.visible_frame = d.frame;
        made.push_back(std::make_shared<NSScreen>(d));
    }
    return made;
}

std::vector<std::shared_ptr<NSScreen>>& configured() {
    static std::vector<std::shared_ptr<NSScreen>> screens = make_screens(default_screens());
    return screens;
}

}  // namespace

const Class& NSScreen::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSScreen>("NSScreen", runtime::Object::runtime_class())
            .class_method("mainScreen", [](const Class&) { return mainScreen(); })
            .class_method("screens",
                          [](const Class&) {
                              Value list = Value::array();
                              for (const auto& s : screens()) list.push(Value(s));
                              return list;
                          })
            .method("frame", &NSScreen::frame)
            .method("visibleFrame", &NSScreen::visibleFrame)
            .method("backingScaleFactor", &NSScreen::backingScaleFactor)
            .method("localizedName", &NSScreen::localizedName)
            .build();
    return cls;
}

NSScreen::NSScreen(const ScreenDescription& d)
    : frame_(d.frame), visible_frame_(d.visible_frame.value_or(d.frame)), scale_(d.backing_scale_factor), name_(d.name) {}

void NSScreen::configure(const std::vector<ScreenDescription>& screens) { configured() = make_screens(screens); }

void NSScreen::reset() { configure(default_screens()); }

std::vector<std::shared_ptr<NSScreen>> NSScreen::screens() { return configured(); }

// Follows the key window's screen, falling back to the first configured one. Null is returned only
// when that fallback finds an empty list.
std::shared_ptr<NSScreen> NSScreen::mainScreen() {
    if (auto key = NSWindow::keyWindow())
        if (auto screen = key->screen()) return screen;
    const auto& all = configured();
    return all.empty() ? nullptr : all.front();
}

// Picks the screen sharing the largest area with the rectangle. With screens spanning x 0 to 1000
// and 1000 to 2000, a window at x 900, 300 wide and 100 high and fully within their height, shares
// 10000 with the first and 20000 with the second, so the second wins. Null means that no screen
// overlaps it or contains its origin.
std::shared_ptr<NSScreen> NSScreen::screen_for(CGRect frame) {
    std::shared_ptr<NSScreen> best;
    double best_area = 0;
    for (const auto& screen : configured()) {
        CGRect common = CGRectIntersection(frame, screen->frame());
        double area = common.size.width * common.size.height;
        // The strict comparison lets the earlier screen win a tie and keeps a zero overlap from
        // counting as a match.
        if (area > best_area) {
            best = screen;
            best_area = area;
        }
    }
    if (best) return best;
    // A rectangle without area (a window not sized yet) belongs where its corner is.
    for (const auto& screen : configured())
        if (CGRectContainsPoint(screen->frame(), frame.origin)) return screen;
    return nullptr;
}

}  // namespace platform::appkit
