// Saves on a disk that fills up, in folders left untidy by a killed save, saves of a new pair
// killed part of the way, and records with long names.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "models/file_lock.h"
#include "platform/foundation/replacement_faults.h"
#include "store_fixture.h"

using models::Company;
using models::Companies;

using namespace store_test;

namespace {

constexpr int kCannotMount = 77;  // the exit status of a child that could not make its file system

std::vector<std::string> names_in(const std::string& dir) {
    auto names = files::list_directory(dir);
    return names ? *names : std::vector<std::string>{};
}

// A save of a new pair stopped part of the way, and how the next program finds its files.
struct StoppedSave {
    const char* name;
    std::vector<std::string> save_stops;  // see store_crash_helper; the files are replaced
    std::vector<std::string> open_stops;  // in the order cert, key, combined, pfx, record
    bool opened_by_a_save;                // else by a run's reading every company
    bool whole_new;
};

void age(const std::string& path, int seconds) {
    struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

class SaveFaultTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        material = &Material::get();
        old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
        real_openssl = platform::find_executable("openssl").value_or("/usr/bin/openssl");
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        StoreTest::TearDown();
    }
    std::shared_ptr<Company> create(const std::string& sold_to = kSoldTo) {
        testing::internal::CaptureStdout();
        Value result = Companies().create(editor_dictionary(sold_to, material->first.cert, material->first.key),
                                          chosen(material->first));
        testing::internal::GetCapturedStdout();
        // The pfx is exported from the files the first save put in the folder by the next one.
        auto company = Companies().find_by_sold_to(sold_to);
        EXPECT_TRUE(company);
        if (company) save(*company);
        return company;
    }
    bool save(Company& company) {
        bool saved = false;
        testing::internal::CaptureStdout();
        company.update([&](const Company::Outcome& o) {
            saved = o.success();
            return Value();
        });
        testing::internal::GetCapturedStdout();
        return saved;
    }
    // Puts an openssl of our own first in PATH: an export ("pkcs12") runs `export_script`, with
    // $real the real program, which writes the export on standard output; anything else is the
    // real one.
    void stand_in_openssl(const std::string& export_script) {
        const std::string bin = root + "/bin";
        ASSERT_TRUE(files::make_directories(bin));
        const std::string script = "#!/bin/sh\nreal='" + real_openssl +
                                   "'\n"
                                   "[ \"$1\" = pkcs12 ] || exec \"$real\" \"$@\"\n" +
                                   export_script + "\n";
        ASSERT_TRUE(files::write_atomic(bin + "/openssl", script, 0755));
        ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    }
    // Exports with the openssl given and checks that the good pfx stayed, the warning said
    // `said` and no side file is left.
    void expect_export_refused(Company& company, const std::string& why, const std::string& said) {
        const std::string dir = folder(company.to_h().get("SoldTo").to_text());
        const std::string good = read(dir + "/clientcert.pfx");
        ASSERT_FALSE(good.empty());
        const auto before = names_in(dir);
        log->clear();
        EXPECT_TRUE(save(company)) << why << ": the record itself is saved";
        EXPECT_EQ(read(dir + "/clientcert.pfx"), good) << why;
        EXPECT_TRUE(log->has(platform::logging::kFlagWarn, "Could not create PFX for gsx@0000012345.example")) << why;
        auto warnings = log->warnings();
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
            return w.starts_with("The export to " + dir + "/clientcert.pfx " + said);
        })) << why << ": " << (warnings.empty() ? "" : warnings.front());
        EXPECT_EQ(names_in(dir), before) << why << ": no side file is left";
    }
    // Runs each save as its case stops it, then opens the company as the case says, and checks
    // that all five files are of one save, the one the case expects.
    void expect_one_whole_set(const std::vector<StoppedSave>& cases) {
        auto company = create();
        ASSERT_TRUE(company);
        const std::string dir = folder(kSoldTo);
        const std::vector<std::string> set{"cert.pem", "raw.key", "clientcert.pem", "clientcert.pfx",
                                           std::string(kSoldTo) + ".plist"};
        std::map<std::string, std::string> first;
        for (const auto& name : set) first[name] = read(dir + "/" + name);
        platform::ProcessOptions options;
        options.environment["TESSALY_ROOT"] = root;
        options.capture_error = true;
        const auto run = [&](std::vector<std::string> argv, const std::vector<std::string>& stops) {
            argv.insert(argv.begin(), CRASH_HELPER);
            argv.insert(argv.end(), stops.begin(), stops.end());
            const auto r = platform::run_process(argv, options);
            const bool killed = std::any_of(stops.begin(), stops.end(), [](const std::string& s) { return s.starts_with("kill:"); });
            EXPECT_EQ(r.signal, killed ? SIGKILL : 0) << r.error_output;
        };

        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The first pair, whole, as every case begins.
            for (const auto& [name, content] : first) ASSERT_TRUE(files::write_atomic(dir + "/" + name, content));
            run({"save", kSoldTo, material->second.cert, material->second.key, Material::kAdminPass}, c.save_stops);
            if (!c.open_stops.empty()) run({"open"}, c.open_stops);
            const bool pending = files::exists(dir + "/" + files::REPLACEMENT_INTENT);
            log->clear();
            if (c.opened_by_a_save) {
                // Long after the crash: every side file is old enough for the save's tidying.
                for (const auto& name : names_in(dir))
                    if (files::is_side_file_name(name)) age(dir + "/" + name, 3600);
                Company agent(Value::dictionary({{"SoldTo", kSoldTo}}));
                testing::internal::CaptureStdout();
                EXPECT_TRUE(agent.modify([](Company&) { return true; }).success());
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(names_in(dir), (std::vector<std::string>{std::string(kSoldTo) + ".plist", "cert.pem",
                                                                   "clientcert.pem", "clientcert.pfx", "raw.key"}));
            } else {
                EXPECT_EQ(Companies().all().size(), 1u);
            }
            EXPECT_FALSE(files::exists(dir + "/" + files::REPLACEMENT_INTENT));
            if (pending) {
                const auto said = log->at(platform::logging::kFlagInfo);
                const std::string settled = std::string("An interrupted save of company ") + kSoldTo +
                                            (c.whole_new ? " was finished: " : " was undone: ");
                EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& l) { return l.starts_with(settled); }));
            }

            // The record reads, and all five files are of one save.
            EXPECT_EQ(read_record(kSoldTo).get("AppleID"), Value(c.whole_new ? "new@example" : "gsx@0000012345.example"));
            const Pair& pair = c.whole_new ? material->second : material->first;
            if (c.whole_new) {
                EXPECT_EQ(read(dir + "/cert.pem"), read(pair.cert));
                EXPECT_EQ(key_modulus_in(dir + "/raw.key", kFixed), pair.modulus);
                EXPECT_EQ(read(dir + "/clientcert.pem"), read(dir + "/cert.pem") + read(dir + "/raw.key"));
            } else {
                for (const char* name : {"cert.pem", "raw.key", "clientcert.pem"}) EXPECT_EQ(read(dir + "/" + name), first[name]) << name;
            }
            // A save of the agent exports the pfx anew from the certificate and key.
            if (!c.opened_by_a_save && !c.whole_new) {
                EXPECT_EQ(read(dir + "/clientcert.pfx"), first["clientcert.pfx"]);
                EXPECT_EQ(read(record_path(kSoldTo)), first[std::string(kSoldTo) + ".plist"]);
            } else {
                EXPECT_EQ(pfx_moduli(dir + "/clientcert.pfx"), std::make_pair(pair.modulus, pair.modulus));
            }
        }
    }
    const Material* material = nullptr;
    std::string old_path;
    std::string real_openssl;
};

