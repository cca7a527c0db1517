// XML texts of the shapes that cost a property-list reader most for their bytes, for the tests
// and the benchmark of what reading a record builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What fills an XML record with two entries put first: "Notes", of `pieces` pieces of a shape,
// and a text "Pad" of `pad` bytes (16 at the least: from there each byte costs one more, in
// memory and written).
struct Filling {
    std::size_t pieces = 0, pad = 16;
};
inline std::string filled(const std::string& record, const std::function<std::string(std::size_t)>& notes,
                          const Filling& filling) {
    const std::size_t head = record.find("<dict>") + 6;
    return record.substr(0, head) + "<key>Notes</key>" + notes(filling.pieces) + "<key>Pad</key><string>" +
           std::string(filling.pad, 'p') + "</string>" + record.substr(head);
}

// What fills `record` as full as `reads` takes it, to the byte: the most pieces of `notes`, up
// to `most` (the bound over what one piece costs), then the longest text. Whatever is added to
// the record then passes the bound. Nothing when no number of pieces reads.
inline std::optional<Filling> fullest(const std::string& record, const std::function<std::string(std::size_t)>& notes,
                                      std::size_t most, const std::function<bool(const std::string&)>& reads) {
    // The largest from `yes` (which reads) to `no` (which does not) that reads.
    auto largest = [](std::size_t yes, std::size_t no, const std::function<bool(std::size_t)>& fits) {
        while (no - yes > 1) {
            const std::size_t mid = yes + (no - yes) / 2;
            (fits(mid) ? yes : no) = mid;
        }
        return yes;
    };
    auto with = [&](std::size_t pieces, std::size_t pad) { return reads(filled(record, notes, {pieces, pad})); };
    // What the record holds besides takes the room of some pieces: 128 fewer first, then twice
    // as many fewer each time, until they read.
    std::size_t yes = most, no = most + 1;
    for (std::size_t fewer = 128; (yes = most > fewer ? most - fewer : 0), !with(yes, 16); fewer *= 2) {
        if (yes == 0) return std::nullopt;
        no = yes;
    }
    Filling filling;
    filling.pieces = largest(yes, no, [&](std::size_t k) { return with(k, 16); });
    // One piece more did not read: what room is left is less than a piece, of 512 bytes at most.
    filling.pad = largest(16, 16 + 512, [&](std::size_t k) { return with(filling.pieces, k); });
    return filling;
}

// ---- shapes that once took a reader, or the conversion of an old record, time growing with
// the square of their size

// `record` (an XML record) with `n` attributes on the start tag of its root dictionary, each of
// its own name: 13 bytes each.
inline std::string with_root_attributes(const std::string& record, std::size_t n) {
    const std::size_t at = record.find("<dict") + 5;
    return record.substr(0, at) + numbered("", " a%07zx=\"\"", n, "") + record.substr(at);
}

// `record` (an XML record) with a "cert_file" of `n` times the letter `folder`: converted from
// the old form in a folder of that one-letter name, each letter becomes the Sold-To number.
inline std::string with_long_cert_file(const std::string& record, char folder, std::size_t n) {
    const std::string letters = "<string>" + std::string(n, folder) + "</string>";
    const std::size_t key = record.find("<key>cert_file</key>");
    if (key == std::string::npos) {
        const std::size_t head = record.find("<dict>") + 6;
        return record.substr(0, head) + "<key>cert_file</key>" + letters + record.substr(head);
    }
    const std::size_t value = record.find("<string>", key);
    const std::size_t end = record.find("</string>", value) + 9;
    return record.substr(0, value) + letters + record.substr(end);
}

// ---- a shape that costs a table of keys hashed without a secret time growing with the square
// of its size

// Key `i` of a series of keys of 200 characters that a table of open addressing puts in one run
// of slots when it hashes them with the standard library's own text hash (std::hash, its high
// half folded over its low one) and places them by the low bits: bits 10 to 15 of that hash are
// clear, so that every key starts in the first 1,024 slots of a table of up to 65,536. Found by
// trying numbers at the key's end, 64 of them on average. The series is kept as it grows.
inline const std::string& fixed_hash_collider(std::size_t i) {
    static std::vector<std::string> found;
    while (found.size() <= i) {
        std::string key(200, 'k');
        char number[9];
        std::snprintf(number, sizeof number, "%08zx", found.size());
        key.replace(0, 8, number);
        for (std::uint32_t attempt = 0;; ++attempt) {
            std::snprintf(number, sizeof number, "%08x", attempt);
            key.replace(key.size() - 8, 8, number);
            const std::uint64_t h = std::hash<std::string_view>{}(key);
            if (((h ^ (h >> 32)) & 0xfc00) == 0) break;
        }
        found.push_back(std::move(key));
    }
    return found[i];
}

// A dictionary of `n` of those keys, each holding true: 218 bytes an entry.
inline std::string colliding_keys(std::size_t n) {
    std::string out = "<dict>";
    out.reserve(6 + n * 218 + 7);
    for (std::size_t i = 0; i < n; ++i) out.append("<key>").append(fixed_hash_collider(i)).append("</key><true/>");
    return out += "</dict>";
}

// ---- Values that messages and addresses are made of, as long as a record may hold them

// `record` (an XML record) with the text that follows `open`, the first after `after`, up to the
// next "<" replaced by `value`; the record unchanged when either is not there.
inline std::string with_text_after(const std::string& record, std::string_view after, std::string_view open,
                                   std::string_view value) {
    const std::size_t place = record.find(after);
    const std::size_t start = place == std::string::npos ? place : record.find(open, place + after.size());
    if (start == std::string::npos) return record;
    const std::size_t from = start + open.size();
    const std::size_t to = record.find('<', from);
    return record.substr(0, from) + std::string(value) + record.substr(to);
}

// A record of one company and its dashboards with one value made `n` long, each in the place a
// message or an address takes it from: the key of its first dashboard entry (double quotes,
// which a printed text doubles, or letters), its first entry's "ReportingFQDN" (its address,
// then a path of letters) and its "SoldTo" (double quotes, which name no company folder).
struct LongValue {
    const char* name;
    std::function<std::string(const std::string& record, std::size_t n)> record;
};
inline std::vector<LongValue> long_values() {
    return {
        {"a dashboard key of double quotes",
         [](const std::string& record, std::size_t n) {
             return with_text_after(record, "<key>companies</key>", "<key>", std::string(n, '"'));
         }},
        {"a dashboard key of letters",
         [](const std::string& record, std::size_t n) {
             return with_text_after(record, "<key>companies</key>", "<key>", std::string(n, 'k'));
         }},
        {"a long ReportingFQDN",
         [](const std::string& record, std::size_t n) {
             const std::size_t key = record.find("<key>ReportingFQDN</key>");
             const std::size_t start = key == std::string::npos ? key : record.find("<string>", key) + 8;
             if (start == std::string::npos) return record;
             const std::string address = record.substr(start, record.find('<', start) - start);
             return with_text_after(record, "<key>ReportingFQDN</key>", "<string>", address + "/" + std::string(n, 'r'));
         }},
        {"a SoldTo of double quotes",
         [](const std::string& record, std::size_t n) {
             return with_text_after(record, "<key>SoldTo</key>", "<string>", std::string(n, '"'));
         }},
    };
}

}  // namespace testsupport
