/*
 * Makes colour objects from components or from a name, and lets the runtime reach the same
 * functions by message. One static table feeds the class methods that runtime_class() registers,
 * the shared objects that named() returns and the list from color_names(). Component constructors
 * run through rgb() and the NSColor constructor, where values are checked and clamped. A colour's
 * components stay fixed once it has been handed out, which is what allows named colours and the
 * cached CGColor to be shared.
 */
#include "platform/appkit/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/foundation/text.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

// One row of the table. The name serves both as class-method name and as lookup key, so it has to
// be unique: with two rows of one name, emplace() in named() would keep the first and drop the
// second.
struct NamedColor {
    const char* name;
    RGBA rgba;
    const char* space;
};

// Space names take part in equality as text. blackColor and textColor are both {0, 0, 0, 1}, yet
// they are not equal, because one is in the calibrated white space and the other in the named
// space.
constexpr const char* kCalibratedWhite = "NSCalibratedWhiteColorSpace";
constexpr const char* kCalibratedRGB = "NSCalibratedRGBColorSpace";
constexpr const char* kNamed = "NSNamedColorSpace";

// The platform's named colours: the fixed ones with their documented components, and the
// system's colours with the values of its standard appearance.
const std::vector<NamedColor>& named_colors() {
    // A local static is built on the first call, whichever file that call comes from. That matters
    // because class registration runs at program start, when the order of initialisation between
    // files is not fixed.
    static const std::vector<NamedColor> colors = {
        {"blackColor", {0, 0, 0, 1}, kCalibratedWhite},
        {"blueColor", {0, 0, 1, 1}, kCalibratedRGB},
        {"brownColor", {0.6, 0.4, 0.2, 1}, kCalibratedRGB},
        {"clearColor", {0, 0, 0, 0}, kCalibratedWhite},
        {"cyanColor", {0, 1, 1, 1}, kCalibratedRGB},
        {"darkGrayColor", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}, kCalibratedWhite},
        {"grayColor", {0.5, 0.5, 0.5, 1}, kCalibratedWhite},
        {"greenColor", {0, 1, 0, 1}, kCalibratedRGB},
        {"lightGrayColor", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}, kCalibratedWhite},
        {"magentaColor", {1, 0, 1, 1}, kCalibratedRGB},
        {"orangeColor", {1, 0.5, 0, 1}, kCalibratedRGB},
        {"purpleColor", {0.5, 0, 0.5, 1}, kCalibratedRGB},
        {"redColor", {1, 0, 0, 1}, kCalibratedRGB},
        {"whiteColor", {1, 1, 1, 1}, kCalibratedWhite},
        {"yellowColor", {1, 1, 0, 1}, kCalibratedRGB},
        {"alternateSelectedControlColor", {0.22, 0.46, 0.84, 1}, kNamed},
        {"alternateSelectedControlTextColor", {1, 1, 1, 1}, kNamed},
        {"controlBackgroundColor", {1, 1, 1, 1}, kNamed},
        {"controlColor", {0.93, 0.93, 0.93, 1}, kNamed},
        {"controlHighlightColor", {0.85, 0.85, 0.85, 1}, kNamed},
        {"controlShadowColor", {0.5, 0.5, 0.5, 1}, kNamed},
        {"controlTextColor", {0, 0, 0, 1}, kNamed},
        {"disabledControlTextColor", {0, 0, 0, 0.25}, kNamed},
        {"gridColor", {0.8, 0.8, 0.8, 1}, kNamed},
        {"headerColor", {1, 1, 1, 1}, kNamed},
        {"headerTextColor", {0, 0, 0, 1}, kNamed},
        {"highlightColor", {1, 1, 1, 1}, kNamed},
        {"keyboardFocusIndicatorColor", {0.23, 0.6, 0.93, 1}, kNamed},
        {"labelColor", {0, 0, 0, 0.85}, kNamed},
        {"secondaryLabelColor", {0, 0, 0, 0.5}, kNamed},
        {"secondarySelectedControlColor", {0.83, 0.83, 0.83, 1}, kNamed},
        {"selectedControlColor", {0.7, 0.84, 1, 1}, kNamed},
        {"selectedControlTextColor", {0, 0, 0, 1}, kNamed},
        {"selectedTextBackgroundColor", {0.7, 0.84, 1, 1}, kNamed},
        {"selectedTextColor", {0, 0, 0, 1}, kNamed},
        {"shadowColor", {0, 0, 0, 1}, kNamed},
        {"textBackgroundColor", {1, 1, 1, 1}, kNamed},
        {"textColor", {0, 0, 0, 1}, kNamed},
        {"windowBackgroundColor", {0.93, 0.93, 0.93, 1}, kNamed},
        {"windowFrameColor", {0.67, 0.67, 0.67, 1}, kNamed},
        {"windowFrameTextColor", {0, 0, 0, 1}, kNamed},
    };
    return colors;
}

