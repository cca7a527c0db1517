// Saves that meet other saves and odd files: the company's lock keeps two saves of one record
// apart, a partial save lands on the record as it is on disk, and a certificate file that is
// no regular file never holds a save up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "models/file_lock.h"
#include "store_fixture.h"
#include "support/as_nobody.h"
#include "support/scarce_memory.h"

using models::Company;
using models::Companies;
using models::FileLock;

using namespace store_test;
using namespace std::chrono_literals;

namespace {

// Lets a reader that waits on a FIFO go, by opening it for writing and closing it again.
void release_fifo(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

}  // namespace

class SaveLockTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        material = &Material::get();
        testing::internal::CaptureStdout();
        Companies().create(editor_dictionary(kSoldTo, material->first.cert, material->first.key), chosen(material->first));
        testing::internal::GetCapturedStdout();
        dir = folder(kSoldTo);
    }
    std::shared_ptr<Company> read_company() {
        auto company = Companies().find_by_sold_to(kSoldTo);
        EXPECT_TRUE(company);
        return company;
    }
    // Saves quietly (the export line goes to standard output); answers whether it succeeded.
    static bool save(Company& company, const std::optional<Company::ChosenFiles>& files = std::nullopt) {
        bool saved = false;
        const auto keep = [&](const Company::Outcome& o) {
            saved = o.success();
            return Value();
        };
        testing::internal::CaptureStdout();
        if (files)
            company.update(*files, keep);
        else
            company.update(keep);
        testing::internal::GetCapturedStdout();
        return saved;
    }
    const Material* material = nullptr;
    std::string dir;
};

TEST_F(SaveLockTest, TheLockIsHeldByOneHolderAtATime) {
    auto first = FileLock::acquire(dir, 0ms);
    ASSERT_TRUE(first.held()) << first.error();
    auto second = FileLock::acquire(dir, 50ms);
    EXPECT_EQ(second.state(), FileLock::State::Busy);
    first.release();
    EXPECT_TRUE(FileLock::acquire(dir, 0ms).held());

    // A lock file is made when asked for, never through a link; a missing path is told apart.
    EXPECT_TRUE(FileLock::acquire(dir + "/made.lock", 0ms, true).held());
    EXPECT_TRUE(files::is_regular_file(dir + "/made.lock"));
    ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), (dir + "/link.lock").c_str()), 0);
    auto linked = FileLock::acquire(dir + "/link.lock", 0ms, true);
    EXPECT_EQ(linked.state(), FileLock::State::Unavailable);
    EXPECT_FALSE(linked.missing());
    EXPECT_FALSE(files::exists(dir + "/elsewhere"));
    auto missing = FileLock::acquire(dir + "/none/x.lock", 0ms, true);
    EXPECT_EQ(missing.state(), FileLock::State::Unavailable);
    EXPECT_TRUE(missing.missing());
}

