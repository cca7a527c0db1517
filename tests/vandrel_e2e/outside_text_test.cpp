// Texts from outside (a record's values, the names of its folder and its dashboards) reach the
// log, standard output and standard error only as messages show them: short, and escaped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "in_process_run.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/plist_test_bounds.h"
#include "support/log_capture.h"
#include "support/record_shapes.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

namespace {

std::string times(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Whether `text` holds a byte that no program of ours may print raw: a C0 control but the line
// feed, DEL, or the bytes of a C1 control (U+0080 to U+009F, or the single byte).
bool holds_raw_control(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
        if (c >= 0x80 && c < 0xA0 && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0xC2)) return true;
    }
    return false;
}

}  // namespace

class OutsideText : public AgentTest {};

// A record the reader takes, of one value as long as values may be (at bounds lowered for the
// test): a dashboard's key of quotes (which a printed text doubles) or of letters, a
// ReportingFQDN, a Sold-To number of quotes. Each message about the value is short and says its
// size, the run holds no copy of it beside the record, and every other company is served.
TEST_F(OutsideText, EachMessageAboutALongValueIsShortAndTheRunHoldsNoCopyOfIt) {
    constexpr std::size_t kDocumentBytes = platform::plist::kMaxDocumentBytes / 64;
    constexpr std::size_t kValueBytes = platform::plist::kMaxValueBytes / 64;
    platform::plist::LoweredBounds lowered(kDocumentBytes, kValueBytes);
    // Within what values may take, with the rest of the record.
    constexpr std::size_t n = kValueBytes * 9 / 10;
    const std::string size = "\u2026 (" + std::to_string(n) + " bytes)";

    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}},
                                            {{"subdomain", "long"}, {"get", {"C02L"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000300001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    const auto shapes = testsupport::long_values();
    const std::string reporting = dashboard_->reporting_fqdn("long") + "/" + std::string(n, 'r');
    // What the warning about each shape begins with, in the order of the shapes.
    const std::string folder = company_folder("0000300002");
    const std::vector<std::string> said = {
        "WARNING: Skipping the subdomain \"" + times("\\\"", 200) + "\"" + size + " of company 0000300002: ",
        "WARNING: Skipping the subdomain \"" + std::string(200, 'k') + "\"" + size + " of company 0000300002: ",
        "WARNING: Skipping the subdomain \"long\" of company 0000300002: its ReportingFQDN \"" + reporting.substr(0, 200) +
            "\"\u2026 (" + std::to_string(reporting.size()) + " bytes) is not a dashboard's address: it is " +
            std::to_string(reporting.size()) + " bytes long, more than the 2048",
        "WARNING: Skipping the company record in " + folder + ": its SoldTo \"" + times("\\\"", 200) + "\"" + size +
            " names another folder",
    };
    ASSERT_EQ(shapes.size(), said.size());
    // A run over the company of a record holding a value as long under a key nothing reads: what
    // reading and saving such a record holds, which a run over each shape stays within.
    const auto run = [&](const std::function<std::string(const std::string&)>& shape, testsupport::LogCapture& log) {
        add_company("0000300002", "two@example.com", {{"long", entry("long", "KL")}});
        const std::string file = folder + "/0000300002.plist";
        const std::string record = shape(platform::files::read(file).value());
        EXPECT_TRUE(platform::files::write_atomic(file, record));
        EXPECT_TRUE(platform::plist::parse(record)) << "the record does not read";
        const HeldRun run = run_inside_held(agent_env({}));
        EXPECT_TRUE(log.has_containing("Successfully posted serial number data for alpha")) << log.dump();
        EXPECT_TRUE(platform::files::remove_all(folder));
        return run;
    };
    std::size_t bulk_peak = 0;
    {
        testsupport::LogCapture log("info");
        const auto [status, peak] = run([&](const std::string& record) {
            return record.substr(0, record.find("<dict>") + 6) + "<key>Notes</key><string>" + std::string(n, 'n') +
                   "</string>" + record.substr(record.find("<dict>") + 6);
        }, log);
        EXPECT_EQ(status, 0) << log.dump();
        bulk_peak = peak;
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        const std::size_t gets_before = with_method(dashboard_->requests(), "GET").size();
        testsupport::LogCapture log("info");
        const auto [status, peak] = run([&](const std::string& record) { return shapes[i].record(record, n); }, log);

        EXPECT_EQ(status, 1);
        std::size_t logged = 0, warned = 0;
        for (const auto& line : log.messages()) {
            logged += line.size();
            EXPECT_LT(line.size(), 2000u) << line.substr(0, 300);
            warned += line.starts_with(said[i]);
        }
        // Once, or once by each pass that reads the record.
        EXPECT_GE(warned, 1u) << log.dump().substr(0, 4000);
        EXPECT_LT(logged, 32000u);
        // Alpha's list alone was asked for: nothing was made of the long value.
        EXPECT_EQ(with_method(dashboard_->requests(), "GET").size(), gets_before + 1);
        // A copy of the value (a message of it, an address) would be held beside the record.
        EXPECT_LT(peak, bulk_peak + n / 2) << "the run held " << peak << " bytes at once, " << bulk_peak
                                           << " over the record of a value nothing reads";
    }
}

// A member names a company's folder, and its Sold-To number, with a carriage return, a line
// feed that starts a line as the journal's critical priority, and the C1 controls a terminal
// acts on (erase a line, set the window's title); another company has a dashboard of such a
// name. Neither the run's standard output (the export line of each save) nor its standard
// error nor its log files carry any of them raw; each stands escaped where it is named.
TEST_F(OutsideText, ControlsOfAPlantedNameReachNoOutputRaw) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}},
                                            {{"subdomain", "beta"}, {"get", {"C02B"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    const std::string planted = "0000300003\r\n<2>PLANTED \u009b2K\u009d0;title\u009c";
    const std::string shown = "0000300003\\r\\n<2>PLANTED \\u009b2K\\u009d0;title\\u009c";
    add_company(planted, "three@example.com", {{"beta", entry("beta", "KB")}});
    add_company("0000300004", "four@example.com",
                {{"alpha", entry("alpha", "KA")}, {"gamma\u009b2J\u009d0;t\u009c", entry("gamma", "KG")}});
    ASSERT_TRUE(std::filesystem::is_directory(company_folder(planted)));

    auto result = run_agent({"--run", "--all"});
    EXPECT_EQ(result.exit_code, 1) << result.err.substr(0, 4000);
    // The status window lists the planted company: its table, printed as the windows are described.
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    auto windows = standin::run_program({std::string(build ? build : "build") + "/Tessaly.app/Contents/MacOS/Tessaly",
                                         "--describe-windows"},
                                        {"TESSALY_ROOT=" + root_, "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                                        std::chrono::seconds(60));
    EXPECT_EQ(windows.exit_code, 0) << windows.err;
    EXPECT_NE(windows.out.find("0000300003\\r\\n<2>PLANTED \\u009b2K\\u009d0;title\\u009c"), std::string::npos);
    std::string logs;
    for (const auto& file : std::filesystem::directory_iterator(support_folder() + "/log"))
        logs += platform::files::read(file.path()).value();
    for (const auto& [stream, text] : {std::pair{"standard output", result.out}, std::pair{"standard error", result.err},
                                       std::pair{"the log files", logs}, std::pair{"the windows described", windows.out},
                                       std::pair{"the status window's standard error", windows.err}}) {
        SCOPED_TRACE(stream);
        EXPECT_FALSE(holds_raw_control(text)) << text.substr(0, 4000);
        EXPECT_EQ(text.find("\n<2>"), std::string::npos);
    }
    // The planted folder's record was saved (its serial list), its export line printed with it.
    EXPECT_FALSE(lines_with(result.out, "openssl pkcs12 -export -out '" + support_folder() + "/companies/" + shown +
                                            "/clientcert.pfx' -inkey '")
                     .empty())
        << result.out;
    EXPECT_FALSE(lines_with(result.err, "WARNING: Skipping the subdomain \"gamma\\u009b2J\\u009d0;t\\u009c\" of company "
                                        "0000300004")
                     .empty())
        << result.err;
    EXPECT_FALSE(lines_with(logs, shown).empty()) << logs.substr(0, 4000);
    EXPECT_FALSE(lines_with(result.err, "Successfully posted serial number data for alpha").empty());
}

}  // namespace e2e
