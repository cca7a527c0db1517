// The layer's version and the HTTP methods for which it has request helpers.
#pragma once

#include <array>
#include <string_view>

namespace HTTPLayer {

inline constexpr std::string_view VERSION = "2.5";
inline constexpr std::array<std::string_view, 6> HTTP_METHODS{"get", "post", "put", "delete", "patch", "head"};

}  // namespace HTTPLayer
