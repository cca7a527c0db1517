// Colours: NSColor with its components and colour space, the named colours that the class
// answers by name (redColor, controlTextColor, ...), and CGColor, the reference form that
// layers take. A named colour keeps its name, so that a presenter can map the system's
// colours to its own palette.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

struct RGBA {
    CGFloat red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const RGBA&) const = default;
};

class CGColor : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    CGColor() = default;
    explicit CGColor(RGBA components) : components_(components) {}
    RGBA components() const { return components_; }
    CGFloat alpha() const { return components_.alpha; }
    bool isEqual(const std::shared_ptr<CGColor>& other) const { return other && other->components_ == components_; }
    std::string describe() const override;

private:
    RGBA components_;
};

// The platform's name for a colour reference.
using CGColorRef = std::shared_ptr<CGColor>;

class NSColor : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // Opaque black in the device RGB space.
    NSColor() = default;
    // Components are clamped to 0…1, as the platform does for these spaces (but for the device
    // RGB channels of colorWithDeviceRed, kept as given); a component that is not a finite
    // number is refused (std::invalid_argument).
    NSColor(RGBA components, std::string color_space, std::string name = {});

    static std::shared_ptr<NSColor> colorWithDeviceRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    static std::shared_ptr<NSColor> colorWithCalibratedRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    static std::shared_ptr<NSColor> colorWithSRGBRed(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    static std::shared_ptr<NSColor> colorWithDeviceWhite(CGFloat white, CGFloat a);
    static std::shared_ptr<NSColor> colorWithCalibratedWhite(CGFloat white, CGFloat a);
    // A named colour by its class-method name ("redColor", "controlTextColor"); nullptr when
    // the platform has no colour of that name.
    static std::shared_ptr<NSColor> named(std::string_view method_name);
    static const std::vector<std::string>& color_names();
    // The two colours of alternating table rows.
    static std::vector<std::shared_ptr<NSColor>> controlAlternatingRowBackgroundColors();

    CGFloat redComponent() const { return rgba_.red; }
    CGFloat greenComponent() const { return rgba_.green; }
    CGFloat blueComponent() const { return rgba_.blue; }
    CGFloat alphaComponent() const { return rgba_.alpha; }
    // The grey level of a colour in a white space (the mean of the channels otherwise).
    CGFloat whiteComponent() const { return (rgba_.red + rgba_.green + rgba_.blue) / 3; }
    RGBA components() const { return rgba_; }
    const std::string& colorSpaceName() const { return space_; }
    // The class-method name of a named colour; empty for a colour made from components.
    const std::string& colorName() const { return name_; }
    std::shared_ptr<NSColor> colorWithAlphaComponent(CGFloat alpha) const;
    // The same colour as a reference, one per colour object.
    CGColorRef CGColor() const;
    bool isEqual(const std::shared_ptr<NSColor>& other) const;
    std::string describe() const override;

private:
    RGBA rgba_;
    std::string space_ = "NSDeviceRGBColorSpace";
    std::string name_;
    mutable CGColorRef cg_;
};

}  // namespace platform::appkit
