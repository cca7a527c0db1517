// Listing and finding company records.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "models/scan_faults.h"
#include "store_fixture.h"
#include "support/scarce_memory.h"

using models::Company;
using models::Companies;

using namespace store_test;

namespace {

std::vector<std::string> sold_tos(const std::vector<std::shared_ptr<Company>>& companies) {
    std::vector<std::string> out;
    for (const auto& c : companies) out.push_back(c->to_h().get("SoldTo").to_text());
    return out;
}

Value with_subdomains(const std::string& sold_to, const Value& companies) {
    return Value::dictionary({{"SoldTo", sold_to}, {"companies", companies}});
}

}  // namespace

using CompaniesTest = StoreTest;

TEST_F(CompaniesTest, NoCompaniesFolderMeansNoCompanies) {
    Companies store;
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.find_by_sold_to("0000000001"), nullptr);
    EXPECT_EQ(store.find_by_subdomain("acme"), nullptr);
    ASSERT_TRUE(files::make_directories(companies_folder));
    EXPECT_TRUE(store.all().empty());
    EXPECT_TRUE(log->warnings().empty());
}

TEST_F(CompaniesTest, ScanTakesFolderWithTheirRecordInNameOrderAndWarnsOfTheRest) {
    put_record("0000000003", Value::dictionary({{"SoldTo", "0000000003"}}));
    put_record("0000000001", Value::dictionary({{"SoldTo", "0000000001"}}));
    put_record("0000000002", Value::dictionary({{"SoldTo", "0000000002"}}));
    put_file(companies_folder + "/stray.plist", "a plain file is passed over");
    ASSERT_TRUE(files::make_directories(folder("0000000004")));                    // no record
    put_file(record_path("0000000005"), "");                                       // left by a failed create
    put_file(record_path("0000000006"), "<?xml version=\"1.0\"?><plist><dict>");   // damaged
    put_record("0000000007", Value::array({"not", "a", "dictionary"}));
    put_record("0000000008", Value::dictionary({{"SoldTo", "0000000008"}}), ".hidden");
    // Named with an extension: the scan tests the file named after the whole folder name but
    // the read takes the name less its extension, which is missing here.
    put_record("0000000009.old", Value::dictionary({{"SoldTo", "0000000009"}}));

    auto all = Companies().all();
    EXPECT_EQ(sold_tos(all), (std::vector<std::string>{"0000000001", "0000000002", "0000000003"}));
    // The scan passes over the folder with an extension, then the reads find the others wanting,
    // each said with the reader's reason beside it.
    std::vector<std::string> expected_warnings{"WARNING: Skipping " + folder("0000000009.old") +
                                               ": a company folder is named by its Sold-To number alone"};
    for (const auto& [skipped, reason] : std::vector<std::pair<std::string, std::string>>{
             {"0000000004", ": there is no such file"},
             {"0000000005", " is empty"},
             {"0000000006", ": damaged property list (line 1)"},
             {"0000000007", ": its top level is an array, not a dictionary"}}) {
        expected_warnings.push_back("WARNING: Failed to read company plist for " + folder(skipped));
        expected_warnings.push_back("WARNING: " + record_path(skipped) + reason);
    }
    EXPECT_EQ(log->warnings(), expected_warnings);

    // Taking every folder, as the conversion of old records does, the folder with an extension
    // is tested by its whole name, and read by its name less the extension.
    log->clear();
    EXPECT_EQ(sold_tos(Companies().all(Companies::Folders::Any)),
              (std::vector<std::string>{"0000000001", "0000000002", "0000000003"}));
    const auto warnings = log->warnings();
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[warnings.size() - 2], "WARNING: Failed to read company plist for " + folder("0000000009.old"));
    EXPECT_EQ(warnings.back(), "WARNING: " + folder("0000000009.old") + "/0000000009.plist: there is no such file");
    EXPECT_TRUE(log->has(platform::logging::kFlagDebug,
                         "Reading the SoldTo: 0000000001 from: " + folder("0000000001")));
    EXPECT_TRUE(log->has(platform::logging::kFlagDebug, "Reading the plist file at: " + record_path("0000000001")));
}

