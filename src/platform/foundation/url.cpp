/*
 * Reads, resolves and builds immutable URLs. parse_reference splits a text into Parts and refuses
 * characters that do not belong there; with a base, resolve merges both sets of parts and compose
 * writes the absolute text; make then moves the parts into a new URL. Small caches, one set per
 * thread and so without locks, give back the last URL for a repeated text or base. A text that
 * does not parse gives a null pointer.
 */
#include "platform/foundation/url.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform {

struct URL::Parts {
    std::optional<std::string> scheme, authority, query, fragment;
    std::string path;

    std::string compose() const {
        std::string out;
        out.reserve((scheme ? scheme->size() + 1 : 0) + (authority ? authority->size() + 2 : 0) + path.size() +
                    (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0));
        if (scheme) out.append(*scheme).append(":");
        if (authority) out.append("//").append(*authority);
        out += path;
        if (query) out.append("?").append(*query);
        if (fragment) out.append("#").append(*fragment);
        return out;
    }
};

namespace {

// Character classes by table: every URL of every request is checked character by character.
enum : unsigned char { kAlpha = 1, kDigit = 2, kHex = 4, kUnreservedMark = 8, kSubDelim = 16 };

// Filled in at compile time. A character may be in several classes: 'a' holds kAlpha | kHex = 5,
// '0' holds kDigit | kHex = 6. Characters not listed, '%' and bytes from 0x80 up among them, stay
// 0 and match no class.
constexpr auto kClasses = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kAlpha;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kAlpha;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex;
    for (int c : {'a', 'b', 'c', 'd', 'e', 'f', 'A', 'B', 'C', 'D', 'E', 'F'}) t[c] |= kHex;
    for (int c : {'-', '.', '_', '~'}) t[c] |= kUnreservedMark;
    for (char c : std::string_view("!$&'()*+,;=")) t[static_cast<unsigned char>(c)] |= kSubDelim;
    return t;
}();

// True when the character is in at least one of the classes given. The cast matters where char is
// signed: a byte above 0x7F would otherwise be a negative index.
bool has(char c, unsigned char classes) { return (kClasses[static_cast<unsigned char>(c)] & classes) != 0; }
bool is_alpha(char c) { return has(c, kAlpha); }
bool is_digit(char c) { return has(c, kDigit); }
bool is_hex(char c) { return has(c, kHex); }
bool is_unreserved(char c) { return has(c, kAlpha | kDigit | kUnreservedMark); }
bool is_sub_delim(char c) { return has(c, kSubDelim); }

// True when every character is allowed by `ok` or starts a well-formed percent escape.
template <typename Pred>
bool valid_chars(std::string_view s, Pred ok) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%41" passes, "%4" at the end fails. The
            // loop's own ++i then steps over the last digit.
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
            i += 2;
        } else if (!ok(c)) {
            return false;
        }
    }
    return true;
}

// The characters allowed in a path segment; callers add '/' for a path, and '/' and '?' for a
// query or fragment.
bool pchar(char c) { return has(c, kAlpha | kDigit | kUnreservedMark | kSubDelim) || c == ':' || c == '@'; }

// The host is kept without the brackets of an IP literal, and the port is empty when none was
// given.
struct Authority {
    std::string host;
    std::optional<int> port;
};

std::optional<Authority> parse_authority(std::string_view a) {
    Authority out;
    // Cutting at the last '@' leaves any earlier one in the user part, where the check refuses it.
    if (auto at = a.rfind('@'); at != std::string_view::npos) {
        auto userinfo = a.substr(0, at);
        if (!valid_chars(userinfo, [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; }))
            return std::nullopt;
        a = a.substr(at + 1);
    }
    std::string_view port_text;
    // The colons of an IPv6 address are not port separators, so the brackets are matched first:
    // "[::1]:8080" gives host "::1" and port 8080, and anything but a colon after the bracket is
    // refused.
    if (!a.empty() && a.front() == '[') {
        auto close = a.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto literal = a.substr(1, close - 1);
        if (literal.empty() || !std::all_of(literal.begin(), literal.end(), [](char c) {
                return is_hex(c) || c == ':' || c == '.' || is_unreserved(c) || is_sub_delim(c);
            }))
            return std::nullopt;
        out.host = std::string(literal);
        auto rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        // Without brackets a second colon stays in the host, where it is not allowed, so "a:b:80"
        // is refused.
        auto colon = a.rfind(':');
        auto host = colon == std::string_view::npos ? a : a.substr(0, colon);
        if (colon != std::string_view::npos) port_text = a.substr(colon + 1);
        if (!valid_chars(host, [](char c) { return is_unreserved(c) || is_sub_delim(c); })) return std::nullopt;
        out.host = std::string(host);
    }
    // "host:" with nothing after the colon counts as having no port. Five digits at most keep stoi
    // within range, and the check after it refuses 65536 to 99999.
    if (!port_text.empty()) {
        if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), is_digit))
            return std::nullopt;
        int port = std::stoi(std::string(port_text));
        if (port > 65535) return std::nullopt;
        out.port = port;
    }
    return out;
}