// Checks one component and limits it to 0…1: 1.2 becomes 1 and -0.5 becomes 0. The finite test has
// to come first, since comparisons with NaN are false and clamping would not catch it, while an
// infinity would quietly turn into 0 or 1.
CGFloat channel(CGFloat value) {
    if (!std::isfinite(value)) throw std::invalid_argument("colour components must be finite");
    return std::clamp(value, 0.0, 1.0);
}

// Leaves the name empty, so colours made here describe themselves by space and components. The
// range check happens in the NSColor constructor.
std::shared_ptr<NSColor> rgb(CGFloat r, CGFloat g, CGFloat b, CGFloat a, const char* space) {
    return std::make_shared<NSColor>(RGBA{r, g, b, a}, space);
}

std::string components_text(const RGBA& c) {
    return platform::real_text(c.red, 6) + " " + platform::real_text(c.green, 6) + " " + platform::real_text(c.blue, 6) +
           " " + platform::real_text(c.alpha, 6);
}

}  // namespace

// ---------------------------------------------------------------- CGColor

const Class& CGColor::runtime_class() {
    // The chain runs once, when the static is first initialised. isEqual: is wrapped in a lambda
    // because its argument arrives as a Value and must become a CGColor pointer first; a null
    // pointer compares as unequal.
    static const Class& cls = ClassBuilder<CGColor>("CGColor", runtime::Object::runtime_class())
                                  .method("isEqual:", [](CGColor& c, const Value& o) { return c.isEqual(runtime::as<CGColor>(o)); })
                                  .method("alpha", &CGColor::alpha)
                                  .build();
    return cls;
}

std::string CGColor::describe() const { return "<CGColor: " + components_text(components_) + ">"; }

// ---------------------------------------------------------------- NSColor

const Class& NSColor::runtime_class() {
    // The lambda is called on the spot, so the loop that adds the named colours can run before
    // build() and still be part of the static's one-time initialisation.
    static const Class& cls = []() -> const Class& {
        ClassBuilder<NSColor> b("NSColor", runtime::Object::runtime_class());
        // Two of these selectors are second names: colorWithRed:green:blue:alpha: makes the same
        // colour as the SRGB form, and colorWithWhite:alpha: the same as the calibrated one. Their
        // results therefore report the space names of those forms.
        b.class_method("colorWithDeviceRed:green:blue:alpha:",
                       [](const Class&, double r, double g, double bl, double a) { return colorWithDeviceRed(r, g, bl, a); })
            .class_method("colorWithCalibratedRed:green:blue:alpha:",
                          [](const Class&, double r, double g, double bl, double a) { return colorWithCalibratedRed(r, g, bl, a); })
            .class_method("colorWithSRGBRed:green:blue:alpha:",
                          [](const Class&, double r, double g, double bl, double a) { return colorWithSRGBRed(r, g, bl, a); })
            .class_method("colorWithRed:green:blue:alpha:",
                          [](const Class&, double r, double g, double bl, double a) { return colorWithSRGBRed(r, g, bl, a); })
            .class_method("colorWithDeviceWhite:alpha:", [](const Class&, double w, double a) { return colorWithDeviceWhite(w, a); })
            .class_method("colorWithCalibratedWhite:alpha:",
                          [](const Class&, double w, double a) { return colorWithCalibratedWhite(w, a); })
            .class_method("colorWithWhite:alpha:", [](const Class&, double w, double a) { return colorWithCalibratedWhite(w, a); })
            .class_method("controlAlternatingRowBackgroundColors",
                          [](const Class&) {
                              // The array keeps the order of the C++ list: white first, then the
                              // 0.96 grey.
                              Value list = Value::array();
                              for (const auto& c : controlAlternatingRowBackgroundColors()) list.push(Value(c));
                              return list;
                          })
            .method("redComponent", &NSColor::redComponent)
            .method("greenComponent", &NSColor::greenComponent)
            .method("blueComponent", &NSColor::blueComponent)
            .method("alphaComponent", &NSColor::alphaComponent)
            .method("whiteComponent", &NSColor::whiteComponent)
            .method("colorSpaceName", &NSColor::colorSpaceName)
            .method("colorNameComponent", &NSColor::colorName)
            .method("colorWithAlphaComponent:", &NSColor::colorWithAlphaComponent)
            .method("CGColor", &NSColor::CGColor)
            .method("isEqual:", [](NSColor& c, const Value& o) { return c.isEqual(runtime::as<NSColor>(o)); });
        // Each named colour is a class method of its own name, so that a name computed at run
        // time ("light_gray" → lightGrayColor) reaches it by send.
        for (const NamedColor& named : named_colors()) {
            // The method outlives this loop, so the lambda captures its own copy of the string; a
            // reference to this local would dangle. The colour is looked up at each send, which is
            // why repeated sends of redColor return one and the same object.
            std::string name = named.name;
            b.class_method(name, [name](const Class&) { return NSColor::named(name); });
        }
        return b.build();
    }();
    return cls;
}

