// The editor's window as its layout builds it: the element tree, how each element is dressed,
// its tool-tips, and where the constraints put everything.
#include <gtest/gtest.h>

#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_measure.h"
#include "platform/appkit/text_view.h"
#include "platform_appkit/model_fixture.h"
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"
#include "tessaly/layouts/edit_layout.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace editor_test {
namespace {

using namespace platform::appkit;
using platform::Value;
namespace runtime = platform::runtime;
using tessaly::EditLayout;

// The editor's layout with the check box and label that its styles dress but it does not add.
class LayoutWithDisabledBox : public EditLayout {
    // The macro stands in for the class's own declaration of runtime_class(), which is defined
    // just below the class. Without it that definition would match no member and the class would
    // have no runtime identity of its own.
    TESSALY_RUNTIME_CLASS
public:
    using EditLayout::EditLayout;

protected:
    // The base layout runs first because the container looked up next exists only once it has been
    // built. The two ids are all that is given here: title, button type, tool-tip and constraints
    // come from the styles EditLayout holds for those ids, so a renamed id would leave its element
    // bare.
    void layout() override {
        EditLayout::layout();
        // The container is the current element while the block runs, so both additions go into it
        // and can be constrained against it and its other children.
        with_context(get("box_container"), [this] {
            add<NSButton>("disabled_button");
            add<NSTextField>("disabled_label");
        });
    }
};

const runtime::Class& LayoutWithDisabledBox::runtime_class() {
    // The static makes the class object once, on the first call, and later calls answer the same
    // one. Naming EditLayout's class as the parent lets the runtime treat this layout as an
    // EditLayout.
    static const runtime::Class& cls =
        runtime::ClassBuilder<LayoutWithDisabledBox>("TestLayoutWithDisabledBox", EditLayout::runtime_class()).build();
    return cls;
}

// Geometry is read in three systems: the window's content view with y upward, the flipped
// container with y downward, and the box's content seen through the container. An expectation
// holds only in the system its helper uses, so check whether a test calls in, at or in_box before
// changing a number. Each test gets a new fixture object, hence a layout and window of its own.
class EditorLayoutTest : public ModelTest {
public:
    std::shared_ptr<EditLayout> layout = runtime::make<EditLayout>();
    // Declared after layout because members are initialised in declaration order and this one
    // reads layout. A test that replaces the layout must replace this too, or the helpers would
    // measure the old window.
    std::shared_ptr<NSWindow> window = layout->window();

    // Looks an element up by id and class; a wrong class fails just as a missing id does. The
    // failure is recorded but the test goes on with a null pointer, so a caller that dereferences
    // the result relies on the element being there. To show that an element is absent, ask the
    // layout directly instead.
    template <class T = NSView>
    std::shared_ptr<T> get(const std::string& id) const {
        auto found = layout->get<T>(id);
        EXPECT_TRUE(found) << id;
        return found;
    }

