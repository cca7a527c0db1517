#include "vandrel/plist_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

class Converter : public ::testing::Test {
protected:
    void SetUp() override {
        companies_ = scratch_.support_folder() + "/companies";
        fs::create_directories(companies_);
    }
    // An old-form record in its own folder.
    void old_record(const std::string& folder, Value record) {
        fs::create_directories(companies_ + "/" + folder);
        ASSERT_TRUE(platform::plist::write_file(companies_ + "/" + folder + "/" + folder + ".plist", record));
    }
    Value read(const std::string& folder, const std::string& file) {
        auto v = platform::plist::read_dictionary_file(companies_ + "/" + folder + "/" + file);
        EXPECT_TRUE(v) << v.error();
        return v ? *v : Value();
    }
    testsupport::ScratchRoot scratch_{"convert"};
    const std::string root_ = scratch_.path();
    std::string companies_;
};

Value acme() {
    return Value::dictionary({{"SoldTo", "0123456789"},
                              {"AppleID", "a@example.com"},
                              {"Subdomain", "acme"},
                              {"APIKey", "K"},
                              {"Region", "emea"},
                              {"Disabled", false},
                              {"cert_file", "/Users/x/acme/cert.pem"},
                              {"Diagnostics", Value::dictionary({{"LastSuccess", "then"}})},
                              {"Custom", "kept"}});
}

TEST_F(Converter, OldRecordsMoveIntoTheCurrentForm) {
    old_record("acme", acme());
    old_record("0000000042", Value::dictionary({{"SoldTo", "0000000042"}}));  // current: left alone

    auto taken = vandrel::PListConverter::convert();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(fs::exists(companies_ + "/acme"));
    Value rec = read("0123456789", "0123456789.plist");
    EXPECT_FALSE(rec.contains("Subdomain"));
    EXPECT_FALSE(rec.contains("APIKey"));
    EXPECT_FALSE(rec.contains("Disabled"));
    EXPECT_EQ(rec.get("Region"), Value("emea"));  // the GSX session reads it here
    EXPECT_EQ(rec.get("Custom"), Value("kept"));
    EXPECT_EQ(rec.get("cert_file"), Value("/Users/x/0123456789/cert.pem"));
    EXPECT_EQ(rec.get("directory"), Value(companies_ + "/0123456789"));
    EXPECT_EQ(rec.get("cert"), Value(companies_ + "/0123456789/clientcert.pfx"));
    Value entry = rec.get("companies").get("acme");
    EXPECT_EQ(entry.describe(),
              Value::dictionary({{"APIKey", "K"},
                                 {"Destination", "korvanemonitoring"},
                                 {"Diagnostics", Value::dictionary({{"LastSuccess", "then"}})},
                                 {"Disabled", false},
                                 {"Region", "emea"},
                                 {"Subdomain", "acme"},
                                 {"finished", true},
                                 {"serial_check_complete", true},
                                 {"serials", Value::array()},
                                 {"zr_connection_failure", false}})
                  .describe());
    EXPECT_EQ(read("0000000042", "0000000042.plist").get("SoldTo"), Value("0000000042"));

    // A second conversion finds nothing left to do.
    EXPECT_TRUE(vandrel::PListConverter::convert().empty());
}

TEST_F(Converter, RecordsThatCannotBeConvertedAreLeftWhole) {
    Value no_sold_to = acme();
    no_sold_to.erase("SoldTo");
    Value unsafe = acme();
    unsafe.set("SoldTo", "../escape");
    Value clash = acme();
    clash.set("SoldTo", "0000000042");
    Value sparse = Value::dictionary({{"SoldTo", "0000000077"}, {"Subdomain", "sparse"}});  // optional keys absent
    old_record("nosoldto", no_sold_to);
    old_record("unsafe", unsafe);
    old_record("clash", clash);
    old_record("0000000042", Value::dictionary({{"SoldTo", "0000000042"}}));
    old_record("sparse", sparse);

    testsupport::LogCapture log;
    vandrel::PListConverter::convert();
    for (const char* folder : {"nosoldto", "unsafe", "clash"}) {
        EXPECT_TRUE(fs::exists(companies_ + "/" + folder + "/" + folder + ".plist")) << folder;
        EXPECT_TRUE(read(folder, std::string(folder) + ".plist").contains("Subdomain")) << folder;
        EXPECT_TRUE(log.has_containing(std::string("Could not convert the company in ") + companies_ + "/" + folder))
            << folder << log.dump();
    }
    EXPECT_FALSE(fs::exists(root_ + "/Library/Application Support/Tessaly/escape"));
    // Absent optional keys are left out rather than written as nothing.
    Value entry = read("0000000077", "0000000077.plist").get("companies").get("sparse");
    EXPECT_FALSE(entry.contains("APIKey"));
    EXPECT_TRUE(entry.get("Diagnostics").is_dictionary());
}

}  // namespace
