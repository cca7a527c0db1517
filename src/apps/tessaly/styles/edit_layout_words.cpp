/*
 * Dresses the layout's current element as a label by setting its field properties one by one, and
 * names a view for screen readers.
 */
#include "tessaly/styles/edit_layout_words.h"

namespace tessaly {

void style_as_label(DR::BaseLayout& layout, std::string_view text) {
    layout.say("stringValue", text);
    layout.say("sizeToFit");
    layout.say("bezeled", false);
    layout.say("drawsBackground", false);
    layout.say("editable", false);
    layout.say("selectable", false);
}

void name_for_screen_readers(platform::appkit::NSView& view, std::string name) {
    // The whole set is read first, so its other properties survive the write.
    auto properties = view.accessibility();
    properties.label = std::move(name);
    view.set_accessibility(properties);
    view.changed("accessibilityLabel");
}

}  // namespace tessaly
