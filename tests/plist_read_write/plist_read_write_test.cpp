/*
 * Writes values to property list files and reads them back, checking that they return equal and
 * that failures are told apart. Passing false after the value or kind makes the first argument a
 * full path; without it, the argument is a bare name in the documents folder. Bad arguments,
 * missing files and read-only files throw, while content that cannot be read or written gives nil
 * or false with a reason in an optional string. An update needs an existing file, so tests first
 * create an empty one in a scratch folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/files.h"
#include "platform/foundation/plist_test_bounds.h"
#include "platform_foundation/binary_plist.h"
#include "plist_read_write/plist_read_write.h"
#include "support/as_nobody.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::Value;

namespace {

// A scratch folder that writes the files a test reads.
struct TempDir : testsupport::ScratchFolder {
    TempDir() : ScratchFolder("plistrw") {}
    // Binary mode keeps the bytes as given, including ones that are not valid text. The stream is
    // a temporary that closes at the end of its statement, so the content is in the file before
    // the path is returned. An existing file of that name is overwritten.
    std::string file(const std::string& name, const std::string& content) const {
        std::string p = *this / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

// Builds a new value at each call, so a test can change its own and still compare with a fresh
// one. The digits with leading zeros are a string and must come back as one, not as a number.
Value record() {
    return Value::dictionary({
        {"SoldTo", "0000012345"},
        {"Disabled", false},
        {"companies", Value::dictionary({{"acme", Value::dictionary({{"serials", Value::array({"C02X"})}})}})},
        {"unknown_key", Value::dictionary({{"kept", 1}})},
    });
}

// Gives the message of an E thrown by `f`. An error of another type passes through and fails the
// test, and the fixed text at the end makes a missing error show up in the caller's comparison.
template <class E>
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

}  // namespace

TEST(PListReadWrite, ReadsChangesInPlaceAndWritesBackByFullPath) {
    TempDir dir;
    // The empty file is not a property list itself. It only has to exist for the update to replace
    // its content.
    std::string path = dir.file("0000012345.plist", "");
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(path, record(), false));

    Value read = PListReadWrite::plistObject(path, Value::Type::Dictionary, false);
    ASSERT_TRUE(read.is_dictionary());
    EXPECT_EQ(read, record());
    // Nested containers are mutable and saved with the whole.
    read.get("companies").get("acme").get("serials").push("C02Y");
    read.get("companies").get("acme").set("Disabled", true);
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(path, read, false));
    EXPECT_EQ(PListReadWrite::plistObject(path, Value::Type::Dictionary, false), read);

    // Arrays at the top level too.
    std::string list = dir.file("list.plist", "");
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(list, Value::array({"a", 1}), false));
    EXPECT_EQ(PListReadWrite::plistObject(list, Value::Type::Array, false), Value::array({"a", 1}));
}

TEST(PListReadWrite, UnreadableContentReadsAsNothingAndSaysWhy) {
    TempDir dir;
    std::string list = dir.file("list.plist", "");
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(list, Value::array({1}), false));
    std::string dict = dir.file("dict.plist", "");
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(dict, record(), false));
    // Nobody writes to it: a reader that waited for a writer would hang here.
    std::string fifo = dir.path() + "/fifo.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: a reader that reserved their size, or read them, would run out of memory or time.
    auto sparse = [&](const std::string& name, off_t size) {
        // Extending an empty file with truncate sets its size without writing any data, so even
        // the largest one here is quick to make.
        std::string p = dir.file(name, "");
        EXPECT_EQ(::truncate(p.c_str(), size), 0) << p;
        return p;
    };
    // The cast comes before the shift because 1 << 40 does not fit in an int.
    const off_t tebibyte = off_t(1) << 40;
    const std::string huge = sparse("huge.plist", tebibyte);
    // One byte over the limit of 64 MiB, 67108864 bytes, so it is the smallest size that is
    // refused.
    const std::string just_over = sparse("over.plist", 64 * 1024 * 1024 + 1);
    const std::string damaged = dir.file("damaged.plist", "<?xml version=\"1.0\"?>\n<plist>\n<dict><key>Note</key>\n"
                                                          "<string>first line\nsecond \xff line\nthird</string></dict></plist>");
    // What XML cannot carry, in a binary list: a control character in a note.
    const std::string note = dir.file("note.plist", binary_plist::file({binary_plist::dictionary({1}, {2}),
                                                                         binary_plist::ascii("Note"),
                                                                         binary_plist::ascii("call \x01 back")}));
    struct Case {
        std::string path;
        Value::Type kind;
        std::string why;
    };
    // The reasons start with the full path, so a caller can log them as they are. The array and
    // the dictionary are each read as the other kind, to cover a mismatch both ways.
    for (const Case& c : {
             Case{dir.file("empty.plist", ""), Value::Type::Dictionary, dir / "empty.plist is empty"},
             Case{damaged, Value::Type::Dictionary, damaged + ": property list holds bytes that are not UTF-8 (line 5)"},
             Case{note, Value::Type::Dictionary,
                  note + ": property list holds a text that XML cannot carry (a character XML does not allow) at Note"},
             Case{dir.file("text.plist", "SoldTo=1"), Value::Type::Dictionary, dir / "text.plist: not a property list"},
             Case{list, Value::Type::Dictionary, list + ": its top level is an array, not a dictionary"},
             Case{dict, Value::Type::Array, dict + ": its top level is a dictionary, not an array"},
             Case{dir.path(), Value::Type::Dictionary, dir.path() + " is not a regular file"},
             Case{fifo, Value::Type::Dictionary, fifo + " is not a regular file"},
             Case{huge, Value::Type::Dictionary,
                  huge + " is " + std::to_string(tebibyte) + " bytes, more than the 67108864 bytes a property list may hold"},
             Case{just_over, Value::Type::Dictionary,
                  just_over + " is 67108865 bytes, more than the 67108864 bytes a property list may hold"},
         }) {
        // Filled in beforehand so that a failed read which left the reason alone would be noticed.
        std::string why = "(untouched)";
        EXPECT_TRUE(PListReadWrite::plistObject(c.path, c.kind, false, &why).is_nil()) << c.path;
        EXPECT_EQ(why, c.why);
        // The form without a reason gives the same.
        EXPECT_TRUE(PListReadWrite::plistObject(c.path, c.kind, false).is_nil()) << c.path;
    }
    // A good read clears an earlier reason.
    std::string why = "(untouched)";
    EXPECT_EQ(PListReadWrite::plistObject(dict, Value::Type::Dictionary, false, &why), record());
    EXPECT_EQ(why, "");
}

TEST(PListReadWrite, ArgumentAndFileErrorsComeInOrder) {
    TempDir dir;
    std::string missing = dir.path() + "/missing.plist";
    // Exists but is empty, which is enough for the checks that come before the content is looked
    // at.
    std::string present = dir.file("present.plist", "");

    EXPECT_EQ(message_of<PListReadWrite::NoFileError>(
                  [&] { PListReadWrite::updatePlistFileWithObject(missing, record(), false); }),
              "Cannot find plist file: " + missing);
    EXPECT_FALSE(files::exists(missing));  // an update never creates the file

    // The object is checked before the file.
    EXPECT_EQ(message_of<std::invalid_argument>(
                  [&] { PListReadWrite::updatePlistFileWithObject(missing, Value("text"), false); }),
              "Expected object to be an instance of Array or Hash, was string");
    EXPECT_EQ(message_of<PListReadWrite::NoFileError>(
                  [&] { PListReadWrite::plistObject(missing, Value::Type::Dictionary, false); }),
              "Cannot find plist file: " + missing);
    // ... and for reads the file before the kind.
    EXPECT_EQ(message_of<PListReadWrite::NoFileError>(
                  [&] { PListReadWrite::plistObject(missing, Value::Type::String, false); }),
              "Cannot find plist file: " + missing);
    // Reading an empty file would otherwise give nil with a reason. The throw shows that an
    // unsuitable kind is refused before the content matters.
    EXPECT_EQ(message_of<std::invalid_argument>(
                  [&] { PListReadWrite::plistObject(present, Value::Type::String, false); }),
              "Expected klass to be Array or Hash, was string");
}

TEST(PListReadWrite, ReadOnlyFileIsRefusedAndKept) {
    TempDir dir;
    std::string path = dir.file("ro.plist", "");
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(path, record(), false));
    auto before = files::read(path);
    // Root may write any file: the writer is the user nobody, who may read this one.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(path.c_str(), 0444);
    // The function answers with a text, empty when all went as expected, and the test checks that
    // answer afterwards. `ran` tells whether it could be run as that user at all.
    const auto ran = testsupport::as_nobody([&] {
        // The question and the deed must agree: a file that does not count as writeable is also
        // refused by the update.
        if (PListReadWrite::writeable(path, "none")) return std::string("the file counts as writeable");
        const std::string said = message_of<PListReadWrite::FileNotWritableError>(
            [&] { PListReadWrite::updatePlistFileWithObject(path, Value::dictionary(), false); });
        return said == "Cannot write to plist file: " + path ? std::string() : "the refusal said: " + said;
    });
    if (!ran.ran) GTEST_SKIP() << "no user nobody to write as";
    EXPECT_EQ(ran.answer, "");
    EXPECT_EQ(*files::read(path), *before);
}

// A value a property list cannot hold, or values a reader would refuse once written (the
// bounds lowered, as for a record just within them that a save adds to), fail the write with
// the reason, and the file stays as it was.
TEST(PListReadWrite, WhatAPropertyListCannotHoldOrAReaderWouldRefuseFailsTheWriteAndKeepsTheFile) {
    // The first number bounds the file, 65536 bytes, and the second the memory its values take
    // once read, 32768 bytes. The plain record fits within both, as the first write below
    // requires.
    platform::plist::LoweredBounds lowered(1 << 16, 1 << 15);
    struct Case {
        const char* name;
        Value value;
        std::string why;
    };
    // The 32768 letters use up the memory bound by themselves, and the rest of the record goes
    // past it. The 16384 "<" signs take half that memory, but each is written as the four bytes
    // &lt; in XML, which makes 65536 and leaves no room for anything else in the file. An empty
    // value has no form in a property list, and its reason gives the path of keys to it.
    const std::vector<Case> cases = {
        {"nothing", Value(), "companies.acme.LastRunTime"},
        {"a text that takes more memory than values may",
         std::string(1 << 15, 'x'),
         "property list too large once read: its values would take more than the 32768 bytes of memory a property "
         "list may take"},
        {"a text written longer than a property list may be",
         std::string(1 << 14, '<'),
         "property list too large once written: more than the 65536 bytes a property list may hold"},
    };
    TempDir dir;
    std::string path = dir.file("rec.plist", "");
    ASSERT_TRUE(PListReadWrite::updatePlistFileWithObject(path, record(), false));
    auto before = files::read(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that one bad value does not carry over into the next.
        Value bad = record();
        bad.get("companies").get("acme").set("LastRunTime", c.value);
        std::string why;
        EXPECT_FALSE(PListReadWrite::updatePlistFileWithObject(path, bad, false, &why));
        // Only part of the reason is compared, so the wording around it may differ.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(*files::read(path), *before);
        // No side file is left behind.
        EXPECT_EQ(files::list_directory(dir.path())->size(), 1u);
    }
}

TEST(PListReadWrite, LocationKeywords) {
    TempDir dir;
    std::string path = dir.file("x.plist", "");
    // The keyword "none" takes the path as it stands, with no folder or extension added.
    EXPECT_TRUE(PListReadWrite::exist(path, "none"));
    EXPECT_TRUE(PListReadWrite::exist(dir.path(), "none"));  // a folder counts
    EXPECT_FALSE(PListReadWrite::exist(dir.path() + "/nope", "none"));
    EXPECT_TRUE(PListReadWrite::writeable(path, "none"));
    EXPECT_FALSE(PListReadWrite::writeable(dir.path() + "/nope", "none"));
    // The test program lives in no bundle.
    EXPECT_FALSE(PListReadWrite::exist("Info", "mainBundle"));
    // A file that the bundle does not have gives false here, not an error.
    EXPECT_FALSE(PListReadWrite::copyPlistFileFromBundle("Info"));

    // Keywords must match exactly: a leading colon or a capital letter is enough to be refused.
    for (const char* bad : {"elsewhere", ":none", "None"})
        EXPECT_EQ(message_of<std::invalid_argument>([&] { PListReadWrite::exist(path, bad); }),
                  std::string("directory must be one of :documentsDir or :mainBundle (was ") + bad + ")");
    // A bundle can be asked whether a file exists in it, but not whether one is writeable, so the
    // same keyword that exist() takes is refused here.
    EXPECT_EQ(message_of<std::invalid_argument>([&] { PListReadWrite::writeable(path, "mainBundle"); }),
              "directory must be one of :documentsDir or :mainBundle (was mainBundle)");
}

TEST(PListReadWrite, BareNamesLiveInTheDocumentsFolder) {
    // HOME has to point to this folder before anything in the process calls documentsDir(),
    // because the folder is found once and then kept. After an earlier call, changing HOME would
    // have no effect.
    TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    const std::string& docs = PListReadWrite::documentsDir();
    EXPECT_EQ(docs, home.path() + "/Documents");
    // Comparing addresses shows that both calls return the same stored string and not two equal
    // ones.
    EXPECT_EQ(&PListReadWrite::documentsDir(), &docs);  // found once
    EXPECT_EQ(PListReadWrite::plistPath("settings"), home.path() + "/Documents/settings.plist");

    // For a bare name the message gives the file name with its extension and the folder in words,
    // where a full path would be repeated as given.
    EXPECT_EQ(message_of<PListReadWrite::NoFileError>(
                  [&] { PListReadWrite::updatePlistFileWithObject("settings", record()); }),
              "Cannot find plist file: settings.plist in documents directory");
    EXPECT_EQ(message_of<PListReadWrite::NoFileError>([&] { PListReadWrite::plistObject("settings"); }),
              "Cannot find plist file: settings.plist in documents directory");

    ASSERT_TRUE(files::make_directories(docs));
    // The update refuses a missing file here too, so an empty one is put in place first.
    ASSERT_TRUE(files::touch(PListReadWrite::plistPath("settings")));
    EXPECT_TRUE(PListReadWrite::exist("settings"));
    EXPECT_TRUE(PListReadWrite::updatePlistFileWithObject("settings", record()));
    // With the kind left out, a dictionary is accepted, and the bare name leads to the same file
    // for writing and for reading.
    EXPECT_EQ(PListReadWrite::plistObject("settings"), record());
}