// An allocation that fails while one record is read is that company's skip, said with its
// cause; every other company is read, by each way of reading.
TEST_F(CompaniesTest, ARecordThatCannotBeHeldInMemoryIsThatCompanysSkipAlone) {
    put_record("0000000001", Value::dictionary({{"SoldTo", "0000000001"}}));
    put_record("0000000002", Value::dictionary({{"SoldTo", "0000000002"}, {"Note", std::string(3 << 20, 'n')}}));
    put_record("0000000003", Value::dictionary({{"SoldTo", "0000000003"}}));
    const std::vector<std::string> warnings{"WARNING: Failed to read company plist for " + folder("0000000002"),
                                            "WARNING: " + record_path("0000000002") + ": not enough memory (std::bad_alloc)"};
    Companies::Cache cache(0);
    const std::vector<std::pair<const char*, std::function<std::vector<std::shared_ptr<Company>>()>>> reads = {
        {"all", [] { return Companies().all(); }},
        {"all, counting the skipped",
         [] {
             std::size_t skipped = 0;
             auto all = Companies().all(skipped);
             EXPECT_EQ(skipped, 1u);
             return all;
         }},
        {"all through a cache", [&] { return Companies().all(cache); }},
    };
    for (const auto& [what, read_all] : reads) {
        SCOPED_TRACE(what);
        log->clear();
        testsupport::ScarceMemory memory(2 << 20);
        EXPECT_EQ(sold_tos(read_all()), (std::vector<std::string>{"0000000001", "0000000003"}));
        EXPECT_GT(memory.refused(), 0u);
        EXPECT_EQ(log->warnings(), warnings);
    }
    {
        testsupport::ScarceMemory memory(2 << 20);
        EXPECT_EQ(Companies().find_by_sold_to("0000000003")->to_h().get("SoldTo"), Value("0000000003"));
        EXPECT_EQ(Companies().find_by_sold_to("0000000002"), nullptr);
    }
    // With the memory there, the record reads: it was never damaged.
    EXPECT_EQ(sold_tos(Companies().all(cache)), (std::vector<std::string>{"0000000001", "0000000002", "0000000003"}));
}

// A company folder that cannot be opened to look for a save or a creation under way there (too
// many open files, no memory) may hold either: the company is skipped for this run, warned of
// and counted, as a record that does not read is. A folder that is gone was removed meanwhile.
TEST_F(CompaniesTest, AFolderThatCannotBeLookedIntoIsSkippedAndCounted) {
    for (const char* number : {"0000000001", "0000000002", "0000000003"})
        put_record(number, Value::dictionary({{"SoldTo", number}}));
    // A creation under way in the folder that cannot be opened: never to be handed out.
    put_file(folder("0000000002") + "/" + Company::UNFINISHED_NOTE, "");
    struct Unhook {
        ~Unhook() { models::set_folder_open_hook(nullptr); }
    } unhook;
    struct Case {
        const char* what;
        int error;
        bool skipped;
    };
    for (const Case& c : {Case{"too many open files", EMFILE, true}, Case{"no memory", ENOMEM, true},
                          Case{"gone meanwhile", ENOENT, false}}) {
        SCOPED_TRACE(c.what);
        models::set_folder_open_hook(
            [&](const std::string& path) { return path == folder("0000000002") ? c.error : 0; });
        const std::vector<std::string> warnings =
            c.skipped ? std::vector<std::string>{"WARNING: Failed to read company plist for " + folder("0000000002"),
                                                 "WARNING: " + folder("0000000002") +
                                                     ": cannot look for a save or a creation under way there: " +
                                                     std::strerror(c.error) + "; the company is skipped for this run"}
                      : std::vector<std::string>{};
        log->clear();
        std::size_t skipped = 9;
        std::vector<std::string> handed;
        Companies().each([&](const std::shared_ptr<Company>& company) { handed.push_back(company->to_h().get("SoldTo").to_text()); },
                         &skipped);
        EXPECT_EQ(handed, (std::vector<std::string>{"0000000001", "0000000003"}));
        EXPECT_EQ(skipped, c.skipped ? 1u : 0u);
        EXPECT_EQ(log->warnings(), warnings);

        log->clear();
        Companies::Cache cache(0);
        EXPECT_EQ(sold_tos(Companies().all(cache)), (std::vector<std::string>{"0000000001", "0000000003"}));
        EXPECT_EQ(log->warnings(), warnings) << "through a cache";
    }
}

