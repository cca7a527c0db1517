// Saving, creating and removing companies, and the certificate files a save prepares.
#include <sys/stat.h>
#include <limits.h>

#include <atomic>
#include <thread>

#include "models/file_lock.h"
#include "platform/foundation/plist_test_bounds.h"
#include "platform/foundation/shaped_text.h"
#include "store_fixture.h"
#include "support/record_shapes.h"

using models::Company;
using models::Companies;

using namespace store_test;

namespace {

std::string export_line(const std::string& folder) {
    return std::string("openssl pkcs12 -export -out '") + folder + "/clientcert.pfx' -inkey '" + folder +
           "/raw.key' -in '" + folder + "/cert.pem' -passin pass:'" + kFixed + "' -password pass:'" + kFixed + "'\n";
}

// Collects what a save hands its callback.
struct Calls {
    std::vector<Company::Outcome> outcomes;
    Company::Callback callback() {
        return [this](const Company::Outcome& o) {
            outcomes.push_back(o);
            return Value("callback result");
        };
    }
    bool once_with_success() const { return outcomes.size() == 1 && outcomes[0].success(); }
    // The store's error object, its user information saying why for a person.
    bool once_with_error() const {
        return outcomes.size() == 1 && outcomes[0].error && outcomes[0].error->domain() == "tessaly" &&
               outcomes[0].error->code() == 100 && !outcomes[0].cause().empty();
    }
};

}  // namespace

class CompanySaveTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        material = &Material::get();
    }
    // A company made through the store with the first pair, as the editor saves a new one.
    std::string create_with(const Pair& pair, const std::string& sold_to = "0000012345") {
        testing::internal::CaptureStdout();
        Value result = Companies().create(editor_dictionary(sold_to, pair.cert, pair.key), chosen(pair));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(result.is_nil());
        return folder(sold_to);
    }
    void expect_folder_holds(const std::string& dir, const Pair& pair) {
        EXPECT_EQ(read(dir + "/cert.pem"), read(pair.cert));
        EXPECT_NE(read(dir + "/raw.key").find("ENCRYPTED"), std::string::npos);
        EXPECT_EQ(key_modulus_in(dir + "/raw.key", kFixed), pair.modulus);
        EXPECT_FALSE(openssl_accepts({"rsa", "-in", dir + "/raw.key", "-passin",
                                      std::string("pass:") + Material::kAdminPass, "-noout"}));
        EXPECT_EQ(cert_modulus_in(dir + "/clientcert.pem"), pair.modulus);
        EXPECT_EQ(key_modulus_in(dir + "/clientcert.pem", kFixed), pair.modulus);
        auto [cert, key] = pfx_moduli(dir + "/clientcert.pfx");
        EXPECT_EQ(cert, pair.modulus);
        EXPECT_EQ(key, pair.modulus);
    }
    const Material* material = nullptr;
};

TEST_F(CompanySaveTest, CreateMakesTheFolderAndEveryCertificateFile) {
    Calls calls;
    testing::internal::CaptureStdout();
    Value result = Companies().create(editor_dictionary("0000012345", material->first.cert, material->first.key),
                                      chosen(material->first), calls.callback());
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, Value("callback result"));
    EXPECT_TRUE(calls.once_with_success());
    const std::string dir = folder("0000012345");
    EXPECT_EQ(out, "Creating 0000012345\n" + export_line(dir));
    // The record is the editor's dictionary as it was given.
    EXPECT_EQ(read_record("0000012345"), editor_dictionary("0000012345", material->first.cert, material->first.key));
    expect_folder_holds(dir, material->first);
    EXPECT_TRUE(log->has(platform::logging::kFlagDebug, "Starting cert creation for gsx@0000012345.example"));
    EXPECT_TRUE(log->has(platform::logging::kFlagInfo, "Completed cert creation for gsx@0000012345.example"));
    EXPECT_TRUE(log->warnings().empty()) << log->warnings().front();
    // Nothing but the company's files: no side file is left behind.
    EXPECT_EQ(*files::list_directory(dir), (std::vector<std::string>{"0000012345.plist", "cert.pem",
                                                                     "clientcert.pem", "clientcert.pfx", "raw.key"}));
}

