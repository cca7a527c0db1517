// Moving around the element trees, views (superview, subviews) and layers (superlayer,
// sublayers) alike. An object that is not a layer is treated as a view; one that answers
// neither (a window, a menu) fails as a call it does not answer.
#pragma once

#include <functional>

#include "dezize_riv/dezize_riv.h"

namespace DezizeRiv {

// The children of the element's parent, the element among them; empty without a parent.
Value siblings(const Value& element);
// The subviews, or the sublayers (nil for a layer that never had any).
Value children(const Value& element);
// The superview or superlayer, or nil.
Value parent(const Value& element);
// The first element that passes the test: the element itself, its subtree depth first, its
// siblings with their subtrees, then up through each ancestor and that ancestor's siblings.
// The exclusion value steers the recursion: nil to start, the parent to search only downward,
// true to climb.
Value nearest(const Value& element, const Value& exclude, const std::function<bool(const Value&)>& test);

}  // namespace DezizeRiv
