/*
 * Dresses the editor's help text, its OK and Cancel buttons, the check box with its label, and the
 * line for validation errors. add_styles ties each element name to a method, and that method
 * configures its element by sending messages through host().
 */
#include "tessaly/styles/edit_layout_style.h"

#include "platform/appkit/color.h"
#include "platform/appkit/constants.h"
#include "tessaly/layouts/edit_layout.h"
#include "tessaly/styles/edit_layout_top_box_style.h"

namespace tessaly {

using namespace platform::appkit;

template <class Host>
void EditLayoutStyles<Host>::add_styles(DR::LayoutClass<Host>& cls) {
    // The names are plain strings, so the compiler cannot catch one that differs from the name the
    // layout gives the element.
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
}

template <class Host>
void EditLayoutStyles<Host>::done_button_style() {
    host().say("title", "OK");
    host().say("bezel_style", NSRoundedBezelStyle);
    // The left margin is the flexible one, so the button keeps its distance from the right edge
    // when the parent view widens.
    host().say("set_autoresizing_mask", NSViewMinXMargin);
}

template <class Host>
void EditLayoutStyles<Host>::cancel_button_style() {
    host().say("title", "Cancel");
    host().say("bezel_style", NSRoundedBezelStyle);
    host().say("set_autoresizing_mask", NSViewMinXMargin);
}

template <class Host>
void EditLayoutStyles<Host>::disabled_button_style() {
    // The caption stands in the separate disabled_label element, so the check box shows no text of
    // its own.
    host().say("title", "");
    host().say("button_type", NSSwitchButton);
    host().add_tooltip("disabled");
}

template <class Host>
void EditLayoutStyles<Host>::disabled_label_style() {
    style_as_label(host(), "Disabled:");
    host().add_tooltip("disabled");
}

template <class Host>
void EditLayoutStyles<Host>::validation_errors_style() {
    Host& l = host();
    // With no text, bezel or background the field is invisible until a message is put in it.
    l.say("stringValue", "");
    l.say("bezeled", false);
    l.say("drawsBackground", false);
    l.say("editable", false);
    l.say("selectable", false);
    l.say("text_color", NSColor::named("redColor"));
}

// The member templates are defined in this source file, so this instantiation is what gives other
// units their code for EditLayout.
template class EditLayoutStyles<EditLayout>;

}  // namespace tessaly