// Whatever holds the number's folder is never written over: a company, a record that does not
// read (its serial lists and diagnostics would be lost), a folder without one, something else.
TEST_F(CompanySaveTest, CreateNeverGoesOverWhatHoldsTheNumbersFolder) {
    const std::string dir = folder("0000012345");
    const std::string move = "; move the folder " + dir + " out of the companies folder first";
    struct Case {
        const char* name;
        std::function<void()> put;
        std::string cause;
    };
    const Case cases[] = {
        {"a company", [&] { put_record("0000012345", Value::dictionary({{"SoldTo", "0000012345"}, {"old", true}})); },
         "a company with this Sold-To number already exists"},
        {"a damaged record", [&] { put_file(record_path("0000012345"), "<plist><dict><key>serials"); },
         "its record exists but cannot be read (" + record_path("0000012345") + ": damaged property list (line 1))" + move},
        {"an empty record", [&] { put_file(record_path("0000012345"), ""); },
         "its record exists but cannot be read (" + record_path("0000012345") + " is empty)" + move},
        {"a folder without a record", [&] { put_file(dir + "/cert.pem", "certificate"); },
         "its folder exists without a record" + move},
        {"a file", [&] { put_file(dir, "not a folder"); }, "something that is not a folder is in its folder's place" + move},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        c.put();
        const auto before = platform::run_process({"ls", "-lR", "--time-style=full-iso", companies_folder}).output;
        const std::string record_before = read(record_path("0000012345"));
        log->clear();
        Calls calls;
        testing::internal::CaptureStdout();
        Companies().create(editor_dictionary("0000012345", material->first.cert, material->first.key),
                           chosen(material->first), calls.callback());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(calls.once_with_error()) << c.name;
        EXPECT_EQ(calls.outcomes[0].cause(), "Could not create company 0000012345: " + c.cause) << c.name;
        EXPECT_EQ(log->warnings(), std::vector<std::string>{calls.outcomes[0].cause()}) << c.name;
        EXPECT_EQ(platform::run_process({"ls", "-lR", "--time-style=full-iso", companies_folder}).output, before)
            << c.name << ": nothing in the folder changed";
        EXPECT_EQ(read(record_path("0000012345")), record_before) << c.name;
    }
}

// Two administrators add one number at once: one company is made, with one administrator's
// record whole, and the other is told that it exists.
TEST_F(CompanySaveTest, OfTwoCreatesOfOneNumberAtOnceOneMakesItAndTheOtherIsRefused) {
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove_all(folder("0000012345"));
        std::vector<Company::Outcome> outcomes(2);
        std::atomic<int> ready{0};
        testing::internal::CaptureStdout();
        std::vector<std::thread> admins;
        for (int i = 0; i < 2; ++i)
            admins.emplace_back([&, i] {
                Value dict = editor_dictionary("0000012345", material->first.cert, material->first.key);
                dict.set("AppleID", "admin" + std::to_string(i) + "@example.com");
                ++ready;
                while (ready < 2) std::this_thread::yield();
                Companies().create(dict, chosen(material->first), [&, i](const Company::Outcome& o) {
                    outcomes[i] = o;
                    return Value();
                });
            });
        for (auto& admin : admins) admin.join();
        testing::internal::GetCapturedStdout();
        const int made = outcomes[0].success() ? 0 : 1;
        ASSERT_TRUE(outcomes[made].success()) << round << ": " << outcomes[made].cause();
        EXPECT_EQ(outcomes[1 - made].cause(),
                  "Could not create company 0000012345: a company with this Sold-To number already exists")
            << round;
        EXPECT_EQ(read_record("0000012345").get("AppleID"), Value("admin" + std::to_string(made) + "@example.com")) << round;
        expect_folder_holds(folder("0000012345"), material->first);
    }
}

