// Replies of the two services that are hostile or broken: the agent keeps its records readable,
// its memory and its log bounded, and goes on with the next serial or company.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent_fixture.h"
#include "platform/foundation/files.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

namespace {

// Carries no XML declaration of its own, because entity_declaration() goes in front of it: a
// document type must stand after the XML declaration and before the root element.
const std::string kEnvelopeOpen =
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>";
const std::string kEnvelopeClose = "</S:Body></S:Envelope>";

// A document type declaring the entity "a" as `size` letters.
std::string entity_declaration(std::size_t size) {
    // The parentheses matter: std::string(size, 'A') is `size` letters, while braces would make a
    // two-character string.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE S:Envelope [<!ENTITY a \"" + std::string(size, 'A') +
           "\">]>";
}

// Joins the copies with nothing between them, so repeated("&a;", 1000) is 3000 bytes here and
// stands for 1000 expansions of the entity.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Keeps the order of arrival. The dashboard's list holds its GET requests too, so a test counting
// what was sent back has to filter first.
std::vector<json> posts(const std::vector<json>& requests) {
    std::vector<json> out;
    for (const auto& r : requests)
        if (r["method"] == "POST") out.push_back(r);
    return out;
}

}  // namespace

class HostileReply : public AgentTest {};

TEST_F(HostileReply, SerialsARecordCannotStoreAreLeftOutAndTheRecordStaysReadable) {
    // Four of the five serials hold a character XML 1.0 forbids: NUL, U+0001, U+FFFF and U+FFFE,
    // the last two as well-formed UTF-8. The explicit length 5 keeps the NUL and the X after it;
    // built from the bare literal, the string would end at "C02".
    dashboard_->set_config(
        {{"dashboards",
          {{{"subdomain", "alpha"},
            {"get", {std::string("C02\0X", 5), "C02Y", "C02\x01Z", "C02\xEF\xBF\xBF", "C02\xEF\xBF\xBE"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    auto first = run_agent({"--run", "--all"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The four are reported together in a single line with their count, not one line each.
    EXPECT_EQ(lines_with(first.err, "WARNING: Left out 4 serial numbers of alpha holding characters that a company "
                                    "record cannot store")
                  .size(),
              1u)
        << first.err;
    // The good serial survives its neighbours: the list is filtered, not refused as a whole.
    EXPECT_EQ(settings("0000100001", "alpha").get("serials"), Value::array({"C02Y"}));
    auto lookups = operations(gsx_->requests(), "WarrantyStatus");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0]["serialNumber"], "C02Y");

    // The next run still finds the company and serves it.
    auto second = run_agent({"--run", "--all"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Had a forbidden character been written in the first run, the record would fail to parse here
    // and the company would drop out.
    EXPECT_TRUE(lines_with(second.err, "Failed to read company plist").empty()) << second.err;
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 2u);
}

TEST_F(HostileReply, RepliesDeclaringADocumentTypeAreFailedCalls) {
    // A thousand letters used a thousand times: a 4 KB reply that would post a megabyte.
    const std::string warranty =
        entity_declaration(1000) + kEnvelopeOpen +
        "<ns2:WarrantyStatusResponse xmlns:ns2=\"http://gsxws.apple.com/elements/global\"><WarrantyStatusResponse>"
        "<warrantyDetailInfo><serialNumber>C02DTD</serialNumber><warrantyStatus>" +
        repeated("&a;", 1000) +
        "</warrantyStatus></warrantyDetailInfo></WarrantyStatusResponse></ns2:WarrantyStatusResponse>" +
        kEnvelopeClose;
    // Ten letters used once, so expansion costs nothing here: the reply has to fail for declaring
    // a document type at all, whatever its size. Were it accepted, the session would be
    // "AAAAAAAAAA".
    const std::string session =
        entity_declaration(10) + kEnvelopeOpen +
        "<ns2:AuthenticateResponse xmlns:ns2=\"http://gsxws.apple.com/elements/global\"><AuthenticateResponse>"
        "<userSessionId>&a;</userSessionId></AuthenticateResponse></ns2:AuthenticateResponse>" +
        kEnvelopeClose;
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"}, {"get", {"C02DTD", "C02OK"}}},
                              {{"subdomain", "beta"}, {"get", {"C02BETA"}}}}}});
    gsx_->set_config({{"users", {{"dtd@example.com", {{"kind", "raw"}, {"body", session}}}}},
                      {"serials", {{"C02DTD", {{"kind", "raw"}, {"body", warranty}}}}},
                      {"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    add_company("0000100002", "dtd@example.com", {{"beta", entry("beta", "KB")}});

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << "a lookup and a company failed\n" << result.err;
    EXPECT_EQ(lines_with(result.err, "WARNING: Failed to process C02DTD during conversion").size(), 1u) << result.err;
    auto sent = posts(dashboard_->requests());
    // One post for two serials: the failed lookup sends nothing to the dashboard.
    ASSERT_EQ(sent.size(), 1u) << result.err;
    EXPECT_EQ(sent[0]["params"]["apple_response"]["serial_number"], "C02OK");
    // An expanded status alone would be 1000 x 1000 = 1,000,000 bytes, a hundred times this bound.
    EXPECT_LT(sent[0]["body"].get<std::string>().size(), 10000u);

    // Counts the session reply alone; the failed lookup of C02DTD is reported in the other wording
    // checked above.
    EXPECT_EQ(lines_with(result.err, "WARNING: GSX returned invalid XML; unable to parse; more details:").size(), 1u);
    EXPECT_EQ(lines_with(result.err, "Failure to talk to GSX. Skipping beta").size(), 1u) << result.err;
    EXPECT_EQ(lines_with(result.err, "C02BETA").size(), 0u) << "no lookup without a session";
}

TEST_F(HostileReply, LongRepliesAreCappedAndLoggedInPart) {
    const std::string kilobyte(1024, 'z');
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "huge"}, {"get", {"C02HUGE"}}},
                              {{"subdomain", "garbled"}, {"get", {"C02GARBLED"}}}}}});
    // The sizes lie on either side of the 16 MiB cap: 17 * 1024 repeats of 1 KiB make 17,825,792
    // bytes, over 16,777,216, while 2 * 1024 repeats make 2,097,152, which is read in full and
    // then fails as XML.
    gsx_->set_config({{"users",
                       {{"huge@example.com", {{"kind", "raw"}, {"body", kilobyte}, {"repeat", 17 * 1024}}},
                        {"garbled@example.com", {{"kind", "raw"}, {"body", kilobyte}, {"repeat", 2 * 1024}}}}}});
    add_company("0000100001", "huge@example.com", {{"huge", entry("huge", "KH")}});
    add_company("0000100002", "garbled@example.com", {{"garbled", entry("garbled", "KG")}});

    auto result = run_agent({"--run", "--all", "--log"});
    // Only the start of the output is shown on failure, lest a broken limit flood the test report
    // with megabytes.
    ASSERT_EQ(result.exit_code, 1) << result.err.substr(0, 4000);
    EXPECT_EQ(lines_with(result.err, "WARNING: The GSX reply to urn:authenticate was longer than 16777216 bytes; it "
                                     "was dropped and curl stopped")
                  .size(),
              1u);
    EXPECT_EQ(lines_with(result.err, "Failure to talk to GSX. Skipping huge").size(), 1u);
    // Once, for the garbled reply: the oversized one was dropped before any parsing.
    EXPECT_EQ(lines_with(result.err, "WARNING: GSX returned invalid XML; unable to parse; more details:").size(), 1u);
    EXPECT_FALSE(lines_with(result.err, std::string(4000, 'z') + "\u2026 (2097152 bytes)").empty())
        << "the unreadable reply, in part, with its size";
    EXPECT_EQ(lines_with(result.err, "Failure to talk to GSX. Skipping garbled").size(), 1u);

    // Nothing anywhere near a reply's size reached the log.
    EXPECT_LT(result.err.size(), 200000u);
    std::uintmax_t logged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(support_folder() + "/log"))
        logged += entry.file_size();
    // Without this lower bound an empty log would meet the upper one and prove nothing.
    EXPECT_GT(logged, 0u);
    EXPECT_LT(logged, 200000u);
}