// Records whose Sold-To number names another folder, each as long as a value may be (a member's
// plant): the status window's read says each in a short warning, and its cache keeps of them
// only what tells their files again, not their numbers; a second read hands them over unread
// and says the same.
TEST_F(CompaniesTest, ARecordOfALongSoldToIsSaidShortlyAndNotKept) {
    constexpr int kPlanted = 8;
    constexpr std::size_t kLong = 1u << 20;
    for (int i = 1; i <= kPlanted; ++i)
        put_record("000000000" + std::to_string(i), Value::dictionary({{"SoldTo", std::string(kLong, '"')}}));
    put_record("0000000009", Value::dictionary({{"SoldTo", "0000000009"}, {"AppleID", "nine@example.com"}}));
    std::string quoted = "\"";
    for (int i = 0; i < 200; ++i) quoted += "\\\"";
    quoted += "\"\u2026 (1048576 bytes)";
    Companies::Cache cache({"AppleID", "SoldTo", "Diagnostics.LastSuccess"}, 0);
    for (const char* read : {"first read", "second read, unchanged"}) {
        SCOPED_TRACE(read);
        log->clear();
        std::optional<testsupport::HeldMemory> held(std::in_place);
        EXPECT_EQ(sold_tos(Companies().all(cache)), (std::vector<std::string>{"0000000009"}));
        const std::size_t peak = held->peak();
        held.reset();
        std::vector<std::string> warnings;
        for (int i = 1; i <= kPlanted; ++i)
            warnings.push_back("WARNING: Skipping the company record in " + folder("000000000" + std::to_string(i)) +
                               ": its SoldTo " + quoted + " names another folder");
        EXPECT_EQ(log->warnings(), warnings);
        // One record while it is read, not the numbers of all of them.
        EXPECT_LT(peak, 4 * kLong) << "the read held " << peak << " bytes at once";
    }
}

TEST_F(CompaniesTest, FoldersSharingACompanyKeyYieldTheLaterFolderAtTheFirstPosition) {
    put_record("100", Value::dictionary({{"SoldTo", "100"}, {"from", "100"}}));
    put_record("200", Value::dictionary({{"SoldTo", "200"}}));
    // "100.bak" holds both the file the scan tests and the one the read takes.
    put_record("100.bak", Value::dictionary({{"SoldTo", "100"}}), "100.bak");
    put_record("100", Value::dictionary({{"SoldTo", "100"}, {"from", "100.bak"}}), "100.bak");

    // A folder without its record gives way to a later one with the same key, which then
    // stands where it stands in name order.
    ASSERT_TRUE(files::make_directories(folder("150")));
    put_record("150.bak", Value::dictionary({{"SoldTo", "150"}}), "150.bak");
    put_record("150", Value::dictionary({{"SoldTo", "150"}}), "150.bak");

    auto all = Companies().all(Companies::Folders::Any);
    ASSERT_EQ(sold_tos(all), (std::vector<std::string>{"100", "150", "200"}));
    EXPECT_EQ(all[0]->to_h().get("from"), Value("100.bak"));
    EXPECT_EQ(all[0]->to_h().get("directory"), Value(companies_folder + "/100.bak"));
    EXPECT_EQ(all[1]->to_h().get("directory"), Value(companies_folder + "/150.bak"));
    EXPECT_EQ(log->warnings(), (std::vector<std::string>{"WARNING: Failed to read company plist for " + folder("150")}));

    // A copy of a company folder made aside never stands in for the company: its record would
    // be saved over the real one.
    auto own = Companies().all();
    ASSERT_EQ(sold_tos(own), (std::vector<std::string>{"100", "200"}));  // "150" holds no record
    EXPECT_EQ(own[0]->to_h().get("from"), Value("100"));
}

