/*
 * Converts text between UTF-8 and a small fixed set of encodings, using one table that ties each
 * core-foundation number to its NS number and its iconv name. Encoding and decoding share one path
 * that looks the number up by its core-foundation value, so an NS number has to go through
 * cf_encoding() or cf_encoding_of_ns() first. An unknown number throws, while text that cannot be
 * converted gives nullopt. No state is kept between calls.
 */
#include "bramble_cocoa/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace Bramble {

namespace {

struct Known {
    std::int64_t cf;
    std::int64_t ns;
    const char* iconv_name;
};

// A row added here is picked up by the availability check, the number conversion and both
// transcoding directions. Lookups return the first match, so each number should stand in one row.
constexpr Known kKnown[] = {
    {kCFStringEncodingUTF8, NSUTF8StringEncoding, "UTF-8"},
    {kCFStringEncodingASCII, NSASCIIStringEncoding, "ASCII"},
    {kCFStringEncodingISOLatin1, NSISOLatin1StringEncoding, "ISO-8859-1"},
    {kCFStringEncodingWindowsLatin1, NSWindowsCP1252StringEncoding, "CP1252"},
    {kCFStringEncodingMacRoman, NSMacOSRomanStringEncoding, "MACINTOSH"},
};

const Known* by_cf(std::int64_t cf) {
    for (const Known& k : kKnown)
        if (k.cf == cf) return &k;
    return nullptr;
}

// Converts all of `in`; nullopt when a byte sequence is invalid in `from` or has no form in `to`.
std::optional<std::string> convert(std::string_view in, const char* from, const char* to) {
    iconv_t cd = ::iconv_open(to, from);
    // A missing converter says nothing about the text, so it throws instead of returning nullopt.
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
    // Room for four output bytes per input byte plus 16, so 3 bytes get 28 and empty input still
    // has a buffer.
    std::string out(in.size() * 4 + 16, '\0');
    // iconv takes a non-const pointer but does not write to the input.
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    bool ok = true;
    // Empty input skips the loop and gives an empty string, not nullopt.
    while (src_left > 0) {
        if (::iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                // The offset is taken before resize(), which may move the buffer and leave dst
                // dangling. iconv has already advanced src past what it converted, so the next
                // round goes on from there.
                std::size_t used = static_cast<std::size_t>(dst - out.data());
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dst_left = out.size() - used;
                continue;
            }
            ok = false;  // EILSEQ or EINVAL: not text in `from`, or not expressible in `to`
            break;
        }
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    // Cuts off the unused zero bytes behind the converted text.
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

[[noreturn]] void unknown_encoding(std::int64_t encoding) {
    throw std::invalid_argument("unknown string encoding " + std::to_string(encoding));
}

// Between UTF-8 and a core-foundation encoding, either way. UTF-8 itself needs only the check
// that it is UTF-8.
std::optional<std::string> transcode(std::string_view in, std::int64_t encoding, bool to_encoding) {
    const Known* k = by_cf(encoding);
    if (!k) unknown_encoding(encoding);
    // Valid UTF-8 is returned byte for byte, without iconv.
    if (encoding == kCFStringEncodingUTF8) return valid_utf8(in) ? std::optional<std::string>(in) : std::nullopt;
    return to_encoding ? convert(in, "UTF-8", k->iconv_name) : convert(in, k->iconv_name, "UTF-8");
}

}  // namespace

bool CFStringIsEncodingAvailable(std::int64_t encoding) { return by_cf(encoding) != nullptr; }

std::optional<std::int64_t> CFStringConvertNSStringEncodingToEncoding(std::int64_t encoding) {
    for (const Known& k : kKnown)
        if (k.ns == encoding) return k.cf;
    return std::nullopt;
}

std::int64_t cf_encoding(std::int64_t encoding) {
    // The core-foundation reading is tried first; just a number unknown there is taken as an NS
    // one, so NSUTF8StringEncoding becomes kCFStringEncodingUTF8.
    if (CFStringIsEncodingAvailable(encoding)) return encoding;
    return cf_encoding_of_ns(encoding);
}

std::int64_t cf_encoding_of_ns(std::int64_t encoding) {
    if (auto converted = CFStringConvertNSStringEncodingToEncoding(encoding)) return *converted;
    unknown_encoding(encoding);
}

std::optional<std::string> encode_text(std::string_view text, std::int64_t encoding) {
    return transcode(text, encoding, true);
}

std::optional<std::string> decode_text(std::string_view bytes, std::int64_t encoding) {
    return transcode(bytes, encoding, false);
}

// Reads the sequence length from the lead byte, then gathers six bits from each following byte.
// For E2 82 AC the code starts as 0x2, becomes 0x82 and ends as 0x20AC, and i moves on by 3.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        char32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07;
        } else {
            // A continuation byte without a lead, such as 0x80, or a byte from 0xF8 up.
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before it is read.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Indexed by the number of following bytes, 1 to 3: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms, surrogates and code points past the last plane are no text.
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace Bramble