TEST_F(SaveFaultTest, AnExportThatDidNotCompleteNeverReplacesTheGoodPfx) {
    auto company = create();
    ASSERT_TRUE(company);
    struct Case {
        const char* name;
        const char* script;
    };
    // An export cut short while its program ends with status 0.
    for (const auto& c : std::vector<Case>{{"empty", "exit 0"},
                                           {"cut short", "\"$real\" \"$@\" | head -c 1000; exit 0"},
                                           {"one byte missing", "\"$real\" \"$@\" | head -c -1; exit 0"}}) {
        stand_in_openssl(c.script);
        expect_export_refused(*company, c.name, "did not succeed: openssl gave an incomplete file");
    }
    // With the real one back, the export is made again.
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(save(*company));
    EXPECT_EQ(pfx_moduli(folder(kSoldTo) + "/clientcert.pfx").first, material->first.modulus);
}

TEST_F(SaveFaultTest, AFullDiskKeepsTheGoodPfx) {
    // A small file system of its own, in a mount namespace that nothing outlives. The namespace
    // belongs to the thread that takes it, while a save hands its pieces to threads kept from
    // earlier saves in this process; a child of fork has no other thread, so every thread it
    // starts shares the namespace it takes.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::fprintf(stderr, "cannot mount a small file system here: %s\n", std::strerror(errno));
            ::_exit(kCannotMount);
        }
        companies_folder = root + "/Library/Application Support/Tessaly/companies";
        auto company = create();
        if (company) {
            // The disk fills up while openssl exports, once the record (written beside the
            // export) is in place: a record that finds the disk full fails the save, rightly.
            const std::string record = folder(kSoldTo) + "/" + kSoldTo + ".plist";
            struct stat before {};
            EXPECT_EQ(::stat(record.c_str(), &before), 0) << record;
            stand_in_openssl("i=0; while [ \"$(stat -c %i '" + record + "')\" = " + std::to_string(before.st_ino) +
                             " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                             "dd if=/dev/zero of=\"" + root + "/filler\" bs=4096 2>/dev/null; exec \"$real\" \"$@\"");
            expect_export_refused(*company, "full disk", "could not be put in place: ");
        }
        std::fflush(stdout);
        ::_exit(company && !::testing::Test::HasFailure() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's failures are printed above; status " << status;
}

