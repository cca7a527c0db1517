#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <filesystem>

#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"

namespace fs = std::filesystem;
using platform::Value;
namespace plist = platform::plist;

namespace {
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/tessaly-plist-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

Value sample_record() {
    return Value::dictionary({
        {"SoldTo", "0000123456"},
        {"Disabled", false},
        {"count", -42},
        {"ratio", 0.25},
        {"blob", platform::Data(std::string("\x00\x01\xff", 3))},
        {"when", platform::Date{1700000000}},
        {"companies", Value::dictionary({{"acme", Value::dictionary({{"serials", Value::array({"C02X", "C02Y"})}})}})},
        {"unicode", "Zürich – 東京"},
    });
}
}  // namespace

TEST(Plist, XmlRoundTripKeepsEveryKindAndOrder) {
    TempDir dir;
    std::string path = dir.path + "/rec.plist";
    Value rec = sample_record();
    ASSERT_TRUE(plist::write_file(path, rec));
    auto back = plist::read_dictionary_file(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, rec) << back->describe();
}

TEST(Plist, TextsWithMarkupAndControlCharactersRoundTrip) {
    Value rec = Value::dictionary({{"a&b<c>", "x & y <z> \"q\" 'a'"},
                                   {"ws", " lead\ttab\nline\r\n trail "},
                                   {"ctl", std::string("a\x01b\x1f")},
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
}

TEST(Plist, NonDictionaryRootIsRefusedByDictionaryRead) {
    TempDir dir;
    std::string path = dir.path + "/list.plist";
    ASSERT_TRUE(plist::write_file(path, Value::array({1, 2})));
    EXPECT_TRUE(plist::read_file(path));
    EXPECT_FALSE(plist::read_dictionary_file(path));
    EXPECT_FALSE(plist::read_dictionary_file(dir.path + "/missing.plist"));
}

TEST(Plist, UnstorableValuesFailWithoutTouchingTheFile) {
    TempDir dir;
    std::string path = dir.path + "/rec.plist";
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Plist, WriteKeepsTheExistingMode) {
    TempDir dir;
    std::string path = dir.path + "/rec.plist";
    ASSERT_TRUE(plist::write_file(path, sample_record()));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(plist::write_file(path, Value::dictionary({{"a", 1}})));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
