#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <limits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "binary_plist.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/plist_test_bounds.h"
#include "support/record_shapes.h"
#include "support/scarce_memory.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;
using platform::Value;
namespace plist = platform::plist;

namespace {
using testsupport::ScratchFolder;

Value sample_record() {
    return Value::dictionary({
        {"SoldTo", "0000123456"},
        {"Disabled", false},
        {"count", -42},
        {"ratio", 0.25},
        {"blob", platform::Data(std::string("\x00\x01\xff", 3))},
        {"when", platform::Date{1700000000}},
        {"distant future", platform::Date{64092211200}},  // 4001-01-01
        {"first day", platform::Date{-62135596800}},      // 0001-01-01
        {"largest", 18446744073709551615ULL},
        {"least", static_cast<long long>(INT64_MIN)},
        {"companies", Value::dictionary({{"acme", Value::dictionary({{"serials", Value::array({"C02X", "C02Y"})}})}})},
        {"unicode", "Zürich – 東京"},
    });
}
}  // namespace

TEST(Plist, XmlRoundTripKeepsEveryKindAndOrder) {
    ScratchFolder dir;
    std::string path = dir.path() + "/rec.plist";
    Value rec = sample_record();
    ASSERT_TRUE(plist::write_file(path, rec));
    auto back = plist::read_dictionary_file(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, rec) << back->describe();
}

TEST(Plist, TextsWithMarkupAndControlCharactersRoundTrip) {
    Value rec = Value::dictionary({{"a&b<c>", "x & y <z> \"q\" 'a'"},
                                   {"ws", " lead\ttab\nline\r\n trail\r "},
                                   {"empty", ""},
                                   {"list", Value::array()},
                                   {"nested", Value::dictionary()},
                                   {"real", 0.1},
                                   {"big", 1e300},
                                   {"neg", -7.25},
                                   {"min", static_cast<long long>(INT64_MIN)}});
    auto xml = plist::to_xml(rec);
    ASSERT_TRUE(xml);
    auto back = plist::parse(*xml);
    ASSERT_TRUE(back) << back.error() << "\n" << *xml;
    EXPECT_EQ(*back, rec) << back->describe() << "\n" << *xml;
}

TEST(Plist, BinaryPropertyListsRead) {
    // A minimal binary list: { "a" = 1 } written by hand.
    const unsigned char bin[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xd1, 0x01, 0x02, 0x51, 'a', 0x10, 0x01,
                                 0x08, 0x0b, 0x0d, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0f};
    auto v = plist::parse(std::string_view(reinterpret_cast<const char*>(bin), sizeof bin));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->get("a"), Value(1));
}

TEST(Plist, DamagedInputIsAnErrorNeverACrash) {
    auto xml = plist::to_xml(sample_record());
    ASSERT_TRUE(xml);
    const std::vector<std::string> bad = {
        "", "   ", "not xml at all", "<plist><dict><key>a</key>", xml->substr(0, xml->size() / 2),
        "bplist00", "bplist00\xff\xff\xff\xff", std::string(100000, '<'),
        // A NUL inside a text once tripped an assertion in the underlying reader.
        std::string("<plist version=\"1.0\"><dict><key>a\0b</key><string>x\0y</string></dict></plist>", 76),
    };
    for (const auto& text : bad) EXPECT_FALSE(plist::parse(text)) << text.substr(0, 40);

    // Binary dictionaries whose key holds a NUL, in ASCII and in UTF-16: the underlying reader
    // of keys asserts on them.
    const unsigned char ascii_key[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xd1, 0x01, 0x02, 0x53, 'a', 0x00, 'b',
                                       0x10, 0x01, 0x08, 0x0b, 0x0f, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11};
    const unsigned char utf16_key[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xd1, 0x01, 0x02, 0x62, 0x00, 'a', 0x00,
                                       0x00, 0x10, 0x01, 0x08, 0x0b, 0x10, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0,
                                       0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12};
    for (auto bytes : {std::string_view(reinterpret_cast<const char*>(ascii_key), sizeof ascii_key),
                       std::string_view(reinterpret_cast<const char*>(utf16_key), sizeof utf16_key)}) {
        auto v = plist::parse(bytes);
        ASSERT_FALSE(v);
        EXPECT_TRUE(v.error().starts_with("property list holds a key that XML cannot carry (a character XML does not allow) at a\\x00"))
            << v.error();
    }
}

TEST(Plist, NonDictionaryRootIsRefusedByDictionaryRead) {
    ScratchFolder dir;
    std::string path = dir.path() + "/list.plist";
    ASSERT_TRUE(plist::write_file(path, Value::array({1, 2})));
    EXPECT_TRUE(plist::read_file(path));
    EXPECT_FALSE(plist::read_dictionary_file(path));
    EXPECT_FALSE(plist::read_dictionary_file(dir.path() + "/missing.plist"));
}