TEST_F(SaveFaultTest, SideFilesLeftByAKilledSaveAreRemovedByTheNextSave) {
    auto company = create();
    ASSERT_TRUE(company);
    const std::string dir = folder(kSoldTo);
    const auto tidy = names_in(dir);
    for (const char* name : {".0000012345.plist.0123456789abcdef.tmp", ".clientcert.pfx.4711.3.tmp",
                             ".raw.key.00000000deadbeef.tmp"}) {
        put_file(dir + "/" + name, "left behind");
        age(dir + "/" + name, 120);
    }
    // One still being written by another save, and files that are not ours to remove.
    put_file(dir + "/.0000012345.plist.fedcba9876543210.tmp", "being written");
    put_file(dir + "/notes.tmp", "the administrator's");
    age(dir + "/notes.tmp", 3600);

    log->clear();
    ASSERT_TRUE(save(*company));
    auto expected = tidy;
    expected.insert(expected.end(), {".0000012345.plist.fedcba9876543210.tmp", "notes.tmp"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    EXPECT_TRUE(log->has(platform::logging::kFlagInfo,
                         "Removed 3 unfinished files left by an interrupted save in " + dir));
}

TEST_F(SaveFaultTest, ALongRecordNameStillSaves) {
    // The longest Sold-To whose record file name the file system takes.
    const std::string sold_to(255 - std::string(".plist").size(), '7');
    auto company = create(sold_to);
    ASSERT_TRUE(company);
    EXPECT_TRUE(log->warnings().empty()) << log->warnings().front();
    company->set("AppleID", "changed");
    ASSERT_TRUE(save(*company));
    EXPECT_EQ(read_record(sold_to).get("AppleID"), Value("changed"));
    EXPECT_EQ(names_in(folder(sold_to)),
              (std::vector<std::string>{sold_to + ".plist", "cert.pem", "clientcert.pem", "clientcert.pfx",
                                        "raw.key"}));
}

// A save of a new pair killed at any step of replacing the company's files, while it puts them
// back after a failure, or while the next program settles it: once a program opens the company
// (a run that reads every company, or a save of the agent, which tidies the folder first) its
// certificate, key, combined file, pfx and record all belong to the old save or all to the new.
TEST_F(SaveFaultTest, ASaveOfANewPairKilledWhileReplacingLeavesOneWholeSet) {
    expect_one_whole_set({
        {"killed before its intent is written", {"kill:intent:0"}, {}, true, false},
        {"killed before the first rename", {"kill:replace:0"}, {}, false, true},
        {"killed before the key's rename", {"kill:replace:1"}, {}, true, true},
        {"killed before the combined file's rename", {"kill:replace:2"}, {}, false, true},
        {"killed before the pfx's rename", {"kill:replace:3"}, {}, true, true},
        {"killed before the record's rename", {"kill:replace:4"}, {}, false, true},
        {"killed before its intent goes", {"kill:settled:0"}, {}, true, true},
        {"killed before its copies go", {"kill:tidy:0"}, {}, false, true},
        {"its settling killed", {"kill:replace:2"}, {"kill:replace:3"}, false, true},
    });
}

// The same for a save that a failed rename turned back.
TEST_F(SaveFaultTest, ASaveOfANewPairKilledWhilePuttingBackLeavesOneWholeSet) {
    expect_one_whole_set({
        {"the record failed, killed before it turned back", {"fail:replace:4", "kill:back:0"}, {}, true, true},
        {"the record failed, killed before putting back", {"fail:replace:4", "kill:put back:3"}, {}, false, false},
        {"the record failed, killed after the pfx went back", {"fail:replace:4", "kill:put back:2"}, {}, false, false},
        {"the record failed, killed after the combined file went back", {"fail:replace:4", "kill:put back:1"}, {}, true, false},
        {"the record failed, killed after the key went back", {"fail:replace:4", "kill:put back:0"}, {}, false, false},
        {"the key failed, killed before putting back", {"fail:replace:1", "kill:put back:0"}, {}, true, false},
        {"the record failed, all put back", {"fail:replace:4"}, {}, false, false},
        {"the record failed, the key not put back", {"fail:replace:4", "fail:put back:1"}, {}, true, false},
        {"its settling killed putting back", {"fail:replace:3", "kill:put back:1"}, {"kill:put back:0"}, true, false},
    });
}

// A save of a new pair that failed says what becomes of the company's files, and the next
// program that opens the company does exactly that: they are as they were; or the save has
// recorded that it goes back, and they are put back; or it could not record that, and the
// change is finished, or undone if a file still cannot take its place, as the log then says.
TEST_F(SaveFaultTest, WhatAFailedSaveSaysOfItsFilesIsWhatTheNextOpenDoes) {
    const std::string as_they_were = "; the company's files are as they were";
    const std::string put_back = "; the company's files are put back as they were when it is next opened";
    const std::string either = "; when the company is next opened, the save is finished, or undone if a file still "
                               "cannot take its place, and the log says which";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> save_fails, open_fails;  // steps failed with EIO
        const std::string& said;
        const char* next;  // how the next open settles it, or nothing
        bool whole_new;
    };
    // The files are replaced in the order cert, key, combined, pfx, record: the record fails.
    const std::vector<Case> cases{
        {"all put back", {{"replace", 4}}, {}, as_they_were, nullptr, false},
        {"the key not put back", {{"replace", 4}, {"put back", 1}}, {}, put_back, " was undone: ", false},
        {"nothing put back",
         {{"replace", 4}, {"put back", 3}, {"put back", 2}, {"put back", 1}, {"put back", 0}},
         {},
         put_back,
         " was undone: ",
         false},
        {"not turned back", {{"replace", 4}, {"back", 0}}, {}, either, " was finished: ", true},
        {"not turned back, and the record still failing",
         {{"replace", 4}, {"back", 0}},
         {{"replace", 4}},
         either,
         " was undone: ",
         false},
    };
    auto company = create();
    ASSERT_TRUE(company);
    const std::string dir = folder(kSoldTo);
    const std::string before = read(dir + "/cert.pem");
    const auto fail = [](const std::vector<std::pair<std::string, std::size_t>>& steps) {
        files::set_replacement_step_hook([steps](std::string_view step, std::size_t index) {
            return std::find(steps.begin(), steps.end(), std::make_pair(std::string(step), index)) != steps.end() ? EIO
                                                                                                                   : 0;
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        company->set("AppleID", "new@example");
        fail(c.save_fails);
        std::optional<Company::Outcome> outcome;
        testing::internal::CaptureStdout();
        company->update(chosen(material->second), [&](const Company::Outcome& o) {
            outcome = o;
            return Value();
        });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->success());
        EXPECT_TRUE(outcome->cause().ends_with(c.said)) << outcome->cause();

        fail(c.open_fails);
        log->clear();
        EXPECT_EQ(Companies().all().size(), 1u);
        files::set_replacement_step_hook(nullptr);
        const auto said = log->at(platform::logging::kFlagInfo);
        const std::string settled = std::string("An interrupted save of company ") + kSoldTo;
        const auto was = std::find_if(said.begin(), said.end(), [&](const std::string& l) { return l.starts_with(settled); });
        if (c.next)
            EXPECT_TRUE(was != said.end() && was->starts_with(settled + c.next)) << testing::PrintToString(said);
        else
            EXPECT_TRUE(was == said.end()) << *was;
        EXPECT_FALSE(files::exists(dir + "/" + files::REPLACEMENT_INTENT));
        EXPECT_EQ(read(dir + "/cert.pem"), c.whole_new ? read(material->second.cert) : before);
        EXPECT_EQ(read_record(kSoldTo).get("AppleID"), Value(c.whole_new ? "new@example" : "gsx@0000012345.example"));
        if (!c.whole_new) continue;
        // The next case starts from the first pair again.
        testing::internal::CaptureStdout();
        company->set("AppleID", "gsx@0000012345.example");
        company->update(chosen(material->first));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(read(dir + "/cert.pem"), before);
    }
}

// An administrator's "Add" killed at any step: once a program opens the companies, the company
// is there whole (its first save made), or not at all and its number free for the next "Add";
// neither counts as a damaged record. One whose creation is under way is not a company yet.
TEST_F(SaveFaultTest, ACreationKilledAtAnyStepLeavesTheCompanyWholeOrNone) {
    const std::string companies = Companies::COMPANIES_FOLDER();
    const std::string dir = folder(kSoldTo);
    const std::string note = dir + "/" + Company::UNFINISHED_NOTE;
    struct Case {
        const char* name;
        std::function<void()> leave;  // makes what the killed creation left
        bool whole;                   // the company is there; else the number is free
        const char* said;             // how the opening settled it
    };
    const auto crash = [&](const std::vector<std::string>& stops) {
        std::vector<std::string> argv{CRASH_HELPER,        "create",          kSoldTo, material->second.cert,
                                      material->second.key, Material::kAdminPass};
        argv.insert(argv.end(), stops.begin(), stops.end());
        platform::ProcessOptions options;
        options.environment["TESSALY_ROOT"] = root;
        options.capture_error = true;
        const auto r = platform::run_process(argv, options);
        EXPECT_EQ(r.signal, SIGKILL) << r.error_output;
    };
    const std::vector<Case> cases{
        {"killed before its folder was put in place",
         [&] {
             ASSERT_TRUE(files::make_directories(companies + "/.creating-4242.1"));
             ASSERT_TRUE(files::touch(companies + "/.creating-4242.1/" + Company::UNFINISHED_NOTE));
             ASSERT_TRUE(files::write_atomic(companies + "/.creating-4242.1/cert.pem", read(material->first.cert)));
         },
         false, nullptr},
        {"killed after its folder was put in place",
         [&] {
             ASSERT_TRUE(files::make_directories(dir));
             ASSERT_TRUE(files::touch(note));
         },
         false, " was undone: "},
        {"killed after its empty record was made",
         [&] {
             ASSERT_TRUE(files::make_directories(dir));
             ASSERT_TRUE(files::touch(note));
             ASSERT_TRUE(files::touch(record_path(kSoldTo)));
         },
         false, " was undone: "},
        {"killed in its first save, before the key's rename", [&] { crash({"kill:replace:1"}); }, true,
         " was finished: "},
        {"its first save failed, killed putting the files back",
         [&] { crash({"fail:replace:4", "kill:put back:2"}); }, false, " was undone: "},
        {"killed before its note went",
         [&] {
             create();
             ASSERT_TRUE(files::touch(note));
         },
         true, " was finished: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files::remove_all(dir);
        c.leave();
        log->clear();
        std::size_t skipped = 99;
        const auto listed = Companies().all(skipped);
        EXPECT_EQ(skipped, 0u) << "counted as a record that cannot be read";
        EXPECT_EQ(listed.size(), c.whole ? 1u : 0u);
        EXPECT_FALSE(files::exists(note));
        EXPECT_EQ(files::exists(dir), c.whole);
        if (c.said) {
            const auto said = log->at(platform::logging::kFlagInfo);
            const std::string settled = std::string("An interrupted creation of company ") + kSoldTo + c.said;
            EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& l) { return l.starts_with(settled); }))
                << testing::PrintToString(said);
        }
        if (c.whole) {
            EXPECT_EQ(read_record(kSoldTo).get("SoldTo"), Value(kSoldTo));
            continue;
        }
        // The number is free: an "Add" makes the company, and nothing set aside is left.
        std::optional<Company::Outcome> outcome;
        testing::internal::CaptureStdout();
        Companies().create(editor_dictionary(kSoldTo, material->first.cert, material->first.key),
                           chosen(material->first), [&](const Company::Outcome& o) {
                               outcome = o;
                               return Value();
                           });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->success()) << outcome->cause();
        EXPECT_EQ(names_in(companies), std::vector<std::string>{kSoldTo});
    }

    // Under way: the note is there and the folder's lock is held. No company yet, nothing settled.
    files::remove_all(dir);
    ASSERT_TRUE(files::make_directories(dir));
    ASSERT_TRUE(files::touch(note));
    ASSERT_TRUE(files::touch(record_path(kSoldTo)));
    auto creating = models::FileLock::acquire(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(creating.held());
    std::size_t skipped = 99;
    EXPECT_TRUE(Companies().all(skipped).empty());
    EXPECT_EQ(skipped, 0u);
    EXPECT_TRUE(files::exists(note));
    EXPECT_TRUE(files::exists(record_path(kSoldTo)));
}