TEST_F(CompaniesTest, ARecordNamingAnotherCompanysNumberIsSkippedAndNeverSaved) {
    put_record("0000000001", Value::dictionary({{"SoldTo", "0000000002"}, {"AppleID", "intruder"}}));
    put_record("0000000002", Value::dictionary({{"SoldTo", "0000000002"}, {"AppleID", "owner"}}));
    put_record("0000000003", Value::dictionary({{"SoldTo", " 0000000003"}}));   // saves would go elsewhere
    put_record("0000000004", Value::dictionary({{"AppleID", "no number"}}));
    const std::string owner_before = read(record_path("0000000002"));

    auto all = Companies().all();
    ASSERT_EQ(sold_tos(all), (std::vector<std::string>{"0000000002"}));
    EXPECT_EQ(all[0]->to_h().get("AppleID"), Value("owner"));
    EXPECT_EQ(log->warnings(),
              (std::vector<std::string>{
                  "WARNING: Skipping the company record in " + folder("0000000001") +
                      ": its SoldTo \"0000000002\" names another folder",
                  "WARNING: Skipping the company record in " + folder("0000000003") +
                      ": its SoldTo \" 0000000003\" names another folder",
                  "WARNING: Skipping the company record in " + folder("0000000004") +
                      ": its SoldTo \"\" names another folder"}));
    EXPECT_EQ(Companies().find_by_sold_to("0000000002")->to_h().get("AppleID"), Value("owner"));
    EXPECT_EQ(read(record_path("0000000002")), owner_before);
}

TEST_F(CompaniesTest, EveryReadAddsTheFourStoreKeys) {
    struct Case {
        const char* sold_to;
        Value stored;
        Value disabled;
    };
    const std::vector<Case> cases = {
        {"0000000001", Value::dictionary({{"SoldTo", "0000000001"}}), false},
        {"0000000002", Value::dictionary({{"SoldTo", "0000000002"}, {"Disabled", false}}), false},
        {"0000000003", Value::dictionary({{"SoldTo", "0000000003"}, {"Disabled", true}}), true},
        {"0000000004",
         Value::dictionary({{"SoldTo", "0000000004"},
                            {"directory", "/stale"},
                            {"plist", "/stale.plist"},
                            {"cert", "/stale.pfx"},
                            {"Disabled", "kept as it is"}}),
         "kept as it is"},
    };
    for (const auto& c : cases) put_record(c.sold_to, c.stored);

    auto all = Companies().all();
    ASSERT_EQ(all.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Value& dict = all[i]->to_h();
        std::string dir = folder(cases[i].sold_to);
        EXPECT_EQ(dict.get("directory"), Value(dir));
        EXPECT_EQ(dict.get("plist"), Value(record_path(cases[i].sold_to)));
        EXPECT_EQ(dict.get("cert"), Value(dir + "/clientcert.pfx"));
        EXPECT_EQ(dict.get("Disabled"), cases[i].disabled) << cases[i].sold_to;
        EXPECT_EQ(all[i]->class_name(), "Company");
    }
    // Records are new objects on every call.
    EXPECT_NE(Companies().all()[0], all[0]);
}