// A create that waited for another's and found that one failed has a free number before it: the
// failed create took its folder away. Played here by the test: it holds the new folder's lock as
// the first create does, then fails as it would.
TEST_F(CompanySaveTest, ACreateThatWaitedForAFailedOneMakesTheCompany) {
    const std::string dir = folder("0000012345");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    auto first = models::FileLock::acquire(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(first.held());
    Calls calls;
    testing::internal::CaptureStdout();
    std::thread second([&] {
        Companies().create(editor_dictionary("0000012345", material->first.cert, material->first.key),
                           chosen(material->first), calls.callback());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::remove_all(dir);
    first.release();
    second.join();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(calls.outcomes.size(), 1u);
    EXPECT_TRUE(calls.outcomes[0].success()) << calls.outcomes[0].cause();
    expect_folder_holds(dir, material->first);
}

// Only files chosen in the editor, handed to an administrator's save, replace the company's:
// never files that a record's markers name, whoever wrote them there.
TEST_F(CompanySaveTest, WhichSavesPrepareCertificateFiles) {
    struct Case {
        const char* name;
        std::optional<Company::ChosenFiles> files;  // none: the agent's save
        bool prepared;
    };
    const Pair& second = material->second;
    const std::vector<Case> cases = {
        {"both chosen", chosen(second), true},
        {"the agent's save", std::nullopt, false},
        {"none chosen", Company::ChosenFiles{}, false},
        {"certificate only", Company::ChosenFiles{second.cert, "", Material::kAdminPass}, false},
        {"key only", Company::ChosenFiles{"", second.key, Material::kAdminPass}, false},
    };
    const std::string dir = create_with(material->first);
    for (const auto& c : cases) {
        // Start each case from the first pair in place.
        auto company = Companies().find_by_sold_to("0000012345");
        ASSERT_TRUE(company);
        testing::internal::CaptureStdout();
        company->update(chosen(material->first));
        testing::internal::GetCapturedStdout();
        log->clear();

        // The record names the second pair's files, as a member of the group may have written.
        company->set("cert_file", second.cert);
        company->set("key_file", second.key);
        Calls calls;
        testing::internal::CaptureStdout();
        if (c.files)
            company->update(*c.files, calls.callback());
        else
            company->update(calls.callback());
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(calls.once_with_success()) << c.name;
        EXPECT_EQ(out, export_line(dir)) << c.name;
        const Pair& expected = c.prepared ? second : material->first;
        EXPECT_EQ(read(dir + "/cert.pem"), read(expected.cert)) << c.name;
        EXPECT_EQ(key_modulus_in(dir + "/raw.key", kFixed), expected.modulus) << c.name;
        EXPECT_EQ(cert_modulus_in(dir + "/clientcert.pem"), expected.modulus) << c.name;
        // The export of the same save already uses the new pair.
        EXPECT_EQ(pfx_moduli(dir + "/clientcert.pfx").first, expected.modulus) << c.name;
        EXPECT_EQ(log->has(platform::logging::kFlagInfo, "Completed cert creation for gsx@0000012345.example"),
                  c.prepared)
            << c.name;
        EXPECT_TRUE(log->warnings().empty()) << c.name;
        EXPECT_EQ(read_record("0000012345").get("cert_file"), Value(second.cert)) << c.name << ": the marker is kept";
    }
}

// What an administrator's save made is the group's to read and write; what else lies in the
// company folder (a member's folder moved in, a file of another name) is nobody's business of
// the save, and keeps its mode.
TEST_F(CompanySaveTest, AnAdministratorsSaveSettlesTheCompanysFilesAndNothingElseThere) {
    const std::string dir = create_with(material->first);
    const auto mode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    std::filesystem::create_directories(dir + "/.extra");
    std::filesystem::create_directories(dir + "/nested");
    for (const std::string& file : {dir + "/.extra/private", dir + "/nested/private", dir + "/notes.txt"}) {
        std::ofstream(file) << "private\n";
        ::chmod(file.c_str(), 0600);
    }
    for (const std::string& folder : {dir + "/.extra", dir + "/nested"}) ::chmod(folder.c_str(), 0700);
    for (const char* name : {"0000012345.plist", "cert.pem", "raw.key", "clientcert.pem", "clientcert.pfx"})
        ::chmod((dir + "/" + name).c_str(), 0600);

    auto company = Companies().find_by_sold_to("0000012345");
    ASSERT_TRUE(company);
    testing::internal::CaptureStdout();
    company->update(chosen(material->second));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(mode(dir), 02770u);
    for (const char* name : {"0000012345.plist", "cert.pem", "raw.key", "clientcert.pem", "clientcert.pfx"})
        EXPECT_EQ(mode(dir + "/" + name), 0660u) << name;
    for (const std::string& folder : {dir + "/.extra", dir + "/nested"}) EXPECT_EQ(mode(folder), 0700u) << folder;
    for (const std::string& file : {dir + "/.extra/private", dir + "/nested/private", dir + "/notes.txt"})
        EXPECT_EQ(mode(file), 0600u) << file;
}

TEST_F(CompanySaveTest, AKeyWithoutPassPhraseIsEncryptedToo) {
    Value dict = editor_dictionary("0000012345", material->plain.cert, material->plain.key);
    dict.erase("Key");
    Calls calls;
    testing::internal::CaptureStdout();
    Companies().create(dict, chosen(material->plain, ""), calls.callback());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(calls.once_with_success());
    expect_folder_holds(folder("0000012345"), material->plain);
}

// Certificate work that fails fails the administrator's save, with the cause: the record and
// every certificate file stay as they were.
TEST_F(CompanySaveTest, FailedCertificateWorkFailsTheSaveAndKeepsEveryFile) {
    const std::string dir = create_with(material->first);
    const std::vector<std::string> names = {"0000012345.plist", "cert.pem", "clientcert.pem", "clientcert.pfx", "raw.key"};
    std::map<std::string, std::string> before;
    for (const auto& n : names) before[n] = read(dir + "/" + n);

    struct Case {
        const char* name;
        Company::ChosenFiles files;
        std::string cause_start;
    };
    const Pair& second = material->second;
    const std::vector<Case> cases = {
        {"wrong pass phrase", chosen(second, "wrong"), "the private key " + second.key + " could not be encrypted: "},
        {"missing key", {second.cert, material->folder + "/none.key", Material::kAdminPass},
         "the chosen certificate files could not be taken: cannot open " + material->folder +
             "/none.key: No such file or directory"},
        {"missing certificate", {material->folder + "/none.pem", second.key, Material::kAdminPass},
         "the chosen certificate files could not be taken: cannot open " + material->folder +
             "/none.pem: No such file or directory"},
        {"a key of another certificate", {second.cert, material->first.key, Material::kAdminPass},
         "the chosen certificate and key could not be exported: openssl exit status 1: "},
    };
    for (const auto& c : cases) {
        auto company = Companies().find_by_sold_to("0000012345");
        ASSERT_TRUE(company);
        company->set("AppleID", "changed@example.com");
        log->clear();
        Calls calls;
        testing::internal::CaptureStdout();
        company->update(c.files, calls.callback());
        testing::internal::GetCapturedStdout();

        ASSERT_TRUE(calls.once_with_error()) << c.name;
        const std::string cause = calls.outcomes[0].cause();
        EXPECT_TRUE(cause.starts_with("Could not save company 0000012345: " + c.cause_start)) << c.name << ": " << cause;
        EXPECT_EQ(log->warnings(), std::vector<std::string>{cause}) << c.name;
        for (const auto& n : names) EXPECT_EQ(read(dir + "/" + n), before[n]) << c.name << ": " << n;
        EXPECT_EQ(*files::list_directory(dir), names) << c.name << ": no side file is left";
    }
}

TEST_F(CompanySaveTest, AFailedExportKeepsTheGoodPfx) {
    const std::string dir = create_with(material->first);
    const std::string good = read(dir + "/clientcert.pfx");
    struct stat st;
    ::chmod((dir + "/clientcert.pfx").c_str(), 0640);

    // A certificate that does not belong to the key: the export fails.
    std::filesystem::copy_file(material->second.cert, dir + "/cert.pem",
                               std::filesystem::copy_options::overwrite_existing);
    auto company = Companies().find_by_sold_to("0000012345");
    Calls calls;
    testing::internal::CaptureStdout();
    company->update(calls.callback());
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, export_line(dir));
    EXPECT_TRUE(calls.once_with_success());  // the record itself was saved
    // Why, in openssl's words (its first line), then the line every failed export ends with.
    EXPECT_EQ(log->warnings(), (std::vector<std::string>{
                                   "The export to " + dir + "/clientcert.pfx did not succeed: openssl exit status 1: "
                                   "No cert in -in file '<NULL>' matches private key; the previous file is kept",
                                   "Could not create PFX for gsx@0000012345.example"}));
    EXPECT_EQ(read(dir + "/clientcert.pfx"), good);
    EXPECT_EQ(files::list_directory(dir)->size(), 5u);

    // A later good export keeps the mode the file was given.
    std::filesystem::copy_file(material->first.cert, dir + "/cert.pem",
                               std::filesystem::copy_options::overwrite_existing);
    testing::internal::CaptureStdout();
    company->update();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(::stat((dir + "/clientcert.pfx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(pfx_moduli(dir + "/clientcert.pfx").first, material->first.modulus);
}

TEST_F(CompanySaveTest, ASaveThatCannotWriteTheRecordFailsBeforeAnythingElse) {
    struct Case {
        const char* name;
        std::function<void(Company&)> spoil;
        std::string warning_start;
    };
    const std::vector<Case> cases = {
        {"record file missing",
         [&](Company&) { std::filesystem::remove(record_path("0000012345")); },
         "Could not save company 0000012345: Cannot find plist file: " + record_path("0000012345")},
        {"a value a property list cannot hold",
         [](Company& c) { c.to_h().get("companies").get("acme").set("serials", Value()); },
         "Could not save company 0000012345: "},
    };
    for (const auto& c : cases) {
        put_record("0000012345", editor_dictionary("0000012345", material->first.cert, material->first.key));
        std::filesystem::remove(folder("0000012345") + "/clientcert.pfx");
        auto before = read(record_path("0000012345"));
        auto company = Companies().find_by_sold_to("0000012345");
        ASSERT_TRUE(company);
        c.spoil(*company);
        log->clear();

        Calls calls;
        testing::internal::CaptureStdout();
        Value result = company->update(chosen(material->first), calls.callback());
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result, Value("callback result")) << c.name;
        EXPECT_TRUE(calls.once_with_error()) << c.name;
        EXPECT_EQ(out, "") << c.name;  // no export ran
        EXPECT_FALSE(files::exists(folder("0000012345") + "/clientcert.pfx")) << c.name;
        EXPECT_FALSE(files::exists(folder("0000012345") + "/cert.pem")) << c.name;
        if (files::exists(record_path("0000012345"))) EXPECT_EQ(read(record_path("0000012345")), before) << c.name;
        auto warnings = log->warnings();
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].rfind(c.warning_start, 0), 0u) << warnings[0];
        EXPECT_EQ(calls.outcomes[0].cause(), warnings[0]) << "the caller is told what the log says";
    }
}

TEST_F(CompanySaveTest, CreateReportsAFailedFirstSave) {
    Value dict = editor_dictionary("0000012345");
    dict.set("Diagnostics", Value::dictionary({{"LastSuccess", Value()}}));
    Calls calls;
    testing::internal::CaptureStdout();
    Value result = Companies().create(dict, {}, calls.callback());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, Value("callback result"));
    EXPECT_TRUE(calls.once_with_error());
    EXPECT_EQ(out, "Creating 0000012345\n");
    EXPECT_EQ(log->warnings().size(), 1u);
    // No empty record is left for every reader to warn of; the next attempt starts afresh.
    EXPECT_FALSE(files::exists(folder("0000012345")));
}

TEST_F(CompanySaveTest, SoldToNumbersThatNameNoFolderOfTheirOwnAreRefused) {
    // Something to lose if a refused number reached the file system.
    put_record("0000000001", editor_dictionary("0000000001"));
    // Longer than a folder's name may be: no folder has it, and a removal would find none to remove.
    const std::string too_long(NAME_MAX + 1, '1');
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../0000000001"),
                                  std::string("a/b"), std::string("/"), std::string("12\0" "34", 5), too_long}) {
        log->clear();
        Calls create_calls;
        testing::internal::CaptureStdout();
        Companies().create(editor_dictionary(bad), {}, create_calls.callback());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating " + platform::excerpt(bad) + "\n");
        EXPECT_TRUE(create_calls.once_with_error()) << Value(bad).describe();

        Company company(editor_dictionary(bad));
        Calls update_calls;
        testing::internal::CaptureStdout();
        company.update(Company::ChosenFiles{}, update_calls.callback());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(update_calls.once_with_error()) << Value(bad).describe();

        EXPECT_FALSE(company.remove()) << Value(bad).describe();
        EXPECT_EQ(log->warnings().size(), 3u) << Value(bad).describe();
        EXPECT_EQ(*files::list_directory(companies_folder), std::vector<std::string>{"0000000001"});
        EXPECT_EQ(read_record("0000000001"), editor_dictionary("0000000001"));
    }
}

