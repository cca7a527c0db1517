#include "vandrel/plist_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/plist_test_bounds.h"
#include "support/log_capture.h"
#include "support/scarce_memory.h"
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

    ASSERT_EQ(vandrel::PListConverter::convert(), 1u);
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
    EXPECT_EQ(vandrel::PListConverter::convert(), 0u);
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

// Records are converted one at a time, each as it is read: what a conversion of several holds at
// once is what one of them takes, never their sum.
TEST_F(Converter, AConversionHoldsOneRecordAtATime) {
    constexpr int kRecords = 6;
    constexpr std::size_t kBulk = std::size_t(1) << 20;
    for (int i = 0; i < kRecords; ++i) {
        const std::string folder = "bulk" + std::to_string(i);
        Value record = acme();
        record.set("SoldTo", "012345678" + std::to_string(i));
        record.set("Subdomain", folder);
        record.set("Notes", std::string(kBulk, 'n'));
        old_record(folder, record);
    }
    std::size_t not_converted = 1;
    std::size_t taken = 0, peak = 0;
    {
        testsupport::HeldMemory held;
        taken = vandrel::PListConverter::convert(&not_converted);
        peak = held.peak();
    }
    EXPECT_EQ(taken, std::size_t(kRecords));
    EXPECT_EQ(not_converted, 0u);
    for (int i = 0; i < kRecords; ++i) {
        const std::string folder = "012345678" + std::to_string(i);
        const Value rec = read(folder, folder + ".plist");
        EXPECT_EQ(rec.get("Notes").as_string().size(), kBulk) << folder;
        EXPECT_TRUE(rec.get("companies").contains("bulk" + std::to_string(i))) << folder;
    }
    // One record's bulk, with the record's text while it is written: some twice the bulk, where
    // the records held together come to six times as much.
    EXPECT_LT(peak, 4 * kBulk) << "the conversion held " << peak << " bytes at once";
}

// The folder's name is replaced by the Sold-To number in the record's paths wherever it stands,
// left to right, and what the number brings in is not looked at again. A text that would grow
// past what a record may hold is refused, in the reader's words, before it is made; one that
// would be written longer than a record may be fails the write: either way the record is left
// as it was, byte for byte, in its folder.
TEST_F(Converter, APathThatGrowsPastWhatARecordMayHoldLeavesTheRecordAsItWas) {
    struct Case {
        const char* name;
        std::size_t document_bytes, value_bytes;  // the bounds in force
        std::string folder, sold_to, cert_file;
        std::string converted;  // the cert_file converted; empty: refused, with `why`
        std::string why;
        std::size_t most_held;  // what the conversion may hold at once, at the most
    };
    const std::size_t kDocument = platform::plist::kMaxDocumentBytes;
    const std::size_t kValues = platform::plist::kMaxValueBytes;
    const std::vector<Case> cases = {
        {"grown, the number's own zeros left alone", kDocument, kValues, "00", "0012345600", "00/000",
         "0012345600/00123456000", "", std::size_t(1) << 20},
        {"grown past what a record may hold in memory", kDocument, 64 << 10, "w", "0123456789", std::string(50000, 'w'),
         "", "property list too large once read: its values would take more than the 65536 bytes of memory a "
             "property list may take",
         // The record and its text, but never the 500 KB text it would grow to.
         256 << 10},
        {"grown past what a record may be written as", 64 << 10, 256 << 10, "w", "0123456789", std::string(7000, 'w'),
         "", "property list too large once written: more than the 65536 bytes a property list may hold",
         std::size_t(1) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::plist::LoweredBounds bounds(c.document_bytes, c.value_bytes);
        fs::remove_all(companies_);
        fs::create_directories(companies_);
        Value record = acme();
        record.set("SoldTo", c.sold_to);
        record.set("cert_file", c.cert_file);
        old_record(c.folder, record);
        const std::string file = companies_ + "/" + c.folder + "/" + c.folder + ".plist";
        const auto before = platform::files::read(file);
        ASSERT_TRUE(before);

        testsupport::LogCapture log;
        std::size_t not_converted = 0, peak = 0;
        {
            testsupport::HeldMemory held;
            vandrel::PListConverter::convert(&not_converted);
            peak = held.peak();
        }
        EXPECT_LT(peak, c.most_held);
        if (!c.converted.empty()) {
            EXPECT_EQ(not_converted, 0u);
            EXPECT_EQ(read(c.sold_to, c.sold_to + ".plist").get("cert_file"), Value(c.converted));
            continue;
        }
        EXPECT_EQ(not_converted, 1u);
        EXPECT_EQ(platform::files::read(file).value(), before.value());
        EXPECT_FALSE(fs::exists(companies_ + "/" + c.sold_to));
        EXPECT_TRUE(log.has("Could not convert the company in " + companies_ + "/" + c.folder + ": " + file + ": " + c.why))
            << log.dump();
    }
}

}  // namespace
