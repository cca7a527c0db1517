// XML texts of the shapes that cost a property-list reader most for their bytes, for the tests
// and the benchmark of what reading a record builds.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

// `piece` `n` times, between `open` and `close`.
inline std::string repeated(std::string_view open, std::string_view piece, std::size_t n, std::string_view close) {
    std::string out(open);
    out.reserve(open.size() + piece.size() * n + close.size());
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out += close;
}

// `n` pieces written by `format` (printf's, given the piece's number), between `open` and
// `close`: keys or serial numbers each of its own.
inline std::string numbered(std::string_view open, const char* format, std::size_t n, std::string_view close) {
    std::string out(open);
    char piece[64];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof piece, format, i);
        out += piece;
    }
    return out += close;
}

// A dictionary of `n` keys of eight characters, each holding true: 26 bytes an entry.
inline std::string short_keys(std::size_t n) { return numbered("<dict>", "<key>k%07zx</key><true/>", n, "</dict>"); }

}  // namespace testsupport
