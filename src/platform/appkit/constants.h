// The window model's named constants, with the values the platform gives them, so that masks
// combine and compare as the application's code expects.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/services/types.h"

namespace platform::appkit {

using services::CGFloat;
using services::NSInteger;
using services::NSUInteger;

inline constexpr NSInteger NSNotFound = std::numeric_limits<NSInteger>::max();

// Window style masks.
inline constexpr NSUInteger NSBorderlessWindowMask = 0;
inline constexpr NSUInteger NSTitledWindowMask = 1 << 0;
inline constexpr NSUInteger NSClosableWindowMask = 1 << 1;
inline constexpr NSUInteger NSMiniaturizableWindowMask = 1 << 2;
inline constexpr NSUInteger NSResizableWindowMask = 1 << 3;
inline constexpr NSUInteger NSUtilityWindowMask = 1 << 4;
inline constexpr NSUInteger NSDocModalWindowMask = 1 << 6;
inline constexpr NSUInteger NSNonactivatingPanelMask = 1 << 7;
inline constexpr NSUInteger NSTexturedBackgroundWindowMask = 1 << 8;
inline constexpr NSUInteger NSUnifiedTitleAndToolbarWindowMask = 1 << 12;
inline constexpr NSUInteger NSFullScreenWindowMask = 1 << 14;
inline constexpr NSUInteger NSFullSizeContentViewWindowMask = 1 << 15;

inline constexpr NSUInteger NSBackingStoreBuffered = 2;

// Autoresizing masks.
inline constexpr NSUInteger NSViewNotSizable = 0;
inline constexpr NSUInteger NSViewMinXMargin = 1;
inline constexpr NSUInteger NSViewWidthSizable = 2;
inline constexpr NSUInteger NSViewMaxXMargin = 4;
inline constexpr NSUInteger NSViewMinYMargin = 8;
inline constexpr NSUInteger NSViewHeightSizable = 16;
inline constexpr NSUInteger NSViewMaxYMargin = 32;

// Button bezel styles and types.
inline constexpr NSUInteger NSRoundedBezelStyle = 1;
inline constexpr NSUInteger NSRegularSquareBezelStyle = 2;
inline constexpr NSUInteger NSThickSquareBezelStyle = 3;
inline constexpr NSUInteger NSThickerSquareBezelStyle = 4;
inline constexpr NSUInteger NSDisclosureBezelStyle = 5;
inline constexpr NSUInteger NSShadowlessSquareBezelStyle = 6;
inline constexpr NSUInteger NSCircularBezelStyle = 7;
inline constexpr NSUInteger NSTexturedSquareBezelStyle = 8;
inline constexpr NSUInteger NSHelpButtonBezelStyle = 9;
inline constexpr NSUInteger NSSmallSquareBezelStyle = 10;
inline constexpr NSUInteger NSTexturedRoundedBezelStyle = 11;
inline constexpr NSUInteger NSRoundRectBezelStyle = 12;
inline constexpr NSUInteger NSRecessedBezelStyle = 13;
inline constexpr NSUInteger NSRoundedDisclosureBezelStyle = 14;
inline constexpr NSUInteger NSInlineBezelStyle = 15;

inline constexpr NSUInteger NSMomentaryLightButton = 0;
inline constexpr NSUInteger NSPushOnPushOffButton = 1;
inline constexpr NSUInteger NSToggleButton = 2;
inline constexpr NSUInteger NSSwitchButton = 3;
inline constexpr NSUInteger NSRadioButton = 4;
inline constexpr NSUInteger NSMomentaryChangeButton = 5;
inline constexpr NSUInteger NSOnOffButton = 6;
inline constexpr NSUInteger NSMomentaryPushInButton = 7;

// Control states.
inline constexpr NSInteger NSMixedState = -1;
inline constexpr NSInteger NSOffState = 0;
inline constexpr NSInteger NSOnState = 1;

// Text alignment.
inline constexpr NSInteger NSLeftTextAlignment = 0;
inline constexpr NSInteger NSRightTextAlignment = 1;
inline constexpr NSInteger NSCenterTextAlignment = 2;
inline constexpr NSInteger NSJustifiedTextAlignment = 3;
inline constexpr NSInteger NSNaturalTextAlignment = 4;

// Table column resizing masks.
inline constexpr NSUInteger NSTableColumnNoResizing = 0;
inline constexpr NSUInteger NSTableColumnAutoresizingMask = 1 << 0;
inline constexpr NSUInteger NSTableColumnUserResizingMask = 1 << 1;

// Key-equivalent modifier masks.
inline constexpr NSUInteger NSAlphaShiftKeyMask = 1 << 16;
inline constexpr NSUInteger NSShiftKeyMask = 1 << 17;
inline constexpr NSUInteger NSControlKeyMask = 1 << 18;
inline constexpr NSUInteger NSAlternateKeyMask = 1 << 19;
inline constexpr NSUInteger NSCommandKeyMask = 1 << 20;
inline constexpr NSUInteger NSNumericPadKeyMask = 1 << 21;
inline constexpr NSUInteger NSHelpKeyMask = 1 << 22;
inline constexpr NSUInteger NSFunctionKeyMask = 1 << 23;

// Keys that type no character are named by characters of their own (private-use code points),
// as the platform's key events name them.
inline constexpr char16_t NSUpArrowFunctionKey = 0xF700;
inline constexpr char16_t NSDownArrowFunctionKey = 0xF701;
inline constexpr char16_t NSLeftArrowFunctionKey = 0xF702;
inline constexpr char16_t NSRightArrowFunctionKey = 0xF703;
inline constexpr char16_t NSF1FunctionKey = 0xF704;  // F2 to F35 follow in order
inline constexpr char16_t NSHomeFunctionKey = 0xF729;
inline constexpr char16_t NSEndFunctionKey = 0xF72B;
inline constexpr char16_t NSPageUpFunctionKey = 0xF72C;
inline constexpr char16_t NSPageDownFunctionKey = 0xF72D;

// Such a key's character as UTF-8, the form in which keys reach responders (key_down).
inline std::string function_key(char16_t key) {
    return {static_cast<char>(0xE0 | (key >> 12)), static_cast<char>(0x80 | ((key >> 6) & 0x3F)),
            static_cast<char>(0x80 | (key & 0x3F))};
}

// Auto-layout.
enum NSLayoutAttribute : NSInteger {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight = 2,
    NSLayoutAttributeTop = 3,
    NSLayoutAttributeBottom = 4,
    NSLayoutAttributeLeading = 5,
    NSLayoutAttributeTrailing = 6,
    NSLayoutAttributeWidth = 7,
    NSLayoutAttributeHeight = 8,
    NSLayoutAttributeCenterX = 9,
    NSLayoutAttributeCenterY = 10,
    NSLayoutAttributeBaseline = 11,
};
enum NSLayoutRelation : NSInteger {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};
enum NSLayoutConstraintOrientation : NSInteger {
    NSLayoutConstraintOrientationHorizontal = 0,
    NSLayoutConstraintOrientationVertical = 1,
};
using NSLayoutPriority = float;
inline constexpr NSLayoutPriority NSLayoutPriorityRequired = 1000;
inline constexpr NSLayoutPriority NSLayoutPriorityDefaultHigh = 750;
inline constexpr NSLayoutPriority NSLayoutPriorityDragThatCanResizeWindow = 510;
inline constexpr NSLayoutPriority NSLayoutPriorityWindowSizeStayPut = 500;
inline constexpr NSLayoutPriority NSLayoutPriorityDragThatCannotResizeWindow = 490;
inline constexpr NSLayoutPriority NSLayoutPriorityDefaultLow = 250;
inline constexpr NSLayoutPriority NSLayoutPriorityFittingSizeCompression = 50;

// A view's intrinsic size in a dimension it has none in (the platform spells it so).
inline constexpr CGFloat NSViewNoInstrinsicMetric = -1;

// Alerts and panels.
inline constexpr NSInteger NSWarningAlertStyle = 0;
inline constexpr NSInteger NSInformationalAlertStyle = 1;
inline constexpr NSInteger NSCriticalAlertStyle = 2;
inline constexpr NSInteger NSAlertFirstButtonReturn = 1000;
inline constexpr NSInteger NSAlertSecondButtonReturn = 1001;
inline constexpr NSInteger NSAlertThirdButtonReturn = 1002;
inline constexpr NSInteger NSModalResponseOK = 1;
inline constexpr NSInteger NSModalResponseCancel = 0;
inline constexpr NSInteger NSOKButton = 1;
inline constexpr NSInteger NSCancelButton = 0;
inline constexpr NSInteger NSModalResponseStop = -1000;
inline constexpr NSInteger NSModalResponseAbort = -1001;
inline constexpr NSInteger NSModalResponseContinue = -1002;

// Box title positions, box types and border types.
enum NSTitlePosition : NSUInteger {
    NSNoTitle = 0,
    NSAboveTop = 1,
    NSAtTop = 2,
    NSBelowTop = 3,
    NSAboveBottom = 4,
    NSAtBottom = 5,
    NSBelowBottom = 6,
};
inline constexpr NSUInteger NSBoxPrimary = 0;
inline constexpr NSUInteger NSBoxSecondary = 1;
inline constexpr NSUInteger NSBoxSeparator = 2;
inline constexpr NSUInteger NSBoxOldStyle = 3;
inline constexpr NSUInteger NSBoxCustom = 4;
inline constexpr NSUInteger NSNoBorder = 0;
inline constexpr NSUInteger NSLineBorder = 1;
inline constexpr NSUInteger NSBezelBorder = 2;
inline constexpr NSUInteger NSGrooveBorder = 3;

// Tab view types.
inline constexpr NSUInteger NSTopTabsBezelBorder = 0;
inline constexpr NSUInteger NSLeftTabsBezelBorder = 1;
inline constexpr NSUInteger NSBottomTabsBezelBorder = 2;
inline constexpr NSUInteger NSRightTabsBezelBorder = 3;
inline constexpr NSUInteger NSNoTabsBezelBorder = 4;
inline constexpr NSUInteger NSNoTabsLineBorder = 5;
inline constexpr NSUInteger NSNoTabsNoBorder = 6;

// Table views.
inline constexpr NSUInteger NSTableViewNoColumnAutoresizing = 0;
inline constexpr NSUInteger NSTableViewUniformColumnAutoresizingStyle = 1;
inline constexpr NSUInteger NSTableViewSequentialColumnAutoresizingStyle = 2;
inline constexpr NSUInteger NSTableViewReverseSequentialColumnAutoresizingStyle = 3;
inline constexpr NSUInteger NSTableViewLastColumnOnlyAutoresizingStyle = 4;
inline constexpr NSUInteger NSTableViewFirstColumnOnlyAutoresizingStyle = 5;
inline constexpr NSUInteger NSTableViewGridNone = 0;
inline constexpr NSUInteger NSTableViewSolidVerticalGridLineMask = 1 << 0;
inline constexpr NSUInteger NSTableViewSolidHorizontalGridLineMask = 1 << 1;

// Focus rings and window levels.
inline constexpr NSUInteger NSFocusRingTypeDefault = 0;
inline constexpr NSUInteger NSFocusRingTypeNone = 1;
inline constexpr NSUInteger NSFocusRingTypeExterior = 2;
inline constexpr NSInteger NSNormalWindowLevel = 0;
inline constexpr NSInteger NSFloatingWindowLevel = 3;
inline constexpr NSInteger NSModalPanelWindowLevel = 8;

// Where geometry the presenter does not decide is fixed: the height of a window's title bar
// (its frame includes it), the strip of tabs above a tab view's content, and the title line
// above a box's content (as tall as a line of the small system font a box's title is set in).
inline constexpr CGFloat kTitleBarHeight = 22;
inline constexpr CGFloat kTabStripHeight = 30;
inline constexpr CGFloat kBoxTitleHeight = 12;
inline constexpr CGFloat kBoxContentMargin = 5;
// The menu bar along the top of the first screen, which its visible frame leaves out.
inline constexpr CGFloat kMenuBarHeight = 22;
// The screen a headless process has until the presenter or a test configures the real ones.
inline constexpr CGFloat kDefaultScreenWidth = 1440;
inline constexpr CGFloat kDefaultScreenHeight = 900;
// A scroll view's scrollers take this much of its width or height (legacy, not overlaid),
// and a line or bezel border one point on each side.
inline constexpr CGFloat kScrollerWidth = 15;
inline constexpr CGFloat kScrollViewBorderWidth = 1;
// A table's header row, and its defaults for a table made by the plain constructor.
inline constexpr CGFloat kTableHeaderHeight = 17;
inline constexpr CGFloat kTableDefaultRowHeight = 17;
inline constexpr CGFloat kTableIntercellWidth = 3;
inline constexpr CGFloat kTableIntercellHeight = 2;
inline constexpr CGFloat kTableColumnDefaultWidth = 100;
inline constexpr CGFloat kTableColumnDefaultMinWidth = 10;
inline constexpr CGFloat kTableColumnDefaultMaxWidth = 100000;

// Fonts: the platform's standard sizes.
inline constexpr CGFloat kSystemFontSize = 13;
inline constexpr CGFloat kSmallSystemFontSize = 11;
inline constexpr CGFloat kLabelFontSize = 10;
inline constexpr CGFloat kUserFontSize = 12;

// Text cells: the text sits this far inside a borderless cell on the left and right; a bezel
// or a border adds its inset on every side.
inline constexpr CGFloat kTextCellHorizontalPadding = 2;
inline constexpr CGFloat kTextFieldBezelInset = 3;
inline constexpr CGFloat kTextFieldBorderInset = 1;
// Buttons: a push button's title has this much room on each side; rounded push buttons have
// a fixed height; a check box or radio button puts its mark before the title.
inline constexpr CGFloat kButtonTitlePadding = 14;
inline constexpr CGFloat kSquareButtonTitlePadding = 6;
inline constexpr CGFloat kRoundedButtonHeight = 21;
inline constexpr CGFloat kButtonVerticalPadding = 3;
inline constexpr CGFloat kCheckBoxMarkSize = 18;
inline constexpr CGFloat kCheckBoxTitleGap = 4;

// The fixed text metrics used until the presenter installs the real fonts': each character
// advances this share of the point size, a line is this share of it high, and the ascender
// takes the point size itself.
inline constexpr CGFloat kFixedAdvancePerPoint = 0.5;
inline constexpr CGFloat kFixedLineHeightPerPoint = 1.25;

}  // namespace platform::appkit
