// The platform's geometry records and functions. Min, mid and max are measured on the
// standardized rectangle, so a rectangle with a negative width or height gives the same
// answers as the one it covers.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/foundation/value.h"

namespace platform::appkit {

using CGPoint = platform::Point;
using CGSize = platform::Size;
using CGRect = platform::Rect;
using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline constexpr CGRect CGRectZero{};
inline constexpr CGRect NSZeroRect{};
inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};

inline CGRect CGRectMake(double x, double y, double w, double h) { return CGRect{{x, y}, {w, h}}; }
inline CGRect NSMakeRect(double x, double y, double w, double h) { return CGRectMake(x, y, w, h); }
inline CGPoint CGPointMake(double x, double y) { return CGPoint{x, y}; }
inline CGPoint NSMakePoint(double x, double y) { return CGPoint{x, y}; }
inline CGSize CGSizeMake(double w, double h) { return CGSize{w, h}; }
inline CGSize NSMakeSize(double w, double h) { return CGSize{w, h}; }

// Moves the origin to the smallest corner and makes the size positive: x 10 with width -4 becomes
// x 6 with width 4. The origin must move first, while the width still has its sign.
inline CGRect CGRectStandardize(CGRect r) {
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}
inline double CGRectGetMinX(CGRect r) { return CGRectStandardize(r).origin.x; }
inline double CGRectGetMinY(CGRect r) { return CGRectStandardize(r).origin.y; }
inline double CGRectGetWidth(CGRect r) { return std::fabs(r.size.width); }
inline double CGRectGetHeight(CGRect r) { return std::fabs(r.size.height); }
// Minimum plus absolute width, so x 10 with width -4 gives 6 + 4 = 10, the right edge of the area
// covered.
inline double CGRectGetMaxX(CGRect r) { return CGRectGetMinX(r) + CGRectGetWidth(r); }
inline double CGRectGetMaxY(CGRect r) { return CGRectGetMinY(r) + CGRectGetHeight(r); }
inline double CGRectGetMidX(CGRect r) { return CGRectGetMinX(r) + CGRectGetWidth(r) / 2; }
inline double CGRectGetMidY(CGRect r) { return CGRectGetMinY(r) + CGRectGetHeight(r) / 2; }
inline double NSMinX(CGRect r) { return CGRectGetMinX(r); }
inline double NSMinY(CGRect r) { return CGRectGetMinY(r); }
inline double NSMaxX(CGRect r) { return CGRectGetMaxX(r); }
inline double NSMaxY(CGRect r) { return CGRectGetMaxY(r); }
inline double NSMidX(CGRect r) { return CGRectGetMidX(r); }
inline double NSMidY(CGRect r) { return CGRectGetMidY(r); }
inline double NSWidth(CGRect r) { return CGRectGetWidth(r); }
inline double NSHeight(CGRect r) { return CGRectGetHeight(r); }
// The minimum edges belong to the rectangle and the maximum edges do not: with x 0 and width 10, 0
// is inside and 10 is outside. Neighbours that share an edge therefore don't both claim a point on
// it, and a rectangle of zero width or height contains nothing.
inline bool CGRectContainsPoint(CGRect r, CGPoint p) {
    r = CGRectStandardize(r);
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}
// Standardizing first makes a positive inset move every edge inwards, whatever the sign of the
// size. A 10 by 10 rectangle at the origin inset by 2 gives origin 2, 2 and size 6 by 6; negative
// insets enlarge it.
inline CGRect CGRectInset(CGRect r, double dx, double dy) {
    r = CGRectStandardize(r);
    return CGRect{{r.origin.x + dx, r.origin.y + dy}, {r.size.width - 2 * dx, r.size.height - 2 * dy}};
}

// Unlike the inset, this keeps a negative size as it is, since moving the origin shifts the
// covered area equally.
inline CGRect CGRectOffset(CGRect r, double dx, double dy) {
    return CGRect{{r.origin.x + dx, r.origin.y + dy}, r.size};
}
// A negative size is not empty, because it still covers an area; only an exact zero counts.
inline bool CGRectIsEmpty(CGRect r) { return r.size.width == 0 || r.size.height == 0; }
// The common part of two rectangles; the zero rectangle when they do not overlap.
inline CGRect CGRectIntersection(CGRect a, CGRect b) {
    a = CGRectStandardize(a);
    b = CGRectStandardize(b);
    // The overlap runs from the larger minimum to the smaller maximum: spans 0 to 10 and 6 to 16
    // share 6 to 10.
    double x0 = std::fmax(a.origin.x, b.origin.x), y0 = std::fmax(a.origin.y, b.origin.y);
    double x1 = std::fmin(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::fmin(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that only touch give x1 == x0 and count as apart. Without this exit, separate
    // ones would get negative sizes, which CGRectIsEmpty does not treat as empty, and
    // CGRectIntersectsRect would answer true.
    if (x1 <= x0 || y1 <= y0) return CGRectZero;
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}
inline bool CGRectIntersectsRect(CGRect a, CGRect b) { return !CGRectIsEmpty(CGRectIntersection(a, b)); }

// Non-finite numbers never enter a frame or the solver: a NaN width would spread through
// every frame computed from it.
inline void require_finite(CGRect r, const char* what) {
    // Infinities are refused as well as NaN. The caller's label starts the message, so "frame"
    // yields "frame must be finite".
    if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
        !std::isfinite(r.size.height))
        throw std::invalid_argument(std::string(what) + " must be finite");
}
inline void require_finite(CGPoint p, const char* what) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw std::invalid_argument(std::string(what) + " must be finite");
}
inline void require_finite(CGSize s, const char* what) {
    if (!std::isfinite(s.width) || !std::isfinite(s.height)) throw std::invalid_argument(std::string(what) + " must be finite");
}
inline void require_finite(double d, const char* what) {
    if (!std::isfinite(d)) throw std::invalid_argument(std::string(what) + " must be finite");
}

}  // namespace platform::appkit