TEST(Plist, NumbersAndDatesAreWrittenAsTheyWereRead) {
    auto xml = plist::to_xml(sample_record());
    ASSERT_TRUE(xml) << xml.error();
    for (const char* element : {"<integer>18446744073709551615</integer>", "<integer>-9223372036854775808</integer>",
                                "<date>4001-01-01T00:00:00Z</date>", "<date>0001-01-01T00:00:00Z</date>"})
        EXPECT_NE(xml->find(element), std::string::npos) << element << " is not in\n" << *xml;
}

TEST(Plist, DatesReadBackAsWrittenOrAreRefused) {
    // The first and last second of the years 1 to 9999, and a fraction kept in memory but not
    // on disk.
    for (double seconds : {-62135596800.0, 253402300799.0, 253402300799.5, 1700000000.75}) {
        SCOPED_TRACE(seconds);
        auto xml = plist::to_xml(Value::array({platform::Date{seconds}}));
        ASSERT_TRUE(xml) << xml.error();
        auto back = plist::parse(*xml);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->at(0).as_date().seconds, std::floor(seconds));
    }
    for (double seconds : {-62135596800.5, 253402300800.0, -1e300, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        auto xml = plist::to_xml(Value::dictionary({{"when", platform::Date{seconds}}}));
        ASSERT_FALSE(xml);
        EXPECT_EQ(xml.error(), "a property list cannot hold a date outside the years 1 to 9999 at when");
    }
    // Files holding such a date are refused rather than read as another date.
    auto v = plist::parse("<plist version=\"1.0\">\n<date>0000-12-31T23:59:59Z</date></plist>");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "property list date out of range (line 2)");
    // A binary date in the year 10000.
    const unsigned char bin[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33, 0x42, 0x4D, 0x62, 0xD2, 0x3C, 0x80,
                                 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11};
    v = plist::parse(std::string_view(reinterpret_cast<const char*>(bin), sizeof bin));
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "property list date out of range");
}

TEST(Plist, NumbersBeyondSixtyFourBitsAreRefusedNotWrapped) {
    auto v = plist::parse("<plist version=\"1.0\">\n<array>\n<integer>18446744073709551616</integer></array></plist>");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "property list integer out of range (line 3)");
    v = plist::parse("<plist><integer>12abc</integer></plist>");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "damaged property list (line 1)");
}

TEST(Plist, UnstorableValuesFailWithoutTouchingTheFile) {
    ScratchFolder dir;
    std::string path = dir.path() + "/rec.plist";
    ASSERT_TRUE(plist::write_file(path, sample_record()));
    auto before = platform::files::read(path);

    for (Value bad : {Value(), Value::symbol("x"), Value(platform::Point{1, 2})}) {
        Value rec = sample_record();
        rec.get("companies").get("acme").set("oops", bad);
        auto st = plist::write_file(path, rec);
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().find("companies.acme.oops"), std::string::npos) << st.error();
    }
    EXPECT_EQ(*platform::files::read(path), *before);
    // No side files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Plist, WriteKeepsTheExistingMode) {
    ScratchFolder dir;
    std::string path = dir.path() + "/rec.plist";
    ASSERT_TRUE(plist::write_file(path, sample_record()));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(plist::write_file(path, Value::dictionary({{"a", 1}})));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Texts a file may hold and texts that would make it something other XML readers refuse.
