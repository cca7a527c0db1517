// Words the editor's style modules share.
#pragma once

#include <string>
#include <string_view>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/view.h"

namespace tessaly {

// A text field dressed as a label: the text, sized to fit it, no bezel, no background, neither
// editable nor selectable.
void style_as_label(DR::BaseLayout& layout, std::string_view text);

// The name a screen reader gives a view that has no text of its own.
void name_for_screen_readers(platform::appkit::NSView& view, std::string name);

// Inside a constraints block: the constraint a word (top, left, width ...) declares, for
// chaining its relation.
inline DR::Constraint& constrain(DR::BaseLayout& layout, std::string_view word) { return DR::constraint(layout.say(word)); }

// Element ids and attributes as constraints name them.
inline DR::Value id(std::string name) { return DR::sym(std::move(name)); }

}  // namespace tessaly
