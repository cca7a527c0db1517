// How a view follows its superview's size: the autoresizing mask (springs and struts, by
// option names and raw masks), and the priorities with which auto layout keeps the view at its
// intrinsic size (content hugging against growing, compression resistance against shrinking).
#include <cmath>
#include <string>
#include <utility>

#include "dezize_riv/constraint.h"
#include "dezize_riv/frame_words.h"
#include "dezize_riv/view_layout.h"
#include "platform/appkit/view.h"

namespace DezizeRiv {

namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using runtime::ArgumentError;

namespace {

// One named option. With `toggles` false its bits are added to the mask; with `toggles` true they
// are flipped. An option may carry several bits: fill_top makes the width and the bottom margin
// flexible, which keeps the view against the top edge.
struct MaskOption {
    const char* name;
    bool toggles;
    unsigned long bits;
};

// Top and bottom are the platform's: top is the larger y, whatever the superview's flipping.
const MaskOption mask_options[] = {
    {"flexible_left", false, appkit::NSViewMinXMargin},
    {"flexible_width", false, appkit::NSViewWidthSizable},
    {"flexible_right", false, appkit::NSViewMaxXMargin},
    {"flexible_top", false, appkit::NSViewMaxYMargin},
    {"flexible_height", false, appkit::NSViewHeightSizable},
    {"flexible_bottom", false, appkit::NSViewMinYMargin},
    // The rigid options toggle their bit: they undo an earlier option of the same call, and
    // set the bit where nothing set it before.
    {"rigid_left", true, appkit::NSViewMinXMargin},
    {"rigid_width", true, appkit::NSViewWidthSizable},
    {"rigid_right", true, appkit::NSViewMaxXMargin},
    {"rigid_top", true, appkit::NSViewMaxYMargin},
    {"rigid_height", true, appkit::NSViewHeightSizable},
    {"rigid_bottom", true, appkit::NSViewMinYMargin},
    {"fill", false, appkit::NSViewWidthSizable | appkit::NSViewHeightSizable},
    {"fill_top", false, appkit::NSViewWidthSizable | appkit::NSViewMinYMargin},
    {"fill_bottom", false, appkit::NSViewWidthSizable | appkit::NSViewMaxYMargin},
    {"fill_width", false, appkit::NSViewMinYMargin | appkit::NSViewWidthSizable | appkit::NSViewMaxYMargin},
    {"fill_left", false, appkit::NSViewHeightSizable | appkit::NSViewMaxXMargin},
    {"fill_right", false, appkit::NSViewHeightSizable | appkit::NSViewMinXMargin},
    {"fill_height", false, appkit::NSViewMinXMargin | appkit::NSViewHeightSizable | appkit::NSViewMaxXMargin},
    {"pin_to_top_left", false, appkit::NSViewMaxXMargin | appkit::NSViewMinYMargin},
    {"pin_to_top", false, appkit::NSViewMinXMargin | appkit::NSViewMaxXMargin | appkit::NSViewMinYMargin},
    {"pin_to_top_right", false, appkit::NSViewMinXMargin | appkit::NSViewMinYMargin},
    {"pin_to_left", false, appkit::NSViewMaxYMargin | appkit::NSViewMinYMargin | appkit::NSViewMaxXMargin},
    {"pin_to_center", false,
     appkit::NSViewMaxYMargin | appkit::NSViewMinYMargin | appkit::NSViewMinXMargin | appkit::NSViewMaxXMargin},
    {"pin_to_middle", false,
     appkit::NSViewMaxYMargin | appkit::NSViewMinYMargin | appkit::NSViewMinXMargin | appkit::NSViewMaxXMargin},
    {"pin_to_right", false, appkit::NSViewMaxYMargin | appkit::NSViewMinYMargin | appkit::NSViewMinXMargin},
    {"pin_to_bottom_left", false, appkit::NSViewMaxXMargin | appkit::NSViewMaxYMargin},
    {"pin_to_bottom", false, appkit::NSViewMinXMargin | appkit::NSViewMaxXMargin | appkit::NSViewMaxYMargin},
    {"pin_to_bottom_right", false, appkit::NSViewMinXMargin | appkit::NSViewMaxYMargin},
};

appkit::NSView& view_of(NSViewHelpers& helper) { return frames::element_as<appkit::NSView>(helper.target(), "view"); }

// Folds the options into one mask from left to right, so their order matters once a rigid option
// is among them. With the platform's width bit 2 and height bit 16, `fill, rigid_width` gives 18
// and then 16, a view that stretches only in height. The other way round, `rigid_width, fill`
// gives 2 and then 18, and the width stays flexible.
Value autoresizing_mask(NSViewHelpers& helper, const Args& options) {
    // Starts from nothing: the call replaces the view's mask.
    unsigned long mask = 0;
    for (const Value& option : options) {
        const MaskOption* found = nullptr;
        // Names are matched only when given as symbols. A symbol missing from the table leaves
        // `found` null and, not being an integer either, ends in the error below.
        if (option.is_symbol())
            for (const MaskOption& o : mask_options)
                if (option.as_symbol().name == o.name) {
                    found = &o;
                    break;
                }
        if (found) {
            // Because a toggle flips its bit, giving the same rigid option twice leaves the mask
            // as it was before the first.
            mask = found->toggles ? mask ^ found->bits : mask | found->bits;
        } else if (option.is_int() && option.as_int() >= 0) {
            // A raw mask is added to what the names have set, without filtering its bits: 18 does
            // the same as `fill`. Negative numbers are kept out because the cast would turn them
            // into huge masks; -1 would set every bit.
            mask |= static_cast<unsigned long>(option.as_int());
        } else {
            // Refused before the mask is assigned, so the view keeps the one it had.
            throw ArgumentError("autoresizing_mask takes option names and masks, not " + inspect(option));
        }
    }
    // The only write to the view, made once all the options have been accepted. A call without
    // options gets here with 0, which clears the mask and leaves the view with a fixed size and no
    // flexible margins.
    view_of(helper).setAutoresizingMask(mask);
    // The answer is the finished mask as an integer, which can be passed back later as a raw
    // option to restore the same behaviour.
    return Value(static_cast<long long>(mask));
}

// A priority and an orientation the platform can take, or a clear error.
std::pair<appkit::NSLayoutPriority, appkit::NSLayoutConstraintOrientation> priority_for(const Value& priority,
                                                                                       const Value& orientation) {
    // The kind is tested before the value is read as a real. NaN and the infinities are numbers
    // too, so they need the second test to be refused.
    if (!priority.is_number() || !std::isfinite(priority.as_real()))
        throw ArgumentError("A layout priority is a number, not " + inspect(priority));
    // The lookup's result is checked rather than the argument, so whichever spellings the lookup
    // understands are accepted as long as they end in one of the platform's two values. This also
    // keeps the cast below from making an orientation that doesn't exist. The error shows the
    // argument as the caller wrote it.
    Value looked_up = Constraint::orientation_lookup(orientation);
    if (!looked_up.is_int() || (looked_up.as_int() != appkit::NSLayoutConstraintOrientationHorizontal &&
                                looked_up.as_int() != appkit::NSLayoutConstraintOrientationVertical))
        throw ArgumentError("An orientation is :horizontal, :vertical, 0 or 1, not " + inspect(orientation));
    return {static_cast<appkit::NSLayoutPriority>(priority.as_real()),
            static_cast<appkit::NSLayoutConstraintOrientation>(looked_up.as_int())};
}

}  // namespace

// Registers the mask word and the priority words on the helpers' table. It has to run before that
// table is built.
void add_view_resizing_words(runtime::ClassBuilder<NSViewHelpers>& builder) {
    // Both spellings share one handler. It takes the whole argument list, so any number of options
    // can be given, and it ignores a block.
    for (const char* name : {"autoresizing_mask", "autoresizingMask"})
        builder.method(name, [](NSViewHelpers& helper, const Args& options, const Block&) { return autoresizing_mask(helper, options); });
    using Setter = void (appkit::NSView::*)(appkit::NSLayoutPriority, appkit::NSLayoutConstraintOrientation);
    // Long and short names are paired with the same platform setter, so they act alike. Holding
    // the setter as a member pointer lets one handler body serve compression resistance and
    // hugging.
    const std::pair<const char*, Setter> priority_words[] = {
        {"content_compression_resistance_priority", &appkit::NSView::setContentCompressionResistancePriority_forOrientation},
        {"compression_priority", &appkit::NSView::setContentCompressionResistancePriority_forOrientation},
        {"content_hugging_priority", &appkit::NSView::setContentHuggingPriority_forOrientation},
        {"hugging_priority", &appkit::NSView::setContentHuggingPriority_forOrientation},
    };
    // Each word is registered under both labels, for instance "hugging_priority:for_orientation:"
    // and "hugging_priority:for_axis:", which makes eight selectors from four words. The handler
    // keeps its own copy of the setter, because the table above is gone once this function
    // returns.
    for (const auto& [word, setter] : priority_words)
        for (const char* label : {"for_orientation", "for_axis"})
            builder.method(std::string(word) + ":" + label + ":",
                           [set = setter](NSViewHelpers& helper, const Value& priority, const Value& orientation) {
                               // Both arguments are checked before the view is looked up, so a
                               // refused priority or orientation changes nothing.
                               auto [p, o] = priority_for(priority, orientation);
                               (view_of(helper).*set)(p, o);
                           });
}

}  // namespace DezizeRiv