TEST(Plist, TextsXmlCannotCarryAreRefusedAsValuesAndAsKeys) {
    struct Case {
        const char* name;
        std::string text;
        bool carried;
    };
    const std::vector<Case> cases = {
        {"tab, line feed, carriage return", "a\tb\nc\rd", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"replacement character", "\xEF\xBF\xBD", true},
        {"first beyond the basic plane", "\xF0\x90\x80\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"delete", "\x7F", true},
        {"NUL", std::string("C02\0X", 5), false},
        {"start of heading", "a\x01", false},
        {"unit separator", "\x1F", false},
        {"U+FFFE", "\xEF\xBF\xBE", false},
        {"U+FFFF", "\xEF\xBF\xBF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"a lone continuation byte", "a\x80", false},
        {"a truncated sequence", "\xE2\x82", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"an overlong three-byte form", "\xE0\x80\xAF", false},
        {"beyond the last code point", "\xF4\x90\x80\x80", false},
        {"not a leading byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plist::can_hold_text(c.text), c.carried);
        Value as_value = Value::dictionary({{"companies", Value::dictionary({{"acme", Value::dictionary({{"serials", Value::array({"C02OK", c.text})}})}})}});
        Value as_key = Value::dictionary({{"outer", Value::dictionary({{c.text, "x"}})}});
        auto value_xml = plist::to_xml(as_value);
        auto key_xml = plist::to_xml(as_key);
        if (c.carried) {
            ASSERT_TRUE(value_xml) << value_xml.error();
            ASSERT_TRUE(key_xml) << key_xml.error();
            auto back = plist::parse(*value_xml);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, as_value);
            auto key_back = plist::parse(*key_xml);
            ASSERT_TRUE(key_back) << key_back.error();
            EXPECT_EQ(*key_back, as_key);
        } else {
            ASSERT_FALSE(value_xml);
            EXPECT_NE(value_xml.error().find("at companies.acme.serials[1]"), std::string::npos) << value_xml.error();
            ASSERT_FALSE(key_xml);
            EXPECT_NE(key_xml.error().find("at outer."), std::string::npos) << key_xml.error();
            // The message itself stays something a log can carry.
            EXPECT_TRUE(plist::can_hold_text(key_xml.error())) << key_xml.error();
        }
    }

    // A refused write leaves the file as it was.
    ScratchFolder dir;
    std::string path = dir.path() + "/rec.plist";
    ASSERT_TRUE(plist::write_file(path, sample_record()));
    auto before = platform::files::read(path);
    Value rec = sample_record();
    rec.set("serials", Value::array({std::string("C02\0X", 5)}));
    EXPECT_FALSE(plist::write_file(path, rec));
    EXPECT_EQ(*platform::files::read(path), *before);
}

namespace {

// A binary property list of arrays only: object i holds the objects named by refs[i]; object 0
// is the top.
std::string binary_arrays(const std::vector<std::vector<std::uint32_t>>& refs) {
    std::vector<std::string> objects;
    for (const auto& list : refs) objects.push_back(binary_plist::array({list.begin(), list.end()}, 4));
    return binary_plist::file(objects, 4);
}

std::vector<std::vector<std::uint32_t>> chain(std::uint32_t depth) {
    std::vector<std::vector<std::uint32_t>> refs(depth);
    for (std::uint32_t i = 0; i + 1 < depth; ++i) refs[i] = {i + 1};
    return refs;
}

std::string nested_xml(std::size_t depth) {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) s += "<array>";
    for (std::size_t i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>";
}

}  // namespace

TEST(Plist, DeepAndExplodingInputsAreRefusedBeforeTheyCanHurt) {
    // Forty levels, each array holding the next one twice: a few hundred bytes standing for a
    // tree of a million million nodes.
    std::vector<std::vector<std::uint32_t>> doubling(40);
    for (std::uint32_t i = 0; i + 1 < 40; ++i) doubling[i] = {i + 1, i + 1};
    // Twenty-two levels: four million nodes from a file of three hundred bytes.
    std::vector<std::vector<std::uint32_t>> doubling_less(22);
    for (std::uint32_t i = 0; i + 1 < 22; ++i) doubling_less[i] = {i + 1, i + 1};
    std::vector<std::vector<std::uint32_t>> cycle = {{1}, {0}};
    std::vector<std::vector<std::uint32_t>> out_of_range = {{7}};

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"binary, 100,000 levels", binary_arrays(chain(100000)), "property list nested too deeply"},
        {"binary, one level too many", binary_arrays(chain(258)), "property list nested too deeply"},
        {"binary, shared containers", binary_arrays(doubling), "property list too large once expanded"},
        {"binary, shared containers, fewer levels", binary_arrays(doubling_less),
         "property list too large once expanded"},
        {"binary, an array inside itself", binary_arrays(cycle), "damaged property list"},
        {"binary, a reference to nothing", binary_arrays(out_of_range), "damaged property list"},
        {"XML, 300,000 levels", nested_xml(300000), "property list nested too deeply (line 1)"},
        {"XML, levels hidden behind end tags in a comment",
         "<plist><!-- </array></array> -->" + nested_xml(300000).substr(42), "property list nested too deeply (line 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = plist::parse(c.bytes);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), c.error);
    }

    // Nesting records can really have, and sharing that stays small, still reads.
    auto deep = plist::parse(binary_arrays(chain(200)));
    ASSERT_TRUE(deep) << deep.error();
    std::vector<std::vector<std::uint32_t>> shared = {{1, 1, 1}, {2, 2}, {}};
    auto small = plist::parse(binary_arrays(shared));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->size(), 3u);
    EXPECT_EQ(small->items()[0].size(), 2u);
    auto xml = plist::parse(nested_xml(200));
    EXPECT_TRUE(xml) << xml.error();
}

namespace {

// What a value of every kind reads as once written and read again: equal, not-a-number too.
bool same(const Value& a, const Value& b) {
    if (a.is_real() && b.is_real() && std::isnan(a.as_real())) return std::isnan(b.as_real());
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a.items()[i], b.items()[i])) return false;
        return true;
    }
    if (a.is_dictionary()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a.entries()[i].first != b.entries()[i].first || !same(a.entries()[i].second, b.entries()[i].second))
                return false;
        return true;
    }
    return a == b;
}

}  // namespace

