// The frame words of windows and their relative placement words. A window's frame lies in
// screen coordinates, y growing upward; percentages measure the window's screen (the main
// screen while it is on none), the whole screen and not its origin.
#include "dezize_riv/calculator.h"
#include "dezize_riv/frame_words.h"
#include "dezize_riv/window_layout.h"
#include "platform/appkit/screen.h"

namespace DezizeRiv {

namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using frames::Edge;
using frames::FrameTarget;

namespace {

appkit::NSWindow& window_of(const Value& element) { return frames::element_as<appkit::NSWindow>(element, "window"); }

Value screen_of(const appkit::NSWindow& window) {
    auto screen = window.screen();
    if (!screen) screen = appkit::NSScreen::mainScreen();
    return screen ? Value(screen) : Value();
}

FrameTarget window_target(NSWindowHelpers& helper) {
    FrameTarget target{FrameTarget::Kind::window, helper.target(), Value(), true};
    target.reference = screen_of(window_of(target.element));
    return target;
}

// A relative dictionary always counts as flipped here: `down` lowers the window on the screen.
Value fix_frame_value(const Value& value) {
    if (!value.is_dictionary() || !value.get("relative").truthy()) return value;
    return frames::merged(value, {{"flipped", true}});
}

Value calculate_frame(NSWindowHelpers& helper, const Value& value, const Value& from, const Value& relative_to) {
    Value element = helper.target();
    appkit::NSWindow& window = window_of(element);
    Value reference = frames::reference_of(helper, from);
    platform::Rect reference_frame;
    if (auto* other = frames::object_as<appkit::NSWindow>(reference)) {
        reference_frame = other->frame();
    } else if (auto* screen = frames::object_as<appkit::NSScreen>(reference)) {
        // A screen's frame is where the screen coordinates already start.
        reference_frame.size = screen->frame().size;
    } else {
        frames::no_reference(element, from, reference, "window or screen");
    }
    frames::Anchor anchor = frames::anchor_of(relative_to);
    Value against = element;
    if (frames::resets(anchor)) {
        // Never ordered in, so never one of the application's windows.
        auto scratch = std::make_shared<appkit::NSWindow>();
        scratch->setFrame_display(platform::Rect{{0, 0}, window.frame().size}, false);
        against = Value(scratch);
    }
    Value frame_value = value.is_dictionary() ? frames::merged(value, {{"relative", true}, {"flipped", true}}) : value;
    platform::Rect f = frames::placed_frame(calculate(against, sym("frame"), frame_value, reference), value);
    return Value(frames::apply_anchor(f, reference_frame, anchor, frames::VerticalRules::y_up));
}

Value default_reference(NSWindowHelpers& helper) { return screen_of(window_of(helper.target())); }

}  // namespace

void add_window_frame_words(runtime::ClassBuilder<NSWindowHelpers>& builder) {
    builder.method("_fix_frame_value", [](NSWindowHelpers&, const Value& value) { return fix_frame_value(value); });
    frames::add_frame_words(builder, frames::edge_words(), &window_target,
                            [](NSWindowHelpers&, const Value& value) { return fix_frame_value(value); }, false, false);
    builder.method("frame", [](NSWindowHelpers& helper, const Args& args, const Block&) -> Value {
        // Said without a value, the routing's word reads the window.
        if (args.empty()) return runtime::send(helper.target(), "frame");
        if (args.size() > 2)
            throw runtime::ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected 1..2)");
        FrameTarget target = window_target(helper);
        Value value = fix_frame_value(args[0]);
        // Checked before the frame is stored, so that a refused name changes nothing.
        std::optional<std::string> name;
        if (args.size() > 1 && args[1].truthy()) name = runtime::from_value<std::string>(args[1]);
        frames::set_whole_frame(target, value);
        appkit::NSWindow& window = window_of(target.element);
        if (name) window.setFrameAutosaveName(*name);
        return Value(window.frame());
    });
    frames::add_placement_words(builder, &calculate_frame, &default_reference, false);
}

}  // namespace DezizeRiv
