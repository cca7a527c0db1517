/*
 * Checks the text helpers: camel case and underscores, percent-encoding in several character
 * encodings, conversion to bytes, and colours from text. Most tests run a table of inputs through
 * one function and name the failing input. Failures take two forms: text that cannot be encoded or
 * decoded gives an empty optional, while an unknown encoding number or an invalid colour text
 * throws.
 */
#include "bramble_cocoa/string_ext.h"

#include <gtest/gtest.h>

#include "fixtures.h"

#include "platform/runtime/object.h"

namespace Bramble {
namespace {

using platform::Value;
using platform::appkit::RGBA;

TEST(Strings, CamelizeAndUnderscore) {
    struct Case {
        const char* text;
        Value mode;
        const char* camelized;
    };
    // The mode affects only the first letter: true raises it, while false, nil and the symbol
    // lower make it small. So ÉMILE_zola with false becomes éMILEZola, where MILE keeps its
    // capitals.
    const Case camelize_cases[] = {
        {"user_name", true, "UserName"},
        {"user_name", Value::symbol("lower"), "userName"},
        {"user_name", Value("lower"), "UserName"},  // only the name means lower; a text is true
        {"user_name", false, "userName"},
        {"user_name", Value(), "userName"},
        {"admin/user_name", true, "Admin::UserName"},
        {"fooBar_baz", true, "FooBarBaz"},   // text before the first underscore keeps its case
        {"foo_BAR", true, "FooBar"},         // later words are lower-cased first
        {"x_2d_view", true, "X2dView"},
        {"émile_zola", true, "ÉmileZola"},    // the first letter is raised beyond ASCII too
        {"ÉMILE_zola", false, "éMILEZola"},
        {"trailing_", true, "Trailing"},
        {"double__under", true, "DoubleUnder"},
        {"", true, ""},
    };
    for (const Case& c : camelize_cases)
        EXPECT_EQ(String::camelize(c.text, c.mode), c.camelized) << c.text << " " << c.mode.describe();

    // A run of capitals is split before its last letter when a small one follows, so XMLParser
    // divides into XML and Parser. A capital after a digit also starts a new word, as in
    // HTTP2Server.
    const std::pair<const char*, const char*> underscore_cases[] = {
        {"XMLParser", "xml_parser"},
        {"Admin::UserName", "admin/user_name"},
        {"user-name", "user_name"},
        {"UserName", "user_name"},
        {"HTTP2Server", "http2_server"},
        {"already_done", "already_done"},
        {"ÄrgerZeit", "ärger_zeit"},
    };
    for (const auto& [text, expected] : underscore_cases) EXPECT_EQ(String::underscore(text), expected) << text;
}

// Long words take no more than their length: nothing in the conversion recurses per character.
TEST(Strings, LongWordsConvertWithoutTrouble) {
    const std::string word(300000, 'a');
    EXPECT_EQ(String::camelize("x_" + word), "X" + std::string(1, 'A') + word.substr(1));
    // The last of the 300000 capitals belongs to the word that ends in b, which leaves 299999
    // letters before the underscore. On the next line the run of capitals follows a single small
    // letter and is split only once.
    EXPECT_EQ(String::underscore(std::string(300000, 'A') + "b"), std::string(299999, 'a') + "_ab");
    EXPECT_EQ(String::underscore("a" + std::string(300000, 'B')), "a_" + std::string(300000, 'b'));
}

TEST(Strings, UrlEncodingEscapesAllButUnreservedCharacters) {
    EXPECT_EQ(String::to_url_encoded("a b/c&d"), "a%20b%2Fc%26d");
    EXPECT_EQ(String::to_url_encoded("a b/c&d", std::nullopt, true), "a%20b/c&d");
    EXPECT_EQ(String::to_url_encoded("!*'();:@&=+$,/?%#[]"), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    // With the last argument true the reserved characters stay as they are, except the square
    // brackets. The percent sign is still escaped, as it would otherwise read as the start of an
    // escape.
    EXPECT_EQ(String::to_url_encoded("!*'();:@&=+$,/?%#[]", std::nullopt, true), "!*'();:@&=+$,/?%25#%5B%5D");
    EXPECT_EQ(String::to_url_encoded("Az09-._~"), "Az09-._~");
}

// Every encoded form decodes to its text in both forms, whatever the encoding.
TEST(Strings, UrlEncodingRoundTrips) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> encoding;
        const char* encoded;
    };
    // The same letter gives different bytes by encoding: ü is C3 BC in UTF-8 but the single byte
    // FC in Latin-1. Latin-1 appears under both its Core Foundation and its Foundation number,
    // with the same result.
    const Case cases[] = {
        {"Grüße aus Köln", std::nullopt, "Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln"},
        {"Grüße", NSUTF8StringEncoding, "Gr%C3%BC%C3%9Fe"},  // the Foundation number, converted
        {"Grüße", kCFStringEncodingISOLatin1, "Gr%FC%DFe"},
        {"Grüße", NSISOLatin1StringEncoding, "Gr%FC%DFe"},
        {"東京 100%", std::nullopt, "%E6%9D%B1%E4%BA%AC%20100%25"},
        {"a+b=c", std::nullopt, "a%2Bb%3Dc"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(String::to_url_encoded(c.text, c.encoding), c.encoded);
        EXPECT_EQ(String::to_url_decoded(c.encoded, c.encoding), c.text);
        // Translates the Core Foundation row to the matching Foundation number and puts UTF-8
        // where no encoding is given, so the calls below always pass an explicit Foundation
        // number.
        std::int64_t ns = c.encoding == kCFStringEncodingISOLatin1 ? NSISOLatin1StringEncoding
                                                                   : c.encoding.value_or(NSUTF8StringEncoding);
        EXPECT_EQ(String::to_url_decoded(c.encoded, ns, true), c.text);
        // The dereference relies on every row's text having a form in its encoding.
        EXPECT_EQ(String::to_url_decoded(*String::to_url_encoded(c.text, ns, true), ns, true), c.text);
    }
}

TEST(Strings, UrlDecodingDecodesEveryEscapeAndRefusesWhatIsNoText) {
    // Reserved characters and the escape character itself are decoded as well.
    EXPECT_EQ(String::to_url_decoded("%2F%3F%26%23%25%2b"), "/?&#%+");
    // A plus sign stays a plus; it is not read as a space, as it would be in form data.
    EXPECT_EQ(String::to_url_decoded("a+b"), "a+b");
    // The first four have an escape that is cut short or has a digit that is not hexadecimal. The
    // last two are well-formed escapes whose bytes are not valid UTF-8: C3 lacks its second byte,
    // and FF never occurs.
    for (const char* bad : {"%", "%4", "%G0", "100%", "%C3", "%FF%FE"}) {
        EXPECT_EQ(String::to_url_decoded(bad), std::nullopt) << bad;
        EXPECT_EQ(String::to_url_decoded(bad, std::nullopt, true), std::nullopt) << bad;
    }
    // The byte FF, refused above as UTF-8, is a complete character in Latin-1.
    EXPECT_EQ(String::to_url_decoded("%FF", NSISOLatin1StringEncoding, true), "ÿ");
}

TEST(Strings, EncodingsThatCannotHoldTheTextOrAreUnknown) {
    // Neither encoding has these characters, which gives an empty result; the unknown number 999
    // further down is the caller's mistake and throws.
    EXPECT_EQ(String::to_url_encoded("東京", NSISOLatin1StringEncoding), std::nullopt);
    EXPECT_EQ(String::to_encoded_data("東京", NSASCIIStringEncoding), std::nullopt);
    EXPECT_EQ(String::to_encoded_data("Köln"), platform::Data(std::string("K\xC3\xB6ln")));
    // In Latin-1 ö is the one byte F6, against C3 B6 in the UTF-8 default above.
    EXPECT_EQ(String::to_encoded_data("Köln", NSISOLatin1StringEncoding), platform::Data(std::string("K\xF6ln")));
    EXPECT_THROW(String::to_url_encoded("a", 999), std::invalid_argument);
    EXPECT_THROW(String::to_encoded_data("a", kCFStringEncodingUTF8), std::invalid_argument);  // not a Foundation number
}

TEST(Strings, ColourCodesOfEveryAcceptedLength) {
    struct Case {
        const char* text;
        RGBA expected;
    };
    // Three digits are doubled: f80 stands for FF 88 00, and hexadecimal 88 is 136, hence 136 /
    // 255. Six digits are red, green and blue with full alpha; in eight, the first pair is alpha,
    // so 80 gives 128 / 255.
    const Case cases[] = {
        {"#FF0000", {1, 0, 0, 1}},
        {"F00", {1, 0, 0, 1}},
        {"#f80", {1, 136 / 255.0, 0, 1}},
        {"00ff00", {0, 1, 0, 1}},
        {"##00#00FF", {0, 0, 1, 1}},             // every "#" goes, wherever it stands
        {"80FF0000", {1, 0, 0, 128 / 255.0}},    // alpha first, on the 0–255 scale
        {"01FF0000", {1, 0, 0, 1}},              // an alpha of 1 is taken as already scaled
        {"FF000000", {0, 0, 0, 1}},
        {"80FFx000", {128 / 255.0, 1, 0, 1}},    // three pairs after stepping over the x
    };
    for (const Case& c : cases) EXPECT_EQ(String::to_color(c.text)->components(), c.expected) << c.text;
}

TEST(Strings, ColourNamesComeFromTheColourClass) {
    // A plain name is looked up in its camel-case form with Color added, so dark_gray finds
    // darkGrayColor.
    auto red = String::to_color("red");
    EXPECT_EQ(red->colorName(), "redColor");
    EXPECT_EQ(String::to_color("dark_gray")->colorName(), "darkGrayColor");
    EXPECT_EQ(String::to_color("light_gray")->colorName(), "lightGrayColor");
}

TEST(Strings, InvalidColourTextsAreRefused) {
    // Once every # is removed, the digit texts here have 0, 2, 4, 5, 7 or 9 characters, none an
    // accepted length; #12345678#9 counts as nine. Others have a fitting length but contain
    // characters that are not hexadecimal, and the last word names no colour.
    for (const char* bad : {"", "#", "FF", "FFFF", "FFFFF", "FFFFFFF", "FFFFFFFFF", "FF0x00", "GGG", "FFG",
                            "not_a_colour", "#12345678#9"}) {
        EXPECT_THROW(String::to_color(bad), platform::runtime::ArgumentError) << bad;
    }
}

}  // namespace
}  // namespace Bramble