    // Where an element lies in the given view's coordinates, once the layout pass has run.
    CGRect in(const std::string& id, const std::shared_ptr<NSView>& reference) const {
        // Frames are settled by the layout pass, so it runs before every reading; otherwise a
        // changed text or a new window could be measured with stale positions.
        window->layoutIfNeeded();
        auto view = get(id);
        return view ? view->convertRect_toView(view->bounds(), reference.get()) : CGRect{};
    }
    // In the container's coordinates: from its top-left corner, y growing downward.
    CGRect at(const std::string& id) const { return in(id, get("box_container")); }
    // In the box's own content, where its twelve elements are placed, also from its top-left
    // corner downward.
    CGRect box_content() const {
        // A box's content view is set in from the box by its border and title, so the box's own
        // frame cannot serve as the origin for its children.
        auto content = get<NSBox>("top_box")->contentView();
        return content->convertRect_toView(content->bounds(), get("box_container").get());
    }
    // Both rectangles are taken in the flipped container and subtracted there, which keeps y
    // growing downward whichever way the content view counts. If the content began at x 12, an
    // element at container x 22 would come out at 10.
    CGRect in_box(const std::string& id) const {
        CGRect r = at(id);
        CGRect inner = box_content();
        return NSMakeRect(r.origin.x - inner.origin.x, r.origin.y - inner.origin.y, r.size.width, r.size.height);
    }
};

double left(CGRect r) { return NSMinX(r); }
double right(CGRect r) { return NSMaxX(r); }
double top(CGRect r) { return NSMinY(r); }  // in flipped coordinates
double bottom(CGRect r) { return NSMaxY(r); }
// Shared edges count as inside, so an element flush with its parent's border passes. Comparing
// minimum and maximum y directly makes the test hold in flipped and unflipped coordinates alike.
bool inside(CGRect inner, CGRect outer) {
    return left(inner) >= left(outer) && right(inner) <= right(outer) && NSMinY(inner) >= NSMinY(outer) &&
           NSMaxY(inner) <= NSMaxY(outer);
}

// The twenty-two are the container, the box, its twelve children, the scroll view, the table in it
// and the six elements of the bottom area: 1 + 1 + 12 + 1 + 1 + 6.
TEST_F(EditorLayoutTest, TheWindowHoldsItsTwentyTwoElementsInTheirPlaces) {
    ASSERT_TRUE(window);
    EXPECT_EQ(layout->window(), window);
    EXPECT_EQ(window->title(), "Edit");
    EXPECT_EQ(window->frame(), NSMakeRect(0, 0, 610, 380));
    EXPECT_EQ(window->styleMask(), NSTitledWindowMask | NSClosableWindowMask) << "neither resizable nor miniaturizable";
    EXPECT_FALSE(window->isReleasedWhenClosed());
    // The window is shown and closed for real, since one editor reuses it for later sessions. Were
    // it released on close, the layout would be left holding a dead window.
    window->makeKeyAndOrderFront();
    window->close();
    EXPECT_FALSE(window->is_released());
    EXPECT_EQ(layout->window(), window) << "closed, it is the same window for the next session";
    EXPECT_EQ(EditLayout::MAIN_PADDING, 20);
    EXPECT_EQ(EditLayout::SMALL_PADDING, 4);
    EXPECT_EQ(EditLayout::MEDIUM_PADDING, 10);

    auto container = get<tessaly::FlippedNSView>("box_container");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->superview(), window->contentView());
    // The container fills the content view exactly, so distances measured in the container are
    // also distances from the window's content edges.
    EXPECT_EQ(container->frame(), window->contentView()->bounds());

    auto box = get<NSBox>("top_box");
    ASSERT_TRUE(box);
    const char* in_box[] = {"sold_to_label", "sold_to", "ship_to_label", "ship_to", "apple_id_label", "apple_id",
                            "select_cert_file_label", "select_cert_file", "select_key_file_label", "select_key_file",
                            "key_label", "key"};
    std::vector<std::shared_ptr<NSView>> box_children;
    for (const char* id : in_box) box_children.push_back(get(id));
    // The vectors hold pointers and are compared in order, so an extra child, a missing one or two
    // swapped ones fail. Subview order is part of what the layout promises here, not just
    // membership.
    EXPECT_EQ(box->contentView()->subviews(), box_children);
    // The typed lookup is the check: it answers null when the element is of another class.
    for (const char* id : {"sold_to", "ship_to"}) EXPECT_TRUE(get<tessaly::SoldToShipToTextField>(id)) << id;
    for (const char* id : {"select_cert_file", "select_key_file"}) EXPECT_TRUE(get<NSButton>(id)) << id;

    auto scroll = get<NSScrollView>("table_scroll_view");
    auto table = get<NSTableView>("table_view");
    ASSERT_TRUE(scroll && table);
    // The table must be the scroll view's document to scroll at all, which is why it is missing
    // from the container's children below.
    EXPECT_EQ(scroll->documentView(), table);
    EXPECT_TRUE(scroll->hasVerticalScroller());

