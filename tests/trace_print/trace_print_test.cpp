/*
 * Pins down the exact text that logger makes of a value, colour codes and spacing included, and
 * how tp writes that text out. Small object classes stand in for the kinds of object the printer
 * tells apart: with fields, without fields, holding other values, and formatting itself. Expected
 * strings are built with the Colorizer functions, so a wrong colour code there would go unnoticed
 * by most comparisons here. The directory tests list a real folder, and the tests of tp capture
 * both output streams.
 */
#include "trace_print/trace_print.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/scratch_folder.h"

namespace {

using namespace TracePrint;
using platform::Value;
namespace C = TracePrint::Colorizer;

// The flag that ends a field decides the colour of its label: true (name) is drawn purpleish,
// false (count) cyanish.
class Widget : public platform::Object {
public:
    std::string class_name() const override { return "Widget"; }
    std::vector<platform::ObjectField> fields() const override {
        return {{"name", Value("knob"), true}, {"count", Value(3), false}};
    }
};

class Plain : public platform::Object {
public:
    std::string class_name() const override { return "Plain"; }
};

class Holder : public platform::Object {
public:
    std::string class_name() const override { return "Holder"; }
    std::vector<platform::ObjectField> fields() const override {
        return {{"inner", Value(std::make_shared<Widget>()), false},
                {"list", Value::array({Value(1), Value("s")}), true}};
    }
};

// Being SelfPrinting as well as an Object makes the printer take this text as it is, without
// colour, header or field list. The text repeats the options it was given, so the tests can see
// what was passed down.
class Gadget : public platform::Object, public SelfPrinting {
public:
    std::string class_name() const override { return "Gadget"; }
    std::string trace_print(const Options& options) const override {
        return "gadget at level " + std::to_string(options.indent_level) + options.extra.get("note").to_text();
    }
};

Value object(platform::ObjectRef o) { return Value(std::move(o)); }

// Must format the pointer just as the printer does: lower-case hex, padded to at least eight
// digits. The header check in the fields test compares against it.
std::string address_of(const Value& v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(v.as_object().get())));
    return buf;
}

TEST(TracePrintColours, EachKindOfValueInTheColourOfItsType) {
    struct Case {
        const char* what;
        Value value;
        std::string expected;
    };
    const Case cases[] = {
        {"nil", Value(), C::red("nil")},
        {"true", Value(true), C::green("true")},
        {"false", Value(false), C::red("false")},
        {"integer", Value(42), C::blue("42")},
        {"real", Value(1.5), C::blue("1.5")},
        {"text", Value("say \"hi\"\n"), C::yellowish("\"say \\\"hi\\\"\\n\"")},
        {"keyword", Value::symbol("name"), C::cyanish(":name")},
        {"object without fields", object(std::make_shared<Plain>()), C::white("#<Plain>")},
        {"data", Value(platform::Data(std::string_view("ab"))), C::white("<2 bytes>")},
        {"empty array", Value::array(), "[]"},
        {"empty dictionary", Value::dictionary(), "{}"},
    };
    for (const Case& c : cases) EXPECT_EQ(logger(c.value), c.expected) << c.what;

    // A time is shown as a local time stamp, in the time colour.
    std::string date = logger(Value(platform::Date{0}));
    // Only the shape is checked, because the hour and the offset depend on the time zone of the
    // machine.
    EXPECT_TRUE(std::regex_match(date, std::regex("\x1b\\[0;32m\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\x1b\\[0m")))
        << date;
}

TEST(TracePrintLayout, NestedArraysIndentTwoSpacesPerLevel) {
    Value v = Value::array({Value(1), Value::array({Value(2)})});
    // Elements stand at their array's level, the closing bracket one level further out: 2 spaces
    // for the outer element, 4 for the inner one, 2 again for the inner bracket.
    EXPECT_EQ(logger(v), "[\n  " + C::blue("1") + ",\n  [\n    " + C::blue("2") + "\n  ]\n]");
}

TEST(TracePrintLayout, DictionarySeparatorsStandInOneColumn) {
    Value v = Value::dictionary({{"ab", Value(1)}, {"abc", Value::array({Value(true)})}});
    std::string rocket = C::cyanish(" => ");
    // The column is the longest key plus two spaces. "abc" with its quotes takes 5 characters and
    // gets 2, "ab" takes 4 and gets 3, so both arrows start 7 characters after the indentation.
    EXPECT_EQ(logger(v), "{\n"
                         "  " + C::yellowish("\"ab\"") + "   " + rocket + C::blue("1") + ",\n"
                         "  " + C::yellowish("\"abc\"") + "  " + rocket + "[\n    " + C::green("true") + "\n  ]\n"
                         "}");
}

