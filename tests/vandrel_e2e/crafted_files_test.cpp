// Support folders that someone or something has tampered with: links where files should be, a
// record built to crash a reader, a file-size limit. The run goes on and touches nothing outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "agent_fixture.h"
#include "in_process_run.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/plist_test_bounds.h"
#include "support/log_capture.h"
#include "support/record_shapes.h"
#include "support/scratch_folder.h"
#include "vandrel/runner.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

namespace {

unsigned mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void write(const std::string& path, const std::string& content, unsigned mode) {
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A binary property list of `depth` arrays, each holding the next.
std::string nested_binary(std::uint32_t depth) {
    std::string out = "bplist00";
    auto put = [&](std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(out.size());
        if (i + 1 < depth) {
            out += static_cast<char>(0xA1);
            put(i + 1, 4);
        } else {
            out += static_cast<char>(0xA0);
        }
    }
    const std::uint64_t table = out.size();
    for (auto o : offsets) put(o, 4);
    out.append(6, '\0');
    out += static_cast<char>(4);
    out += static_cast<char>(4);
    put(depth, 8);
    put(0, 8);
    put(table, 8);
    return out;
}

}  // namespace

class CraftedFiles : public AgentTest {
protected:
    // Rewrites a company's record as another tool would: read and written again by Python's
    // plistlib, in the binary form, with `key` set to the Python value `value`.
    void rewrite_with_plistlib(const std::string& sold_to, const std::string& key, const std::string& value) {
        const std::string script =
            "import plistlib, sys\n"
            "path, key, value = sys.argv[1:]\n"
            "with open(path, 'rb') as f: record = plistlib.load(f)\n"
            "record[key] = eval(value)\n"
            "with open(path, 'wb') as f: plistlib.dump(record, f, fmt=plistlib.FMT_BINARY)\n";
        auto done = standin::run_program({"python3", "-c", script, record_file(sold_to), key, value}, {},
                                         std::chrono::seconds(60));
        ASSERT_EQ(done.exit_code, 0) << done.err;
    }
    std::string record_file(const std::string& sold_to) const {
        return company_folder(sold_to) + "/" + sold_to + ".plist";
    }

    // What a record may build, lowered for the tests of these bounds, whose runs go on inside
    // this program: records at the bounds are then of a megabyte rather than of tens.
    static constexpr std::size_t kDocumentBytes = platform::plist::kMaxDocumentBytes / 64;
    static constexpr std::size_t kValueBytes = platform::plist::kMaxValueBytes / 64;
    static std::string too_much_memory() {
        return "property list too large once read: its values would take more than the " +
               std::to_string(kValueBytes) + " bytes of memory a property list may take";
    }
    static std::string too_long_written() {
        return "property list too large once written: more than the " + std::to_string(kDocumentBytes) +
               " bytes a property list may hold";
    }

