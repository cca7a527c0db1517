/*
 * Builds the runtime's class objects ahead of their first use by calling one runtime_class() after
 * another and dropping the returned references. The colour and control classes keep their class
 * object in a function-local static, so a second pass over them just gets the same objects back.
 * No data passes between the calls here; their effect is what the builders register.
 */
#include "platform/appkit/classes.h"

#include "platform/appkit/alert.h"
#include "platform/appkit/application.h"
#include "platform/appkit/array_controller.h"
#include "platform/appkit/authorization_view.h"
#include "platform/appkit/box.h"
#include "platform/services/bundle.h"
#include "platform/appkit/field_editor.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/layout_constraint.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/open_panel.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/appkit/window_controller.h"

namespace platform::appkit {

using namespace platform::services;

void register_classes() {
    // Each runtime_class() defines its class once, superclasses first.
    NSResponder::runtime_class();
    NSView::runtime_class();
    NSWindow::runtime_class();
    NSScreen::runtime_class();
    NSLayoutConstraint::runtime_class();
    NSCell::runtime_class();
    NSTextFieldCell::runtime_class();
    NSTableHeaderCell::runtime_class();
    NSButtonCell::runtime_class();
    // The builder takes NSView::runtime_class() as the superclass, so this call would build NSView
    // itself if the line above had not done so. NSButton and NSTextField lean on NSControl in the
    // same way.
    NSControl::runtime_class();
    NSButton::runtime_class();
    NSTextField::runtime_class();
    NSAttributedString::runtime_class();
    NSMutableAttributedString::runtime_class();
    NSTextStorage::runtime_class();
    NSTextView::runtime_class();
    NSBox::runtime_class();
    NSClipView::runtime_class();
    NSScrollView::runtime_class();
    NSTableColumn::runtime_class();
    NSTableHeaderView::runtime_class();
    NSTableView::runtime_class();
    NSTabViewItem::runtime_class();
    NSTabView::runtime_class();
    CALayer::runtime_class();
    CAGradientLayer::runtime_class();
    CGColor::runtime_class();
    // Adds one class method for each row of the named-colour table. The colour objects behind them
    // are not made yet; that waits for the first NSColor::named() call.
    NSColor::runtime_class();
    NSFont::runtime_class();
    NSMenuItem::runtime_class();
    NSMenu::runtime_class();
    NSBundle::runtime_class();
    NSApplication::runtime_class();
    NSWindowController::runtime_class();
    FieldEditor::runtime_class();
    NSPasteboard::runtime_class();
    NSAlert::runtime_class();
    NSOpenPanel::runtime_class();
    NSArrayController::runtime_class();
    SFAuthorizationView::runtime_class();
}

}  // namespace platform::appkit