// The holder a lock waited for may take away what it held, or put another in its place: the lock
// then taken is on what the path names now, or says that it names nothing.
TEST_F(SaveLockTest, ALockWaitedForIsOnWhatThePathNamesWhenItIsTaken) {
    struct Case {
        const char* name;
        bool lock_file;  // a lock file made when missing, rather than a folder
        std::function<void(const std::string& path)> holder_does;
        FileLock::State state;
        bool missing;
    };
    const std::vector<Case> cases = {
        {"the folder taken away", false, [](const std::string& p) { std::filesystem::remove_all(p); },
         FileLock::State::Unavailable, true},
        {"another folder put in its place", false,
         [](const std::string& p) {
             std::filesystem::create_directory(p + ".new");
             std::filesystem::rename(p + ".new", p);
         },
         FileLock::State::Held, false},
        {"the lock file taken away", true, [](const std::string& p) { std::filesystem::remove(p); },
         FileLock::State::Held, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + (c.lock_file ? "/waited.lock" : "/waited");
        std::filesystem::remove_all(path);
        if (!c.lock_file) std::filesystem::create_directory(path);
        auto held = FileLock::acquire(path, 0ms, c.lock_file);
        ASSERT_TRUE(held.held()) << held.error();
        FileLock waited;
        std::thread waiter([&] { waited = FileLock::acquire(path, 10s, c.lock_file); });
        std::this_thread::sleep_for(200ms);
        c.holder_does(path);
        held.release();
        waiter.join();
        EXPECT_EQ(waited.state(), c.state) << waited.error();
        EXPECT_EQ(waited.missing(), c.missing);
        if (waited.held())
            EXPECT_EQ(FileLock::acquire(path, 0ms, c.lock_file).state(), FileLock::State::Busy)
                << "the lock taken keeps nobody out of what the path names";
        waited.release();
        std::filesystem::remove_all(path);
    }
}

TEST_F(SaveLockTest, ASaveWaitsWhileAnotherHoldsTheCompanysLock) {
    auto company = read_company();
    ASSERT_TRUE(company);
    company->set("AppleID", "after@example.com");

    // As another program's save would: the record's folder is locked meanwhile.
    auto held = FileLock::acquire(dir, 0ms);
    ASSERT_TRUE(held.held());
    std::atomic<bool> done{false};
    bool saved = false;
    std::thread saver([&] {
        saved = save(*company);
        done = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(read_record(kSoldTo).get("AppleID"), Value("gsx@0000012345.example"));
    held.release();
    saver.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(read_record(kSoldTo).get("AppleID"), Value("after@example.com"));
}

// Removing a company takes its lock as a save does: a save under way (the agent's) ends first,
// and one that comes later finds no record to write and makes nothing again.
TEST_F(SaveLockTest, ARemovalWaitsForASaveUnderWayAndLaterSavesFindNothing) {
    auto agent = read_company();
    ASSERT_TRUE(agent);
    auto held = FileLock::acquire(dir, 0ms);
    ASSERT_TRUE(held.held());
    std::atomic<bool> done{false};
    bool removed = false;
    std::thread remover([&] {
        removed = Companies().remove(Value(kSoldTo));
        done = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load()) << "the removal waits for the lock";
    EXPECT_TRUE(files::exists(record_path(kSoldTo)));
    held.release();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(files::exists(dir));

    testing::internal::CaptureStdout();
    const auto outcome = agent->modify([](Company& fresh) {
        fresh.set("AppleID", "late@example.com");
        return true;
    });
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(outcome.success());
    EXPECT_EQ(outcome.cause(),
              "Could not save company 0000012345: its folder " + dir + " does not exist (the company was removed, or never made)");
    EXPECT_FALSE(files::exists(dir)) << "the removed company is not made again";
}

// A removal moves the folder aside before a file of it goes: a kill part of the way leaves a
// hidden folder that no reader lists, never a company with a record and no certificate. The
// next removal takes such leftovers away, but not one whose removal is still under way.
TEST_F(SaveLockTest, WhatAKilledRemovalLeftIsNoCompanyAndTheNextRemovalTakesItAway) {
    const std::string companies = Companies::COMPANIES_FOLDER();
    const std::string killed = companies + "/.removed-0000099999.4242.1";
    const std::string under_way = companies + "/.removed-0000088888.4242.2";
    for (const auto& left : {killed, under_way}) {
        std::filesystem::create_directories(left);
        std::filesystem::copy_file(record_path(kSoldTo), left + "/" + kSoldTo + ".plist");
        std::ofstream(left + "/cert.pem") << "certificate";
    }
    auto held = FileLock::acquire(under_way, 0ms);
    ASSERT_TRUE(held.held());
    auto listed = Companies().all();
    ASSERT_EQ(listed.size(), 1u) << "a folder set aside is listed";

    EXPECT_TRUE(Companies().remove(Value(kSoldTo)));
    EXPECT_FALSE(files::exists(dir));
    EXPECT_FALSE(files::exists(killed)) << "what a killed removal left stays";
    EXPECT_TRUE(files::exists(under_way + "/cert.pem")) << "a removal under way was interfered with";
    auto left = files::list_directory(companies);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, std::vector<std::string>{".removed-0000088888.4242.2"});
}

// A creation makes its folder aside and locks it a moment later, under the companies folder's
// lock: a tidying in that moment (another create, a removal, the agent's run) would take the
// new folder away and fail the creation. It waits for the next tidying instead.
TEST_F(SaveLockTest, AFolderACreationHasJustMadeIsNotTakenAwayFromIt) {
    const std::string companies = Companies::COMPANIES_FOLDER();
    const std::string made = companies + "/.creating-4242.1";
    std::filesystem::create_directories(made);
    {
        auto claiming = FileLock::acquire(companies, 0ms);
        ASSERT_TRUE(claiming.held());
        Company::tidy_set_aside_folders(companies);
        EXPECT_TRUE(files::exists(made)) << "the folder of a creation under way was taken away";
    }
    Company::tidy_set_aside_folders(companies);
    EXPECT_FALSE(files::exists(made)) << "what a creation left once it was over stays";
}

// A folder this user may write into but not open (mode 0300) cannot be locked: the save fails
// with that cause rather than go on unlocked, where it could undo another program's save.
TEST_F(SaveLockTest, ASaveThatCannotTakeTheLockFailsWithTheCause) {
    auto agent = read_company();
    ASSERT_TRUE(agent);
    const std::string before = read(record_path(kSoldTo));
    if (const auto who = testsupport::nobody()) {
        for (std::string path = companies_folder; path.size() >= root.size(); path = files::dirname(path))
            ::chmod(path.c_str(), 0755);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            ASSERT_EQ(::chown(entry.path().c_str(), who->first, who->second), 0);
        ASSERT_EQ(::chown(dir.c_str(), who->first, who->second), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
    const auto ran = testsupport::as_nobody([&] {
        testing::internal::CaptureStdout();
        const auto outcome = agent->modify([](Company& fresh) {
            fresh.set("AppleID", "unlocked@example.com");
            return true;
        });
        testing::internal::GetCapturedStdout();
        const std::string expected =
            "Could not save company 0000012345: its folder cannot be locked: cannot open " + dir + ": Permission denied";
        return outcome.cause() == expected ? std::string() : "the save said: \"" + outcome.cause() + "\"";
    });
    ::chmod(dir.c_str(), 0770);
    if (!ran.ran) GTEST_SKIP() << "no user nobody to save as";
    EXPECT_EQ(ran.answer, "") << ran.error;
    EXPECT_EQ(read(record_path(kSoldTo)), before);
}

TEST_F(SaveLockTest, APartialSaveLandsOnTheRecordAsItIsNow) {
    auto agent = read_company();
    ASSERT_TRUE(agent);
    // The administrator saves a change after the agent read the record.
    auto admin = read_company();
    admin->set("AppleID", "new@example.com");
    admin->to_h().get("companies").get("acme").set("APIKey", "new key");
    ASSERT_TRUE(save(*admin));

    testing::internal::CaptureStdout();
    auto outcome = agent->modify([](Company& fresh) {
        fresh.to_h().get("companies").get("acme").set("serials", Value::array({"C02X"}));
        return true;
    });
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(outcome.success());
    Value record = read_record(kSoldTo);
    EXPECT_EQ(record.get("AppleID"), Value("new@example.com"));
    EXPECT_EQ(record.get("companies").get("acme").get("APIKey"), Value("new key"));
    EXPECT_EQ(record.get("companies").get("acme").get("serials"), Value::array({"C02X"}));
    // The record in memory is the one saved, with the keys every read adds.
    EXPECT_EQ(agent->to_h().get("AppleID"), Value("new@example.com"));
    EXPECT_EQ(agent->to_h().get("directory"), Value(dir));

    // A change that declines writes nothing.
    const std::string before = read(record_path(kSoldTo));
    EXPECT_TRUE(agent->modify([](Company&) { return false; }).success());
    EXPECT_EQ(read(record_path(kSoldTo)), before);

    // A record that cannot be read again, or that names another company now, is not written.
    const Value good = read_record(kSoldTo);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string why;  // what the warning says of the file
    };
    const Case cases[] = {
        {"emptied", [&] { put_file(record_path(kSoldTo), ""); }, record_path(kSoldTo) + " is empty"},
        {"other number",
         [&] {
             Value other = good.deep_copy();
             other.set("SoldTo", "0000099999");
             ASSERT_TRUE(platform::plist::write_file(record_path(kSoldTo), other));
         },
         record_path(kSoldTo) + ": its SoldTo \"0000099999\" names another folder"},
    };
    for (const auto& c : cases) {
        c.spoil();
        const std::string spoiled = read(record_path(kSoldTo));
        bool called = false;
        log->clear();
        EXPECT_FALSE(agent->modify([&](Company&) { return called = true; }).success()) << c.name;
        EXPECT_FALSE(called) << c.name;
        EXPECT_EQ(read(record_path(kSoldTo)), spoiled) << c.name;
        EXPECT_EQ(log->warnings(),
                  std::vector<std::string>{"Could not save company 0000012345: its record could not be read again: " + c.why})
            << c.name;
    }
}

// Each partial save reads the record again (reload): what the record held goes first, so that
// a large record is never held twice, the copy in memory beside the one being read.
TEST_F(SaveLockTest, ARecordReadAgainLetsGoOfTheCopyItHeldFirst) {
    constexpr std::size_t kBulk = std::size_t(2) << 20;
    const Value notes = platform::Data(std::string(kBulk, 'n'));
    Value bulky = read_record(kSoldTo);
    bulky.set("Notes", notes);
    ASSERT_TRUE(platform::plist::write_file(record_path(kSoldTo), bulky));

    // What reading it costs a record that holds nothing yet, then one that holds it all.
    Company company(Value::dictionary({{"SoldTo", kSoldTo}}));
    std::size_t first = 0, again = 0;
    for (std::size_t* peak : {&first, &again}) {
        testsupport::HeldMemory held;
        ASSERT_TRUE(company.reload());
        *peak = held.peak();
        EXPECT_EQ(company.to_h().get("Notes"), notes);
    }
    EXPECT_LT(again + kBulk / 2, first) << "read again beside its copy: " << again << " bytes at once, against " << first;
}

TEST_F(SaveLockTest, ANonRegularCertificateFileNeverHoldsUpASave) {
    struct Case {
        const char* name;
        std::string fifo;  // made a FIFO before the save
        std::optional<Company::ChosenFiles> files;
        bool saved;  // a chosen file that cannot be read fails the administrator's save
        std::string warning;
    };
    const std::string pfx = dir + "/clientcert.pfx";
    const std::vector<Case> cases = {
        {"cert.pem", dir + "/cert.pem", std::nullopt, true,
         "The export to " + pfx + " is not attempted: cannot read " + dir +
             "/cert.pem: it is not a regular file; the previous file is kept"},
        {"raw.key", dir + "/raw.key", std::nullopt, true,
         "The export to " + pfx + " is not attempted: cannot read " + dir +
             "/raw.key: it is not a regular file; the previous file is kept"},
        {"chosen certificate", material->folder + "/chosen.pem",
         Company::ChosenFiles{material->folder + "/chosen.pem", material->second.key, Material::kAdminPass}, false,
         "Could not save company 0000012345: the chosen certificate files could not be taken: cannot read " +
             material->folder + "/chosen.pem: it is not a regular file"},
    };
    for (const auto& c : cases) {
        auto company = read_company();
        ASSERT_TRUE(company);
        // A good pfx from the files the first save put in place.
        ASSERT_TRUE(save(*company));
        ::unlink(c.fifo.c_str());
        ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0) << c.fifo;
        log->clear();

        // Should the save wait on the FIFO, it is let go after a while, and the time shows it.
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, 10s, [&] { return finished; }))
                for (int i = 0; i < 50 && !finished; ++i) {
                    release_fifo(c.fifo);
                    lock.unlock();
                    std::this_thread::sleep_for(100ms);
                    lock.lock();
                }
        });
        const auto start = std::chrono::steady_clock::now();
        const bool saved = save(*company, c.files);
        const auto took = std::chrono::steady_clock::now() - start;
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
        watchdog.join();

        EXPECT_LT(took, 5s) << c.name;
        EXPECT_EQ(saved, c.saved) << c.name;
        auto warnings = log->warnings();
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end())
            << c.name << ": " << ::testing::PrintToString(warnings);
        EXPECT_EQ(pfx_moduli(pfx).first, material->first.modulus) << c.name;

        // The folder as it was, for the next case.
        ::unlink(c.fifo.c_str());
        if (c.fifo == dir + "/cert.pem") std::filesystem::copy_file(material->first.cert, c.fifo);
        if (c.fifo == dir + "/raw.key")
            openssl({"rsa", "-in", material->first.key, "-passin", std::string("pass:") + Material::kAdminPass,
                     "-aes256", "-passout", std::string("pass:") + kFixed, "-out", c.fifo});
        ASSERT_TRUE(save(*company));
    }
}