    // Records of the shapes that cost a reader most for their bytes, planted by a member or
    // left by a damaged tool, in XML and in binary, each bounded by what its values take in
    // memory or by what they take written back.
    struct CostlyShape {
        const char* name;
        // The record's "Notes": XML text for `n` pieces, or a Python expression for the binary
        // record plistlib writes, in which one object stands for all its places.
        std::function<std::string(std::size_t)> xml;
        const char* binary;
        double most;  // pieces: the bound over what one costs
        std::string reason;
    };
    static std::vector<CostlyShape> costly_shapes() {
        const double values = static_cast<double>(kValueBytes);
        const double text = static_cast<double>(kDocumentBytes);
        const std::string deep_open = testsupport::repeated("<array>", "<array>", 251, "");
        const std::string deep_close = testsupport::repeated("", "</array>", 251, "</array>");
        return {
            {"XML, a dictionary of short keys", testsupport::short_keys, nullptr, values / 168, too_much_memory()},
            // Each <true/> on a line of its own, 252 deep.
            {"XML, <true/> 252 levels deep",
             [=](std::size_t n) { return testsupport::repeated(deep_open, "<true/>", n, deep_close); }, nullptr,
             text / (252 + 8), too_long_written()},
            {"binary, one empty dictionary in many places", nullptr, "[dict()] * {n}", values / 88, too_much_memory()},
            {"binary, a text of markup characters", nullptr, "'<' * {n}", text / 4, too_long_written()},
        };
    }
    // For each shape a company numbered from `first` on, of one dashboard named `prefix` and
    // the shape's place, with one serial, whose record holds the shape at `share` of its bound
    // under "Notes"; their Sold-To numbers. The dashboards join `dashboards`.
    std::vector<std::string> add_costly_companies(const std::vector<CostlyShape>& shapes, double share, int first,
                                                  const std::string& prefix, json& dashboards) {
        std::vector<std::string> numbers;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const std::string sold_to = "0000" + std::to_string(first + static_cast<int>(i));
            const std::string subdomain = prefix + std::to_string(i);
            dashboards.push_back({{"subdomain", subdomain}, {"get", {"C02" + subdomain}}});
            add_company(sold_to, "x@example.com", {{subdomain, entry(subdomain, "K" + subdomain)}});
            numbers.push_back(sold_to);
            const auto n = static_cast<std::size_t>(shapes[i].most * share);
            if (shapes[i].xml) {
                std::string record = platform::files::read(record_file(sold_to)).value();
                record.insert(record.find("<dict>") + 6, "<key>Notes</key>" + shapes[i].xml(n));
                write(record_file(sold_to), record, 0660);
                continue;
            }
            std::string value = shapes[i].binary;
            value.replace(value.find("{n}"), 3, std::to_string(n));
            rewrite_with_plistlib(sold_to, "Notes", value);
        }
        return numbers;
    }
    // A run inside this program (the bounds lowered for the whole test), as the agent's
    // `--run --all`: its exit status and what it logged.
    struct InsideRun {
        int status;
        std::vector<std::string> lines;
        std::size_t count(const std::string& part) const {
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(part) != std::string::npos;
            }));
        }
        std::string dump() const {
            std::string out;
            for (const auto& line : lines) out += line.substr(0, 300) + "\n";
            return out.substr(0, 8000);
        }
    };
    InsideRun run_inside_all() {
        testsupport::LogCapture log("info");
        RunEnvironment environment(agent_env({}));
        vandrel::Runner runner;
        runner.gsx_runner = bundle_curl();
        const int status = run_inside(runner);
        return {status, log.messages()};
    }
    // A run that goes through every company and serves the company of alpha, and ends with
    // status 1 for the failures of others.
    InsideRun run_serving_alpha() {
        auto run = run_inside_all();
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_EQ(run.count("All companies processed, exiting"), 1u);
        EXPECT_EQ(run.count("unexpected error"), 0u) << run.dump();
        EXPECT_EQ(run.count("Successfully posted serial number data for alpha"), 1u) << run.dump();
        return run;
    }
    void expect_saves_refused(const std::function<std::string(std::size_t)>& notes, std::size_t bound, std::size_t piece,
                              const std::string& reason);
    // What the record holds under "Notes", as XML writes it.
    std::string notes(const std::string& sold_to) const {
        auto read = platform::plist::read_file(record_file(sold_to));
        if (!read) return read.error();
        auto text = platform::plist::to_xml(read->get("Notes"));
        return text ? std::to_string(std::hash<std::string>()(*text)) + " " + std::to_string(text->size()) : text.error();
    }
};

TEST_F(CraftedFiles, ThePermissionStepNeverFollowsALink) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", json::array()}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    ASSERT_EQ(run_agent({"--run", "--all"}).exit_code, 0);

    // Stand-ins for system files, made by the test outside the support folder.
    const std::string secret = *tmp_ / "shadow";
    const std::string tree = *tmp_ / "tree";
    std::filesystem::create_directories(tree + "/inner");
    write(secret, "root:x:0:0", 0600);
    write(tree + "/inner/file", "data", 0600);
    ASSERT_EQ(::chmod(tree.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((tree + "/inner").c_str(), 0700), 0);

    const std::string folder = company_folder("0000100001");
    const std::string companies = support_folder() + "/companies";
    ASSERT_EQ(::symlink(secret.c_str(), (folder + "/notes").c_str()), 0);
    ASSERT_EQ(::symlink(tree.c_str(), (folder + "/archive").c_str()), 0);
    ASSERT_EQ(::symlink(tree.c_str(), (companies + "/0000100009").c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (companies + "/stray").c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (support_folder() + "/run").c_str()), 0);
    // A record file that is a link is not followed either.
    std::filesystem::create_directories(companies + "/0000100008");
    ASSERT_EQ(::symlink(secret.c_str(), (companies + "/0000100008/0000100008.plist").c_str()), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((folder + "/raw.key").c_str(), 0644), 0);

    auto result = run_agent({"--run", "--all"});
    // The planted links in the companies folder are company folders skipped.
    ASSERT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u) << result.err;
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_EQ(mode_of(tree), 0700u);
    EXPECT_EQ(mode_of(tree + "/inner"), 0700u);
    EXPECT_EQ(mode_of(tree + "/inner/file"), 0600u);
    // What is the support folder's own still gets its modes.
    EXPECT_EQ(mode_of(folder), 02770u);
    EXPECT_EQ(mode_of(folder + "/raw.key"), 0660u);
}