    std::vector<std::shared_ptr<NSView>> container_children = {box, scroll};
    for (const char* id : {"add_button", "remove_button", "help_text", "cancel_button", "done_button", "validation_errors"})
        container_children.push_back(get(id));
    EXPECT_EQ(container->subviews(), container_children);
    EXPECT_TRUE(get<NSTextView>("help_text"));
    EXPECT_TRUE(get<NSTextField>("validation_errors"));
    // The plain layout has styles for this id but adds no such element; the raw lookup answers
    // nil, where the fixture's get would record a failure.
    EXPECT_TRUE(layout->get("disabled_button").is_nil());
    EXPECT_TRUE(layout->get("form").is_nil());
}

TEST_F(EditorLayoutTest, TheSettingsBoxDressesItsLabelsFieldsAndButtons) {
    EXPECT_EQ(get<NSBox>("top_box")->title(), "GSX Settings");
    const std::pair<const char*, const char*> labels[] = {
        {"sold_to_label", "Sold-To:"},
        {"ship_to_label", "Ship-To:"},
        {"apple_id_label", "Apple ID:"},
        {"select_cert_file_label", "SSL Certificate:"},
        {"select_key_file_label", "SSL Private Key:"},
        {"key_label", "Key's Password:"},
    };
    // These four properties are what make a text field read as a label; a bezel, a background or
    // an editable text would make it look or act like an input.
    for (const auto& [id, text] : labels) {
        auto label = get<NSTextField>(id);
        EXPECT_EQ(label->stringValue(), text) << id;
        EXPECT_FALSE(label->isBezeled()) << id;
        EXPECT_FALSE(label->drawsBackground()) << id;
        EXPECT_FALSE(label->isEditable()) << id;
        EXPECT_FALSE(label->isSelectable()) << id;
    }
    const std::pair<const char*, const char*> placeholders[] = {
        {"sold_to", "(10 digits)"}, {"ship_to", "(10 digits)"}, {"apple_id", "Has GSX Access"}, {"key", "(If the key requires)"}};
    // A placeholder is only a hint, so the value must still be empty: text put there by mistake
    // would be read back as the administrator's input.
    for (const auto& [id, text] : placeholders) {
        auto field = get<NSTextField>(id);
        EXPECT_EQ(field->placeholderString(), text) << id;
        EXPECT_TRUE(field->isEditable()) << id;
        EXPECT_TRUE(field->isBezeled()) << id;
        EXPECT_EQ(field->stringValue(), "") << id;
    }
    for (const char* id : {"select_cert_file", "select_key_file"})
        EXPECT_EQ(get<NSButton>(id)->bezelStyle(), NSRoundedBezelStyle) << id;
}