// The first of `set` in `s`: a plain loop, where the library's search looks the set up for
// every character.
std::size_t find_any(std::string_view s, std::string_view set) {
    for (std::size_t i = 0; i < s.size(); ++i)
        for (char c : set)
            if (s[i] == c) return i;
    return std::string_view::npos;
}

// Splits an absolute or relative reference into parts, with no decoding or change of case; nothing
// is returned when a piece holds a character it may not.
std::optional<URL::Parts> parse_reference(std::string_view text) {
    URL::Parts p;
    std::string_view rest = text;
    // A colon ends a scheme only when it comes before any '/', '?' or '#': "a/b:c" is a path,
    // while "1a:b" and ":b" are refused for a bad scheme.
    auto delim = find_any(rest, ":/?#");
    if (delim != std::string_view::npos && rest[delim] == ':') {
        auto scheme = rest.substr(0, delim);
        if (scheme.empty() || !is_alpha(scheme.front()) ||
            !std::all_of(scheme.begin(), scheme.end(),
                         [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }))
            return std::nullopt;
        p.scheme = std::string(scheme);
        rest = rest.substr(delim + 1);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        auto end = find_any(rest, "/?#");
        auto authority = rest.substr(0, end);
        // The check's result is dropped and the raw text kept, since compose must write the user
        // part back; make takes host and port from it later.
        if (!parse_authority(authority)) return std::nullopt;
        p.authority = std::string(authority);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // The fragment is cut off before the query is looked for, because it may hold a '?': "p#a?b"
    // has the fragment "a?b" and no query.
    auto fragment_at = rest.find('#');
    if (fragment_at != std::string_view::npos) {
        auto fragment = rest.substr(fragment_at + 1);
        if (!valid_chars(fragment, [](char c) { return pchar(c) || c == '/' || c == '?'; })) return std::nullopt;
        p.fragment = std::string(fragment);
        rest = rest.substr(0, fragment_at);
    }
    auto query_at = rest.find('?');
    if (query_at != std::string_view::npos) {
        auto query = rest.substr(query_at + 1);
        if (!valid_chars(query, [](char c) { return pchar(c) || c == '/' || c == '?'; })) return std::nullopt;
        p.query = std::string(query);
        rest = rest.substr(0, query_at);
    }
    if (!valid_chars(rest, [](char c) { return pchar(c) || c == '/'; })) return std::nullopt;
    p.path = std::string(rest);
    return p;
}

bool has_dot_segment(std::string_view path) {
    while (true) {
        auto slash = path.find('/');
        auto segment = path.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

// Moves segments from `in` to `out`, dropping "." and letting ".." take back the last one moved.
// "/a/b/../c" moves "/a" and "/b", then "/../c" turns into "/c" and "/b" is erased, which gives
// "/a/c".
std::string remove_dot_segments(std::string in) {
    if (!has_dot_segment(in)) return in;  // the common case: nothing to remove
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) in.erase(0, 3);
        else if (in.rfind("./", 0) == 0) in.erase(0, 2);
        else if (in.rfind("/./", 0) == 0) in.replace(0, 3, "/");
        else if (in == "/.") in = "/";
        else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            // With nothing left to take back, `out` stays empty, so ".." cannot climb above the
            // root: "/../a" gives "/a".
            auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") in.clear();
        else {
            // The search starts after a leading slash, so the slash moves along with its segment
            // and each round shortens `in`.
            auto next = in.find('/', in.front() == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// Fills in what `ref` leaves out from `base`. Once the reference has a scheme, an authority or a
// path of its own, the pieces after it are not inherited, and the base's fragment is never taken
// over.
URL::Parts resolve(const URL::Parts& base, const URL::Parts& ref) {
    URL::Parts t;
    if (ref.scheme) {
        t = ref;
        t.path = remove_dot_segments(ref.path);
    } else {
        if (ref.authority) {
            t.authority = ref.authority;
            t.path = remove_dot_segments(ref.path);
            t.query = ref.query;
        } else {
            if (ref.path.empty()) {
                t.path = base.path;
                t.query = ref.query ? ref.query : base.query;
            } else {
                if (ref.path.front() == '/') {
                    t.path = remove_dot_segments(ref.path);
                } else {
                    std::string merged;
                    if (base.authority && base.path.empty()) merged = "/" + ref.path;
                    else {
                        // The reference replaces what follows the base's last slash: "c" against
                        // "/a/b" gives "/a/c".
                        auto slash = base.path.rfind('/');
                        merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref.path;
                    }
                    t.path = remove_dot_segments(merged);
                }
                t.query = ref.query;
            }
            t.authority = base.authority;
        }
        t.scheme = base.scheme;
    }
    t.fragment = ref.fragment;
    return t;
}

}  // namespace

URLPtr URL::with_string(std::string_view text) {
    // A request's URL text is read again once resolved, and a client asks for the same few
    // again and again. URLs are immutable: the last one read serves again for the same text.
    thread_local URLPtr last;
    if (last && last->relative_string() == text) return last;
    auto url = with_string(text, nullptr);
    // A text that fails to parse leaves the remembered URL in place.
    if (url) last = url;
    return url;
}

URLPtr URL::with_string(std::string_view text, const URLPtr& base) {
    if (text.empty() && !base) return nullptr;
    // A client asks for the same path against its base again and again; the last URL made
    // against a base serves again (the entry holds that base, so its address stays its own).
    thread_local URLPtr last_resolved;
    if (base && last_resolved && last_resolved->base_ == base && last_resolved->relative_ == text)
        return last_resolved;
    auto ref = parse_reference(text);
    if (!ref) return nullptr;
    if (base) {
        // A client resolves every request against the same base: its parts are read once. The
        // entry holds the base, so the address cannot come back as another URL.
        thread_local std::pair<URLPtr, std::optional<Parts>> last_base;
        if (last_base.first != base) last_base = {base, parse_reference(base->absolute_string())};
        if (const auto& base_parts = last_base.second) {
            Parts abs = resolve(*base_parts, *ref);
            // Composed first, since make moves the pieces out of `abs`.
            std::string absolute = abs.compose();
            // The authority taken over from a base read from its text alone is the base's own.
            const URL* same_authority = !ref->scheme && !ref->authority && !base->base_ ? base.get() : nullptr;
            last_resolved = make(std::string(text), base, std::move(absolute), std::move(abs), same_authority);
            return last_resolved;
        }
    }
    // Reached without a base, or when the base's own text does not parse; the given text then
    // serves as the absolute one as it stands.
    return make(base ? std::string(text) : std::string(), base, std::string(text), std::move(*ref));
}

URLPtr URL::make(std::string relative, URLPtr base, std::string absolute, Parts abs, const URL* same_authority) {
    auto url = std::make_shared<URL>(Private());
    if (base) url->relative_ = std::move(relative);
    url->base_ = std::move(base);
    url->absolute_ = std::move(absolute);
    if (abs.scheme) {
        url->scheme_ = std::move(*abs.scheme);
        std::transform(url->scheme_.begin(), url->scheme_.end(), url->scheme_.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    if (abs.authority) {
        url->has_authority_ = true;
        if (same_authority) {
            url->host_ = same_authority->host_;
            url->port_ = same_authority->port_;
        } else if (auto a = parse_authority(*abs.authority)) {
            url->host_ = std::move(a->host);
            url->port_ = a->port;
        }
    }
    url->path_ = std::move(abs.path);
    url->query_ = std::move(abs.query);
    url->fragment_ = std::move(abs.fragment);
    return url;
}

URLPtr URL::with_query_appended(std::string_view query) const {
    std::string_view kept(absolute_);
    kept = kept.substr(0, kept.find('#'));
    std::string text;
    text.reserve(kept.size() + 1 + query.size() + (fragment_ ? fragment_->size() + 1 : 0));
    text.append(kept).append(1, query_ ? '&' : '?').append(query);
    if (fragment_) text.append(1, '#').append(*fragment_);
    // Made from its text alone, this URL's parts are those of that text, so the new one's are
    // known without reading it all again.
    if (base_ || !valid_chars(query, [](char c) { return pchar(c) || c == '/' || c == '?'; }))
        return with_string(text);
    auto url = std::make_shared<URL>(Private());
    url->absolute_ = std::move(text);
    url->scheme_ = scheme_;
    url->has_authority_ = has_authority_;
    url->host_ = host_;
    url->port_ = port_;
    url->path_ = path_;
    url->query_ = query_ ? *query_ + '&' + std::string(query) : std::string(query);
    url->fragment_ = fragment_;
    return url;
}

// Encodes byte by byte, leaving ASCII letters, digits and the characters in `keep`: "a b/c" with
// "/" kept gives "a%20b/c". Marks such as '-' and '.' are encoded too unless listed, and so is
// '%', so a text already encoded is encoded a second time.
std::string percent_encode(std::string_view text, std::string_view keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (has(ch, kAlpha | kDigit)) out += ch;
        else if (keep.find(ch) != std::string_view::npos) out += ch;
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace platform