TEST_F(CraftedFiles, ACompaniesFolderThatIsALinkIsSaidAndLeftAlone) {
    const std::string elsewhere = *tmp_ / "elsewhere";
    std::filesystem::create_directories(elsewhere + "/0000100001");
    write(elsewhere + "/0000100001/notes", "private", 0600);
    ASSERT_EQ(::chmod((elsewhere + "/0000100001").c_str(), 0700), 0);
    std::filesystem::create_directories(support_folder());
    ASSERT_EQ(::symlink(elsewhere.c_str(), (support_folder() + "/companies").c_str()), 0);

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << "no company could be served\n" << result.err;
    // Once at the run's start (a run without companies ends there).
    EXPECT_GE(lines_with(result.err, "WARNING: The companies folder " + support_folder() +
                                         "/companies is a symbolic link: the permissions of the companies are left alone")
                  .size(),
              1u)
        << result.err;
    EXPECT_EQ(mode_of(elsewhere + "/0000100001"), 0700u);
    EXPECT_EQ(mode_of(elsewhere + "/0000100001/notes"), 0600u);
}

TEST_F(CraftedFiles, ARecordBuiltToCrashTheReaderIsSkippedAndTheRunGoesOn) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    const std::string deep = company_folder("0000100002");
    std::filesystem::create_directories(deep);
    write(deep + "/0000100002.plist", nested_binary(100000), 0660);

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.term_signal << "\n" << result.err.substr(0, 2000);
    EXPECT_FALSE(lines_with(result.err, "WARNING: Failed to read company plist for " + deep).empty()) << result.err;
    EXPECT_EQ(settings("0000100001", "alpha").get("serials"), Value::array({"C02A"}));
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 1u) << result.err;
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u);
}

// A member puts a sparse file of a terabyte in one company's record's place: the record is
// refused from its size, never read, and every other company is served.
TEST_F(CraftedFiles, ARecordOfATerabyteIsThatCompanysFailureAlone) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    add_company("0000100002", "two@example.com", {{"beta", entry("beta", "KB")}});
    const std::string record = company_folder("0000100002") + "/0000100002.plist";
    ASSERT_EQ(::truncate(record.c_str(), 0), 0);
    ASSERT_EQ(::truncate(record.c_str(), off_t(1) << 40), 0);

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.term_signal << "\n" << result.err.substr(0, 4000);
    EXPECT_FALSE(lines_with(result.err, "WARNING: Failed to read company plist for " + company_folder("0000100002")).empty())
        << result.err;
    EXPECT_FALSE(lines_with(result.err, "WARNING: " + record + " is 1099511627776 bytes, more than ").empty())
        << result.err;
    EXPECT_TRUE(lines_with(result.err, "unexpected error").empty()) << result.err;
    EXPECT_EQ(settings("0000100001", "alpha").get("serials"), Value::array({"C02A"}));
    EXPECT_EQ(lines_with(result.err, "Successfully posted serial number data for alpha").size(), 1u) << result.err;
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(record), std::uintmax_t(1) << 40);
}