// Alpha is checked and clamped like the other channels, and a non-finite value throws before an
// object exists. Rows of the named table pass through here too.
NSColor::NSColor(RGBA c, std::string color_space, std::string name)
    : rgba_{channel(c.red), channel(c.green), channel(c.blue), channel(c.alpha)},
      space_(std::move(color_space)),
      name_(std::move(name)) {}

std::shared_ptr<NSColor> NSColor::colorWithDeviceRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    // Starts from black so that the constructor sees just the alpha as given; the real channels
    // are written afterwards, past its clamping.
    auto color = rgb(0, 0, 0, a, "NSDeviceRGBColorSpace");
    // Device channels keep what they are given, beyond 0…1 too (an extended-range colour:
    // 300 on the byte scale is 300/255); only the alpha is held to 0…1.
    for (CGFloat given : {r, g, b}) channel(given);
    // The loop above used channel() for its finite check and dropped the clamped result. So a red
    // of 1.5 is stored as 1.5, whereas NaN has already thrown. These writes come before the colour
    // is returned, so no cached CGColor can hold the black.
    color->rgba_.red = r;
    color->rgba_.green = g;
    color->rgba_.blue = b;
    return color;
}
std::shared_ptr<NSColor> NSColor::colorWithCalibratedRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    return rgb(r, g, b, a, kCalibratedRGB);
}
std::shared_ptr<NSColor> NSColor::colorWithSRGBRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    // The different space name keeps an sRGB colour unequal to a calibrated one with the same
    // components.
    return rgb(r, g, b, a, "NSCustomColorSpace");
}
std::shared_ptr<NSColor> NSColor::colorWithDeviceWhite(CGFloat w, CGFloat a) { return rgb(w, w, w, a, "NSDeviceWhiteColorSpace"); }
std::shared_ptr<NSColor> NSColor::colorWithCalibratedWhite(CGFloat w, CGFloat a) { return rgb(w, w, w, a, kCalibratedWhite); }

std::shared_ptr<NSColor> NSColor::named(std::string_view method_name) {
    // Colours never change, so each name has one colour object, as on the platform.
    static const runtime::TextMap<std::shared_ptr<NSColor>> colors = [] {
        runtime::TextMap<std::shared_ptr<NSColor>> made;
        for (const NamedColor& c : named_colors()) made.emplace(c.name, std::make_shared<NSColor>(c.rgba, c.space, c.name));
        return made;
    }();
    // An unknown name is an ordinary result, not an error: callers get nullptr and have to test
    // for it.
    auto it = colors.find(method_name);
    return it == colors.end() ? nullptr : it->second;
}

// Lists the names in table order, not sorted.
const std::vector<std::string>& NSColor::color_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const NamedColor& c : named_colors()) list.emplace_back(c.name);
        return list;
    }();
    return names;
}

std::vector<std::shared_ptr<NSColor>> NSColor::controlAlternatingRowBackgroundColors() {
    // These are new objects on each call. The first equals named("controlBackgroundColor") in
    // components and space, but the second's name is not in the table, so named() returns nullptr
    // for it.
    return {std::make_shared<NSColor>(RGBA{1, 1, 1, 1}, kNamed, "controlBackgroundColor"),
            std::make_shared<NSColor>(RGBA{0.96, 0.96, 0.96, 1}, kNamed, "alternatingRowBackgroundColor")};
}

// The result is a new colour that keeps the space and the name: redColor at alpha 0.5 still
// answers redColor from colorName(), though isEqual() tells it from the opaque one by its alpha.
std::shared_ptr<NSColor> NSColor::colorWithAlphaComponent(CGFloat alpha) const {
    return std::make_shared<NSColor>(RGBA{rgba_.red, rgba_.green, rgba_.blue, alpha}, space_, name_);
}

CGColorRef NSColor::CGColor() const {
    // Made on first request and kept, which is why cg_ is mutable in a const method. The class
    // name needs its appkit:: prefix because inside NSColor a plain CGColor means this method.
    if (!cg_) cg_ = std::make_shared<appkit::CGColor>(rgba_);
    return cg_;
}

// The name is left out of the comparison: headerColor and highlightColor are both opaque white in
// the named space, so they are equal. Components are compared exactly, without a tolerance.
bool NSColor::isEqual(const std::shared_ptr<NSColor>& other) const {
    return other && other->rgba_ == rgba_ && other->space_ == space_;
}

std::string NSColor::describe() const {
    return "<NSColor: " + (name_.empty() ? space_ + " " + components_text(rgba_) : name_) + ">";
}

}  // namespace platform::appkit