// A shared object stands for its whole tree wherever it is referred to: a file of some hundred
// kilobytes must not become gigabytes of text, nor a dictionary reusing one long key be read
// over and over. What expands beyond what a document may build is refused once it passes the
// bound; sharing that stays small reads as before.
TEST(Plist, SharedObjectsCountForEveryPlaceTheyStand) {
    namespace bp = binary_plist;
    const std::string long_text(2000, 'x');
    // Object 1 referred to from every place of object 0, four bytes a reference.
    auto shared = [&](std::uint32_t places, const std::string& object) {
        std::vector<std::uint64_t> refs(places, 1);
        return bp::file({bp::array(refs, 4), object}, 4);
    };
    // A dictionary of `entries` keys, every one the same long key, each with its own value.
    auto one_key = [&](std::uint32_t entries) {
        std::string dict = bp::marker(0xD, entries);
        for (std::uint32_t i = 0; i < entries; ++i) dict += bp::big_endian(1, 4);
        for (std::uint32_t i = 0; i < entries; ++i) dict += bp::big_endian(2, 4);
        return bp::file({dict, bp::ascii(long_text), "\x09"}, 4);
    };
    const std::string too_large =
        "property list too large once read: its values would take more than the 33554432 bytes of memory a property "
        "list may take";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> refused = {
        {"one text of 2,000 bytes in 40,000 places", shared(40000, bp::ascii(long_text)), too_large},
        {"the same in UTF-16", shared(40000, bp::utf16(std::u16string(1000, u'\u00E9'))), too_large},
        {"data of 2,000 bytes in 40,000 places", shared(40000, bp::marker(0x4, 2000) + long_text), too_large},
        {"one key of 2,000 bytes for 40,000 entries", one_key(40000), too_large},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 400000u);
        auto v = plist::parse(c.bytes);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), c.error);
    }

    auto fewer = plist::parse(shared(1000, bp::ascii(long_text)));
    ASSERT_TRUE(fewer) << fewer.error();
    ASSERT_EQ(fewer->size(), 1000u);
    EXPECT_EQ(fewer->items()[999], Value(long_text));
    auto keys = plist::parse(one_key(1000));
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(*keys, Value::dictionary({{long_text, true}}));
    // A UTF-16 key shared by many dictionaries is the same key in each.
    auto dictionaries = plist::parse(bp::file({bp::array({1, 1, 2}), bp::dictionary({3}, {4}),
                                               bp::dictionary({3, 5}, {4, 4}), bp::utf16(u"Z\u00FCrich"),
                                               "\x08", bp::ascii("Bern")}));
    ASSERT_TRUE(dictionaries) << dictionaries.error();
    EXPECT_EQ(*dictionaries, Value::array({Value::dictionary({{"Z\xC3\xBCrich", false}}),
                                           Value::dictionary({{"Z\xC3\xBCrich", false}}),
                                           Value::dictionary({{"Z\xC3\xBCrich", false}, {"Bern", false}})}));
}

namespace {

using testsupport::repeated;

std::string xml_list(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) + "</plist>\n";
}

// A binary list of object 1 in `n` places of an array, below `levels` arrays of one item each.
std::string shared_binary(std::string leaf, std::size_t n, std::uint32_t levels) {
    namespace bp = binary_plist;
    std::vector<std::string> objects;
    for (std::uint32_t l = 0; l < levels; ++l) objects.push_back(bp::array({l + 1}));
    objects.push_back(bp::array(std::vector<std::uint64_t>(n, levels + 1)));
    objects.push_back(std::move(leaf));
    return bp::file(objects);
}

// The bounds the tests of them lower to, in the proportion of the real ones: documents of
// kilobytes show what documents of tens of megabytes would.
constexpr std::size_t kTestDocumentBytes = plist::kMaxDocumentBytes / 32;
constexpr std::size_t kTestValueBytes = plist::kMaxValueBytes / 32;
const std::string kTooMuchMemory = "property list too large once read: its values would take more than the " +
                                   std::to_string(kTestValueBytes) + " bytes of memory a property list may take";
const std::string kTooLongWritten = "property list too large once written: more than the " +
                                    std::to_string(kTestDocumentBytes) + " bytes a property list may hold";

// A document of a shape that costs a reader much for its bytes, `n` pieces of it; and what one
// piece costs, of the bound that holds the shape.
struct CostlyShape {
    const char* name;
    std::function<std::string(std::size_t n)> document;
    std::uint64_t piece;
};