// Just past what a record may build, a record is refused with the bound it passed, that
// company's failure alone, and left as it is; the company of a normal record is served.
TEST_F(CraftedFiles, ARecordPastWhatARecordMayBuildIsThatCompanysFailureAlone) {
    platform::plist::LoweredBounds lowered(kDocumentBytes, kValueBytes);
    const auto shapes = costly_shapes();
    json dashboards = {{{"subdomain", "alpha"}, {"get", {"C02A"}}}};
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    const std::vector<std::string> over = add_costly_companies(shapes, 1.02, 100010, "over", dashboards);
    std::vector<std::string> before;
    for (const auto& sold_to : over) before.push_back(platform::files::read(record_file(sold_to)).value());
    dashboard_->set_config({{"dashboards", dashboards}});

    const auto run = run_serving_alpha();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        EXPECT_GE(run.count("WARNING: " + record_file(over[i]) + ": " + shapes[i].reason), 1u) << run.dump();
        EXPECT_GE(run.count("WARNING: Failed to read company plist for " + company_folder(over[i])), 1u);
        EXPECT_EQ(run.count("for over" + std::to_string(i)), 0u);
        EXPECT_EQ(platform::files::read(record_file(over[i])).value(), before[i]);
    }
}

// Just within what a record may build, a record is served and saved, and the saved record reads
// again, holding what it held: one of each bound, a binary text that XML writes four times as
// long among them (the reader's tests take every shape).
TEST_F(CraftedFiles, ARecordJustWithinWhatARecordMayBuildIsServedAndSavedWhole) {
    platform::plist::LoweredBounds lowered(kDocumentBytes, kValueBytes);
    const auto all = costly_shapes();
    const std::vector<CostlyShape> shapes = {all.front(), all.back()};
    json dashboards = json::array();
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    const std::vector<std::string> under = add_costly_companies(shapes, 0.98, 100020, "under", dashboards);
    std::vector<std::string> held;
    for (const auto& sold_to : under) held.push_back(notes(sold_to));
    dashboard_->set_config({{"dashboards", dashboards}});

    const auto run = run_inside_all();
    ASSERT_EQ(run.status, 0) << run.dump();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        EXPECT_EQ(run.count("Successfully posted serial number data for under" + std::to_string(i)), 1u) << run.dump();
        EXPECT_EQ(notes(under[i]), held[i]);
        EXPECT_LE(std::filesystem::file_size(record_file(under[i])), kDocumentBytes);
        EXPECT_FALSE(settings(under[i], "under" + std::to_string(i)).get("Diagnostics").get("LastSuccess").to_text().empty());
    }
}