TEST_F(EditorLayoutTest, TheTableAndTheBottomAreaAreDressed) {
    auto table = get<NSTableView>("table_view");
    EXPECT_TRUE(table->usesAlternatingRowBackgroundColors());
    EXPECT_EQ(table->rowHeight(), 20);
    struct ColumnCase {
        const char* id;
        const char* title;
        double min_width;
        double width;  // 0: not set, the platform's own
        NSUInteger mask;
    };
    // The last column's 64 points add up as 8 × 6.5 = 52 for the text, 2 + 2 for the cell's
    // padding and 4 + 4 for the header's margins. The API key column is the one that resizes with
    // the table, so its width has no fixed expectation; the other two change only when the user
    // drags them.
    const ColumnCase columns[] = {
        {"subdomain", "Subdomain", 150, 150, NSTableColumnUserResizingMask},
        {"api_key", "API Key", 220, 0, NSTableColumnAutoresizingMask},
        // Wider than its 50 points: its header shows "Disabled" whole (with these metrics,
        // 8 characters of 6.5, the cell's padding of 2 and the header's margin of 4 on either side).
        {"disabled", "Disabled", 50, 64, NSTableColumnUserResizingMask},
    };
    // Asserted rather than expected, because the loop indexes three columns and would read past
    // the end of a shorter list.
    ASSERT_EQ(table->tableColumns().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& c = columns[i];
        auto column = table->tableColumns()[i];
        EXPECT_EQ(column->identifier(), c.id);
        EXPECT_EQ(column->title(), c.title) << c.id;
        EXPECT_EQ(column->minWidth(), c.min_width) << c.id;
        if (c.width > 0) EXPECT_EQ(column->width(), c.width) << c.id;
        EXPECT_TRUE(column->isEditable()) << c.id;
        EXPECT_EQ(column->resizingMask(), c.mask) << c.id;
    }

    const std::tuple<const char*, const char*, NSUInteger> buttons[] = {
        {"add_button", "+", NSSmallSquareBezelStyle},
        {"remove_button", "-", NSSmallSquareBezelStyle},
        {"done_button", "OK", NSRoundedBezelStyle},
        {"cancel_button", "Cancel", NSRoundedBezelStyle},
    };
    for (const auto& [id, title, bezel] : buttons) {
        auto button = get<NSButton>(id);
        EXPECT_EQ(button->title(), title) << id;
        EXPECT_EQ(button->bezelStyle(), bezel) << id;
    }
    // The flexible left margin keeps both buttons at the right edge when their parent gets wider.
    for (const char* id : {"done_button", "cancel_button"}) EXPECT_EQ(get(id)->autoresizingMask(), NSViewMinXMargin) << id;

    // Dressed like a label apart from its red text, and empty at first, so that nothing shows
    // before an OK press has been refused.
    auto errors = get<NSTextField>("validation_errors");
    EXPECT_EQ(errors->stringValue(), "");
    EXPECT_FALSE(errors->isBezeled());
    EXPECT_FALSE(errors->drawsBackground());
    EXPECT_FALSE(errors->isEditable());
    EXPECT_FALSE(errors->isSelectable());
    EXPECT_EQ(errors->textColor(), NSColor::named("redColor"));

    // The string is plain text with the address in it; the detection flags are what concern links
    // here. The session tests look at the link itself once the editor has been set up.
    auto help = get<NSTextView>("help_text");
    EXPECT_EQ(help->string(), "View API keys and instructions at: https://www.korvanemonitoring.com/integrations/gsx");
    EXPECT_FALSE(help->drawsBackground());
    EXPECT_TRUE(help->isSelectable());
    EXPECT_TRUE(help->isEditable());
    EXPECT_TRUE(help->isAutomaticLinkDetectionEnabled());
    EXPECT_TRUE(help->isAutomaticDataDetectionEnabled());
}

// Measured in the content view, which is not flipped: here the minimum y is the bottom edge, the
// reverse of the other geometry tests. The assertion on isFlipped guards that reading.
TEST_F(EditorLayoutTest, OkAndCancelSitInTheBottomRightCornerOfTheContent) {
    auto content = window->contentView();
    ASSERT_FALSE(content->isFlipped());
    CGRect bounds = content->bounds();
    CGRect ok = in("done_button", content), cancel = in("cancel_button", content);
    EXPECT_EQ(NSMaxX(ok), NSMaxX(bounds) - 10) << "10 points inside the right edge";
    EXPECT_EQ(NSMinY(ok), NSMinY(bounds) + 10) << "10 points above the bottom edge";
    EXPECT_EQ(ok.size, (CGSize{80, 25}));
    EXPECT_EQ(cancel.size, (CGSize{80, 25}));
    // With a content width of 610, OK spans x 520 to 600 and Cancel 430 to 510.
    EXPECT_EQ(NSMaxX(cancel), NSMinX(ok) - 10);
    EXPECT_EQ(NSMinY(cancel), NSMinY(ok)) << "bottoms level";
    // The content view must have the size left below the title bar. Sized to the whole frame, it
    // would push the bottom buttons out by the bar's height.
    EXPECT_EQ(window->contentRectForFrameRect(window->frame()).size, bounds.size);
}

