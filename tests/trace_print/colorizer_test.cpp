/*
 * Checks the terminal colour names, reached both as functions and by text, and the shell quoting
 * helper. Coloured results are compared byte for byte. Quoting is compared with fixed strings
 * first and then read back through a real /bin/sh.
 */
#include <gtest/gtest.h>

#include "platform/foundation/process.h"
#include "trace_print/trace_print.h"

namespace {

using namespace TracePrint;

TEST(Colorizer, EveryNameWrapsInItsCodeAndWeight) {
    struct Case {
        const char* name;
        std::string (*wrap)(std::string_view);
        const char* opening;
    };
    // The digit after the bracket is the weight. Two codes are shared: black gives the same bytes
    // as grayish (0;30), and pale the same as whiteish (0;37).
    const Case cases[] = {
        {"gray", &Colorizer::gray, "\x1b[1;30m"},          {"red", &Colorizer::red, "\x1b[1;31m"},
        {"green", &Colorizer::green, "\x1b[1;32m"},        {"yellow", &Colorizer::yellow, "\x1b[1;33m"},
        {"blue", &Colorizer::blue, "\x1b[1;34m"},          {"purple", &Colorizer::purple, "\x1b[1;35m"},
        {"cyan", &Colorizer::cyan, "\x1b[1;36m"},          {"white", &Colorizer::white, "\x1b[1;37m"},
        {"grayish", &Colorizer::grayish, "\x1b[0;30m"},    {"redish", &Colorizer::redish, "\x1b[0;31m"},
        {"greenish", &Colorizer::greenish, "\x1b[0;32m"},  {"yellowish", &Colorizer::yellowish, "\x1b[0;33m"},
        {"blueish", &Colorizer::blueish, "\x1b[0;34m"},    {"purpleish", &Colorizer::purpleish, "\x1b[0;35m"},
        {"cyanish", &Colorizer::cyanish, "\x1b[0;36m"},    {"whiteish", &Colorizer::whiteish, "\x1b[0;37m"},
        {"black", &Colorizer::black, "\x1b[0;30m"},        {"pale", &Colorizer::pale, "\x1b[0;37m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wrap("x"), std::string(c.opening) + "x\x1b[0m");
        // Seven bytes of opening code, one of text and four of reset make 12.
        EXPECT_EQ(c.wrap("x").size(), 12u);
        EXPECT_EQ(c.wrap(""), std::string(c.opening) + "\x1b[0m");
        EXPECT_EQ(Colorizer::apply(c.name, "some text"), c.wrap("some text"));
        EXPECT_TRUE(Colorizer::is_color(c.name));
    }
}

TEST(Colorizer, NamesOutsideTheEighteenAreRefused) {
    // Matching is exact, including case: "redish" is a colour name, "reddish" is not.
    for (const char* name : {"orange", "", "Red", "reddish", "bluish", "palish", "blackish"}) {
        EXPECT_FALSE(Colorizer::is_color(name)) << name;
        EXPECT_THROW(Colorizer::apply(name, "x"), std::invalid_argument) << name;
    }
}

TEST(Shellescape, QuotesOneArgument) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // A single quote cannot stand inside single quotes, so the run is closed, the quote goes into
    // double quotes and a new run opens. For a'b that makes three pieces of three bytes, nine in
    // all.
    const Case cases[] = {
        {"", "''"},
        {"a'b", "'a'\"'\"'b'"},
        {"/Library/Application Support/Tessaly", "'/Library/Application Support/Tessaly'"},
        {"$HOME \\ \"q\" `x` ;|&", "'$HOME \\ \"q\" `x` ;|&'"},
        {"line\nbreak", "'line\nbreak'"},
        {"''", "''\"'\"''\"'\"''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellescape(c.text), c.escaped) << c.text;
    }
    EXPECT_EQ(shellescape("a'b").size(), 9u);
}

// The contract is what a POSIX shell makes of the text: the very same characters, as one word.
TEST(Shellescape, AShellReadsTheSameTextBack) {
    const std::string texts[] = {"", "plain", "it's", "'", "a b  c", "$(echo hi) `id` ${X}", "\\\\n", "*?[a]",
                                 "new\nline", "\"double\" 'single'"};
    for (const auto& text : texts) {
        // The bar marks where printf's argument ends. Were "a b  c" split into words, printf would
        // repeat its format and print a|b|c| instead.
        auto r = platform::run_process({"/bin/sh", "-c", "printf '%s|' " + shellescape(text)});
        EXPECT_EQ(r.output, text + "|") << text;
    }
}

}  // namespace