// `root` with `n` more of what it holds most of, made as a program would add them: the last
// item of its innermost list again, its last entry's value under new keys, or its text's last
// character.
Value grown(const Value& root, std::size_t n) {
    if (root.is_string()) return Value(std::string(root.as_string()) + std::string(n, root.as_string().back()));
    Value v = root;  // the same containers
    while (v.size() == 1) {
        Value only = v.is_array() ? v.items()[0] : v.entries()[0].second;
        if (!only.is_array() && !only.is_dictionary()) break;
        v = only;
    }
    if (v.is_array()) {
        const Value last = v.items().back();
        for (std::size_t i = 0; i < n; ++i) v.push(last);
    } else {
        const Value last = v.entries().back().second;
        for (std::size_t i = 0; i < n; ++i) v.set("added" + std::to_string(i), last);
    }
    return root;
}

// Each shape just under `bound` reads, and what to_xml writes of it reads again; just over, the
// reader refuses it with `reason`, and the writer refuses to write it with the same reason,
// however the values came to be: a save never writes what a reader would refuse.
void expect_bounded(const std::vector<CostlyShape>& shapes, std::uint64_t bound, const std::string& reason) {
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::size_t most = bound / shape.piece;
        // Five in a hundred either way: 251 levels of lists take three in a hundred of the bound.
        auto under = plist::parse(shape.document(most - most / 20));
        ASSERT_TRUE(under) << under.error();
        auto xml = plist::to_xml(*under);
        ASSERT_TRUE(xml) << xml.error();
        EXPECT_LE(xml->size(), kTestDocumentBytes);
        auto again = plist::parse(*xml);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->size(), under->size());

        auto over = plist::parse(shape.document(most + most / 20));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().substr(0, reason.size()), reason);

        auto refused = plist::to_xml(grown(*under, most / 10));
        ASSERT_FALSE(refused) << "written: " << refused->size() << " bytes";
        EXPECT_EQ(refused.error(), reason);
    }
}

}  // namespace

// Whatever its shape, a document builds no more than a record may hold. Its values take at most
// kMaxValueBytes of memory, as each costs it: 24 bytes for a value in a list, 88 more for a
// container or data, 168 for an entry of a short key. Each shape that costs most for its bytes
// is read just under the bound, and just over it is refused with the bound it passed.
TEST(Plist, WhatADocumentBuildsIsBoundedInMemory) {
    const std::vector<CostlyShape> shapes = {
        {"XML, <true/> in a list", [](std::size_t n) { return xml_list(repeated("<array>", "<true/>", n, "</array>")); }, 24},
        {"XML, a dictionary of short keys", [](std::size_t n) { return xml_list(testsupport::short_keys(n)); }, 168},
        {"XML, empty arrays in a list", [](std::size_t n) { return xml_list(repeated("<array>", "<array/>", n, "</array>")); },
         88},
        {"XML, empty data in a list", [](std::size_t n) { return xml_list(repeated("<array>", "<data/>", n, "</array>")); },
         88},
        {"binary, one true in many places", [](std::size_t n) { return shared_binary("\x09", n, 0); }, 24},
        {"binary, one empty dictionary in many places",
         [](std::size_t n) { return shared_binary(binary_plist::dictionary({}, {}), n, 0); }, 88},
    };
    plist::LoweredBounds lowered(kTestDocumentBytes, kTestValueBytes);
    expect_bounded(shapes, kTestValueBytes, kTooMuchMemory);
}