// Line breaks in what the services send cannot write lines of their own into the agent's log: a
// serial holding one is no serial, and a fault text holding one is logged as one line.
TEST_F(HostileReply, LineBreaksFromTheServicesDoNotForgeLogLines) {
    // A line break is legal in XML text, unlike the characters of the first test, yet the serial
    // is left out with the same warning.
    dashboard_->set_config(
        {{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02X\n2026-12-12 06:15:00.000 ERROR FORGED-1", "C02Y"}}}}}});
    // The fault comes with HTTP status 200, so it is recognised by its body, and its unfamiliar
    // code leads to the message that quotes the fault text.
    gsx_->set_config({{"serials",
                       {{"C02Y",
                         {{"kind", "fault"},
                          {"code", "XYZ.ABC.999"},
                          {"string", "odd\n2026-12-12 06:15:00.000 ERROR FORGED-2"},
                          {"http_status", 200}}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    auto result = run_agent({"--run", "--all", "--log"});
    // An unknown fault for one serial leaves the status at 0, unlike the unreadable reply above,
    // which makes it 1.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(lines_with(result.err, "WARNING: Left out 1 serial number of alpha holding characters that a company "
                                     "record cannot store")
                  .size(),
              1u)
        << result.err;
    EXPECT_EQ(settings("0000100001", "alpha").get("serials"), Value::array({"C02Y"}));
    EXPECT_EQ(lines_with(result.err, "Unknown error returned for serial: C02Y - odd\\n2026-12-12 06:15:00.000 "
                                     "ERROR FORGED-2")
                  .size(),
              1u)
        << result.err;

    // Neither the console nor the log file holds a line starting with the forged time stamp.
    std::string logged;
    for (const auto& file : std::filesystem::directory_iterator(support_folder() + "/log")) {
        auto text = platform::files::read(file.path().string());
        ASSERT_TRUE(text) << text.error();
        logged += *text;
    }
    // The text must be present first; otherwise the search for a forged line would pass simply
    // because nothing was logged. The leading \n in that search ties the stamp to the start of a
    // line, so the escaped copy in mid-line does not match.
    for (const std::string& output : {result.err, logged}) {
        EXPECT_NE(output.find("ERROR FORGED-2"), std::string::npos) << output;
        EXPECT_EQ(output.find("\n2026-12-12 06:15:00.000 ERROR"), std::string::npos) << output;
    }
}

}  // namespace e2e
