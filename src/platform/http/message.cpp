/*
 * Stores header fields, reads a reply's media type and charset, turns bodies into text and builds
 * the error values. Fields sit in a vector in the order they were first set; a small set is
 * scanned, while a larger one also has a map from name to vector position, which append and remove
 * must keep in step. A lookup that misses hands its place in the map on to append. Text conversion
 * asks the response for its charset and yields a view of the body or of storage the caller
 * supplies.
 */
#include "platform/http/message.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "platform/foundation/shaped_text.h"
#include "platform/http/error.h"
#include "platform/http/header_fields_probe.h"

namespace platform::http {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Counts calls of same_name and of NameOrder alike, one counter per thread, so no locking is
// needed.
thread_local std::size_t t_name_comparisons = 0;

// Field names are ASCII tokens: their case is folded without the locale's tables.
bool same_name(std::string_view a, std::string_view b) {
    ++t_name_comparisons;
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    // Replies are mostly ASCII: eight bytes at a time while no byte has its high bit set.
    while (i + 8 <= s.size()) {
        // memcpy reads the eight bytes whatever their alignment. A word with a high bit is not
        // consumed: the loop below starts again at its first byte, which is a character boundary
        // because all before it was ASCII.
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow: 0xE2 >> 4 is 14, so two. A stray continuation
        // byte such as 0x80 gives -1. 0xC0 and 0xC1 could only start overlong forms, and leads
        // above 0xF4 lie beyond U+10FFFF.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || (extra == 1 && c < 0xC2) || (extra == 3 && c > 0xF4)) return false;
        // A sequence cut off by the end of the text is refused here, which also keeps the reads of
        // s[i + k] in range.
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Some lead bytes narrow the second one: after 0xE0 or 0xF0 a low value would be an
        // overlong form, after 0xED a high one a surrogate, and after 0xF4 a high one a code point
        // past U+10FFFF.
        if (extra == 2) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
        } else if (extra == 3) {
            auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

bool HeaderFields::NameOrder::operator()(std::string_view a, std::string_view b) const noexcept {
    ++t_name_comparisons;
    // Folds case just as same_name does, so the map and the scan agree on which names are equal.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

std::size_t HeaderFields::position(std::string_view name, Index::const_iterator* hint) const {
    // An index that is not empty covers every field, so a miss in it is final. lower_bound gives
    // the first name not less than the one sought; if the sought name is not less than it either,
    // they match.
    if (!index_.empty()) {
        auto it = index_.lower_bound(name);
        if (it != index_.end() && !index_.key_comp()(name, it->first)) return it->second;
        if (hint) *hint = it;
        return npos;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (same_name(entries_[i].first, name)) return i;
    return npos;
}

// A new name, at the end. Should the index not take it, the fields are left as they were.
void HeaderFields::append(std::string_view name, std::string value, Index::const_iterator hint) {
    // The caller has made sure that the name is absent. The entry goes in first, since the index
    // takes its key and position from it.
    entries_.emplace_back(std::string(name), std::move(value));
    try {
        if (!index_.empty()) {
            index_.emplace_hint(hint, entries_.back().first, entries_.size() - 1);
        } else if (entries_.size() >= kIndexedFrom) {
            // Built aside and moved in when complete, so a throw halfway leaves index_ empty and
            // the scan still valid. This happens as the 32nd field arrives, with positions 0 to
            // 31.
            Index index;
            for (std::size_t i = 0; i < entries_.size(); ++i) index.emplace(entries_[i].first, i);
            index_ = std::move(index);
        }
    } catch (...) {
        entries_.pop_back();
        throw;
    }
}

std::optional<std::string> HeaderFields::get(std::string_view name) const {
    if (const std::string* v = find(name)) return *v;
    return std::nullopt;
}

const std::string* HeaderFields::find(std::string_view name) const {
    std::size_t at = position(name);
    return at == npos ? nullptr : &entries_[at].second;
}

void HeaderFields::set(std::string_view name, std::string value) {
    // A scan leaves the hint untouched, and append then ignores it because the index is empty.
    Index::const_iterator hint = index_.end();
    if (std::size_t at = position(name, &hint); at != npos) entries_[at].second = std::move(value);
    else append(name, std::move(value), hint);
}

void HeaderFields::add(std::string_view name, std::string value) {
    Index::const_iterator hint = index_.end();
    // Name and position stay the same, so the index needs no change.
    if (std::size_t at = position(name, &hint); at != npos) entries_[at].second += ", " + value;
    else append(name, std::move(value), hint);
}

bool HeaderFields::remove(std::string_view name) {
    std::size_t at = position(name);
    if (at == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!index_.empty()) {
        // Fields behind the erased one moved down by one: after removing position 3 of 40,
        // positions 4 to 39 become 3 to 38. An index once built stays in use until its last field
        // goes.
        index_.erase(index_.find(name));
        for (auto& [_, i] : index_)
            if (i > at) --i;
    }
    return true;
}

namespace detail {
std::size_t header_name_comparisons() noexcept { return t_name_comparisons; }
}  // namespace detail

std::optional<std::string> HTTPURLResponse::mime_type() const {
    const std::string* ct = headers_.find("Content-Type");
    if (!ct) return std::nullopt;
    // "Text/HTML; charset=UTF-8" gives "text/html"; without a semicolon the whole value is taken.
    auto type = lower_trimmed(std::string_view(*ct).substr(0, ct->find(';')));
    if (type.empty()) return std::nullopt;
    return type;
}

std::optional<std::string> HTTPURLResponse::text_encoding_name() const {
    const std::string* ct = headers_.find("Content-Type");
    if (!ct) return std::nullopt;
    // Each pass first drops everything through the next semicolon, so the media type itself is
    // never taken for a parameter. The first charset found wins, even an empty one.
    std::string_view rest(*ct);
    while (true) {
        auto semi = rest.find(';');
        if (semi == std::string_view::npos) return std::nullopt;
        rest = rest.substr(semi + 1);
        auto param = rest.substr(0, rest.find(';'));
        auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (lower_trimmed(param.substr(0, eq)) != "charset") continue;
        auto value = lower_trimmed(param.substr(eq + 1));
        // The length check keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
}

// For a log line: the reply's header fields are the server's texts, of any length and number.
std::string HTTPURLResponse::describe() const {
    std::ostringstream out;
    // The classic locale keeps digit grouping out of the numbers.
    out.imbue(std::locale::classic());
    out << "<HTTPURLResponse URL: " << url_ << ", status code: " << status_code_ << ", headers: {";
    std::size_t shown = 0;
    for (const auto& [k, v] : headers_.entries()) {
        // Checked before each field, so the text can pass the limit by the last one written. The
        // count names all fields, not just those left out.
        if (out.tellp() >= static_cast<std::streamoff>(platform::kPrintedBytes)) {
            out << "; \xE2\x80\xA6 (" << headers_.entries().size() << " fields)";
            break;
        }
        out << (shown++ == 0 ? "" : "; ") << platform::quoted(k) << " = " << platform::quoted(v);
    }
    out << "}>";
    return out.str();
}

std::optional<std::string_view> text_view(const std::string& body, const HTTPURLResponse* response,
                                          std::string& storage) {
    auto charset = response ? response->text_encoding_name() : std::nullopt;
    if (charset && (*charset == "iso-8859-1" || *charset == "latin1" || *charset == "iso-latin-1")) {
        storage.clear();
        storage.reserve(body.size());
        for (char ch : body) {
            auto c = static_cast<unsigned char>(ch);
            if (c < 0x80) storage += ch;
            else {
                // Latin-1 bytes equal their code points, so two UTF-8 bytes hold any high one:
                // 0xE9 becomes 0xC3 0xA9.
                storage += static_cast<char>(0xC0 | (c >> 6));
                storage += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return std::string_view(storage);
    }
    if (charset && (*charset == "us-ascii" || *charset == "ascii")) {
        if (std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return std::nullopt;
        return std::string_view(body);
    }
    // Any other charset, or none, is read as UTF-8; a lone 0xE9 from another encoding therefore
    // yields nullopt.
    if (!valid_utf8(body)) return std::nullopt;
    return std::string_view(body);
}

std::optional<std::string> decode_text(const std::string& body, const HTTPURLResponse* response) {
    std::string storage;
    auto text = text_view(body, response, storage);
    if (!text) return std::nullopt;
    // Copied out because the view may point into the local storage.
    return std::string(*text);
}

const char* Error::domain() const {
    switch (code) {
        case ErrorCode::CannotBuildRequest: return "request";
        case ErrorCode::BadStatusCode:
        case ErrorCode::UnacceptableContentType:
        case ErrorCode::CannotDecodeContent: return "response";
        // A new code lands in "transport" unless it is given a case above.
        default: return "transport";
    }
}

std::string Error::describe() const {
    return failing_url.empty() ? message : message + " (" + failing_url + ")";
}

ErrorPtr make_error(ErrorCode code, std::string message, std::string failing_url, ResponsePtr response) {
    return std::make_shared<const Error>(Error{code, std::move(message), std::move(failing_url), std::move(response)});
}

namespace {
const ErrorPtr g_spare_transfer_error =
    make_error(ErrorCode::TransferFailed, "The transfer failed: not enough memory (std::bad_alloc)");
const ErrorPtr g_spare_decode_error =
    make_error(ErrorCode::CannotDecodeContent, "The reply could not be decoded: not enough memory (std::bad_alloc)");
}  // namespace

// Copying the returned pointer only raises a count, so error_or_spare can do it without
// allocating.
const ErrorPtr& spare_error(ErrorCode code) noexcept {
    return code == ErrorCode::CannotDecodeContent ? g_spare_decode_error : g_spare_transfer_error;
}

}  // namespace platform::http
