// Binary property lists made by hand, object by object, for the readers' tests: what other
// tools write, and what no tool should.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace binary_plist {

// `value` in `width` bytes, most significant first.
inline std::string big_endian(std::uint64_t value, unsigned width) {
    std::string out;
    for (unsigned i = width; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline std::string bytes(std::initializer_list<unsigned> list) {
    std::string out;
    for (unsigned b : list) out += static_cast<char>(b);
    return out;
}

// An object's marker of `kind` (its high nibble) with its count: in the low nibble, or after it
// as an integer of four bytes.
inline std::string marker(unsigned kind, std::uint64_t count) {
    if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
    return std::string(1, static_cast<char>(kind << 4 | 0xF)) + "\x12" + big_endian(count, 4);
}

// A text of single bytes (marked ASCII, whatever it holds) and one of UTF-16 units.
inline std::string ascii(std::string_view text) { return marker(0x5, text.size()) + std::string(text); }
inline std::string utf16(std::u16string_view text) {
    std::string out = marker(0x6, text.size());
    for (char16_t unit : text) out += big_endian(unit, 2);
    return out;
}

// Containers of the objects named by number: arrays, sets, and dictionaries of keys and values.
inline std::string references(const std::vector<std::uint64_t>& objects, unsigned width = 1) {
    std::string out;
    for (auto object : objects) out += big_endian(object, width);
    return out;
}
inline std::string array(const std::vector<std::uint64_t>& items, unsigned width = 1) {
    return marker(0xA, items.size()) + references(items, width);
}
inline std::string set(const std::vector<std::uint64_t>& items) { return marker(0xC, items.size()) + references(items); }
inline std::string dictionary(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) {
    return marker(0xD, keys.size()) + references(keys) + references(values);
}

inline std::string real(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return "\x23" + big_endian(bits, 8);
}
inline std::string real32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return "\x22" + big_endian(bits, 4);
}
// A date, in seconds from 2001.
inline std::string date(double seconds) {
    std::uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    return "\x33" + big_endian(bits, 8);
}

// The whole file: the objects given by their bytes, the first the top, whose references take
// `reference_width` bytes.
inline std::string file(const std::vector<std::string>& objects, unsigned reference_width = 1) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets) out += big_endian(offset, 8);
    out.append(6, '\0');
    out += '\x08';  // offset size
    out += static_cast<char>(reference_width);
    out += big_endian(objects.size(), 8);
    out += big_endian(0, 8);
    out += big_endian(table, 8);
    return out;
}

}  // namespace binary_plist
