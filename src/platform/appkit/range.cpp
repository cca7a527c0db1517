/*
 * Converts text between UTF-8 and UTF-16 and reads or writes ranges as runtime values. Both text
 * directions replace malformed input with U+FFFD instead of failing, whereas a malformed range
 * value is reported as a conversion error.
 */
#include "platform/appkit/range.h"

#include "platform/foundation/text.h"

namespace platform::appkit {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed sequences give U+FFFD and
// consume one byte.
char32_t decode(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte's high bits give the number of bytes that follow: 0xE2 >> 4 is 0xE, so two. A
    // stray continuation byte or a lead of 0xF8 and above gives 0 and is malformed.
    int extra = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
    if (extra == 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return kReplacement;
    }
    // The mask keeps the lead's payload bits. For E2 82 AC it leaves 0x2, and the loop then makes
    // 0x82 and finally 0x20AC.
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = byte(i + static_cast<std::size_t>(k));
        if ((c & 0xC0) != 0x80) {
            // Only the lead is consumed, so a valid character right after a broken sequence is
            // still decoded.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 would give 0, below 0x80), values beyond Unicode, and encoded
    // surrogates.
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

}  // namespace

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = decode(text, i);
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 here, whose upper ten bits give 0xD83D and lower ten 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);  // a lone surrogate, as a range split a pair
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace platform::appkit

namespace platform::runtime {

appkit::NSRange Convert<appkit::NSRange>::from(const Value& v) {
    auto count = [&](const Value& n) {
        long long k = Convert<long long>::from(n);
        // Checked before the cast, since -1 would otherwise wrap to a huge unsigned count. The
        // error carries the whole range value, not just the bad number.
        if (k < 0) conversion_error("a range with no negative part", v);
        return static_cast<appkit::NSUInteger>(k);
    };
    if (v.is_dictionary() && v.contains("location") && v.contains("length"))
        return appkit::NSRange{count(v.get("location")), count(v.get("length"))};
    if (v.is_array() && v.size() == 2) return appkit::NSRange{count(v.at(0)), count(v.at(1))};
    conversion_error("Range", v);
}

Value Convert<appkit::NSRange>::to(appkit::NSRange r) {
    return Value::dictionary({{"location", Value(r.location)}, {"length", Value(r.length)}});
}

}  // namespace platform::runtime