// A cached read must show what a full read of the folder shows at that moment, warnings
// included, whatever happened to the files since the last one; only records whose files are
// as they were (and settled) come back as the same objects.
TEST_F(CompaniesTest, ACachedReadShowsWhatAFullReadShows) {
    const auto record = [](const std::string& sold_to, const std::string& apple_id) {
        return Value::dictionary({{"SoldTo", sold_to}, {"AppleID", apple_id}});
    };
    for (const char* sold_to : {"0000000001", "0000000002", "0000000003", "0000000004"}) put_record(sold_to, record(sold_to, "a"));

    // What a cached read and then a full read answer; the cached read's objects.
    const auto compare = [&](Companies::Cache& cache, const std::string& step) {
        log->clear();
        auto cached = Companies().all(cache);
        const auto cached_warnings = log->warnings();
        log->clear();
        const auto full = Companies().all();
        EXPECT_EQ(log->warnings(), cached_warnings) << step;
        EXPECT_EQ(cached.size(), full.size()) << step;
        for (std::size_t i = 0; i < std::min(cached.size(), full.size()); ++i)
            EXPECT_EQ(cached[i]->to_h(), full[i]->to_h()) << step << ", row " << i;
        return cached;
    };
    // Which of the rows are the very objects of the read before.
    const auto kept = [](const std::vector<std::shared_ptr<Company>>& before, const std::vector<std::shared_ptr<Company>>& after) {
        std::vector<std::string> out;
        for (const auto& company : after)
            if (std::find(before.begin(), before.end(), company) != before.end()) out.push_back(company->to_h().get("SoldTo").to_text());
        return out;
    };

    Companies::Cache cache(0);  // every file settled as soon as it is looked at
    auto before = compare(cache, "first read");
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> kept;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, {"0000000001", "0000000002", "0000000003", "0000000004"}},
        {"a record saved aside and renamed", [&] { put_record("0000000002", record("0000000002", "b")); },
         {"0000000001", "0000000003", "0000000004"}},
        {"a record written in place, as long as before",
         [&] {
             const std::string text = read(record_path("0000000003"));
             std::string changed = text;
             changed.replace(changed.find("<string>a</string>"), 18, "<string>c</string>");
             put_file(record_path("0000000003"), changed);
         },
         {"0000000001", "0000000002", "0000000004"}},
        {"a company added and one removed",
         [&] {
             put_record("0000000005", record("0000000005", "e"));
             std::filesystem::remove_all(folder("0000000001"));
         },
         {"0000000002", "0000000003", "0000000004"}},
        {"a record damaged", [&] { put_file(record_path("0000000004"), "<?xml version=\"1.0\"?><plist><dict>"); },
         {"0000000002", "0000000003", "0000000005"}},
        {"a record that names another folder", [&] { put_record("0000000002", record("0000000003", "x")); },
         {"0000000003", "0000000005"}},
        {"the damaged record mended", [&] { put_record("0000000004", record("0000000004", "d")); },
         {"0000000003", "0000000005"}},
    };
    for (const auto& step : steps) {
        step.change();
        auto after = compare(cache, step.what);
        EXPECT_EQ(kept(before, after), step.kept) << step.what;
        before = after;
    }

    // A dictionary its holder changed is forgotten and read again, as on disk.
    before[0]->to_h().set("AppleID", "typed but not saved");
    cache.forget(before[0]->to_h());
    auto after = compare(cache, "a record forgotten");
    EXPECT_EQ(after[0]->to_h().get("AppleID"), Value("c"));
    EXPECT_EQ(kept(before, after), (std::vector<std::string>{"0000000004", "0000000005"}));

    // With the settling time, a file just changed in place is read again however alike it
    // looks, and so is every file changed within it.
    Companies::Cache settling;
    before = compare(settling, "first read, settling");
    const std::string text = read(record_path("0000000003"));
    put_file(record_path("0000000003"), text.substr(0, text.find("<string>c</string>")) + "<string>z</string>" +
                                            text.substr(text.find("<string>c</string>") + 18));
    after = compare(settling, "written in place just after a read");
    EXPECT_EQ(after[0]->to_h().get("AppleID"), Value("z"));
    EXPECT_TRUE(kept(before, after).empty());
}