TEST_F(SaveLockTest, ASaveThatFinishesBehindHoldsTheLockUntilItsFilesAreInPlace) {
    auto agent = read_company();
    ASSERT_TRUE(agent);
    const std::string pfx = dir + "/clientcert.pfx";
    auto side_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename();
            if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
        }
        return names;
    };
    for (const char* apple_id : {"first@example.com", "second@example.com"}) {
        const std::string before = read(pfx);
        testing::internal::CaptureStdout();
        auto outcome = agent->modify(
            [&](Company& fresh) {
                fresh.set("AppleID", apple_id);
                return true;
            },
            Company::Finish::Behind);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome.success());
        // Another program's save, taking the lock as soon as it can, finds the whole save done:
        // the record written, the new export in place, nothing left aside.
        auto other = FileLock::acquire(dir, 10s);
        ASSERT_TRUE(other.held()) << other.error();
        EXPECT_EQ(read_record(kSoldTo).get("AppleID"), Value(apple_id));
        EXPECT_NE(read(pfx), before) << apple_id;
        EXPECT_EQ(pfx_moduli(pfx).first, material->first.modulus) << apple_id;
        EXPECT_EQ(side_files(), std::vector<std::string>{}) << apple_id;
        other.release();
        // The second round leaves its work behind for the next save of this program to wait on.
        if (std::string(apple_id).starts_with("first")) Company::settle_saves();
    }
    // A save with certificates waits for the one behind it, then does its own work.
    agent->set("AppleID", "third@example.com");
    EXPECT_TRUE(save(*agent));
    EXPECT_EQ(read_record(kSoldTo).get("AppleID"), Value("third@example.com"));
    EXPECT_TRUE(FileLock::acquire(dir, 0ms).held());
    EXPECT_EQ(log->warnings(), std::vector<std::string>{});
}
