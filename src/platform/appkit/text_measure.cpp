/*
 * Measures text and breaks it into lines, with one measurer shared by the whole program. Callers
 * fetch it with text_measurer and may swap it with set_text_measurer. wrapped_lines cuts a text at
 * its line breaks and passes each piece to wrap_line, which asks the shared measurer whether each
 * candidate line fits. The fixed measurer needs no display: it works from the point size and a
 * count of code points.
 */
#include "platform/appkit/text_measure.h"

#include <algorithm>

#include "platform/appkit/font.h"

namespace platform::appkit {

namespace {

// Built on first use, so it is ready whenever the first caller asks. The reference lets
// set_text_measurer assign to it; the pointer is never null.
std::shared_ptr<const TextMeasurer>& installed() {
    static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<FixedTextMeasurer>();
    return measurer;
}

// Code points of a UTF-8 text: every byte that does not continue a sequence starts one.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The length in bytes of the UTF-8 sequence that starts at `at`.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    // `at` must lie inside the text. The result is at least 1, even on a stray continuation byte,
    // so a loop that steps by it always moves on.
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return end - at;
}

// Breaks one line of text (no "\n" in it) into lines that fit the width.
void wrap_line(std::string_view text, const NSFont& font, CGFloat width, std::vector<std::string>& lines) {
    const TextMeasurer& measurer = text_measurer();
    auto fits = [&](std::string_view candidate) { return measurer.measure(candidate, font).width <= width; };
    auto without_trailing_spaces = [](std::string_view line) {
        std::size_t end = line.find_last_not_of(' ');
        return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
    };
    // The line being filled keeps its trailing spaces, since the next word may still join it; they
    // are cut when the line is emitted.
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // A word and the spaces after it.
        std::size_t word_end = text.find(' ', at);
        if (word_end == std::string_view::npos) word_end = text.size();
        std::size_t token_end = text.find_first_not_of(' ', word_end);
        if (token_end == std::string_view::npos) token_end = text.size();
        std::string_view word = text.substr(at, word_end - at), token = text.substr(at, token_end - at);
        at = token_end;
        // Only the word has to fit; the spaces after it may hang over the edge. At 5 per character
        // and a width of 25, "aaa bb cc" gives "aaa" and "bb cc": "aaa bb" would need 30, while
        // "bb cc" needs exactly 25.
        if (fits(line + std::string(word))) {
            line += token;
            continue;
        }
        if (!without_trailing_spaces(line).empty()) {
            lines.emplace_back(without_trailing_spaces(line));
            line.clear();
        }
        if (fits(word)) {
            line = token;
            continue;
        }
        // Wider than a whole line: broken between characters, at least one on each line.
        for (std::size_t c = 0; c < word.size();) {
            std::size_t length = sequence_length(word, c);
            // An empty line takes its character without a test, so the loop ends even when the
            // width is less than one character. With room for five, "abcdefg" becomes "abcde" and
            // "fg".
            if (!line.empty() && !fits(line + std::string(word.substr(c, length)))) {
                lines.push_back(line);
                line.clear();
            }
            line += word.substr(c, length);
            c += length;
        }
        // The last piece stays open with the spaces that followed the word, so the next word can
        // continue on the same line.
        line += token.substr(word.size());
    }
    // Runs for an empty text too, which is how an empty line still counts as one.
    lines.emplace_back(without_trailing_spaces(line));
}

}  // namespace

std::vector<std::string> wrapped_lines(std::string_view text, const NSFont& font, CGFloat width) {
    std::vector<std::string> lines;
    // A "\n" at the very end leaves an empty piece after it, so "a\n" gives two lines.
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        wrap_line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), font, width, lines);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

CGFloat TextMeasurer::wrapped_height(std::string_view text, const NSFont& font, CGFloat width) const {
    // The breaks come from the shared measurer through wrapped_lines, the height of one line from
    // this object.
    return static_cast<CGFloat>(wrapped_lines(text, font, width).size()) * measure("", font).height;
}

CGSize FixedTextMeasurer::measure(std::string_view text, const NSFont& font) const {
    // At 10 points, "ab\ncde" is 15 wide (three characters of 5) and 25 high (two lines of 12.5).
    double advance = font.pointSize() * kFixedAdvancePerPoint;
    std::size_t widest = 0, lines = 0;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        widest = std::max(widest, code_points(line));
        ++lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return CGSize{static_cast<double>(widest) * advance, static_cast<double>(lines) * metrics(font).line_height};
}

FontMetrics FixedTextMeasurer::metrics(const NSFont& font) const {
    double size = font.pointSize();
    // At 12 points the line is 15 high: 12 above the baseline and 3 below.
    double line = size * kFixedLineHeightPerPoint;
    return FontMetrics{size, line - size, line};
}

const TextMeasurer& text_measurer() { return *installed(); }

std::shared_ptr<const TextMeasurer> set_text_measurer(std::shared_ptr<const TextMeasurer> measurer) {
    // Copied before the slot is overwritten, which keeps the old measurer alive for the caller,
    // who can pass it back later to restore it.
    auto previous = installed();
    installed() = measurer ? std::move(measurer) : std::make_shared<FixedTextMeasurer>();
    return previous;
}

}  // namespace platform::appkit
