/*
 * Checks how the output of the warranty script becomes a dictionary of coverage facts, without
 * running the script. The first test passes a runner of its own to the check and looks at both the
 * command and the parsed result. The failure cases skip the runner and hand edited copies of one
 * sample output straight to the parser, then compare the result and the captured log.
 */
#include "vandrel/self_serve.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

using testsupport::LogCapture;
using vandrel::SelfServe;

namespace {
// The EST_ lines and their plain counterparts carry different values, LIMITED against APPLECARE
// and 2024-02-01 against 2024-03-01, so a result shows which line a label was found on. Other
// cases edit this text by position and length, so the serial must stay first and four characters
// long.
const std::string kFull =
    "SERIAL_ID: C02X\n"
    "EST_APPLECARE_END_DATE: 2027-01-01\n"
    "EST_MANUFACTURE_DATE: 2024-01-01\n"
    "EST_PURCHASE_DATE: 2024-02-01\n"
    "EST_WARRANTY_END_DATE: 2025-02-01\n"
    "EST_WARRANTY_STATUS: LIMITED\n"
    "WARRANTY_STATUS: APPLECARE\n"
    "PURCHASE_DATE: 2024-03-01\n"
    "WARRANTY_END_DATE: \n"
    "PROD_DESCR: MacBook Pro\n"
    "ERROR_CODE: \n";
}

TEST(SelfServe, CheckRunsTheScriptAndParsesItsOutput) {
    std::string program;
    std::vector<std::string> args;
    // This runner takes the place of the process: it records the command and answers with the
    // sample.
    auto result = SelfServe::check("C02X", [&](const std::string& p, const std::vector<std::string>& a) {
        program = p;
        args = a;
        return kFull;
    });
    EXPECT_EQ(program, "/usr/bin/python");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_TRUE(args[0].ends_with("/pymacwarranty/getwarranty.py"));
    EXPECT_EQ(args[1], "C02X");
    ASSERT_TRUE(result);
    // A short label also matches inside a longer one that ends with it, on whichever line comes
    // first: "WARRANTY_STATUS" finds the EST_ line's value here, as does "PURCHASE_DATE".
    EXPECT_EQ(result->describe(),
              R"({"serial_number" => "C02X", "coverage_end_date" => "2025-02-01", "estimated_purchase_date" => )"
              R"("2024-02-01", "warranty_status" => "Apple Limited Warranty", "coverage_start_date" => "2024-02-01", )"
              R"("product_description" => "MacBook Pro"})");
}

TEST(SelfServe, FailuresAndErrorCodes) {
    struct Case {
        std::string output;
        bool has_result;
        std::vector<std::string> warnings;
    };
    std::string no_descr = kFull;
    // Spoils the label, not the value: the line becomes "XXXX_DESCR: MacBook Pro", so no product
    // description is found and the whole result is given up.
    no_descr.replace(no_descr.find("PROD_DESCR"), 4, "XXXX");
    std::string coded = kFull;
    coded.replace(coded.find("ERROR_CODE: "), 12, "ERROR_CODE: E42");
    std::string coded_no_serial = coded;
    // The 15 characters replaced are "SERIAL_ID: C02X" without their line break, so the serial is
    // empty and a blank line follows it.
    coded_no_serial.replace(0, 15, "SERIAL_ID: \n");
    std::string spaces = kFull;
    spaces.replace(spaces.find("ERROR_CODE: "), 12, "ERROR_CODE:    ");
    std::string unterminated = kFull.substr(0, kFull.size() - 1);  // "ERROR_CODE: " without a line break
    // Warnings name GIVEN, the serial passed in, for the rate limit and for empty output; the
    // others use the serial read from the output, even when that is empty.
    const std::vector<Case> cases = {
        {kFull + "Recieved an error talking to Apple; possible rate limiting occuring\n", false,
         {"Rate limited on self serve detected, skipping GIVEN"}},
        {no_descr, false, {"Something went wrong using self serve, skipping C02X"}},
        {"", false, {"Something went wrong using self serve, skipping GIVEN"}},
        {coded, true, {"Recieved an error checking self service: E42 for C02X"}},
        {coded_no_serial, true,
         {"Something went seriously wrong checking self service: E42", "Recieved an error checking self service: E42 for "}},
        {spaces, true, {}},
        {unterminated, false, {"Something went wrong using self serve, skipping C02X"}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto result = SelfServe::parse(c.output, "GIVEN");
        EXPECT_EQ(result.has_value(), c.has_result) << c.output;
        for (const auto& w : c.warnings) EXPECT_TRUE(log.has(2, w)) << w << "\n" << log.dump();
        // Reached by the case with spaces alone after ERROR_CODE, which must count as no error.
        if (c.warnings.empty()) EXPECT_EQ(log.dump().find("Recieved an error"), std::string::npos);
    }
}

TEST(SelfServe, StatusTranslation) {
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"APPLECARE", "AppleCare Protection Plan"}, {"LIMITED", "Apple Limited Warranty"},
             {"EXPIRED", "Out Of Warranty (No Coverage)"}, {"OTHER", "OTHER"}}) {
        platform::Value d = platform::Value::dictionary({{"warranty_status", in}});
        EXPECT_EQ(SelfServe::translate_status(d).get("warranty_status"), platform::Value(out));
    }
}
