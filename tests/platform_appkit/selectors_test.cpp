// What the layouts' style words reach by name: every setter and operation resolves on the
// model classes, and a name that nothing answers fails with the platform's text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/box.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {
namespace {

using ::testing::MatchesRegex;

// Creates an object the way a layout does, by class name and a "new" message. An unknown name
// throws with that name in the text, so a wrong table row says what is missing instead of failing
// on a null class.
Value make(const char* class_name) {
    const runtime::Class* cls = runtime::Class::named(class_name);
    if (!cls) throw std::runtime_error(std::string("no class ") + class_name);
    return runtime::send(cls->value(), "new");
}

// Each row sends a setter by name and then reads the property back by name, so both the binding of
// the two methods and the stored value are checked.
TEST(Selectors, SettersReachTheModelAndReadBack) {
    Value red = runtime::send(NSColor::runtime_class().value(), "redColor");
    Value font = runtime::send(NSFont::runtime_class().value(), "userFontOfSize:", {13});
    // Made once and used as a row's value, so reading documentView back has to give this same
    // table view.
    Value table = make("NSTableView");
    struct Row {
        const char* class_name;
        const char* setter;
        // Serves as both the argument and the expected answer.
        Value value;
        // Spelled out because it does not follow from the setter: some readers begin with "is" and
        // others, such as accessibilityElementsHidden, do not.
        const char* reader;
    };
    // The enum constants are cast to long so that they enter the table as plain integers, the form
    // in which the readers' answers are compared. A new property needs only a new row.
    const Row rows[] = {
        {"NSWindow", "setReleasedWhenClosed:", false, "isReleasedWhenClosed"},
        {"NSWindow", "setTitle:", "Edit", "title"},
        {"NSWindow", "setStyleMask:", 3, "styleMask"},
        {"NSScrollView", "setHasVerticalScroller:", true, "hasVerticalScroller"},
        {"NSScrollView", "setDocumentView:", table, "documentView"},
        {"NSTextField", "setTextColor:", red, "textColor"},
        {"NSTextField", "setStringValue:", "Sold-To:", "stringValue"},
        {"NSTextField", "setBezeled:", false, "isBezeled"},
        {"NSTextField", "setDrawsBackground:", false, "drawsBackground"},
        {"NSTextField", "setEditable:", false, "isEditable"},
        {"NSTextField", "setSelectable:", false, "isSelectable"},
        {"NSTextField", "setPlaceholderString:", "(10 digits)", "placeholderString"},
        {"NSTextFieldCell", "setPlaceholderString:", "Has GSX Access", "placeholderString"},
        {"NSButton", "setTitle:", "Update Now", "title"},
        {"NSButton", "setButtonType:", static_cast<long>(NSSwitchButton), "buttonType"},
        {"NSButton", "setBezelStyle:", static_cast<long>(NSSmallSquareBezelStyle), "bezelStyle"},
        {"NSButton", "setEnabled:", false, "isEnabled"},
        {"NSButton", "setState:", 1, "state"},
        {"NSButtonCell", "setButtonType:", static_cast<long>(NSSwitchButton), "buttonType"},
        {"NSTextView", "setDrawsBackground:", false, "drawsBackground"},
        {"NSTextView", "setSelectable:", false, "isSelectable"},
        {"NSTextView", "setEditable:", false, "isEditable"},
        {"NSTextView", "setAutomaticLinkDetectionEnabled:", true, "isAutomaticLinkDetectionEnabled"},
        {"NSTextView", "setAutomaticDataDetectionEnabled:", true, "isAutomaticDataDetectionEnabled"},
        {"NSTextView", "setAlignment:", static_cast<long>(NSCenterTextAlignment), "alignment"},
        {"NSTextView", "setFont:", font, "font"},
        {"NSView", "setAutoresizingMask:", static_cast<long>(NSViewMaxYMargin | NSViewWidthSizable), "autoresizingMask"},
        {"NSView", "setToolTip:", "Enter only the subdomain", "toolTip"},
        {"NSView", "setHidden:", true, "isHidden"},
        {"NSView", "setAccessibilityActivationPoint:", Value(NSMakePoint(1, 2)), "accessibilityActivationPoint"},
        {"NSView", "setAccessibilityElementsHidden:", true, "accessibilityElementsHidden"},
        {"NSView", "setAccessibilityFrame:", Value(NSMakeRect(1, 2, 3, 4)), "accessibilityFrame"},
        {"NSView", "setAccessibilityHint:", "hint", "accessibilityHint"},
        {"NSView", "setAccessibilityLabel:", "label", "accessibilityLabel"},
        {"NSView", "setAccessibilityLanguage:", "en", "accessibilityLanguage"},
        {"NSView", "setAccessibilityPath:", Value::symbol("path"), "accessibilityPath"},
        {"NSView", "setAccessibilityTraits:", 8, "accessibilityTraits"},
        {"NSView", "setAccessibilityValue:", "value", "accessibilityValue"},
        {"NSView", "setAccessibilityViewIsModal:", true, "accessibilityViewIsModal"},
        {"NSView", "setIsAccessibilityElement:", true, "isAccessibilityElement"},
        {"NSView", "setShouldGroupAccessibilityChildren:", true, "shouldGroupAccessibilityChildren"},
        {"NSTableView", "setRowHeight:", 20, "rowHeight"},
        {"NSTableView", "setUsesAlternatingRowBackgroundColors:", true, "usesAlternatingRowBackgroundColors"},
        {"NSTableColumn", "setMinWidth:", 220, "minWidth"},
        {"NSTableColumn", "setWidth:", 90, "width"},
        {"NSTableColumn", "setEditable:", false, "isEditable"},
        {"NSTableColumn", "setResizingMask:", static_cast<long>(NSTableColumnUserResizingMask), "resizingMask"},
        {"NSBox", "setTitle:", "GSX Settings", "title"},
        {"NSTabViewItem", "setLabel:", "General", "label"},
        {"NSMenu", "setTitle:", "Window", "title"},
        {"NSMenuItem", "setState:", 1, "state"},
        {"NSMenuItem", "setTag:", 7, "tag"},
        {"NSMenuItem", "setKeyEquivalentModifierMask:", static_cast<long>(NSCommandKeyMask | NSAlternateKeyMask),
         "keyEquivalentModifierMask"},
        {"CALayer", "setOpacity:", 0.5, "opacity"},
    };
    for (const Row& row : rows) {
        // A fresh object for every row keeps one setter from affecting the check of another, even
        // where rows share a class.
        Value object = make(row.class_name);
        // Checked before sending, so a missing binding stops the test with the class and setter
        // named instead of an exception from the send.
        ASSERT_TRUE(runtime::responds_to(object, row.setter)) << row.class_name << " " << row.setter;
        runtime::send(object, row.setter, {row.value});
        EXPECT_EQ(runtime::send(object, row.reader), row.value) << row.class_name << " " << row.setter;
    }
}

// The table only asks whether each name resolves and calls none of them. That lets operations
// needing real arguments, or a window on screen, stand beside simple ones.
TEST(Selectors, OperationsAndPlainFormsAsTheRoutingAsksForThem) {
    struct Row {
        const char* class_name;
        const char* name;  // as the routing offers it: a plain name stands for its one-argument form
    };
    // Three kinds of name are mixed here. Names such as sizeToFit take no argument and match as
    // they stand; a plain name such as addSublayer must find addSublayer: with its one argument;
    // and names with several parts are given in full, colons included.
    const Row rows[] = {
        {"NSTextField", "sizeToFit"},       {"NSButton", "sizeToFit"},         {"NSTextView", "insertText"},
        {"NSTextView", "checkTextInDocument"}, {"NSWindow", "setReleasedWhenClosed"}, {"NSWindow", "performClose"},
        {"NSWindow", "center"},             {"NSWindow", "makeKeyAndOrderFront"}, {"NSWindow", "setFrameAutosaveName"},
        {"NSTextField", "cell"},            {"NSTableView", "addTableColumn"},  {"NSTableView", "tableColumnWithIdentifier"},
        {"NSTableColumn", "headerCell"},    {"NSView", "setTranslatesAutoresizingMaskIntoConstraints"},
        {"NSView", "convertPoint:toView:"}, {"NSView", "intrinsicContentSize"}, {"NSTabView", "addTabViewItem"},
        {"NSScrollView", "setDocumentView"}, {"NSMenu", "addItem"},            {"NSMenu", "addItemWithTitle:action:keyEquivalent:"},
        {"CALayer", "addSublayer"},         {"CALayer", "convertPoint:toLayer:"}, {"CAGradientLayer", "setColors"},
    };
    for (const Row& row : rows) EXPECT_TRUE(runtime::responds_to(make(row.class_name), row.name)) << row.class_name << " " << row.name;

    // Class-side: the factories and initialisers the layouts call.
    Value window = runtime::send(runtime::send(NSWindow::runtime_class().value(), "alloc"),
                                 "initWithContentRect:styleMask:backing:defer:", {Value(CGRectZero), 15, 2, false});
    // The rectangle passed in is the content's, and the frame adds the title bar to it. An empty
    // content rectangle therefore gives a frame of zero width that is kTitleBarHeight high.
    EXPECT_EQ(runtime::send(window, "frame"), Value(NSMakeRect(0, 0, 0, kTitleBarHeight)));
    // The class is chosen by alloc, and initWithFrame: must keep it. So the class name is checked
    // as well as the frame: a shared initialiser that built a plain NSView would pass the frame
    // check alone.
    for (const char* view_class : {"NSView", "NSButton", "NSTextField", "NSTextView", "NSScrollView", "NSTableView", "NSBox", "NSTabView"}) {
        Value view = runtime::send(runtime::send(runtime::Class::named(view_class)->value(), "alloc"), "initWithFrame:",
                                   {Value(NSMakeRect(1, 2, 3, 4))});
        EXPECT_EQ(runtime::send(view, "frame"), Value(NSMakeRect(1, 2, 3, 4))) << view_class;
        EXPECT_EQ(runtime::as_runtime_object(view)->class_name(), view_class);
    }
    // Initialisers are sent to the result of alloc, in two steps as in the platform's own style,
    // and the value they return is the object used from then on.
    Value column = runtime::send(runtime::send(NSTableColumn::runtime_class().value(), "alloc"), "initWithIdentifier:", {"apple_id"});
    EXPECT_EQ(runtime::send(column, "identifier"), Value("apple_id"));
    Value item = runtime::send(runtime::send(NSMenuItem::runtime_class().value(), "alloc"), "initWithTitle:action:keyEquivalent:",
                               {"Quit", "terminate:", "q"});
    // The action is kept as a selector name and reads back as the same text, colon included.
    EXPECT_EQ(runtime::send(item, "action"), Value("terminate:"));
}

// Covers three failures: a name with no method, an argument of the wrong type, and an argument of
// the right type with a value that cannot be used. Each has its own exception type, which callers
// can tell apart.
TEST(Selectors, ANameNothingAnswersFailsWithTheNoMethodText) {
    Value button = make("NSButton");
    // Caught by hand because the exception's name and text are examined too. The FAIL after the
    // send is what reports a send that wrongly succeeds.
    try {
        runtime::send(button, "setBezelColor:", {1});
        FAIL() << "no error";
    } catch (const runtime::NoMethodError& e) {
        EXPECT_EQ(e.name(), "setBezelColor:");
        // The text includes the object's address, which changes from run to run, so a pattern
        // stands in for it. The pattern has to match the whole message, not just a part of it.
        EXPECT_THAT(e.what(), MatchesRegex("undefined method `setBezelColor:' for <NSButton: 0x[0-9a-f]+>:NSButton"));
    }
    // The plain form is not found either: dropping the colon only helps when the one-argument
    // method exists.
    EXPECT_FALSE(runtime::responds_to(button, "setBezelColor"));
    // A wrong argument is a type error, and nothing changes.
    EXPECT_THROW(runtime::send(make("NSView"), "setFrame:", {"wide"}), platform::TypeError);
    // A rectangle holding NaN passes the type check and is refused for its value, hence a
    // different exception from the one for text.
    EXPECT_THROW(runtime::send(make("NSView"), "setFrame:", {Value(NSMakeRect(0, 0, NAN, 1))}), std::invalid_argument);
}

// A class made at run time has no C++ type of its own. Its instances must still be real text
// fields underneath, carry the new name, and answer what the classes above them answer.
TEST(Selectors, ClassesDefinedByNameBelowTheModelInheritItsTable) {
    // As the application defines its input-restricting fields below the text field.
    auto restricted = runtime::Class::define_class("TestRestrictedTextField", &NSTextField::runtime_class(), nullptr);
    Value field = runtime::send(restricted->value(), "new");
    // The cast must succeed, because the typed calls below reach the object through its
    // NSTextField interface.
    ASSERT_TRUE(runtime::as<NSTextField>(field));
    EXPECT_EQ(runtime::as_runtime_object(field)->class_name(), "TestRestrictedTextField");
    runtime::send(field, "setPlaceholderString:", {"(10 digits)"});
    // Set by message and read by a direct C++ call, which shows that both reach the same stored
    // value.
    EXPECT_EQ(runtime::as<NSTextField>(field)->placeholderString(), "(10 digits)");
    // NSControl is not the class named as the parent above, so this answer has to come from
    // following the chain further up.
    EXPECT_TRUE(runtime::send(field, "isKindOfClass:", {NSControl::runtime_class().value()}).as_bool());
}

}  // namespace
}  // namespace platform::appkit