// At the real bounds, the one check made at them, a record's own shape holds far more than a
// company has: 26 full lists of 50,000 serials read, and are written back.
TEST(Plist, ARecordOfTwentySixFullSerialListsReadsAndIsWrittenBack) {
    const std::string list = repeated("<key>serials</key><array>", "<string>C02000001234</string>", 50000, "</array>");
    std::string lists = "<dict><key>SoldTo</key><string>0000123456</string><key>companies</key><dict>";
    for (std::size_t d = 0; d < 26; ++d) lists += "<key>dashboard" + std::to_string(d) + "</key><dict>" + list + "</dict>";
    auto read = plist::parse(xml_list(lists + "</dict></dict>"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->get("companies").get("dashboard25").get("serials").size(), 50000u);
    auto record = plist::to_xml(*read);
    ASSERT_TRUE(record) << record.error();
}

// Written back as XML, what a document holds takes at most kMaxDocumentBytes, each value on
// lines indented by its depth, markup characters as references, a binary list's shared objects
// wherever they stand: what is read can be saved and read again. Each shape that writes most
// for what it holds is read just under the bound, and its text reads again; just over, it is
// refused with the bound it passed.
TEST(Plist, WhatADocumentBuildsIsBoundedWrittenBack) {
    const std::string open = repeated("", "<array>", 251, ""), close = repeated("", "</array>", 251, "");
    const std::vector<CostlyShape> shapes = {
        // 251 levels, then each <true/> on a line indented 251 times.
        {"XML, <true/> 251 levels deep", [&](std::size_t n) { return xml_list(repeated(open, "<true/>", n, close)); },
         251 + 8},
        {"binary, one true in many places 250 levels deep", [](std::size_t n) { return shared_binary("\x09", n, 250); },
         251 + 8},
        {"binary, a text of markup characters",
         [](std::size_t n) { return binary_plist::file({binary_plist::ascii(std::string(n, '<'))}); }, 4},
    };
    plist::LoweredBounds lowered(kTestDocumentBytes, kTestValueBytes);
    expect_bounded(shapes, kTestDocumentBytes, kTooLongWritten);
}

// Reading holds the document and what it builds, and no copy of a leaf's text beside them:
// base64 is decoded where it stands, and a text made of pieces (references, sections, comments
// between) is measured first and made at its length. No block larger than what a value makes
// is asked for, however long the text it is read from.
TEST(Plist, ALeafIsMadeAtItsLengthWithoutACopyOfItsText) {
    const std::string piece = "QUJD    ";  // three bytes, and white space
    const std::string comment = "<!-- a comment -->";
    struct Case {
        const char* name;
        std::string document;
        std::size_t made;  // the bytes the leaf makes (a number: its digits)
    };
    const std::vector<Case> cases = {
        {"data of base64 padded with spaces", xml_list(repeated("<data>", piece, 1 << 17, "</data>")), 3 << 17},
        {"data made of pieces",
         xml_list(repeated("<data>", piece, 1 << 16, comment) + repeated("", piece, 1 << 16, "</data>")), 3 << 17},
        {"a text of character references", xml_list(repeated("<string>", "&#x1F600;", 1 << 16, "</string>")), 4 << 16},
        {"a text, a comment and more text",
         xml_list("<string>" + std::string(1 << 18, 'a') + comment + "b</string>"), (1 << 18) + 1},
        {"a key made of pieces",
         xml_list("<dict><key>" + std::string(1 << 18, 'k') + comment + "k</key><true/></dict>"), (1 << 18) + 1},
        {"a number padded with white space, made of pieces",
         xml_list("<integer>" + std::string(1 << 20, ' ') + "1" + comment + "2" + std::string(1 << 20, '\n') +
                  "</integer>"),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Result<Value> read = platform::Error{"not read"};
        {
            testsupport::ScarceMemory memory(c.made + 4096);
            EXPECT_NO_THROW(read = plist::parse(c.document));
        }
        if (!read) {
            ADD_FAILURE() << read.error();
            continue;
        }
        const Value& leaf = read->is_dictionary() ? read->entries()[0].second : *read;
        const std::size_t size = read->is_dictionary() ? read->entries()[0].first.size()
                                 : leaf.is_data()      ? leaf.as_data().bytes.size()
                                 : leaf.is_string()    ? leaf.as_string().size()
                                                       : leaf.to_text().size();
        EXPECT_EQ(size, c.made);
    }
}

// A binary list may hold what the XML writer writes differently or not at all. What the reader
// takes, the writer writes back, and it reads again as it was; a text no XML can carry is
// refused when read, naming where it stands and why, as a record holding one could never be
// saved again.
TEST(Plist, WhatTheReaderTakesTheWriterWritesBack) {
    namespace bp = binary_plist;
    // { "companies" = { "acme" = { "Note" = <object 7>, "serials" = [ "C02X", <object 8> ] } } }
    auto record = [](const std::string& note, const std::string& serial) {
        return bp::file({bp::dictionary({1}, {2}), bp::ascii("companies"), bp::dictionary({3}, {4}), bp::ascii("acme"),
                         bp::dictionary({5, 6}, {7, 9}), bp::ascii("Note"), bp::ascii("serials"), note, serial,
                         bp::array({10, 8}), bp::ascii("C02X")});
    };
    const std::string text = bp::ascii("plain");
    const std::string every_kind = bp::file({
        bp::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}),
        "\x09",                                                          // true
        bp::bytes({0x10, 0xFF}),                                         // 255 in one byte
        bp::bytes({0x13}) + std::string(8, '\xFF'),                      // -1 in eight
        bp::bytes({0x14}) + std::string(8, '\0') + std::string(8, '\xFF'),  // 2^64 - 1 in sixteen
        bp::real(-0.0), bp::real(std::nan("")), bp::real(HUGE_VAL), bp::real32(-HUGE_VALF), bp::real32(0.1f),
        bp::date(-1e-10),                                                // a hair before 2001
        bp::marker(0x4, 3) + std::string("\x00\x01\xFF", 3),              // data
        bp::utf16(u"Z\u00FCrich \U0001F600"),
        bp::bytes({0x80, 0x2A}),                                         // a reference by number
        bp::set({1, 2}),
        bp::dictionary({}, {}),
        bp::ascii("tab\tline\nreturn\r"),
        bp::array({}),
    });
    auto read = plist::parse(every_kind);
    ASSERT_TRUE(read) << read.error();
    auto xml = plist::to_xml(*read);
    ASSERT_TRUE(xml) << xml.error();
    for (const char* element : {"<real>nan</real>", "<real>inf</real>", "<real>-inf</real>", "<real>-0</real>",
                                "<integer>18446744073709551615</integer>", "<date>2001-01-01T00:00:00Z</date>"})
        EXPECT_NE(xml->find(element), std::string::npos) << element << " is not in\n" << *xml;
    auto again = plist::parse(*xml);
    ASSERT_TRUE(again) << again.error() << "\n" << *xml;
    EXPECT_TRUE(same(*read, *again)) << read->describe() << "\n" << again->describe();
    auto rewritten = plist::to_xml(*again);
    ASSERT_TRUE(rewritten) << rewritten.error();
    EXPECT_EQ(*rewritten, *xml);

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::string cannot = "property list holds a text that XML cannot carry (";
    const std::vector<Case> refused = {
        {"a control character in a note", record(bp::ascii("call \x01 back"), text),
         cannot + "a character XML does not allow) at companies.acme.Note"},
        {"a NUL in a serial", record(text, bp::ascii(std::string("C02\0Y", 5))),
         cannot + "a character XML does not allow) at companies.acme.serials[1]"},
        {"bytes that are not UTF-8", record(bp::ascii("caf\xE9"), text), cannot + "bytes that are not UTF-8) at companies.acme.Note"},
        {"U+FFFE in UTF-16", record(bp::utf16(u"\uFFFE"), text), cannot + "a character XML does not allow) at companies.acme.Note"},
        {"half a surrogate pair in UTF-16", record(bp::utf16(u"a\xD800"), text), "damaged property list"},
        {"a key with an escape character",
         bp::file({bp::dictionary({1}, {2}), bp::ascii("companies"), bp::dictionary({3}, {4}), bp::ascii("a\x1B[0m"), "\x08"}),
         "property list holds a key that XML cannot carry (a character XML does not allow) at companies.a\\x1b[0m"},
        // A message names a key as it names any text from outside: its first characters.
        {"a long key with a control character",
         bp::file({bp::dictionary({1}, {2}), bp::ascii("companies"), bp::dictionary({3}, {4}),
                   bp::ascii(std::string(300, 'k') + "\x01"), "\x08"}),
         "property list holds a key that XML cannot carry (a character XML does not allow) at companies." +
             std::string(200, 'k') + "\u2026 (301 bytes)"},
        {"a text at the root", bp::file({bp::ascii("\x7F\x02")}), cannot + "a character XML does not allow) at its root"},
        {"a date after the year 9999", bp::file({bp::array({1}), bp::date(252423993600.0)}), "property list date out of range"},
        {"a date that is not a number", bp::file({bp::date(std::nan(""))}), "property list date out of range"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto v = plist::parse(c.bytes);
        ASSERT_FALSE(v) << v->describe();
        EXPECT_EQ(v.error(), c.error);
    }
}

// Where an XML list is damaged, the message names the line of the offending byte, not the one
// its element ends on; and each stretch of text is checked as it stands, so that a character
// cut in two by a comment, a section or a reference is no character.
TEST(Plist, FaultsInTextsAreNamedAtTheirLine) {
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    struct Case {
        const char* name;
        std::string body;  // from line 4 on
        const char* error;
    };
    const std::vector<Case> cases = {
        {"bytes that are not UTF-8 in a long text", "<key>Note</key>\n<string>first\nsecond \xFF\nthird\n</string>",
         "property list holds bytes that are not UTF-8 (line 6)"},
        {"a control character in a key", "<key>\nNo\x01te</key><true/>",
         "property list holds a character XML does not allow (line 5)"},
        {"a character cut in two by a comment", "<key>Note</key><string>\xC3<!--\n-->\xA9</string>",
         "property list holds bytes that are not UTF-8 (line 4)"},
        {"a character cut in two by a section", "<key>Note</key><string>caf<![CDATA[\n\xC3]]>\xA9</string>",
         "property list holds bytes that are not UTF-8 (line 5)"},
        {"a character cut in two by a reference", "<key>Note</key>\n<string>x&amp;\xA9</string>",
         "property list holds bytes that are not UTF-8 (line 5)"},
        {"a number that is not one", "<key>count</key><integer>\n  12abc\n</integer>", "damaged property list (line 5)"},
        {"a number out of range", "<key>count</key><integer>\n\n  99999999999999999999</integer>",
         "property list integer out of range (line 6)"},
        {"a decimal comma", "<key>ratio</key>\n<real>1,5</real>", "damaged property list (line 5)"},
        {"base64 with a stray character", "<key>blob</key><data>\n  AAAA\n  AA*A\n</data>", "damaged property list (line 6)"},
        {"base64 cut short", "<key>blob</key><data>\n  AAAA\n  AA\n</data>", "damaged property list (line 6)"},
        {"a date out of range, through a reference", "<key>when</key><date>\n0000-01-01T00:00:00&#90;</date>",
         "property list date out of range (line 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = plist::parse(start + c.body + "\n</dict>\n</plist>\n");
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), c.error);
    }
    // The same texts, whole, read.
    auto whole = plist::parse(start + "<key>Note</key><string>\xC3\xA9<!--\n-->\xC3\xA9<![CDATA[\xC3\xA9]]></string>\n</dict></plist>");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->get("Note"), Value("\xC3\xA9\xC3\xA9\xC3\xA9"));
}