// What an interrupted save left that cannot be used (damaged, or planted: side files no save
// made, a folder in the intent's place) is said with its reason the first time the company is
// opened (every later read and save meets it again, and is not said again), and changes
// nothing; the agent's saves go on, and the next save of a new pair puts a whole set in place
// of it, never touching what it names. A folder in the intent's place is named as what to
// remove, by the opening and by the save, which succeeds once it is gone.
TEST_F(SaveFaultTest, AnIntentThatCannotBeUsedIsSaidAndLeftToTheNextPair) {
    auto company = create();
    ASSERT_TRUE(company);
    const std::string dir = folder(kSoldTo);
    const std::string intent = dir + "/" + files::REPLACEMENT_INTENT;
    // Each case's side file has a name of its own, so that each warning is new to this program.
    std::string fresh;
    const std::string outside = root + "/outside";
    put_file(outside, "not the company's");
    const auto planted = [&](const std::function<void(const std::string&)>& make) {
        return [&, make] {
            put_file(intent, "tessaly replacement 2\ndirection forward\ncert.pem " + fresh + " -\nend\n");
            make(dir + "/" + fresh);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string why;  // as the opening says it; empty: a side file no save made
    };
    const std::vector<Case> cases{
        {"a damaged intent", [&] { put_file(intent, "tessaly replacement 1\n..%2F..%2Fcompanies cert.pem -\nend\n"); },
         intent + ": line 2 holds a name that is no plain file name"},
        {"a side file that is a link",
         planted([&](const std::string& side) { ASSERT_EQ(::symlink(outside.c_str(), side.c_str()), 0); }), ""},
        {"a side file with other hard links",
         planted([&](const std::string& side) { ASSERT_EQ(::link(outside.c_str(), side.c_str()), 0); }), ""},
        {"a side file that is a folder",
         planted([&](const std::string& side) { ASSERT_TRUE(files::make_directories(side)); }), ""},
        {"a side file that is a FIFO",
         planted([&](const std::string& side) { ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0); }), ""},
        {"a side file that is a socket",
         planted([&](const std::string& side) { ASSERT_EQ(::mknod(side.c_str(), S_IFSOCK | 0600, 0), 0); }), ""},
        {"a folder", [&] { ASSERT_TRUE(files::make_directories(intent + "/inside")); },
         intent + " is a folder, not the intent of a replacement"},
    };
    const std::string new_cert = read(material->second.cert);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        fresh = ".cert.pem.00000000000000" + std::to_string(10 + i) + ".tmp";
        const bool side = c.why.empty();
        const std::string why = side ? dir + "/" + fresh + " is not a file that a save made" : c.why;
        c.plant();
        const bool in_the_way = std::string(c.name) == "a folder";
        const auto before = names_in(dir);
        const std::string cert = read(dir + "/cert.pem");
        log->clear();
        EXPECT_EQ(Companies().all().size(), 1u);
        const std::string warning = "WARNING: Company 0000012345: what an interrupted save left in " + dir +
                                    " cannot be used and is left as it is: " + why +
                                    "; its certificate, key and pfx may not belong together until " +
                                    (in_the_way ? intent + " is removed and " : "") +
                                    "its certificate files are chosen and saved again";
        EXPECT_EQ(log->warnings(), std::vector<std::string>{warning});
        EXPECT_EQ(names_in(dir), before);
        log->clear();
        EXPECT_TRUE(save(*company));
        EXPECT_EQ(Companies().all().size(), 1u);
        EXPECT_EQ(log->warnings(), std::vector<std::string>{}) << "said again";
        EXPECT_EQ(read(dir + "/cert.pem"), cert);

        // The next save of a pair.
        const bool first = cert != new_cert;
        std::optional<Company::Outcome> outcome;
        testing::internal::CaptureStdout();
        company->update(chosen(first ? material->second : material->first), [&](const Company::Outcome& o) {
            outcome = o;
            return Value();
        });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(read(outside), "not the company's");
        if (in_the_way) {
            EXPECT_EQ(outcome->cause(), "Could not save company 0000012345: " + intent +
                                            " is a folder, not the intent of a replacement, and must be removed before "
                                            "these files can be replaced; the company's files are as they were");
            EXPECT_EQ(read(dir + "/cert.pem"), cert);
            files::remove_all(intent);
            testing::internal::CaptureStdout();
            company->update(chosen(first ? material->second : material->first),
                            [&](const Company::Outcome& o) {
                                outcome = o;
                                return Value();
                            });
            testing::internal::GetCapturedStdout();
        }
        EXPECT_TRUE(outcome->success()) << outcome->cause();
        EXPECT_FALSE(files::exists(intent));
        const Pair& pair = first ? material->second : material->first;
        EXPECT_EQ(read(dir + "/cert.pem"), read(pair.cert));
        EXPECT_EQ(pfx_moduli(dir + "/clientcert.pfx"), std::make_pair(pair.modulus, pair.modulus));
        // What was planted as a side file stays as it was.
        EXPECT_EQ(files::exists(dir + "/" + fresh), side);
        files::remove_all(dir + "/" + fresh);
    }
}