TEST_F(EditorLayoutTest, TheSettingsBoxHoldsTwoColumnsOfLabelledInputs) {
    CGRect container = get("box_container")->bounds();
    CGRect box = at("top_box");
    EXPECT_EQ(top(box), 10);
    EXPECT_EQ(left(box), 10);
    EXPECT_EQ(right(box), right(container) - 10);
    EXPECT_EQ(box.size.height, 105);
    EXPECT_EQ(get<NSBox>("top_box")->toolTip(), "");

    // in_box already subtracts the content's origin, so the rectangle to compare with starts at
    // zero and keeps only the content's size.
    CGRect inner = NSMakeRect(0, 0, box_content().size.width, box_content().size.height);
    const char* in_box_ids[] = {"sold_to_label", "sold_to", "ship_to_label", "ship_to", "apple_id_label", "apple_id",
                                "select_cert_file_label", "select_cert_file", "select_key_file_label", "select_key_file",
                                "key_label", "key"};
    // Inside the box's content view, which clips what sticks out of it on screen.
    for (const char* id : in_box_ids) EXPECT_TRUE(inside(in_box(id), inner)) << id << " inside the box's content";

    // The left column: labels 10 points apart, each field 75 points in and top-aligned with it.
    const std::pair<const char*, const char*> rows[] = {{"sold_to_label", "sold_to"}, {"ship_to_label", "ship_to"},
                                                        {"apple_id_label", "apple_id"}};
    EXPECT_EQ(left(in_box("sold_to_label")), 10);
    for (std::size_t i = 0; i < 3; ++i) {
        CGRect label = in_box(rows[i].first), field = in_box(rows[i].second);
        EXPECT_EQ(left(label), 10) << rows[i].first;
        EXPECT_EQ(label.size, get(rows[i].first)->intrinsicContentSize()) << rows[i].first << ": as large as its text";
        EXPECT_LE(right(label), left(field)) << rows[i].first << " left of its field";
        EXPECT_EQ(left(field), 75) << rows[i].second;
        EXPECT_EQ(field.size, (CGSize{180, 20})) << rows[i].second;
        EXPECT_EQ(top(field), top(label)) << rows[i].second;
        // Rows step by the label's height plus 10, not by the field's height. The fields are 20
        // high and aligned with the label tops, so they stay clear of one another only while a
        // label is at least 10 high.
        if (i > 0) EXPECT_EQ(top(label), bottom(in_box(rows[i - 1].first)) + 10) << rows[i].first;
    }
    // The right column: the two buttons and the pass-phrase field, 10 points inside the box's
    // right edge, each label ending 4 points before its element.
    CGRect cert = in_box("select_cert_file"), key_button = in_box("select_key_file"), key = in_box("key");
    // The right column starts level with the left one and then has spacing of its own: 20 + 4 + 20
    // + 6 + 20 makes 70 points from the first button's top to the bottom of the pass-phrase field.
    EXPECT_EQ(top(cert), top(in_box("sold_to")));
    EXPECT_EQ(top(key_button), bottom(cert) + 4);
    EXPECT_EQ(top(key), bottom(key_button) + 6);
    for (const char* id : {"select_cert_file", "select_key_file", "key"}) {
        EXPECT_EQ(in_box(id).size, (CGSize{170, 20})) << id;
        EXPECT_EQ(right(in_box(id)), right(inner) - 10) << id;
    }
    // The third value is how far the label's top lies below its element's: level for the two
    // buttons, 2 points lower for the pass-phrase field.
    const std::tuple<const char*, const char*, double> labels[] = {
        {"select_cert_file_label", "select_cert_file", 0}, {"select_key_file_label", "select_key_file", 0}, {"key_label", "key", 2}};
    for (const auto& [label_id, element_id, lower] : labels) {
        CGRect label = in_box(label_id), element = in_box(element_id);
        EXPECT_EQ(right(label), left(element) - 4) << label_id;
        EXPECT_EQ(top(label), top(element) + lower) << label_id;
        // The labels are pinned to their elements on the right and grow leftward with their text,
        // so a longer wording could run into the left column's fields; this catches it.
        EXPECT_GT(left(label), right(in_box("sold_to"))) << label_id << " clears the left column";
    }
}