// A record the reader takes that the run's saves would take past a bound: a record as full as
// the reader takes it, to the byte, of `notes` pieces that cost `piece` each of `bound`, to which
// any save adds. Each save is refused with the bound it would pass, that company's failure, and
// the record stays as it was, byte for byte: as the run read it, the next run reads it. The
// other company is served.
void CraftedFiles::expect_saves_refused(const std::function<std::string(std::size_t)>& notes, std::size_t bound,
                                        std::size_t piece, const std::string& reason) {
    namespace plist = platform::plist;
    plist::LoweredBounds lowered(kDocumentBytes, kValueBytes);
    json dashboards = {{{"subdomain", "alpha"}, {"get", {"C02A"}}}, {{"subdomain", "full"}, {"get", {"C02F"}}}};
    dashboard_->set_config({{"dashboards", dashboards}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    // Disabled: the run fetches its list and saves it, and looks nothing up.
    const std::string full = add_company("0000100030", "x@example.com", {{"full", entry("full", "KF", true)}});
    const std::string record = platform::files::read(record_file(full)).value();
    const auto filling =
        testsupport::fullest(record, notes, bound / piece, [](const std::string& text) { return plist::parse(text).ok(); });
    ASSERT_TRUE(filling);
    const std::string before = testsupport::filled(record, notes, *filling);
    write(record_file(full), before, 0660);

    // Read by the run, and refused only when saved.
    const auto run = run_serving_alpha();
    EXPECT_EQ(run.count("Failed to read company plist for " + company_folder(full)), 0u) << run.dump();
    EXPECT_GE(run.count("Could not save company " + full + ": " + record_file(full) + ": " + reason), 1u) << run.dump();
    EXPECT_TRUE(platform::files::read(record_file(full)).value() == before) << "the record changed";
}

// The second shape: a dictionary of short keys, within a key of what values may take.
TEST_F(CraftedFiles, ASaveThatWouldTakeMoreMemoryThanValuesMayLeavesTheRecordAsItWas) {
    expect_saves_refused(testsupport::short_keys, kValueBytes, 168, too_much_memory());
}

// The first shape: <true/> 252 levels deep, each on a line of its own 253 tabs deep.
TEST_F(CraftedFiles, ASaveThatWouldWriteMoreThanARecordMayHoldLeavesTheRecordAsItWas) {
    const std::string open = testsupport::repeated("<array>", "<array>", 251, "");
    const std::string close = testsupport::repeated("", "</array>", 251, "</array>");
    expect_saves_refused([&](std::size_t n) { return testsupport::repeated(open, "<true/>", n, close); }, kDocumentBytes,
                         253 + 8, too_long_written());
}

// A text no XML record can carry (a control character) read from a binary record could never
// be saved again: the record is refused when read, with the key and the reason, and left as
// it is; the other companies are served.
TEST_F(CraftedFiles, ABinaryRecordHoldingATextXmlCannotCarryIsRefusedAndLeftAsItIs) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}},
                                            {{"subdomain", "beta"}, {"get", {"C02B"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    add_company("0000100002", "two@example.com", {{"beta", entry("beta", "KB")}});
    rewrite_with_plistlib("0000100002", "Note", "'written by another tool\\x01'");
    const std::string before = platform::files::read(record_file("0000100002")).value();

    auto result = run_agent({"--run", "--all"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_FALSE(lines_with(result.err, "WARNING: Failed to read company plist for " + company_folder("0000100002")).empty())
        << result.err;
    const auto reasons = lines_with(result.err, "WARNING: " + record_file("0000100002") + ": ");
    ASSERT_FALSE(reasons.empty()) << result.err;
    EXPECT_NE(reasons[0].find("XML cannot carry"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[0].find("Note"), std::string::npos) << reasons[0];
    EXPECT_EQ(platform::files::read(record_file("0000100002")).value(), before);
    std::vector<std::string> posted;
    for (const auto& post : with_method(dashboard_->requests(), "POST"))
        posted.push_back(post["params"]["apple_response"]["serial_number"]);
    EXPECT_EQ(posted, std::vector<std::string>{"C02A"}) << result.err;
}

// A real that is not a number reads, and every save writes it back as plistlib writes it.
TEST_F(CraftedFiles, ABinaryRecordHoldingNotANumberIsServedAndSavedAsPlistlibWritesIt) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "beta"}, {"get", {"C02B"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100002", "two@example.com", {{"beta", entry("beta", "KB")}});
    rewrite_with_plistlib("0000100002", "Ratio", "float('nan')");

    auto result = run_agent({"--run", "--all"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(lines_with(result.err, "Successfully posted serial number data for beta").size(), 1u) << result.err;
    EXPECT_FALSE(settings("0000100002", "beta").get("Diagnostics").get("LastSuccess").to_text().empty());
    const std::string saved = platform::files::read(record_file("0000100002")).value();
    const auto key = saved.find("<key>Ratio</key>");
    ASSERT_NE(key, std::string::npos) << saved;
    const auto value = saved.find_first_not_of(" \t\n", key + std::string("<key>Ratio</key>").size());
    EXPECT_EQ(saved.substr(value, 16), "<real>nan</real>") << saved;
    auto read_back = standin::run_program(
        {"python3", "-c",
         "import math, plistlib, sys\nwith open(sys.argv[1], 'rb') as f: print(math.isnan(plistlib.load(f)['Ratio']))",
         record_file("0000100002")},
        {}, std::chrono::seconds(60));
    EXPECT_EQ(read_back.out, "True\n") << read_back.err;
}

TEST_F(CraftedFiles, AFileSizeLimitFailsTheSavesNotTheRun) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    const std::string record_file = company_folder("0000100001") + "/0000100001.plist";
    const std::string before = platform::files::read(record_file).value();

    // Smaller than any record: every save fails.
    auto result = run_agent_with_file_size_limit({"--run", "--all"}, 256);

    ASSERT_EQ(result.exit_code, 1) << "every save failed; signal " << result.term_signal << "\n" << result.err;
    EXPECT_FALSE(lines_with(result.err, "Could not save company 0000100001: ").empty()) << result.err;
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u);
    EXPECT_EQ(platform::files::read(record_file).value(), before);
}

}  // namespace e2e
