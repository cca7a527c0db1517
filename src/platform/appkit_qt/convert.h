// Conversions between the window model's values and Qt's: rectangles (the model's y-up
// convention against Qt's y-down one), colours, fonts, alignment and key equivalents.
#pragma once

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QPalette>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/view.h"

class QWidget;

namespace platform::appkit_qt {

using appkit::CGFloat;
using appkit::CGRect;
using appkit::CGSize;
using appkit::NSInteger;
using appkit::NSUInteger;

inline QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }
// A title as Qt shows it: an ampersand would mark a mnemonic.
inline QString plain_title(std::string_view title) { return qstring(title).replace(u'&', QStringLiteral("&&")); }

// A rectangle in points as whole pixels: the edges are rounded, so neighbours stay neighbours.
QRect pixel_rect(double x, double y, double width, double height);

// Where a rectangle in a view's own coordinates lies in the view's widget, whose origin is the
// top-left corner: y is turned over unless the view is flipped, and the bounds origin (its
// scrolled position) is taken off.
QRect rect_in_widget(const appkit::NSView& view, const CGRect& rect);

// Where a view's frame lies in its superview's widget, whose origin is the top-left corner:
// y is turned over unless the superview is flipped, and the superview's bounds origin (its
// scrolled position) is taken off. A view without a superview sits at its frame's origin.
QRect rect_in_superview(const appkit::NSView& view);

// The model's screens are y-up from the bottom-left corner of the first screen; Qt's desktop
// is y-down from its own origin. `first_screen` is the first screen's geometry in Qt.
QRect to_qt_screen(const CGRect& rect, const QRect& first_screen);
CGRect to_model_screen(const QRect& rect, const QRect& first_screen);

// The colour to paint with, or nothing for the system's plain text and background colours,
// which the widget style's palette shows better than fixed values.
std::optional<QColor> painted_color(const std::shared_ptr<appkit::NSColor>& color);

// Paints a role of the widget in the colour, or, for nothing, in the colour the style gives
// `fallback` (the role itself unless named).
void set_palette_color(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color,
                       std::optional<QPalette::ColorRole> fallback = std::nullopt);

// The real font for a model font: the system's general or fixed-pitch family for the roles,
// the named family (with its weight and slant from the name) otherwise, at the model's size in
// pixels, since a point of the model is a pixel of the widgets.
QFont qt_font(const appkit::NSFont& font);

// Text alignment; the natural alignment is the left one.
Qt::Alignment qt_alignment(NSInteger alignment);

// A key equivalent as a shortcut: Command is Ctrl, Option is Alt, Control is Meta; an
// upper-case letter adds Shift, punctuation stands as written. Empty for no key.
QKeySequence key_sequence(const std::string& key, NSUInteger modifier_mask);
// The other way: a key pressed with modifiers as a key equivalent and its modifier mask (a
// letter in lower case, Shift in the mask). The arrows, Home, End, the page keys and the
// function keys are the model's characters for them (appkit::function_key); a key the model
// has no character for (a modifier alone, Print) is empty.
std::pair<std::string, NSUInteger> key_equivalent(int qt_key, Qt::KeyboardModifiers modifiers);

// Runs one step of input or presentation behind an exception barrier: nothing may escape
// into Qt's event delivery. A failure is written to the system log as
// "presenter: <what>: <reason>".
void guarded(const char* what, const std::function<void()>& step);

}  // namespace platform::appkit_qt
