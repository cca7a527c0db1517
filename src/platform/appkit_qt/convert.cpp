/*
 * Translates geometry, colours, fonts and keys between the model and Qt, and holds the exception
 * barrier for steps run from Qt. The rectangle functions turn y over in floating point, and those
 * that yield a QRect end in pixel_rect(), so rounding happens once and in one place.
 * key_sequence() and key_equivalent() go opposite ways and have to agree on the modifier mapping
 * and on the characters for Return, Escape, Tab and the delete keys. Nothing here keeps state
 * between calls.
 */
#include "platform/appkit_qt/convert.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <cctype>
#include <cmath>
#include <exception>

#include "platform/foundation/system_log.h"

namespace platform::appkit_qt {

// Rounds the edges and takes the size from them. A rectangle from 0.4 with width 1.2 covers pixels
// 0 to 2, and its neighbour starting at 1.6 begins at 2; rounding the width by itself would give 1
// and leave a gap. Negative sizes become 0.
QRect pixel_rect(double x, double y, double width, double height) {
    int left = static_cast<int>(std::lround(x));
    int top = static_cast<int>(std::lround(y));
    int right = static_cast<int>(std::lround(x + width));
    int bottom = static_cast<int>(std::lround(y + height));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// In a view 100 high that is not flipped, a rectangle at y 10 with height 20 has its top edge at
// 30, so it lands at 100 - 30 = 70. With the bounds scrolled to y 40, a rectangle at y 50 lands at
// 40 + 100 - 70 = 70 as well.
QRect rect_in_widget(const appkit::NSView& view, const CGRect& rect) {
    CGRect bounds = view.bounds();
    double x = rect.origin.x - bounds.origin.x;
    double y = view.isFlipped() ? rect.origin.y - bounds.origin.y
                                : bounds.origin.y + bounds.size.height - (rect.origin.y + rect.size.height);
    return pixel_rect(x, y, rect.size.width, rect.size.height);
}

QRect rect_in_superview(const appkit::NSView& view) {
    CGRect frame = view.frame();
    if (auto superview = view.superview()) return rect_in_widget(*superview, frame);
    return pixel_rect(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
}

// On a first screen of 1920 by 1080 at the origin, a model rectangle at y 100 with height 200 gets
// the top 1080 - 300 = 780. Screens above or left of the first one give negative coordinates,
// which are valid in Qt.
QRect to_qt_screen(const CGRect& rect, const QRect& first_screen) {
    double top = first_screen.y() + first_screen.height() - (rect.origin.y + rect.size.height);
    return pixel_rect(rect.origin.x + first_screen.x(), top, rect.size.width, rect.size.height);
}

// Undoes to_qt_screen(): top 780 and height 200 give 1080 - 980 = 100 again. The bottom edge is
// computed as y plus height because QRect::bottom() is one pixel less.
CGRect to_model_screen(const QRect& rect, const QRect& first_screen) {
    double y = first_screen.y() + first_screen.height() - (rect.y() + rect.height());
    return appkit::CGRectMake(rect.x() - first_screen.x(), y, rect.width(), rect.height());
}

std::optional<QColor> painted_color(const std::shared_ptr<appkit::NSColor>& color) {
    if (!color) return std::nullopt;
    static const char* const palette_colors[] = {
        "controlTextColor", "textColor", "labelColor", "textBackgroundColor", "controlBackgroundColor",
        "windowBackgroundColor", "controlColor", "headerColor", "headerTextColor", "selectedTextColor",
        "selectedControlTextColor",
    };
    // Matched by name before components() is asked for, so a listed colour is left to the palette
    // whatever its value.
    for (const char* name : palette_colors)
        if (color->colorName() == name) return std::nullopt;
    appkit::RGBA c = color->components();
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

void set_palette_color(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color,
                       std::optional<QPalette::ColorRole> fallback) {
    QPalette palette = widget.palette();
    // The fallback comes from the application's palette for this kind of widget, not from the
    // widget's own, which may still hold a colour set by an earlier call. The rest of the widget's
    // palette is kept.
    palette.setColor(role, color ? *color : QApplication::palette(&widget).color(fallback.value_or(role)));
    widget.setPalette(palette);
}

QFont qt_font(const appkit::NSFont& font) {
    using Role = appkit::NSFont::Role;
    QFont qfont;
    switch (font.role()) {
        case Role::UserFixedPitch:
            qfont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            break;
        case Role::Named: {
            // "Helvetica-BoldOblique": the family, then the face.
            const std::string& name = font.fontName();
            // Without a dash find() gives npos and substr() takes the whole name, so "Menlo" is
            // all family with an empty face, neither bold nor slanted.
            std::string family = name.substr(0, name.find('-'));
            std::string face = name.find('-') == std::string::npos ? std::string() : name.substr(name.find('-') + 1);
            qfont = QFont(qstring(family));
            if (face.find("Bold") != std::string::npos) qfont.setBold(true);
            if (face.find("Italic") != std::string::npos || face.find("Oblique") != std::string::npos) qfont.setItalic(true);
            bool fixed = family == "Menlo" || family == "Monaco" || family == "Courier" || family == "CourierNewPSMT";
            // The hint matters when the family is not installed: Qt then looks for a substitute of
            // the same sort, so code set in Menlo stays monospaced.
            qfont.setStyleHint(fixed ? QFont::Monospace : QFont::SansSerif);
            break;
        }
        default:
            qfont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            break;
    }
    // BoldSystem has no case of its own: it takes the general font from the default case and gets
    // its weight here.
    if (font.role() == Role::BoldSystem) qfont.setBold(true);
    // Set last, since each case above replaces the whole font. Qt accepts only pixel sizes above
    // 0, so a size that rounds to 0 becomes 1.
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSize()))));
    return qfont;
}