TEST_F(EditorLayoutTest, TheTableAndTheBottomAreaLineUpUnderTheBox) {
    CGRect container = get("box_container")->bounds();
    CGRect box = at("top_box"), table = at("table_scroll_view");
    // The vertical chain hangs from the box: it spans y 10 to 115, the table 135 to 285, the small
    // buttons start at 295 and the help text at 300. A changed box height moves everything down to
    // the validation line.
    EXPECT_EQ(top(table), bottom(box) + 20);
    EXPECT_EQ(left(table), left(box));
    EXPECT_EQ(right(table), right(box));
    EXPECT_EQ(table.size.height, 150);

    CGRect plus = at("add_button"), minus = at("remove_button");
    EXPECT_EQ(plus.size, (CGSize{22, 22}));
    EXPECT_EQ(minus.size, (CGSize{22, 22}));
    EXPECT_EQ(top(plus), bottom(table) + 10);
    EXPECT_EQ(top(minus), bottom(table) + 10);
    EXPECT_EQ(left(plus), left(table));
    EXPECT_EQ(left(minus), right(plus) + 4);

    CGRect help = at("help_text");
    // The help text starts 5 points lower than the small buttons, though both are 22 high.
    EXPECT_EQ(top(help), bottom(table) + 15);
    EXPECT_EQ(help.size.height, 22);
    // Across, plus spans 10 to 32, minus 36 to 58, and the help text takes the rest from 63 to
    // 600.
    EXPECT_EQ(left(help), right(minus) + 5);
    EXPECT_EQ(right(help), right(container) - 10);

    CGRect errors = at("validation_errors"), cancel = at("cancel_button"), ok = at("done_button");
    EXPECT_EQ(left(errors), 12);
    EXPECT_EQ(right(errors), left(cancel) - 10);
    EXPECT_EQ(top(errors), bottom(help) + 10);
    // The line is tied at both ends: its top hangs from the help text and its bottom is level with
    // OK. That is why extra lines of text call for a taller window.
    EXPECT_EQ(bottom(errors), bottom(ok));
    for (const char* id : {"top_box", "table_scroll_view", "add_button", "remove_button", "help_text", "cancel_button",
                           "done_button", "validation_errors"})
        EXPECT_TRUE(inside(at(id), container)) << id << " inside the window";
}

