/*
 * Pins down which folder names count as numbers and how the number at the start of a text is
 * written back. The two belong together: a decimal name is accepted in the form the float
 * conversion gives, so 12.5 passes and 12.50 does not.
 */
#include "vandrel/string_ext.h"

#include <gtest/gtest.h>

#include "support/comma_locale.h"

TEST(IsNumber, FolderNamesOfCurrentAndOldRecords) {
    for (const char* yes : {"0123456789", "1234567890", "007", "-7", "12.5"})
        EXPECT_TRUE(vandrel::is_number(yes)) << yes;
    // A whole part of zero is refused, with or without decimals, while 007 above passes.
    for (const char* no : {"acme", "0", "000", "", "0.5", " 12", "12a", "1e5", ":12", "0:12", "12.50", "+7", "1_000"})
        EXPECT_FALSE(vandrel::is_number(no)) << no;
}

TEST(IsNumber, DecimalTextsReadBackInTheirShortestForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The exponent form starts at 1e16 and below 0.0001; 1e15 and 0.0001 themselves stay plain.
    // Text after the number is dropped, and no number gives 0.0.
    for (const auto& c : std::vector<Case>{{"3", "3.0"},
                                           {"12.5", "12.5"},
                                           {"1e16", "1.0e+16"},
                                           {"1e15", "1000000000000000.0"},
                                           {"0.0001", "0.0001"},
                                           {"0.00001", "1.0e-05"},
                                           {"-2.50x", "-2.5"},
                                           {"abc", "0.0"},
                                           {"1.", "1.0"},
                                           {"0.1", "0.1"}})
        EXPECT_EQ(vandrel::leading_float_text(c.in), c.out) << c.in;
    // Leading blanks and zeros go, the sign stays, and reading stops at the first letter.
    EXPECT_EQ(vandrel::leading_integer_text("  -0042abc"), "-42");
    EXPECT_EQ(vandrel::leading_integer_text("x"), "0");
}

// Folder names are told apart by their numbers in any locale the agent is started in.
TEST(IsNumber, DecimalTextsReadTheSameInADecimalCommaLocale) {
    testsupport::CommaLocale comma;
    if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();
    EXPECT_EQ(vandrel::leading_float_text("12.5"), "12.5");
    EXPECT_EQ(vandrel::leading_float_text("0.00001"), "1.0e-05");
    EXPECT_TRUE(vandrel::is_number("12.5"));
    EXPECT_FALSE(vandrel::is_number("12,5"));
}
