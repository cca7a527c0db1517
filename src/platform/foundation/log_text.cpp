#include "platform/foundation/log_text.h"

namespace platform {

namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `word` (lower case) stands in `text` at `at`, in any case.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The length of a quote at `at`, plain (1) or escaped as a printed text shows it (2); 0 if none.
std::size_t quote_at(std::string_view text, std::size_t at) {
    if (at < text.size() && is_quote(text[at])) return 1;
    if (at + 1 < text.size() && text[at] == '\\' && is_quote(text[at + 1])) return 2;
    return 0;
}

// What ends a value written without quotes.
bool ends_bare_value(char c) {
    if (static_cast<unsigned char>(c) <= 0x20) return true;
    switch (c) {
        case '&': case '#': case '"': case '\'': case '<': case '>': case ',': case ';': case ')': case ']':
        case '}': case '\\':
            return true;
        default:
            return false;
    }
}

std::size_t skip(std::string_view text, std::size_t at, bool line_breaks) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || (line_breaks && (text[at] == '\n' || text[at] == '\r'))))
        ++at;
    return at;
}

// The value that follows a key's name ending at `at`: its start, with `end` just past it; npos
// when no value is assigned there (the name in a sentence).
std::size_t value_after_name(std::string_view text, std::size_t at, std::size_t& end) {
    at += quote_at(text, at);  // the name's own closing quote
    if (word_at(text, at, "</key>")) {
        at = skip(text, at + 6, true);
        if (!word_at(text, at, "<string>")) return npos;
        at += 8;
        end = std::min(text.find('<', at), text.size());
        return at;
    }
    at = skip(text, at, false);
    if (text.compare(at, 2, "=>") == 0)
        at += 2;
    else if (at < text.size() && (text[at] == '=' || text[at] == ':'))
        ++at;
    else
        return npos;
    at = skip(text, at, false);
    if (std::size_t q = quote_at(text, at); q == 2) {
        // A printed text holding a quoted value: it ends at the same escaped quote.
        const char closing[] = {'\\', text[at + 1]};
        at += 2;
        end = std::min(text.find(std::string_view(closing, 2), at), text.size());
        return at;
    } else if (q == 1) {
        const char closing = text[at++];
        end = at;
        while (end < text.size() && text[end] != closing) end += text[end] == '\\' ? 2 : 1;
        end = std::min(end, text.size());
        return at;
    }
    end = at;
    while (end < text.size() && !ends_bare_value(text[end])) ++end;
    return at;
}

// The first "a" or "A" at or after `from`; npos when there is none.
std::size_t next_a(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) | 0x20) == 'a') return i;
    return npos;
}

}  // namespace

std::size_t find_secret_value(std::string_view text, std::size_t from, std::size_t& end) {
    for (std::size_t i = next_a(text, from); i != npos && i + 6 <= text.size(); i = next_a(text, i + 1)) {
        if (!word_at(text, i + 1, "pi")) continue;
        std::size_t k = i + 3;
        if (text[k] == '_' || text[k] == '-') ++k;
        if (!word_at(text, k, "key")) continue;
        std::size_t value_end = 0;
        std::size_t begin = value_after_name(text, k + 3, value_end);
        if (begin == npos || value_end <= begin) continue;
        end = value_end;
        return begin;
    }
    return npos;
}

}  // namespace platform