// Validation messages wrap at the line's width; the line grows downward by whole lines and the
// window with it, its top edge staying; it shrinks back for a shorter text. With these metrics
// a line holds 62 characters and is 16.25 high.
TEST_F(EditorLayoutTest, TheValidationLineWrapsAndTheWindowGrowsWithIt) {
    auto errors = get<NSTextField>("validation_errors");
    EXPECT_TRUE(errors->wraps());
    // A copy taken before any text is set; every case is compared with this top edge, not with the
    // case before it.
    const CGRect frame = window->frame();
    // 61 characters, one less than a line holds, so this is close to the longest text that must
    // not make the window grow.
    const std::string one_line = "The following fields have errors: An Apple ID must be entered";
    const std::string three_lines = "The following fields have errors: An Apple ID must be entered, A Certificate must be "
                                    "selected, A Private Key must be selected, You must enter at least one subdomain.";
    struct Case {
        const char* what;
        std::string text;
        CGFloat grown;  // how much taller than the layout's window
    };
    // The order matters: the last case repeats the second after the window has grown, which shows
    // that the height is worked out from the text each time and not only ever added to.
    const std::vector<Case> cases = {
        {"no message", "", 0},
        {"one line", one_line, 0},
        {"three lines", three_lines, 33},  // two more lines: 32.5, rounded up
        {"one line again", one_line, 0},
    };
    for (const auto& c : cases) {
        errors->setStringValue(c.text);
        // Called after the text is set, since the fit depends on what the field holds at that
        // moment.
        layout->fit_validation_errors();
        EXPECT_EQ(window->frame().size, (CGSize{610, 380 + c.grown})) << c.what;
        // Screen coordinates grow upward, so keeping the maximum y while the height gains 33 means
        // that the window's origin moves down by 33.
        EXPECT_EQ(NSMaxY(window->frame()), NSMaxY(frame)) << c.what << ": the top edge stays";
        // Three lines are 3 × 16.25 = 48.75, rounded up to 49, which is the 16 of the single line
        // plus 33.
        EXPECT_EQ(at("validation_errors"), NSMakeRect(12, 332, 408, 16 + c.grown)) << c.what;
        EXPECT_EQ(at("done_button"), NSMakeRect(520, 323 + c.grown, 80, 25)) << c.what;
        EXPECT_EQ(at("cancel_button"), NSMakeRect(430, 323 + c.grown, 80, 25)) << c.what;
        EXPECT_EQ(at("help_text"), NSMakeRect(63, 300, 537, 22)) << c.what;
        // The frame is 380 high and the container 358, the title bar taking 22. Both grow by the
        // same amount.
        EXPECT_EQ(get("box_container")->frame().size.height, 358 + c.grown) << c.what;
    }
    // Checks the test's own assumption: the text really breaks into three lines at 404 points, the
    // field's 408 less 4. If font metrics change, this fails along with the sizes above and points
    // to the cause.
    EXPECT_EQ(wrapped_lines(three_lines, *errors->font(), 404).size(), 3u);
}

// A screen reader names each input by its label, and the table by what it lists.
TEST_F(EditorLayoutTest, InputsCarryTheirLabelsForScreenReaders) {
    const std::pair<const char*, const char*> names[] = {
        {"sold_to", "Sold-To"}, {"ship_to", "Ship-To"}, {"apple_id", "Apple ID"}, {"key", "Key's Password"}, {"table_view", "Subdomains"},
    };
    // The spoken names carry no colon, unlike the visible labels, so they are set apart from the
    // label texts and must be kept in step with them by hand.
    for (const auto& [id, name] : names) EXPECT_EQ(get(id)->accessibility().label, name) << id;
}

TEST_F(EditorLayoutTest, TheDisabledCheckBoxStylesTakeEffectWhereALayoutAddsThem) {
    // Both members are replaced, because get reads the layout and the geometry helpers run the
    // layout pass on the window.
    layout = runtime::make<LayoutWithDisabledBox>();
    window = layout->window();
    auto box = get<NSButton>("disabled_button");
    auto label = get<NSTextField>("disabled_label");
    ASSERT_TRUE(box && label);
    EXPECT_EQ(box->title(), "");
    EXPECT_EQ(box->buttonType(), NSSwitchButton);
    EXPECT_EQ(label->stringValue(), "Disabled:");
    for (const auto& view : std::vector<std::shared_ptr<NSView>>{box, label})
        EXPECT_EQ(view->toolTip(), "This subdomain entry can be disabled if needed (rare).");
    CGRect container = get("box_container")->bounds();
    CGRect b = at("disabled_button"), l = at("disabled_label");
    EXPECT_EQ(b.size, (CGSize{25, 25}));
    EXPECT_EQ(right(b), right(container));
    // In numbers: Cancel starts at y 323, so the box spans y 288 to 313 and, flush with the right
    // edge, x 585 to 610. Its label starts at y 292 and ends at x 579.
    EXPECT_EQ(bottom(b), top(at("cancel_button")) - 10);
    EXPECT_EQ(top(l), top(b) + 4);
    EXPECT_EQ(right(l), left(b) - 6);
}

