/*
 * Reads the number at the front of a text and writes it in one canonical spelling, so that
 * comparing spellings tells whether a text is a number. The integer path stays in text and has no
 * range limit; the decimal path gathers a cleaned spelling, converts it to a double and prints
 * that with format_float. The remaining functions word refusals for text that a record cannot
 * carry and shorten replies for a log.
 */
#include "vandrel/string_ext.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/control_escape.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"

namespace vandrel {

namespace {

// Copies digits from text[i...] into out, allowing one underscore between two digits.
void take_digits(const std::string& text, std::size_t& i, std::string& out) {
    // Stops at the first character that does not fit and leaves i on it: "1_000x" gives 1000 with
    // i at the x, while "1__0" gives 1 because no digit follows the first underscore.
    while (i < text.size()) {
        char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            out += c;
            ++i;
        } else if (c == '_' && !out.empty() && std::isdigit(static_cast<unsigned char>(out.back())) &&
                   i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
        } else {
            break;
        }
    }
}

std::size_t skip_space(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    std::string sign = d < 0 ? "-" : "";
    double a = std::fabs(d);
    // Shortest scientific form that reads back to the same value.
    // Without the locale, which may want a decimal comma.
    std::string sci = platform::shortest_real(a, std::chars_format::scientific);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // For 12.5 the scientific form is 1.25e+01, so digits is 125 and decpt is 2, which puts the
    // point after two digits.
    int decpt = exponent + 1;  // value = 0.digits x 10^decpt

    std::string out;
    // From 0.0001 up to below 1e16 the number is written out plainly: 1e15 has decpt 16 and gets
    // fifteen zeros, 0.0001 has decpt -3 and gets three zeros after the point. 1e16 (decpt 17) and
    // 0.00001 (decpt -4) take the exponent form.
    if (decpt > 0 && decpt <= 16) {
        if (static_cast<int>(digits.size()) <= decpt) {
            out = digits + std::string(decpt - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, decpt) + "." + digits.substr(decpt);
        }
    } else if (decpt <= 0 && decpt > -4) {
        out = "0." + std::string(-decpt, '0') + digits;
    } else {
        std::string frac = digits.size() > 1 ? digits.substr(1) : "0";
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%+03d", decpt - 1);
        out = digits.substr(0, 1) + "." + frac + exp;
    }
    return sign + out;
}

}  // namespace

std::string leading_integer_text(const std::string& text) {
    std::size_t i = skip_space(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string digits;
    take_digits(text, i, digits);
    // Leading zeros go, and a text of zeros or without digits gives "0", so "-0" loses its sign.
    auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    return (negative ? "-" : "") + digits.substr(first);
}

std::string leading_float_text(const std::string& text) {
    std::size_t i = skip_space(text);
    std::string clean;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
    std::string whole;
    take_digits(text, i, whole);
    if (whole.empty()) return "0.0";
    clean += whole;
    if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        std::string frac;
        ++i;
        take_digits(text, i, frac);
        clean += "." + frac;
    }
    // An exponent counts when digits follow it: "12.5em" reads as 12.5.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exp;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exp += text[j++];
        std::string expdigits;
        take_digits(text, j, expdigits);
        if (!expdigits.empty()) clean += "e" + exp + expdigits;
    }
    return format_float(platform::leading_real(clean));
}

// The readers get the whole text and drop its leading zeros themselves, so "0123" compares "123"
// with "123". "0" leaves an empty rest against "0", "12.50" meets "12.5", and "0.5" leaves ".5",
// so these three are refused.
bool is_number(const std::string& text) {
    std::size_t strip = 0;
    while (strip < text.size() && (text[strip] == '0' || text[strip] == ':')) ++strip;
    std::string stripped = text.substr(strip);
    return stripped == leading_float_text(text) || stripped == leading_integer_text(text);
}

std::string longer_than(std::size_t size, std::size_t most, std::string_view of_what) {
    return "it is " + std::to_string(size) + " bytes long, more than the " + std::to_string(most) + " " +
           std::string(of_what);
}

std::optional<std::string> plain_text_problem(std::string_view text, std::size_t most, std::string_view of_what) {
    // Length is tested first, so an over-long text is refused without being scanned; a text of
    // exactly `most` bytes passes this test.
    if (text.size() > most) return longer_than(text.size(), most, of_what);
    if (platform::holds_controls(text)) return std::string("it holds a control character or a byte that is not UTF-8");
    return std::nullopt;
}

std::string reply_excerpt(std::string_view reply, std::size_t shown) { return platform::excerpt(reply, shown); }

}  // namespace vandrel