// A record comes back unread only from the path it was read from: a file whose folder, or
// whose whole support folder, was renamed looks as it did, but its record names the old place
// and would be saved there.
TEST_F(CompaniesTest, ACachedReadRereadsRecordsWhoseFolderMoved) {
    // The scan takes a folder with an extension by the file named after its whole name.
    for (const char* file : {"0000000001", "0000000001.old"})
        put_record(file, Value::dictionary({{"SoldTo", "0000000001"}}), "0000000001.old");
    for (const char* file : {"0000000002", "0000000002.old"})
        put_record(file, Value::dictionary({{"SoldTo", "0000000002"}}), "0000000002");
    put_record("0000000003", Value::dictionary({{"SoldTo", "0000000003"}}));
    const std::string moved_root = root + "-moved";
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> directories;  // of the records read, by folder name
        std::vector<bool> kept;                // handed back unread
    };
    const auto rename = [](const std::string& from, const std::string& to) {
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from;
    };
    const std::vector<Step> steps = {
        {"nothing moved", [] {}, {"0000000001.old", "0000000002", "0000000003"}, {true, true, true}},
        {"a folder losing its extension",
         [&] { rename(folder("0000000001.old"), folder("0000000001")); },
         {"0000000001", "0000000002", "0000000003"},
         {false, true, true}},
        {"a folder gaining one",
         [&] { rename(folder("0000000002"), folder("0000000002.old")); },
         {"0000000001", "0000000002.old", "0000000003"},
         {true, false, true}},
        {"the support folder moved",
         [&] {
             rename(root, moved_root);
             ::setenv("TESSALY_ROOT", moved_root.c_str(), 1);
             companies_folder = moved_root + "/Library/Application Support/Tessaly/companies";
         },
         {"0000000001", "0000000002.old", "0000000003"},
         {false, false, false}},
    };
    Companies::Cache cache(0);
    auto before = Companies().all(cache, Companies::Folders::Any);
    for (const auto& step : steps) {
        step.change();
        const auto after = Companies().all(cache, Companies::Folders::Any);
        const auto full = Companies().all(Companies::Folders::Any);
        ASSERT_EQ(after.size(), step.directories.size()) << step.what;
        ASSERT_EQ(full.size(), after.size()) << step.what;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i]->to_h(), full[i]->to_h()) << step.what << ", row " << i;
            EXPECT_EQ(after[i]->to_h().get("directory"), Value(folder(step.directories[i]))) << step.what << ", row " << i;
            EXPECT_EQ(after[i] == before[i], step.kept[i]) << step.what << ", row " << i;
        }
        before = after;
    }
    // The fixture removes the support folder where it made it.
    rename(moved_root, root);
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
}

TEST_F(CompaniesTest, FindBySoldToComparesTrimmedTextForms) {
    // Each record lies in the folder its Sold-To number names, blanks and all.
    put_record(" 0000000001 ", Value::dictionary({{"SoldTo", " 0000000001 "}, {"n", 1}}));
    put_record("0000000002", Value::dictionary({{"SoldTo", "0000000002"}, {"n", 2}}));
    put_record("3", Value::dictionary({{"SoldTo", 3}, {"n", 3}}));

    struct Case {
        Value wanted;
        int found;  // "n" of the record found, 0: none
    };
    for (const Case& c : {Case{"0000000001", 1}, Case{"\t0000000002 \n", 2}, Case{3, 3}, Case{"3", 3},
                          Case{"0000000009", 0}, Case{"", 0}, Case{"   ", 0}, Case{Value(), 0}}) {
        auto found = Companies().find_by_sold_to(c.wanted);
        Value n = found ? found->to_h().get("n") : Value(0);
        EXPECT_EQ(n, Value(c.found)) << c.wanted.describe();
    }
}