// Mind the two uses of "key": the element of that id is the password field and carries the
// password text, while the text about the private key belongs to select_key_file.
TEST_F(EditorLayoutTest, EachInputAndItsLabelShareOneToolTip) {
    const std::string sold_to = "Your Sold-To must be entered as a 10 digit number. Pad shorter numbers with zeros.";
    const std::string ship_to = "Your Ship-To must be entered as a 10 digit number. Pad shorter numbers with zeros.";
    const std::string apple_id = "Enter a valid Apple ID related to the Ship-To. Ensure it is used to access GSX online every 90 Days.";
    const std::string certificate =
        "Select the Certificate you received from Apple. The name typlically ends with .Prod.apple.com.chain.pem.";
    const std::string key = "Select the SSL Private Key used to generate the CSR you sent to Apple.";
    const std::string password = "If a password was entered during the key's creation, enter it here.";
    const std::pair<const char*, std::string> tips[] = {
        {"sold_to_label", sold_to},
        {"sold_to", sold_to},
        {"ship_to_label", ship_to},
        {"ship_to", ship_to},
        {"apple_id_label", apple_id},
        {"apple_id", apple_id},
        {"select_cert_file_label", certificate},
        {"select_cert_file", certificate},
        {"select_key_file_label", key},
        {"select_key_file", key},
        {"key_label", password},
        {"key", password},
    };
    for (const auto& [id, tip] : tips) EXPECT_EQ(get(id)->toolTip(), tip) << id;
    // Elements that take no tip answer an empty string. The list includes the containers, so a tip
    // set on a parent instead of on its input is noticed.
    for (const char* id : {"box_container", "top_box", "table_scroll_view", "table_view", "add_button", "remove_button", "help_text",
                           "done_button", "cancel_button", "validation_errors"})
        EXPECT_EQ(get(id)->toolTip(), "") << id;
}

TEST_F(EditorLayoutTest, EachLayoutKeepsOneToolTipTableOfItsOwn) {
    const Value& table = layout->tooltips();
    // identical asks for the same object and == for equal content. The first shows that the table
    // is kept rather than rebuilt on each call; the second is used further down to compare two
    // layouts.
    EXPECT_TRUE(table.identical(layout->tooltips()));
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"sold_to", "ship_to", "apple_id", "certificate", "key", "password",
                                                      "subdomain", "api_key", "disabled"}));
    EXPECT_EQ(table.get("subdomain"), Value("Enter only the subdomain portion of your Korvane Monitoring Dashboard's URL"));
    EXPECT_EQ(table.get("disabled"), Value("This subdomain entry can be disabled if needed (rare)."));
    EXPECT_EQ(table.get("api_key"), Value("The API Key can be found in the GSX Integrations modal of the Dashboard."));

    auto other = runtime::make<EditLayout>();
    // Equal content in separate objects: a change to one layout's table cannot show up in
    // another's.
    EXPECT_FALSE(other->tooltips().identical(table));
    EXPECT_EQ(other->tooltips(), table);

    // On the element being styled: a known key sets its text, an unknown one nothing.
    auto view = std::make_shared<NSView>();
    // add_tooltip works on whatever element is current, so the view is made current for the block.
    // The unknown key is tried first, while the tip is still empty, to show that it leaves the
    // element alone.
    layout->with_context(Value(view), [&] {
        EXPECT_TRUE(layout->add_tooltip("no_such_tip").is_nil());
        EXPECT_EQ(view->toolTip(), "");
        layout->add_tooltip("disabled");
    });
    EXPECT_EQ(view->toolTip(), "This subdomain entry can be disabled if needed (rare).");
    // The same method called by name, this time with no element made current here: an unknown key
    // still answers nil.
    EXPECT_TRUE(runtime::send(Value(std::static_pointer_cast<platform::Object>(layout)), "add_tooltip", {Value("nope")}).is_nil());
}

}  // namespace
}  // namespace editor_test