TEST_F(CompanySaveTest, TheCallbackRunsOnceAndWhatItThrowsReachesTheCaller) {
    put_record("0000012345", editor_dictionary("0000012345"));
    auto company = Companies().find_by_sold_to("0000012345");
    int calls = 0;
    testing::internal::CaptureStdout();
    EXPECT_THROW(company->update([&](const Company::Outcome&) -> Value {
                                     ++calls;
                                     throw std::runtime_error("from the callback");
                                 }),
                 std::runtime_error);
    EXPECT_THROW(Companies().create(editor_dictionary("0000054321"), {},
                                    [&](const Company::Outcome&) -> Value {
                                        ++calls;
                                        throw std::runtime_error("from the callback");
                                    }),
                 std::runtime_error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 2);
}

TEST_F(CompanySaveTest, UnknownKeysSurviveEverySave) {
    Value dict = editor_dictionary("0000012345", material->first.cert, material->first.key);
    // Numbers and dates as other tools write them, kept through the store's packed records:
    // 2^64 - 1, and the years 4001 and 1.
    dict.set("FutureKey", Value::dictionary({{"nested", Value::array({1, "two", platform::Date{1.7e9}})},
                                             {"largest", 18446744073709551615ULL},
                                             {"dates", Value::array({platform::Date{64092211200},
                                                                     platform::Date{-62135596800}})}}));
    dict.get("companies").get("acme").set("future_entry_key", platform::Data(std::string("\x01\x02", 2)));
    testing::internal::CaptureStdout();
    Companies().create(dict, chosen(material->first));

    // The agent's way: read, change an entry in place, save without arguments.
    auto company = Companies().find_by_subdomain("acme");
    ASSERT_TRUE(company);
    company->to_h().get("companies").get("acme").set("serials", Value::array({"C02X"}));
    company->update();
    // The application's way: a dictionary through the store, as an administrator's save.
    Value edited = Companies().find_by_sold_to("0000012345")->to_h().copy();
    edited.set("AppleID", "changed@example.com");
    Companies().update(edited, Company::ChosenFiles{});
    testing::internal::GetCapturedStdout();

    Value stored = read_record("0000012345");
    EXPECT_EQ(stored.get("FutureKey"), dict.get("FutureKey"));
    EXPECT_EQ(stored.get("companies").get("acme").get("future_entry_key"),
              Value(platform::Data(std::string("\x01\x02", 2))));
    EXPECT_EQ(stored.get("companies").get("acme").get("serials"), Value::array({"C02X"}));
    EXPECT_EQ(stored.get("AppleID"), Value("changed@example.com"));
    // The store's own keys, added by the reads, are written by the saves.
    EXPECT_EQ(stored.get("directory"), Value(folder("0000012345")));
    EXPECT_EQ(stored.get("Disabled"), Value(false));
}