Qt::Alignment qt_alignment(NSInteger alignment) {
    switch (alignment) {
        case appkit::NSRightTextAlignment:
            return Qt::AlignRight;
        case appkit::NSCenterTextAlignment:
            return Qt::AlignHCenter;
        case appkit::NSJustifiedTextAlignment:
            return Qt::AlignJustify;
        default:
            return Qt::AlignLeft;
    }
}

// Takes exactly one UTF-16 unit; longer text, or a character that needs a surrogate pair, gives an
// empty sequence.
QKeySequence key_sequence(const std::string& key, NSUInteger mask) {
    if (key.empty()) return QKeySequence();
    QString text = qstring(key);
    if (text.size() != 1) return QKeySequence();
    char16_t c = text.at(0).unicode();
    Qt::KeyboardModifiers modifiers;
    if (mask & appkit::NSCommandKeyMask) modifiers |= Qt::ControlModifier;
    if (mask & appkit::NSAlternateKeyMask) modifiers |= Qt::AltModifier;
    if (mask & appkit::NSControlKeyMask) modifiers |= Qt::MetaModifier;
    if (mask & appkit::NSShiftKeyMask) modifiers |= Qt::ShiftModifier;
    int code;
    // The control characters that stand for keys are picked out first, because the default case
    // refuses codes below 0x20.
    switch (c) {
        case u'\r':
        case u'\n':
            code = Qt::Key_Return;
            break;
        case u'\x1b':
            code = Qt::Key_Escape;
            break;
        case u'\t':
            code = Qt::Key_Tab;
            break;
        case u'\b':
            code = Qt::Key_Backspace;
            break;
        case u'\x7f':
            code = Qt::Key_Delete;
            break;
        default:
            // Qt names letter keys by their upper-case code, so "s" and "S" both become Key_S and
            // case survives only as Shift: with Command, "s" is Ctrl+S and "S" is Ctrl+Shift+S.
            if (c >= u'A' && c <= u'Z') modifiers |= Qt::ShiftModifier;
            code = c < 0x80 ? std::toupper(static_cast<int>(c)) : QChar(c).toUpper().unicode();
            if (code < 0x20) return QKeySequence();
            break;
    }
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(code)));
}

// Ctrl with Key_S gives "s" and NSCommandKeyMask; with Shift held too the character stays "s" and
// the mask gains NSShiftKeyMask. The mask is filled in even when the key is empty.
std::pair<std::string, NSUInteger> key_equivalent(int qt_key, Qt::KeyboardModifiers modifiers) {
    NSUInteger mask = 0;
    if (modifiers & Qt::ControlModifier) mask |= appkit::NSCommandKeyMask;
    if (modifiers & Qt::AltModifier) mask |= appkit::NSAlternateKeyMask;
    if (modifiers & Qt::MetaModifier) mask |= appkit::NSControlKeyMask;
    if (modifiers & Qt::ShiftModifier) mask |= appkit::NSShiftKeyMask;
    switch (qt_key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return {"\r", mask};
        case Qt::Key_Escape:
            return {"\x1b", mask};
        case Qt::Key_Tab:
            return {"\t", mask};
        // Qt reports Shift+Tab as a key of its own; the model sees a Tab, with Shift put in the
        // mask even if the modifiers lack it.
        case Qt::Key_Backtab:
            return {"\t", mask | appkit::NSShiftKeyMask};
        case Qt::Key_Backspace:
            return {"\b", mask};
        case Qt::Key_Delete:
            return {"\x7f", mask};
        // Handled here because the range test further down refuses codes up to 0x20.
        case Qt::Key_Space:
            return {" ", mask};
        default:
            break;
    }
    struct Named {
        int qt_key;
        char16_t model_key;
    };
    static constexpr Named kNamed[] = {
        {Qt::Key_Up, appkit::NSUpArrowFunctionKey},     {Qt::Key_Down, appkit::NSDownArrowFunctionKey},
        {Qt::Key_Left, appkit::NSLeftArrowFunctionKey}, {Qt::Key_Right, appkit::NSRightArrowFunctionKey},
        {Qt::Key_Home, appkit::NSHomeFunctionKey},      {Qt::Key_End, appkit::NSEndFunctionKey},
        {Qt::Key_PageUp, appkit::NSPageUpFunctionKey},  {Qt::Key_PageDown, appkit::NSPageDownFunctionKey},
    };
    for (const Named& named : kNamed)
        if (named.qt_key == qt_key) return {appkit::function_key(named.model_key), mask};
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35)
        return {appkit::function_key(static_cast<char16_t>(appkit::NSF1FunctionKey + (qt_key - Qt::Key_F1))), mask};
    // Qt names a key with a character by that character's code, letters in upper case.
    if (qt_key <= 0x20 || qt_key >= 0xffff) return {"", mask};
    QChar c(static_cast<char16_t>(qt_key));
    if (!c.isPrint() || c.isSurrogate()) return {"", mask};
    return {utf8(QString(c.toLower())), mask};
}

// Logs a failure and returns normally, so the caller is not told and whatever the step did before
// throwing stays done. An empty `step` ends up in the log too, as std::bad_function_call.
void guarded(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        platform::system_log(std::string("presenter: ") + what + ": " + e.what());
    } catch (...) {
        platform::system_log(std::string("presenter: ") + what + ": unknown exception");
    }
}

}  // namespace platform::appkit_qt
