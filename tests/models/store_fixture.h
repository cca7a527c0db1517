// Shared pieces of the store tests: a throw-away support folder (TESSALY_ROOT), a logger that
// keeps what it is given, and certificate material made by openssl at test time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "support/scratch_folder.h"

namespace store_test {

using platform::Value;
namespace files = platform::files;

inline constexpr const char* kFixed = "Vt7kLmZp4RwXa9c";
// The sold-to of the company the saving tests write.
inline constexpr const char* kSoldTo = "0000012345";

class CaptureLogger : public platform::logging::Logger {
public:
    void write(const platform::logging::Record& r) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({r.flag, std::string(r.message)});
    }
    std::vector<std::string> at(std::uint32_t flag) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [f, m] : lines_)
            if (f == flag) out.push_back(m);
        return out;
    }
    std::vector<std::string> warnings() { return at(platform::logging::kFlagWarn); }
    bool has(std::uint32_t flag, const std::string& message) {
        auto lines = at(flag);
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::string>> lines_;
};

// Runs openssl and answers its standard output; a failure fails the test.
inline std::string openssl(const std::vector<std::string>& args, const std::string& input = "",
                           const std::string& directory = "") {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions options;
    if (!input.empty()) options.input = input;
    options.capture_error = true;
    options.directory = directory;
    auto r = platform::run_process(argv, options);
    EXPECT_TRUE(r.succeeded()) << args.front() << ": " << r.error_output;
    return r.output;
}

// Whether openssl accepts the command (no test failure when it does not).
inline bool openssl_accepts(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions options;
    options.capture_error = true;
    return platform::run_process(argv, options).succeeded();
}

inline std::string read(const std::string& path) {
    auto r = files::read(path);
    return r ? *r : std::string("<missing>");
}

// A certificate signed by a throw-away CA, with its key encrypted under `pass_phrase` (or
// plain when it is empty).
struct Pair {
    std::string cert;      // path
    std::string key;       // path
    std::string modulus;   // "Modulus=..." of both
};

// Certificate material: a CA and three client pairs, made once per build (STORE_CERTS, by
// make-store-certs: RSA keys take long to make); each test program copies it and encrypts its
// copies of the keys.
class Material {
public:
    static const Material& get() {
        static Material m;
        return m;
    }
    std::string folder;
    Pair first;   // key encrypted under kAdminPass
    Pair second;  // key encrypted under kAdminPass
    Pair plain;   // key without a pass phrase
    static constexpr const char* kAdminPass = "it's a \"pass\" $HOME";

private:
    Material() {
        folder = testsupport::make_scratch_folder("store-certs");
        for (const char* name : {"ca.pem", "first.pem", "first.plain.key", "second.pem", "second.plain.key",
                                 "plain.pem", "plain.plain.key"})
            std::filesystem::copy_file(std::filesystem::path(STORE_CERTS) / name, std::filesystem::path(folder) / name);
        first = make("first", kAdminPass);
        second = make("second", kAdminPass);
        plain = make("plain", "");
    }
    ~Material() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    Pair make(const std::string& name, const std::string& pass) {
        Pair p{folder + "/" + name + ".pem", folder + "/" + name + ".key", ""};
        if (pass.empty())
            std::filesystem::copy_file(folder + "/" + name + ".plain.key", p.key);
        else
            openssl({"rsa", "-in", name + ".plain.key", "-aes256", "-passout", "pass:" + pass, "-out", name + ".key"},
                    "", folder);
        p.modulus = openssl({"x509", "-in", p.cert, "-noout", "-modulus"});
        return p;
    }
};

// What the company folder's files hold, as openssl reads them.
inline std::string cert_modulus_in(const std::string& pem) {
    return openssl({"x509", "-in", pem, "-noout", "-modulus"});
}
inline std::string key_modulus_in(const std::string& pem, const std::string& pass) {
    return openssl({"rsa", "-in", pem, "-passin", "pass:" + pass, "-noout", "-modulus"});
}
// The moduli of the certificate and of the key inside a pfx opened with the fixed pass phrase.
inline std::pair<std::string, std::string> pfx_moduli(const std::string& pfx) {
    // Both in one text: each reader takes the first block of its own kind.
    const std::string both = openssl({"pkcs12", "-in", pfx, "-passin", std::string("pass:") + kFixed, "-clcerts",
                                      "-nodes"});
    return {openssl({"x509", "-noout", "-modulus"}, both), openssl({"rsa", "-noout", "-modulus"}, both)};
}

// A support folder of its own for each test, and the log captured at debug level.
class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        companies_folder = scratch.support_folder() + "/companies";
        log = std::make_shared<CaptureLogger>();
        Log::add_logger(log);
        Log::set_level("debug");
        Log::set_async(false);
    }
    void TearDown() override {
        Log::remove_logger(log);
    }

    std::string folder(const std::string& sold_to) const { return companies_folder + "/" + sold_to; }
    std::string record_path(const std::string& sold_to) const {
        return folder(sold_to) + "/" + sold_to + ".plist";
    }
    // Writes a record file directly, as another program would have left it.
    void put_record(const std::string& sold_to, const Value& dict, const std::string& dir_name = "") const {
        std::string dir = companies_folder + "/" + (dir_name.empty() ? sold_to : dir_name);
        ASSERT_TRUE(files::make_directories(dir));
        ASSERT_TRUE(platform::plist::write_file(dir + "/" + sold_to + ".plist", dict));
    }
    void put_file(const std::string& path, const std::string& content) const {
        ASSERT_TRUE(files::make_directories(files::dirname(path)));
        std::ofstream(path, std::ios::binary) << content;
    }
    Value read_record(const std::string& sold_to) const {
        auto r = platform::plist::read_dictionary_file(record_path(sold_to));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Value();
    }

    testsupport::ScratchRoot scratch{"store"};
    const std::string root = scratch.path();
    std::string companies_folder;
    std::shared_ptr<CaptureLogger> log;
};

// The files of a pair as an administrator chooses them in the editor, with the pass phrase typed.
inline models::Company::ChosenFiles chosen(const Pair& pair, const std::string& pass_phrase = Material::kAdminPass) {
    return {pair.cert, pair.key, pass_phrase};
}

// A dictionary as the company editor hands it to the store.
inline Value editor_dictionary(const std::string& sold_to, const Value& cert_file = "pfx",
                               const Value& key_file = "pfx") {
    return Value::dictionary({
        {"SoldTo", sold_to},
        {"ShipTo", sold_to},
        {"AppleID", "gsx@" + sold_to + ".example"},
        {"Key", Material::kAdminPass},
        {"cert_file", cert_file},
        {"key_file", key_file},
        {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"},
                                                                     {"APIKey", "key"},
                                                                     {"Destination", "korvanemonitoring"},
                                                                     {"Disabled", false}})}})},
        {"Diagnostics", Value::dictionary({{"LastSuccess", ""}, {"LastRunTime", ""}, {"LastFailure", ""}})},
        {"plist", "/elsewhere/" + sold_to + ".plist"},
    });
}

}  // namespace store_test