// An administrator's save that would take a record the reader takes past a bound (the record
// as full as it may be, an entry added) is refused with the bound, as the reader says it, and
// the record stays as it was, byte for byte: it reads again, and a smaller change saves.
TEST_F(CompanySaveTest, AnEditThatWouldPassABoundLeavesTheRecordAsItWas) {
    // The bounds lowered, in their proportion: what holds for them holds for the real ones.
    const std::size_t document = platform::plist::kMaxDocumentBytes / 32, values = platform::plist::kMaxValueBytes / 32;
    platform::plist::LoweredBounds lowered(document, values);
    const std::string deep_open = testsupport::repeated("<array>", "<array>", 251, "");
    const std::string deep_close = testsupport::repeated("", "</array>", 251, "</array>");
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> notes;
        std::size_t most;  // pieces: the bound over what one costs
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a dictionary of short keys", testsupport::short_keys, values / 168,
         "property list too large once read: its values would take more than the " + std::to_string(values) +
             " bytes of memory a property list may take"},
        // Each <true/> on a line of its own, 252 deep.
        {"<true/> 252 levels deep",
         [&](std::size_t n) { return testsupport::repeated(deep_open, "<true/>", n, deep_close); }, document / (253 + 8),
         "property list too large once written: more than the " + std::to_string(document) +
             " bytes a property list may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_record("0000012345", editor_dictionary("0000012345"));
        // Saved once through the store, the record holds the store's own keys too.
        ASSERT_TRUE(Companies().find_by_sold_to("0000012345")->update().is_nil());
        const std::string record = read(record_path("0000012345"));
        const auto reads = [](const std::string& text) { return platform::plist::parse(text).ok(); };
        const auto filling = testsupport::fullest(record, c.notes, c.most, reads);
        ASSERT_TRUE(filling);
        const std::string full = testsupport::filled(record, c.notes, *filling);
        ASSERT_TRUE(files::write_atomic(record_path("0000012345"), full));
        log->clear();

        // As the editor hands it back: the record it showed, and the record as edited.
        const Value opened = Companies().find_by_sold_to("0000012345")->to_h().deep_copy();
        Value edited = opened.deep_copy();
        edited.set("Note", "added by an administrator");
        const Company::Outcome outcome = Companies().save_edit(opened, edited, {});

        ASSERT_FALSE(outcome.success());
        const std::string said = "Could not save company 0000012345: " + record_path("0000012345") + ": " + c.reason;
        EXPECT_EQ(outcome.cause(), said);
        EXPECT_EQ(log->warnings(), std::vector<std::string>{said});
        EXPECT_EQ(read(record_path("0000012345")), full);
        auto again = Companies().find_by_sold_to("0000012345");
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->to_h().contains("Note"));
        // Room made, the same change saves.
        edited.erase("Pad");
        EXPECT_TRUE(Companies().save_edit(opened, edited, {}).success());
        EXPECT_EQ(read_record("0000012345").get("Note"), Value("added by an administrator"));
    }
}

