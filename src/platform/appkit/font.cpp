/*
 * Makes font records of name, size and role, and asks the text measurer for their metrics. The
 * role factories go through make_font, which puts the role's standard size in place of zero or
 * less before the constructor, which accepts only positive finite sizes, sees it. Metrics are not
 * stored in the font: each query calls text_measurer() again, so the numbers follow the measurer
 * it returns.
 */
#include "platform/appkit/font.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/appkit/text_measure.h"
#include "platform/foundation/text.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

std::shared_ptr<NSFont> make_font(const char* name, CGFloat size, CGFloat standard, NSFont::Role role) {
    // This check must come before the fallback: NaN > 0 is false, so a NaN would otherwise quietly
    // become the standard size, as would negative infinity.
    if (!std::isfinite(size)) throw std::invalid_argument("font size must be finite");
    return std::make_shared<NSFont>(name, size > 0 ? size : standard, role);
}

}  // namespace

const Class& NSFont::runtime_class() {
    // Built on the first call and shared by later ones. The lambdas drop the class argument,
    // because the static factories they call take none.
    static const Class& cls =
        ClassBuilder<NSFont>("NSFont", runtime::Object::runtime_class())
            .class_method("systemFontOfSize:", [](const Class&, double s) { return systemFontOfSize(s); })
            .class_method("boldSystemFontOfSize:", [](const Class&, double s) { return boldSystemFontOfSize(s); })
            .class_method("userFontOfSize:", [](const Class&, double s) { return userFontOfSize(s); })
            .class_method("userFixedPitchFontOfSize:", [](const Class&, double s) { return userFixedPitchFontOfSize(s); })
            .class_method("labelFontOfSize:", [](const Class&, double s) { return labelFontOfSize(s); })
            .class_method("messageFontOfSize:", [](const Class&, double s) { return messageFontOfSize(s); })
            .class_method("controlContentFontOfSize:", [](const Class&, double s) { return controlContentFontOfSize(s); })
            .class_method("fontWithName:size:",
                          [](const Class&, std::string name, double s) { return fontWithName_size(std::move(name), s); })
            .class_method("systemFontSize", [](const Class&) { return systemFontSize(); })
            .class_method("smallSystemFontSize", [](const Class&) { return smallSystemFontSize(); })
            .class_method("labelFontSize", [](const Class&) { return labelFontSize(); })
            .method("fontName", &NSFont::fontName)
            .method("pointSize", &NSFont::pointSize)
            .method("ascender", &NSFont::ascender)
            .method("descender", &NSFont::descender)
            .method("isEqual:", [](NSFont& f, const Value& other) { return f.isEqual(runtime::as<NSFont>(other)); })
            .build();
    return cls;
}

// Equal, by isEqual, to what systemFontOfSize(0) returns: same name, size and role.
NSFont::NSFont() : NSFont("System", kSystemFontSize, Role::System) {}

// Stricter than the factories: zero or a negative size throws here instead of standing for a
// standard size.
NSFont::NSFont(std::string name, CGFloat size, Role role) : name_(std::move(name)), size_(size), role_(role) {
    if (!std::isfinite(size) || size <= 0) throw std::invalid_argument("font size must be a positive number");
}

std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size) { return make_font("System", size, kSystemFontSize, Role::System); }
std::shared_ptr<NSFont> NSFont::boldSystemFontOfSize(CGFloat size) {
    return make_font("System-Bold", size, kSystemFontSize, Role::BoldSystem);
}
std::shared_ptr<NSFont> NSFont::userFontOfSize(CGFloat size) { return make_font("User", size, kUserFontSize, Role::User); }
std::shared_ptr<NSFont> NSFont::userFixedPitchFontOfSize(CGFloat size) {
    return make_font("User-FixedPitch", size, kUserFontSize, Role::UserFixedPitch);
}
// Shares the name "System" with several other factories; only the role, and the standard size used
// as fallback, set it apart.
std::shared_ptr<NSFont> NSFont::labelFontOfSize(CGFloat size) { return make_font("System", size, kLabelFontSize, Role::Label); }
std::shared_ptr<NSFont> NSFont::messageFontOfSize(CGFloat size) {
    return make_font("System", size, kSystemFontSize, Role::Message);
}
std::shared_ptr<NSFont> NSFont::controlContentFontOfSize(CGFloat size) {
    return make_font("System", size, kSystemFontSize, Role::ControlContent);
}
// The name is taken as given, with no lookup, so an unknown name still yields a font. Its size
// falls back to the user font's.
std::shared_ptr<NSFont> NSFont::fontWithName_size(std::string name, CGFloat size) {
    if (!std::isfinite(size)) throw std::invalid_argument("font size must be finite");
    return std::make_shared<NSFont>(std::move(name), size > 0 ? size : kUserFontSize, Role::Named);
}

CGFloat NSFont::ascender() const { return text_measurer().metrics(*this).ascender; }
// The measurer reports the depth as a positive number, so the sign is turned here: 3 becomes -3.
CGFloat NSFont::descender() const { return -text_measurer().metrics(*this).descender; }
CGFloat NSFont::lineHeight() const { return text_measurer().metrics(*this).line_height; }

// Sizes are compared exactly, and a system font and a message font of the same size differ by
// role. Null equals no font.
bool NSFont::isEqual(const std::shared_ptr<NSFont>& other) const {
    return other && other->name_ == name_ && other->size_ == size_ && other->role_ == role_;
}

std::string NSFont::describe() const {
    return "<NSFont: " + name_ + " " + platform::real_text(size_, 6) + "pt>";
}

}  // namespace platform::appkit