TEST(TracePrintLayout, ADeeperStartingLevelIndentsEverything) {
    Options o;
    o.indent_level = 2;
    // The opening bracket is not indented, since it follows whatever the caller has already
    // written.
    EXPECT_EQ(logger(Value::array({Value(1)}), o), "[\n    " + C::blue("1") + "\n  ]");
}

TEST(TracePrintLayout, AForcedColourRecoloursEveryPieceButTheBrackets) {
    Value v = Value::dictionary({{"k", Value::array({Value(1), Value::symbol("s")})}});
    Options o;
    o.force_color = "red";
    EXPECT_EQ(logger(v, o), "{\n  " + C::red("\"k\"") + "  " + C::red(" => ") + "[\n    " + C::red("1") + ",\n    " +
                                C::red(":s") + "\n  ]\n}");
    EXPECT_EQ(logger(Value::array(), o), "[]");
}

TEST(TracePrintObjects, FieldsOneALineWithReadersInTheMethodColour) {
    Value w = object(std::make_shared<Widget>());
    std::string rocket = C::cyanish(" => ");
    // Labels are padded like dictionary keys: :@name is 6 characters plus 3, :@count 7 plus 2.
    // Unlike the other layouts, this text ends in a line break.
    EXPECT_EQ(logger(w), C::yellow("#<Widget:" + address_of(w) + ">") + "\n" +
                             "  " + C::purpleish(":@name") + "   " + rocket + C::pale("\"knob\"") + "\n" +
                             "  " + C::cyanish(":@count") + "  " + rocket + C::pale("3") + "\n");
}

TEST(TracePrintObjects, FieldValuesAreNotExpandedAndDrawnPale) {
    Value h = object(std::make_shared<Holder>());
    std::string text = logger(h);
    // An object inside a field shows as its short text, without address or fields, so printing
    // does not descend from object to object.
    EXPECT_NE(text.find(C::pale("#<Widget>")), std::string::npos) << text;
    // The list stays at the object's level and is pale through and through.
    EXPECT_NE(text.find("[\n  " + C::pale("1") + ",\n  " + C::pale("\"s\"") + "\n]"), std::string::npos) << text;
}

TEST(TracePrintObjects, AForcedColourWinsOverFieldColours) {
    Value w = object(std::make_shared<Widget>());
    Options o;
    o.force_color = "green";
    std::string text = logger(w, o);
    EXPECT_EQ(text.rfind("\x1b[1;32m#<Widget:", 0), 0u) << text;
    EXPECT_NE(text.find(C::green(":@name")), std::string::npos);
    EXPECT_NE(text.find(C::green("\"knob\"")), std::string::npos);
    // This prefix begins the codes of normal weight, such as cyanish and pale. The reset code has
    // an m after the 0 and so does not match.
    EXPECT_EQ(text.find("\x1b[0;3"), std::string::npos) << "a colour other than the forced one: " << text;
}

TEST(TracePrintObjects, WithoutIvarAnObjectShowsAsItsText) {
    Options o;
    o.ivar = false;
    EXPECT_EQ(logger(object(std::make_shared<Widget>()), o), C::white("#<Widget>"));
}

TEST(TracePrintObjects, AnObjectThatFormatsItselfIsPrintedExactly) {
    Options o;
    o.extra = Value::dictionary({{"note", Value(", noted")}});
    EXPECT_EQ(logger(object(std::make_shared<Gadget>()), o), "gadget at level 1, noted");
    // The element still sees level 1, the level of the array that holds it; the two spaces before
    // it come from the array.
    EXPECT_EQ(logger(Value::array({object(std::make_shared<Gadget>())}), o), "[\n  gadget at level 1, noted\n]");
}

TEST(TracePrintObjects, HeaderShowsTypeAndIdentity) {
    Value w = object(std::make_shared<Widget>());
    std::string header = class_address(w, std::string("pale"));
    // Eight digits is the least, not the exact width: longer addresses are printed in full.
    EXPECT_TRUE(std::regex_match(header, std::regex("\x1b\\[0;37m#<Widget:0x[0-9a-f]{8,}>\x1b\\[0m"))) << header;
}

// Both the folder and the file have an apostrophe in their name, so a listing that failed to quote
// the path would break. The file is closed at the end of its statement, before a test lists the
// folder.
class DirectoryListing : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch / "it's a folder";
        std::filesystem::create_directory(dir);
        std::ofstream(dir + "/o'file.txt") << "x";
    }
    testsupport::ScratchFolder scratch{"trace-print"};
    std::string dir;
};

