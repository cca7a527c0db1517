// Saving, creating and removing companies, and the certificate files a save prepares.
#include <sys/stat.h>

#include "store_fixture.h"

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
        Value result = Companies().create(editor_dictionary(sold_to, pair.cert, pair.key));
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
                                      calls.callback());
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

TEST_F(CompanySaveTest, CreateOverAnExistingCompanyReplacesItsRecord) {
    put_record("0000012345", Value::dictionary({{"SoldTo", "0000012345"}, {"old", true}}));
    Calls calls;
    testing::internal::CaptureStdout();
    Companies().create(editor_dictionary("0000012345"), calls.callback());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(calls.once_with_success());
    EXPECT_EQ(read_record("0000012345"), editor_dictionary("0000012345"));
}

TEST_F(CompanySaveTest, WhichSavesPrepareCertificateFiles) {
    struct Case {
        const char* name;
        bool cert_chosen;
        bool key_chosen;
        bool flag;
        bool prepared;
    };
    const std::vector<Case> cases = {
        {"both chosen, flag set", true, true, true, true},
        {"both chosen, no flag (every save by the agent)", true, true, false, false},
        {"certificate only", true, false, true, false},
        {"key only", false, true, true, false},
        {"neither", false, false, true, false},
    };
    const std::string dir = create_with(material->first);
    for (const auto& c : cases) {
        // Start each case from the first pair in place.
        auto company = Companies().find_by_sold_to("0000012345");
        ASSERT_TRUE(company);
        company->set("cert_file", material->first.cert);
        company->set("key_file", material->first.key);
        testing::internal::CaptureStdout();
        company->update(true);
        testing::internal::GetCapturedStdout();
        log->clear();

        company->set("cert_file", c.cert_chosen ? Value(material->second.cert) : Value("pfx"));
        company->set("key_file", c.key_chosen ? Value(material->second.key) : Value("pfx"));
        Calls calls;
        testing::internal::CaptureStdout();
        company->update(c.flag, calls.callback());
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(calls.once_with_success()) << c.name;
        EXPECT_EQ(out, export_line(dir)) << c.name;
        const Pair& expected = c.prepared ? material->second : material->first;
        EXPECT_EQ(read(dir + "/cert.pem"), read(expected.cert)) << c.name;
        EXPECT_EQ(key_modulus_in(dir + "/raw.key", kFixed), expected.modulus) << c.name;
        EXPECT_EQ(cert_modulus_in(dir + "/clientcert.pem"), expected.modulus) << c.name;
        // The export of the same save already uses the new pair.
        EXPECT_EQ(pfx_moduli(dir + "/clientcert.pfx").first, expected.modulus) << c.name;
        EXPECT_EQ(log->has(platform::logging::kFlagInfo, "Completed cert creation for gsx@0000012345.example"),
                  c.prepared)
            << c.name;
        EXPECT_TRUE(log->warnings().empty()) << c.name;
    }
}

TEST_F(CompanySaveTest, AKeyWithoutPassPhraseIsEncryptedToo) {
    Value dict = editor_dictionary("0000012345", material->plain.cert, material->plain.key);
    dict.erase("Key");
    Calls calls;
    testing::internal::CaptureStdout();
    Companies().create(dict, calls.callback());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(calls.once_with_success());
    expect_folder_holds(folder("0000012345"), material->plain);
}

TEST_F(CompanySaveTest, FailedCertificateWorkKeepsThePreviousFiles) {
    const std::string dir = create_with(material->first);
    const std::vector<std::string> names = {"cert.pem", "raw.key", "clientcert.pem", "clientcert.pfx"};
    std::map<std::string, std::string> before;
    for (const auto& n : names) before[n] = read(dir + "/" + n);

    struct Case {
        const char* name;
        Value cert_file;
        Value key_file;
        Value pass;
        std::string warning_start;
    };
    const std::vector<Case> cases = {
        {"wrong pass phrase", material->second.cert, material->second.key, "wrong",
         "Could not encrypt the private key " + material->second.key + " for gsx@0000012345.example: "},
        {"missing key", material->second.cert, material->folder + "/none.key", Material::kAdminPass,
         "Could not take the chosen certificate files for gsx@0000012345.example: cannot open " + material->folder +
             "/none.key: No such file or directory"},
        {"missing certificate", material->folder + "/none.pem", material->second.key, Material::kAdminPass,
         "Could not take the chosen certificate files for gsx@0000012345.example: cannot open " + material->folder +
             "/none.pem: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto company = Companies().find_by_sold_to("0000012345");
        ASSERT_TRUE(company);
        company->set("cert_file", c.cert_file);
        company->set("key_file", c.key_file);
        company->set("Key", c.pass);
        log->clear();
        Calls calls;
        testing::internal::CaptureStdout();
        company->update(true, calls.callback());
        testing::internal::GetCapturedStdout();

        // The record is saved; the certificate files are those of before, the pfx made anew.
        EXPECT_TRUE(calls.once_with_success()) << c.name;
        EXPECT_EQ(read_record("0000012345").get("Key"), c.pass) << c.name;
        for (const auto& n : {"cert.pem", "raw.key", "clientcert.pem"})
            EXPECT_EQ(read(dir + "/" + n), before[n]) << c.name << ": " << n;
        EXPECT_EQ(pfx_moduli(dir + "/clientcert.pfx").first, material->first.modulus) << c.name;
        auto warnings = log->warnings();
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].rfind(c.warning_start, 0), 0u) << warnings[0];
        EXPECT_EQ(*files::list_directory(dir), (std::vector<std::string>{"0000012345.plist", "cert.pem",
                                                                         "clientcert.pem", "clientcert.pfx",
                                                                         "raw.key"}))
            << c.name;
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
    company->update(false, calls.callback());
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
        Value result = company->update(true, calls.callback());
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
    Value result = Companies().create(dict, calls.callback());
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
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../0000000001"),
                                  std::string("a/b"), std::string("/"), std::string("12\0" "34", 5)}) {
        log->clear();
        Calls create_calls;
        testing::internal::CaptureStdout();
        Companies().create(editor_dictionary(bad), create_calls.callback());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating " + bad + "\n");
        EXPECT_TRUE(create_calls.once_with_error()) << Value(bad).describe();

        Company company(editor_dictionary(bad));
        Calls update_calls;
        testing::internal::CaptureStdout();
        company.update(true, update_calls.callback());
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
    EXPECT_THROW(company->update(false,
                                 [&](const Company::Outcome&) -> Value {
                                     ++calls;
                                     throw std::runtime_error("from the callback");
                                 }),
                 std::runtime_error);
    EXPECT_THROW(Companies().create(editor_dictionary("0000054321"),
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
    Companies().create(dict);

    // The agent's way: read, change an entry in place, save without arguments.
    auto company = Companies().find_by_subdomain("acme");
    ASSERT_TRUE(company);
    company->to_h().get("companies").get("acme").set("serials", Value::array({"C02X"}));
    company->update();
    // The application's way: a dictionary through the store, with the certificate flag.
    Value edited = Companies().find_by_sold_to("0000012345")->to_h().copy();
    edited.set("AppleID", "changed@example.com");
    Companies().update(edited, true);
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
