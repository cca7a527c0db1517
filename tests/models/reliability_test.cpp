// Saves in other processes: two saving one record at once, and saves killed midway.
#include <atomic>
#include <random>
#include <thread>

#include "save_helper_record.h"
#include "store_fixture.h"

using namespace store_test;

namespace {

// Whether a record read back is one of the given versions, whole.
::testing::AssertionResult is_whole_version(const platform::Result<Value>& read,
                                            const std::vector<std::string>& versions) {
    if (!read) return ::testing::AssertionFailure() << "unreadable record: " << read.error();
    const Value& record = read.value();
    std::string version = record.get("version").to_text();
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
        return ::testing::AssertionFailure() << "unexpected version " << record.get("version").describe();
    Value expected = version_record(kSoldTo, version);
    for (const char* key : {"SoldTo", "AppleID", "unknown_key", "companies"})
        if (record.get(key) != expected.get(key))
            return ::testing::AssertionFailure() << "version " << version << " differs under " << key;
    return ::testing::AssertionSuccess();
}

platform::ProcessOptions helper_options(const std::string& root, double timeout = 0) {
    platform::ProcessOptions options;
    options.environment["TESSALY_ROOT"] = root;
    options.capture_error = true;
    options.timeout = timeout;
    return options;
}

}  // namespace

class ReliabilityTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        material = &Material::get();
        dir = folder(kSoldTo);
        put_record(kSoldTo, version_record(kSoldTo, "initial"));
        std::filesystem::copy_file(material->first.cert, dir + "/cert.pem");
        openssl({"rsa", "-in", material->first.key, "-passin", std::string("pass:") + Material::kAdminPass,
                 "-aes256", "-passout", std::string("pass:") + kFixed, "-out", dir + "/raw.key"});
    }
    // The pfx, when there is one, opens with the fixed pass phrase and holds a matching pair.
    void expect_whole_pfx() {
        if (!files::exists(dir + "/clientcert.pfx")) return;
        auto [cert, key] = pfx_moduli(dir + "/clientcert.pfx");
        EXPECT_EQ(cert, key);
        EXPECT_TRUE(cert == material->first.modulus || cert == material->second.modulus);
    }
    const Material* material = nullptr;
    std::string dir;
};

TEST_F(ReliabilityTest, TwoProcessesSavingOneRecordLeaveOneWholeVersion) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::string> problems;
    std::thread reader([&] {
        while (!done) {
            auto read = platform::plist::read_dictionary_file(record_path(kSoldTo));
            auto whole = is_whole_version(read, {"initial", "A", "B"});
            if (!whole && problems.size() < 5) problems.push_back(whole.message());
            ++reads;
        }
    });
    // The two take turns under the company's lock, and the reader reads all the while: a few
    // dozen writes of the large record already meet it midway every time a write is not whole.
    platform::ProcessResult a, b;
    std::thread first([&] { a = platform::run_process({SAVE_HELPER, kSoldTo, "A", "20"}, helper_options(root)); });
    std::thread second([&] { b = platform::run_process({SAVE_HELPER, kSoldTo, "B", "20"}, helper_options(root)); });
    first.join();
    second.join();
    done = true;
    reader.join();

    EXPECT_TRUE(a.succeeded()) << a.error_output;
    EXPECT_TRUE(b.succeeded()) << b.error_output;
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(is_whole_version(platform::plist::read_dictionary_file(record_path(kSoldTo)), {"A", "B"}));
    expect_whole_pfx();
    // No side file is left behind.
    EXPECT_EQ(files::list_directory(dir)->size(), 4u);
}

TEST_F(ReliabilityTest, SavesKilledAtRandomMomentsLeaveNoPartialFile) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(5, 400);
    int killed = 0;
    for (int round = 0; round < 20; ++round) {
        // Half the rounds bring new certificate files with every save as well.
        std::vector<std::string> argv{SAVE_HELPER, kSoldTo, round % 2 ? "B" : "A", "0"};
        if (round % 2)
            argv.insert(argv.end(), {material->first.cert, material->first.key, material->second.cert,
                                     material->second.key, Material::kAdminPass});
        auto r = platform::run_process(argv, helper_options(root, delay_ms(rng) / 1000.0));
        killed += r.timed_out;

        EXPECT_TRUE(is_whole_version(platform::plist::read_dictionary_file(record_path(kSoldTo)),
                                     {"initial", "A", "B"}))
            << "round " << round;
        expect_whole_pfx();
        // The key always opens with the fixed pass phrase.
        std::string key = key_modulus_in(dir + "/raw.key", kFixed);
        EXPECT_TRUE(key == material->first.modulus || key == material->second.modulus) << "round " << round;
    }
    EXPECT_EQ(killed, 20);
}