TEST_F(DirectoryListing, NameAndListingOnOneQuotedLine) {
    std::string text = logger(object(std::make_shared<Dir>(dir)));
    // The listing is shown as one quoted text, so its line breaks appear as a backslash and an n.
    const std::string opening = "\x1b[0;33m\"#<Dir:" + dir + ">\\n";
    EXPECT_EQ(text.rfind(opening, 0), 0u) << text;
    EXPECT_NE(text.find("o'file.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("./\\n"), std::string::npos) << "ls -alF marks folders with /: " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Five characters: the closing quote and the four bytes of the reset code.
    EXPECT_EQ(text.substr(text.size() - 5), "\"\x1b[0m") << "the final line break of the listing is dropped";
    EXPECT_EQ(text.find("\\n\""), std::string::npos);

    Options o;
    o.force_color = "blue";
    EXPECT_EQ(logger(object(std::make_shared<Dir>(dir)), o).rfind("\x1b[1;34m\"#<Dir:", 0), 0u);
}

TEST_F(DirectoryListing, APathThatCannotBeListedShowsItsNameAlone) {
    std::string missing = scratch / "missing";
    // The capture works on the file descriptor, so it also catches what a child process writes
    // there.
    testing::internal::CaptureStderr();
    std::string text = logger(object(std::make_shared<Dir>(missing)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, C::yellowish("\"#<Dir:" + missing + ">\""));
    EXPECT_FALSE(err.empty()) << "the listing's complaint reaches standard error";
}

TEST(TracePrintFailures, AnUnknownForcedColourOrANegativeIndentationFailsBeforeWriting) {
    Options bad_colour;
    bad_colour.force_color = "orange";
    Options level0;
    level0.indent_level = 0;
    // Both streams are captured because tp chooses between them by build environment. The text
    // must be complete before writing starts, or a failure would leave half a value behind.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(tp(Value(1), bad_colour), std::invalid_argument);
    // The closing bracket stands one level below the elements, which at level 0 would be level -1.
    EXPECT_THROW(tp(Value::array({Value(1)}), level0), std::invalid_argument);
    EXPECT_THROW(tp(object(std::make_shared<Widget>()), level0), std::invalid_argument);
    std::string written = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "");
    // Plain values and empty containers format at any level.
    EXPECT_EQ(logger(Value(1), level0), C::blue("1"));
    EXPECT_EQ(logger(Value::array(), level0), "[]");
}

TEST(TracePrintHelpers, IndentAndAlign) {
    EXPECT_EQ(indent_by(0), "");
    EXPECT_EQ(indent_by(2), "    ");
    // Two spaces for level 1, then the text padded to width 5.
    EXPECT_EQ(align("ab", 5, 1), "  ab   ");
    EXPECT_EQ(align("abcdef", 3, 0), "abcdef");
    EXPECT_EQ(align("x\n", 1, 0), "x");
    // Three characters in five bytes: counted in bytes, the text would already fill the width and
    // get no padding.
    EXPECT_EQ(align("\xc3\xa9t\xc3\xa9", 5, 0), "\xc3\xa9t\xc3\xa9  ") << "widths count characters";
    EXPECT_EQ(hash_rocket(), C::cyanish(" => "));
    EXPECT_EQ(specific_color("pale", Options{}), "pale");
    // The colour chosen for a Dir as an object is white, although logger draws its listing
    // yellowish, as a text.
    EXPECT_EQ(decide_color(object(std::make_shared<Dir>("/"))), "white");
}

TEST(TracePrintTp, WritesTheTextWithOneLineBreakAndReturnsTheValue) {
    // The test has to follow the same rule as tp to know which stream gets the text; the other one
    // must stay empty.
    const bool to_stderr = build_environment() == "test";
    auto capture = [&](const Value& v) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Value back = tp(v);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // The very same value comes back, so a call to tp can be put around an expression without
        // changing it.
        EXPECT_TRUE(back.identical(v));
        EXPECT_EQ((to_stderr ? out : err), "");
        return to_stderr ? err : out;
    };
    EXPECT_EQ(capture(Value()), C::red("nil") + "\n");
    Value list = Value::array({Value(1)});
    EXPECT_EQ(capture(list), "[\n  " + C::blue("1") + "\n]\n");
    Value w = object(std::make_shared<Widget>());
    std::string text = capture(w);
    EXPECT_EQ(text, logger(w)) << "text that ends in a line break gets no second one";
    EXPECT_FALSE(console());
}

}  // namespace
