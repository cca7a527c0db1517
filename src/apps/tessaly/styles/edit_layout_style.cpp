#include "tessaly/styles/edit_layout_style.h"

#include "platform/appkit/color.h"
#include "platform/appkit/constants.h"
#include "tessaly/layouts/edit_layout.h"
#include "tessaly/styles/edit_layout_words.h"

namespace tessaly {

using namespace platform::appkit;

template <class Host>
void EditLayoutStyles<Host>::add_styles(DR::LayoutClass<Host>& cls) {
    cls.style("help_text", &EditLayoutStyles::help_text_style)
        .style("done_button", &EditLayoutStyles::done_button_style)
        .style("cancel_button", &EditLayoutStyles::cancel_button_style)
        .style("disabled_button", &EditLayoutStyles::disabled_button_style)
        .style("disabled_label", &EditLayoutStyles::disabled_label_style)
        .style("validation_errors", &EditLayoutStyles::validation_errors_style);
}

template <class Host>
void EditLayoutStyles<Host>::help_text_style() {
    Host& l = host();
    // The text goes in before detection is on; the controller runs the detection over it once.
    l.say("insertText", kHelpText);
    l.say("drawsBackground", false);
    l.say("automaticLinkDetectionEnabled", true);
    l.say("automaticDataDetectionEnabled", true);
    l.say("selectable", true);
    l.constraints([this] {
        constrain(host(), "top").equals(id("table_scroll_view"), id("bottom")).plus(Host::MEDIUM_PADDING * 1.5);
        constrain(host(), "height").equals(22);
        constrain(host(), "left").equals(id("remove_button"), id("right")).plus(Host::MEDIUM_PADDING / 2);
        constrain(host(), "right").equals(id("superview"), id("right")).minus(Host::MEDIUM_PADDING);
    });
}

// OK and Cancel: 80 × 25, bottoms level, each right edge 10 points before what is right of it.
// The mask is kept, but the constraints alone place the buttons: the constraints word turns the
// mask's translation off.
template <class Host>
void EditLayoutStyles<Host>::sheet_button(const char* title, const DR::Value& bottom_of, int bottom_gap,
                                          const DR::Value& right_of, const char* right_attribute) {
    Host& l = host();
    l.say("title", title);
    l.say("bezel_style", NSRoundedBezelStyle);
    l.say("set_autoresizing_mask", NSViewMinXMargin);
    l.constraints([this, bottom_of, bottom_gap, right_of, right_attribute] {
        constrain(host(), "bottom").equals(bottom_of, id("bottom")).minus(bottom_gap);
        constrain(host(), "right").equals(right_of, id(right_attribute)).minus(Host::MEDIUM_PADDING);
        constrain(host(), "width").equals(80);
        constrain(host(), "height").equals(25);
    });
}

template <class Host>
void EditLayoutStyles<Host>::done_button_style() {
    sheet_button("OK", id("superview"), Host::MEDIUM_PADDING, id("superview"), "right");
    // The default button: Return presses it. Escape is Cancel's by its title.
    host().say("keyEquivalent", "\r");
}

// OK is made after Cancel; the constraints run once both exist.
template <class Host>
void EditLayoutStyles<Host>::cancel_button_style() {
    sheet_button("Cancel", id("done_button"), 0, id("done_button"), "left");
}

template <class Host>
void EditLayoutStyles<Host>::disabled_button_style() {
    Host& l = host();
    l.say("title", "");
    l.say("button_type", NSSwitchButton);
    l.add_tooltip("disabled");
    l.constraints([this] {
        constrain(host(), "bottom").equals(id("cancel_button"), id("top")).minus(Host::MEDIUM_PADDING);
        constrain(host(), "right").equals(id("superview"), id("right"));
        constrain(host(), "width").equals(25);
        constrain(host(), "height").equals(25);
    });
}

template <class Host>
void EditLayoutStyles<Host>::disabled_label_style() {
    Host& l = host();
    style_as_label(l, "Disabled:");
    l.add_tooltip("disabled");
    l.constraints([this] {
        constrain(host(), "top").equals(id("disabled_button"), id("top")).plus(Host::SMALL_PADDING);
        constrain(host(), "right").equals(id("disabled_button"), id("left")).minus(6);
    });
}

template <class Host>
void EditLayoutStyles<Host>::validation_errors_style() {
    Host& l = host();
    l.say("stringValue", "");
    l.say("bezeled", false);
    l.say("drawsBackground", false);
    l.say("editable", false);
    l.say("selectable", false);
    l.say("text_color", NSColor::named("redColor"));
    // Several messages take several lines; the window grows to show them (fit_validation_errors).
    l.say("wraps", true);
    l.constraints([this] {
        constrain(host(), "bottom").equals(id("done_button"));
        constrain(host(), "top").equals(id("help_text"), id("bottom")).plus(Host::MEDIUM_PADDING);
        constrain(host(), "left").equals(12);
        constrain(host(), "right").equals(id("cancel_button"), id("left")).minus(Host::MEDIUM_PADDING);
    });
}

template class EditLayoutStyles<EditLayout>;

}  // namespace tessaly