TEST_F(CompaniesTest, FindBySubdomainMatchesTrimmedKeysExactly) {
    put_record("0000000001", with_subdomains("0000000001", Value::dictionary({{" acme ", Value::dictionary()},
                                                                              {"Beta", Value::dictionary()}})));
    put_record("0000000002", with_subdomains("0000000002", Value::dictionary({{"acme", Value::dictionary()},
                                                                              {"gamma", Value::dictionary()}})));
    put_record("0000000003", with_subdomains("0000000003", Value::array({"delta"})));  // not a dictionary
    put_record("0000000004", with_subdomains("0000000004", "delta"));
    put_record("0000000005", Value::dictionary({{"SoldTo", "0000000005"}}));

    struct Case {
        Value wanted;
        const char* found;  // Sold-To of the record found, "": none
    };
    for (const Case& c : {Case{"acme", "0000000001"}, Case{" acme\t", "0000000001"}, Case{"gamma", "0000000002"},
                          Case{"Beta", "0000000001"}, Case{"beta", ""}, Case{"ACME", ""}, Case{"delta", ""},
                          Case{"unknown", ""}}) {
        auto found = Companies().find_by_subdomain(c.wanted);
        std::string got = found ? found->to_h().get("SoldTo").to_text() : "";
        EXPECT_EQ(got, c.found) << c.wanted.describe();
    }
}

TEST_F(CompaniesTest, CertificateTestsLookInTheRecordsFolder) {
    put_record("0000000001", Value::dictionary({{"SoldTo", "0000000001"}}));
    put_file(folder("0000000001") + "/cert.pem", "cert");
    put_record("0000000002", Value::dictionary({{"SoldTo", "0000000002"}}));
    put_file(folder("0000000002") + "/raw.key", "key");
    auto all = Companies().all();
    ASSERT_EQ(all.size(), 2u);

    struct Case {
        Value record;
        Value cert;
        Value key;
    };
    const std::vector<Case> cases = {
        {all[0]->to_h(), true, false},
        {all[1]->to_h(), false, true},
        {Value(platform::ObjectRef(all[0])), true, false},  // the record itself
        {Value::dictionary({{"SoldTo", "0000000001"}}), false, false},  // not read through the store
        {Value::dictionary({{"directory", ""}}), false, false},
        {Value(), Value(), Value()},
        {false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Companies::cert_valid(c.record), c.cert) << c.record.describe();
        EXPECT_EQ(Companies::key_valid(c.record), c.key) << c.record.describe();
    }
}

TEST_F(CompaniesTest, RemoveDeletesTheFolderOfTheRecordFound) {
    put_record("0000000001", Value::dictionary({{"SoldTo", "0000000001"}}));
    put_file(folder("0000000001") + "/clientcert.pfx", "pfx");
    put_record("0000000002", Value::dictionary({{"SoldTo", "0000000002"}}));

    EXPECT_TRUE(Companies().remove(" 0000000001"));
    EXPECT_FALSE(files::exists(folder("0000000001")));
    EXPECT_TRUE(files::exists(record_path("0000000002")));
    EXPECT_TRUE(log->has(platform::logging::kFlagInfo, "Deleting  0000000001"));

    EXPECT_FALSE(Companies().remove("0000000009"));
    EXPECT_EQ(log->warnings(), std::vector<std::string>{"Could not delete company 0000000009"});
    EXPECT_EQ(sold_tos(Companies().all()), std::vector<std::string>{"0000000002"});
}

TEST_F(CompaniesTest, TheErrorObjectIsTheStores) {
    auto error = Companies::blank_ns_error();
    EXPECT_EQ(error->domain(), "tessaly");
    EXPECT_EQ(error->code(), 100);
    EXPECT_TRUE(error->userInfo().is_nil());
    auto other = Companies::blank_ns_error(7, Value::dictionary({{"why", "x"}}));
    EXPECT_EQ(other->code(), 7);
    EXPECT_EQ(other->userInfo().get("why"), Value("x"));
}