// What an administrator's save does to the record read afresh: only the editor's changes
// against the record as the editor showed it go onto it.
TEST(CompanyEditTest, AnEditAppliesOnlyWhatTheAdministratorChanged) {
    const auto entry = [](const char* key, const char* serials) {
        return Value::dictionary({{"APIKey", key}, {"serials", Value::array({serials})}});
    };
    const auto record = [](const Value& companies, const char* apple_id = "a", const char* last = "") {
        return Value::dictionary({{"AppleID", apple_id}, {"Diagnostics", Value::dictionary({{"LastSuccess", last}})},
                                  {"companies", companies}});
    };
    struct Case {
        const char* what;
        Value fresh, opened, edited, expected;
    };
    const Case cases[] = {
        {"the agent's newer keys stay where the administrator changed others",
         record(Value::dictionary({{"acme", entry("k", "NEW")}}), "a", "later"),
         record(Value::dictionary({{"acme", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k2", "OLD")}}), "b"),
         record(Value::dictionary({{"acme", entry("k2", "NEW")}}), "b", "later")},
        {"an entry removed stays removed, whatever the agent wrote into it",
         record(Value::dictionary({{"acme", entry("k", "NEW")}, {"beta", entry("k", "NEW")}})),
         record(Value::dictionary({{"acme", entry("k", "OLD")}, {"beta", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k", "NEW")}}))},
        {"an entry the editor could not show stays",
         record(Value::dictionary({{"hand", "written"}, {"acme", entry("k", "NEW")}})),
         record(Value::dictionary({{"hand", "written"}, {"acme", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k", "OLD")}, {"new", entry("n", "")}})),
         record(Value::dictionary({{"hand", "written"}, {"acme", entry("k", "NEW")}, {"new", entry("n", "")}}))},
        {"an entry edited after someone else removed it comes back as edited",
         record(Value::dictionary()),
         record(Value::dictionary({{"acme", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k2", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k2", "OLD")}}))},
        {"nothing changed writes the record as it is now",
         record(Value::dictionary({{"acme", entry("k", "NEW")}}), "a", "later"),
         record(Value::dictionary({{"acme", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k", "OLD")}})),
         record(Value::dictionary({{"acme", entry("k", "NEW")}}), "a", "later")},
    };
    for (const auto& c : cases) {
        Value fresh = c.fresh.deep_copy();
        const Value opened = c.opened.deep_copy(), edited = c.edited.deep_copy();
        Company::apply_changes(fresh, opened, edited);
        EXPECT_EQ(fresh, c.expected) << c.what << "\n" << fresh.describe();
        EXPECT_EQ(opened, c.opened) << c.what;
        EXPECT_EQ(edited, c.edited) << c.what;
    }
}