// Attributes mean nothing in a property list and are read past, as long as an element has few
// of them, each named once: each element's names are its own, whatever elements came before,
// and a fault is named at the line of the attribute that makes it.
TEST(Plist, AnElementsAttributesAreFewAndNamedOnce) {
    // An attribute a line, named by `names` (of the attribute's number), on the element `tag`.
    const auto tag = [](const std::string& element, std::size_t count, const std::function<std::string(std::size_t)>& names,
                        const std::string& end = ">") {
        std::string out = "<" + element;
        for (std::size_t i = 0; i < count; ++i) out += "\n " + names(i) + "=\"" + std::to_string(i) + "\"";
        return out + end;
    };
    const auto numbered = [](std::size_t i) { return "a" + std::to_string(1000 + i); };
    const std::size_t most = plist::kMaxAttributes;
    const auto document = [](const std::string& root_tag, const std::string& body) {
        return "<plist version=\"1.0\">\n" + root_tag + body + "</dict>\n</plist>\n";
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: read, as {"k": true}
    };
    const std::string many_keys = [&] {
        std::string out;
        for (int k = 0; k < 3; ++k) out += tag("key", most, numbered) + (k ? "o" : "k") + std::string(k, 'k') + "</key><true/>";
        return out;
    }();
    const std::vector<Case> cases = {
        {"as many as an element may have", document(tag("dict", most, numbered), "<key>k</key><true/>"), nullptr},
        {"names alike but for their last letter, or their letter case",
         document(tag("dict", 4, [](std::size_t i) { return std::string(i % 2 ? "Ab" : "ab") + (i < 2 ? "c" : "d"); }),
                  "<key>k</key><true/>"),
         nullptr},
        {"a name with and without a prefix",
         document("<dict xml:space=\"preserve\" space=\"x\">", "<key xml:space=\"preserve\">k</key><true/>"), nullptr},
        {"one more than an element may have: refused at the line of the one too many",
         document(tag("dict", most + 1, numbered), "<key>k</key><true/>"),
         "property list element has more than 256 attributes (line 259)"},
        {"one more on an element of no content",
         document("<dict>", "<key>k</key>" + tag("true", most + 1, numbered, "/>")),
         "property list element has more than 256 attributes (line 259)"},
        {"the last named as the first",
         document(tag("dict", most, [&](std::size_t i) { return numbered(i + 1 == most ? 0 : i); }), "<key>k</key><true/>"),
         "property list element repeats an attribute (line 258)"},
        {"two names repeated: at the first that repeats one",
         document(tag("dict", 6, [](std::size_t i) { return std::string(1, "zyxzwy"[i]); }), "<key>k</key><true/>"),
         "property list element repeats an attribute (line 6)"},
        {"a name repeated on an element of no content",
         document("<dict>", "<key>k</key>\n<true a=\"1\" b=\"2\" a=\"3\"/>"),
         "property list element repeats an attribute (line 3)"},
        // Every element counts its own: elements of the most, one after the other.
        {"keys of the most, one after the other", "<plist version=\"1.0\">\n<dict>" + many_keys + "</dict>\n</plist>",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = plist::parse(c.bytes);
        if (c.error) {
            ASSERT_FALSE(v) << v->describe();
            EXPECT_EQ(v.error(), c.error);
            continue;
        }
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(v->get("k"), Value(true));
    }
}

// Dates are written to the second they fall in once kept to the microsecond, as other tools
// write them: a date a hair before a second is that second, any earlier one the second before,
// and never the second after (before 1970 too).
TEST(Plist, DatesAreWrittenToTheSecondTheyFallIn) {
    struct Case {
        double seconds;  // since 1970
        const char* written;
    };
    for (const Case& c : {Case{978307200 - 1e-7, "2001-01-01T00:00:00Z"}, Case{978307200 - 2e-6, "2000-12-31T23:59:59Z"},
                          Case{978307199.25, "2000-12-31T23:59:59Z"}, Case{-0.5, "1969-12-31T23:59:59Z"},
                          Case{-1.0, "1969-12-31T23:59:59Z"}, Case{-1e-8, "1970-01-01T00:00:00Z"}}) {
        SCOPED_TRACE(c.seconds);
        auto xml = plist::to_xml(Value::array({platform::Date{c.seconds}}));
        ASSERT_TRUE(xml) << xml.error();
        EXPECT_NE(xml->find(std::string("<date>") + c.written + "</date>"), std::string::npos) << *xml;
    }
}
