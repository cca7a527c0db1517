#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/foundation/files.h"
#include "platform/foundation/replacement_faults.h"
#include "support/immutable_file.h"
#include "support/scratch_folder.h"

namespace files = platform::files;

namespace {

// Everything of a folder, not through links: names, modes, contents and where links point.
std::string folder_state(const std::string& folder) {
    std::string state;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        state += e.path().string() + " " + std::to_string(st.st_mode) + "\n";
        if (S_ISLNK(st.st_mode)) state += "-> " + std::filesystem::read_symlink(e.path()).string() + "\n";
        if (S_ISREG(st.st_mode) && st.st_size > (1 << 20)) {
            state += "size " + std::to_string(st.st_size) + "\n";
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            state += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
        }
    }
    return state;
}

}  // namespace

TEST(Files, PathPieces) {
    struct Case {
        std::string path, base, dir, ext;
    };
    for (const auto& c : std::vector<Case>{{"/a/b/c.plist", "c.plist", "/a/b", "plist"},
                                           {"/a/b/", "b", "/a", ""},
                                           {"c", "c", ".", ""},
                                           {"/c", "c", "/", ""},
                                           {"/a/.hidden", ".hidden", "/a", ""}}) {
        EXPECT_EQ(files::basename(c.path), c.base) << c.path;
        EXPECT_EQ(files::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(files::extension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(files::join("/a/", "/b"), "/a/b");
    EXPECT_EQ(files::join("/a", "b"), "/a/b");
}

TEST(Files, FolderOperations) {
    testsupport::ScratchFolder folder{"files"};
    const std::string& root = folder.path();
    std::string deep = root + "/x/y z/w";
    ASSERT_TRUE(files::make_directories(deep));
    ASSERT_TRUE(files::make_directories(deep));  // again: fine
    ASSERT_TRUE(files::touch(deep + "/b"));
    ASSERT_TRUE(files::write_atomic(deep + "/a", "hello"));
    ASSERT_TRUE(files::copy_file(deep + "/a", deep + "/c"));
    EXPECT_EQ(*files::read(deep + "/c"), "hello");
    EXPECT_EQ(*files::list_directory(deep), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(files::rename(deep, root + "/moved"));
    EXPECT_TRUE(files::is_regular_file(root + "/moved/a"));
    EXPECT_FALSE(files::read(root + "/nope"));
    EXPECT_FALSE(files::list_directory(root + "/nope"));
    ASSERT_TRUE(files::remove_all(root + "/x"));
    ASSERT_TRUE(files::remove_all(root + "/x"));  // missing: fine
    EXPECT_FALSE(files::make_directories(root + "/moved/a/sub"));  // a file is in the way
}

// A tree whose folders nest deeper than a removal goes is said to be that, not taken for a link;
// one less deep is removed whole.
TEST(Files, ATreeTooDeepToRemoveIsSaidToBeSo) {
    testsupport::ScratchFolder folder{"files"};
    for (const int depth : {40, 80}) {
        SCOPED_TRACE(depth);
        const std::string top = folder.path() + "/tree";
        std::string deepest = top;
        for (int i = 0; i < depth; ++i) deepest += "/d";
        std::filesystem::create_directories(deepest);
        std::ofstream(deepest + "/f") << "x";
        const auto removed = files::remove_all(top);
        if (depth < 64) {
            EXPECT_TRUE(removed) << removed.error();
            EXPECT_FALSE(files::exists(top));
            continue;
        }
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(),
                  "cannot remove " + top + ": its folders nest more than 64 deep, deeper than a removal here goes");
    }
}

// A save keeps the permissions given to the file it replaces, and nothing that would make
// the replacement, a file of the saving user, run with that user's rights.
TEST(Files, AReplacementKeepsOnlyThePermissionBits) {
    testsupport::ScratchFolder folder{"files"};
    const std::string file = folder / "record";
    for (const auto& [before, after] : std::vector<std::pair<mode_t, mode_t>>{
             {0640, 0640}, {0600, 0600}, {06755, 0755}, {04770, 0770}, {02660, 0660}, {01777, 0777}}) {
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        ASSERT_TRUE(files::write_atomic(file, "new"));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
        EXPECT_EQ(*files::read(file), "new");
    }
}

TEST(Files, ListsOnlyFoldersFollowingLinks) {
    testsupport::ScratchFolder folder{"files"};
    const std::string& root = folder.path();
    ASSERT_TRUE(files::make_directories(root + "/b folder"));
    ASSERT_TRUE(files::make_directories(root + "/.hidden"));
    ASSERT_TRUE(files::touch(root + "/a file"));
    ASSERT_EQ(::symlink((root + "/b folder").c_str(), (root + "/c link to folder").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/a file").c_str(), (root + "/d link to file").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/gone").c_str(), (root + "/e dangling").c_str()), 0);
    EXPECT_EQ(*files::list_subdirectories(root), (std::vector<std::string>{".hidden", "b folder", "c link to folder"}));
    EXPECT_EQ(*files::list_subdirectories(root + "/b folder"), std::vector<std::string>{});
    EXPECT_FALSE(files::list_subdirectories(root + "/missing"));
    EXPECT_FALSE(files::list_subdirectories(root + "/a file"));
}

TEST(Files, SideFileNamesStayShortAndRecognisable) {
    const std::string long_name(250, 'n');
    for (const std::string& target : {std::string("/f/rec.plist"), "/f/" + long_name, "/f/" + std::string(63, 'a') + "ü"}) {
        std::string side = files::side_file_name(target);
        std::string name = files::basename(side);
        EXPECT_EQ(files::dirname(side), "/f");
        EXPECT_LE(name.size(), 86u) << name;
        EXPECT_TRUE(files::is_side_file_name(name)) << name;
        EXPECT_NE(side, files::side_file_name(target)) << "each write has a name of its own";
    }
    // A cut leaves no character in halves.
    EXPECT_EQ(files::basename(files::side_file_name("/f/" + std::string(63, 'a') + "ü")).substr(0, 65),
              "." + std::string(63, 'a') + ".");

    struct Case {
        const char* name;
        bool side;
    };
    for (const auto& c : std::vector<Case>{{".rec.plist.0123456789abcdef.tmp", true},
                                           {".rec.plist.4711.3.tmp", true},
                                           {"rec.plist.0123456789abcdef.tmp", false},
                                           {".rec.plist.0123456789ABCDEF.tmp", false},
                                           {".rec.plist.0123456789abcde.tmp", false},
                                           {".rec.plist.tmp", false},
                                           {"..0123456789abcdef.tmp", false},
                                           {".rec.plist.12.x.tmp", false},
                                           {".rec.plist.0123456789abcdef.tmp~", false},
                                           {"notes.tmp", false}})
        EXPECT_EQ(files::is_side_file_name(c.name), c.side) << c.name;
}

TEST(Files, StaleSideFilesAreRemovedAndNothingElse) {
    testsupport::ScratchFolder folder{"files"};
    const std::string& root = folder.path();
    auto make = [&](const std::string& name, int age_seconds) {
        std::string path = root + "/" + name;
        EXPECT_TRUE(files::write_atomic(path, "x"));
        struct timespec times[2] = {{::time(nullptr) - age_seconds, 0}, {::time(nullptr) - age_seconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    make(".rec.plist.0123456789abcdef.tmp", 120);
    make(".clientcert.pfx.4711.0.tmp", 3600);
    make(".rec.plist.fedcba9876543210.tmp", 5);  // a write still under way
    make("rec.plist", 3600);
    make(".notes.tmp", 3600);
    ASSERT_EQ(::mkdir((root + "/.dir.0123456789abcdef.tmp").c_str(), 0755), 0);

    EXPECT_EQ(files::remove_stale_side_files(root, std::chrono::seconds(60)), 2u);
    EXPECT_EQ(*files::list_directory(root), (std::vector<std::string>{".dir.0123456789abcdef.tmp", ".notes.tmp",
                                                                      ".rec.plist.fedcba9876543210.tmp", "rec.plist"}));
    EXPECT_EQ(files::remove_stale_side_files(root + "/missing", std::chrono::seconds(60)), 0u);
}

// In the support folder every name may have been planted by a member of the administrators'
// group: no operation may reach through a link (at any level) or a hard link to a file outside.
class SupportFolderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        support_ = scratch_.support_folder();
        company_ = support_ + "/companies/0001";
        ASSERT_TRUE(files::make_directories(company_));
        outside_ = root_ + "/outside";
        ASSERT_TRUE(files::make_directories(outside_));
        secret_ = outside_ + "/secret";
        std::ofstream(secret_) << "root only";
        ::chmod(secret_.c_str(), 0600);
        ::chmod(outside_.c_str(), 0700);
    }
    // Everything of the outside folder: names, contents and modes.
    std::string outside_state() const { return folder_state(outside_); }

    testsupport::ScratchRoot scratch_{"tree"};
    const std::string root_ = scratch_.path();
    std::string support_, company_, outside_, secret_;
};

TEST_F(SupportFolderFiles, NoOperationReachesThroughALinkOrAHardLink) {
    struct Plant {
        const char* what;
        std::function<void()> plant;
        std::string path;  // the name the operations are given
    };
    const std::string file = company_ + "/raw.key";
    const std::vector<Plant> plants{
        {"the file is a link", [&] { ASSERT_EQ(::symlink(secret_.c_str(), file.c_str()), 0); }, file},
        {"the file is a hard link", [&] { ASSERT_EQ(::link(secret_.c_str(), file.c_str()), 0); }, file},
        {"the company folder is a link",
         [&] {
             std::filesystem::remove_all(company_);
             ASSERT_EQ(::symlink(outside_.c_str(), company_.c_str()), 0);
         },
         company_ + "/secret"},
        {"the companies folder is a link",
         [&] {
             std::filesystem::remove_all(support_ + "/companies");
             ASSERT_EQ(::symlink(root_.c_str(), (support_ + "/companies").c_str()), 0);
         },
         support_ + "/companies/outside/secret"},
        {"the path climbs out", [] {}, company_ + "/../../../../../outside/secret"},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        plant.plant();
        const std::string before = outside_state();
        const bool as_root = ::geteuid() == 0;
        // A hard link is an ordinary name to a reader without root's rights.
        if (as_root || std::string(plant.what) != "the file is a hard link") {
            EXPECT_FALSE(files::read(plant.path)) << "read";
            EXPECT_FALSE(files::copy_file(plant.path, company_ + "/copy")) << "copy";
        }
        EXPECT_LT(files::open_safely(plant.path, O_WRONLY | O_APPEND), 0) << "append";
        EXPECT_FALSE(files::touch(plant.path)) << "touch";
        files::write_atomic(plant.path + "-new", "x");
        files::make_directories(plant.path + "-folder");
        files::remove_all(plant.path);
        files::sync_folder(plant.path);
        EXPECT_EQ(outside_state(), before);
        // The next case plants afresh.
        std::filesystem::remove_all(support_ + "/companies");
        ASSERT_TRUE(files::make_directories(company_));
    }
    // The same operations on ordinary names still work.
    ASSERT_TRUE(files::write_atomic(file, "key"));
    EXPECT_EQ(*files::read(file), "key");
    ASSERT_TRUE(files::touch(company_ + "/run.pid"));
    ASSERT_TRUE(files::make_directories(support_ + "/companies/0002/sub"));
    EXPECT_EQ(*files::list_subdirectories(support_ + "/companies"), (std::vector<std::string>{"0001", "0002"}));
    ASSERT_TRUE(files::remove_all(support_ + "/companies/0002"));
    EXPECT_FALSE(files::exists(support_ + "/companies/0002"));
}

TEST_F(SupportFolderFiles, RefusalsSayWhyAndSizesAreBounded) {
    ASSERT_EQ(::symlink(secret_.c_str(), (company_ + "/cert.pem").c_str()), 0);
    auto linked = files::read(company_ + "/cert.pem");
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();
    ASSERT_EQ(::symlink(outside_.c_str(), (support_ + "/log").c_str()), 0);
    auto through = files::read(support_ + "/log/secret");
    ASSERT_FALSE(through);
    EXPECT_NE(through.error().find("symbolic link"), std::string::npos) << through.error();

    ASSERT_EQ(::mkfifo((company_ + "/raw.key").c_str(), 0600), 0);
    auto fifo = files::read(company_ + "/raw.key");
    ASSERT_FALSE(fifo) << "a FIFO must not block the reader";
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos) << fifo.error();

    // A sparse giant is refused at once, by its size.
    const std::string big = company_ + "/big";
    std::ofstream(big).close();
    ASSERT_EQ(::truncate(big.c_str(), off_t(64) << 30), 0);
    auto sized = files::read(big, 1 << 20);
    ASSERT_FALSE(sized);
    EXPECT_NE(sized.error().find("larger than 1048576 bytes"), std::string::npos) << sized.error();
    std::ofstream(company_ + "/small") << "fits";
    EXPECT_EQ(*files::read(company_ + "/small", 4), "fits");
}

// Files of use only together: when one of them cannot take its place, those already replaced
// are put back as they were, a file made anew goes again, and no side file is left.
TEST(Files, FilesReplacedTogetherAllChangeOrNoneDoes) {
    testsupport::ScratchFolder folder{"files"};
    const std::string dir = folder.path();
    const auto names = [&] { return *files::list_directory(dir); };
    const auto mode_of = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };

    // Made anew, each with its mode; replaced, each keeping the mode it had.
    ASSERT_TRUE(files::replace_together({{dir + "/a", "a1", 0640}, {dir + "/b", "b1", 0600}}));
    EXPECT_EQ(*files::read(dir + "/a") + *files::read(dir + "/b"), "a1b1");
    ASSERT_EQ(::chmod((dir + "/a").c_str(), 0604), 0);
    ASSERT_TRUE(files::replace_together({{dir + "/a", "a2", 0600}, {dir + "/b", "b2", 0640}}));
    EXPECT_EQ(*files::read(dir + "/a") + *files::read(dir + "/b"), "a2b2");
    EXPECT_EQ(mode_of(dir + "/a"), 0604u);
    EXPECT_EQ(mode_of(dir + "/b"), 0600u);
    EXPECT_FALSE(files::replace_together({{dir + "/a", "a3"}, {folder.path() + "/sub/c", "c3"}}));

    // One that is no regular file stops the change before anything is replaced.
    ASSERT_TRUE(files::make_directories(dir + "/d"));
    auto refused = files::replace_together({{dir + "/a", "a3"}, {dir + "/d", "d3"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not a regular file: " + dir + "/d");
    EXPECT_EQ(*files::read(dir + "/a"), "a2");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "d"}));
    ASSERT_TRUE(files::remove_all(dir + "/d"));

    // The last cannot take its place (a file nobody may replace): the first is put back with
    // its mode, the one made anew goes again.
    testsupport::ImmutableFile fixed(dir + "/b");
    if (!fixed.held()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
    auto failed = files::replace_together({{dir + "/a", "a3", 0600}, {dir + "/new", "n3"}, {dir + "/b", "b3"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot replace " + dir + "/b: Operation not permitted");
    EXPECT_EQ(*files::read(dir + "/a") + *files::read(dir + "/b"), "a2b2");
    EXPECT_EQ(mode_of(dir + "/a"), 0604u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

namespace {

// A step of a replacement (see platform/foundation/replacement_faults.h).
struct StepAt {
    std::string step;
    std::size_t index = 0;
    bool operator==(const StepAt&) const = default;
};
// How a replacement, or a settling, is stopped part of the way: killed (SIGKILL, as a crash
// ends it) before one step, and failing (EIO) at others.
struct Stops {
    std::optional<StepAt> kill;
    std::vector<StepAt> fail;
};

// Runs `work` in a child process stopped as `stops` say, and answers the status it exits with
// (-1 when killed). No thread of this process comes along: the child is alone, as a program
// that crashed was.
int run_stopped(const std::function<int()>& work, const Stops& stops) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        files::set_replacement_step_hook([&](std::string_view step, std::size_t index) {
            const StepAt at{std::string(step), index};
            if (stops.kill == at) ::raise(SIGKILL);
            return std::find(stops.fail.begin(), stops.fail.end(), at) != stops.fail.end() ? EIO : 0;
        });
        ::_exit(work());
    }
    EXPECT_GT(pid, 0);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stops.kill)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed at " << stops.kill->step;
    else
        EXPECT_TRUE(WIFEXITED(status)) << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes every side file in `folder` look as if its writer had died long ago.
void age_side_files(const std::string& folder) {
    auto names = files::list_directory(folder);
    ASSERT_TRUE(names) << names.error();
    for (const auto& name : *names) {
        if (!files::is_side_file_name(name)) continue;
        struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
}

}  // namespace

// A crash, a kill or a power loss at any step of a replacement, while it puts files back after
// a failure, or while the settling after it runs: the next settling leaves the whole old set
// or the whole new one, and tidying the folder before it takes nothing the settling needs.
TEST(Files, FilesReplacedTogetherAreWholeAfterACrashAtAnyStep) {
    const StepAt intent{"intent"}, back{"back"}, settled{"settled"}, tidy{"tidy"};
    const auto replace = [](std::size_t i) { return StepAt{"replace", i}; };
    const auto put_back = [](std::size_t i) { return StepAt{"put back", i}; };
    struct Case {
        const char* name;
        Stops save;
        std::optional<Stops> settling;  // a first settling, stopped too
        bool whole_new;
    };
    // The set: "a" and "b" exist, "new" is made anew; they are replaced in that order.
    const std::vector<Case> cases{
        {"killed before its intent is written", {intent, {}}, {}, false},
        {"killed before the first rename", {replace(0), {}}, {}, true},
        {"killed before the second rename", {replace(1), {}}, {}, true},
        {"killed before the last rename", {replace(2), {}}, {}, true},
        {"killed before its intent goes", {settled, {}}, {}, true},
        {"killed before its copies go", {tidy, {}}, {}, true},
        {"killed when a rename failed, before it turned back", {back, {replace(2)}}, {}, true},
        {"killed when it had turned back, before a file was put back", {put_back(1), {replace(2)}}, {}, false},
        {"killed after one was put back", {put_back(0), {replace(2)}}, {}, false},
        {"killed when all were put back", {settled, {replace(2)}}, {}, false},
        {"killed before the copies go after a failure", {tidy, {replace(2)}}, {}, false},
        {"failed, and put back whole", {{}, {replace(2)}}, {}, false},
        {"failed, and not put back whole", {{}, {replace(2), put_back(0)}}, {}, false},
        {"failed, and nothing put back", {{}, {replace(2), put_back(1), put_back(0)}}, {}, false},
        {"failed, and unable to turn back", {{}, {replace(2), back}}, {}, true},
        {"its settling killed before a rename", {replace(1), {}}, Stops{replace(2), {}}, true},
        {"its settling killed before its intent goes", {replace(0), {}}, Stops{settled, {}}, true},
        {"its settling killed while putting back", {put_back(0), {replace(2)}}, Stops{put_back(0), {}}, false},
        {"its settling unable to finish", {replace(1), {}}, Stops{{}, {replace(1)}}, false},
        {"its settling unable to finish or to put back", {replace(2), {}}, Stops{{}, {replace(2), put_back(0)}}, false},
        {"its settling unable to finish or to turn back", {replace(2), {}}, Stops{{}, {replace(2), back}}, true},
        {"its settling killed when it had turned back", {replace(1), {}}, Stops{put_back(0), {replace(1)}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchFolder folder{"files"};
        const std::string dir = folder.path();
        std::ofstream(dir + "/a") << "a0";
        std::ofstream(dir + "/b") << "b0";
        const std::vector<files::Replacement> set{{dir + "/a", "a1"}, {dir + "/new", "n1"}, {dir + "/b", "b1"}};
        const std::vector<std::string> names{"a", "new", "b"};
        // What a save that failed says it leaves (one that was killed says nothing).
        const int left = run_stopped(
            [&] {
                auto left = files::ReplacementLeft::Nothing;
                const bool replaced = bool(files::replace_together(set, &left));
                return replaced ? 99 : static_cast<int>(left);
            },
            c.save);
        if (files::exists(dir + "/" + files::REPLACEMENT_INTENT)) {
            const std::string pending = folder_state(dir);
            EXPECT_FALSE(files::replace_together(set)) << "a pending change is settled first";
            EXPECT_EQ(folder_state(dir), pending);
        }
        if (c.settling)
            run_stopped(
                [&] {
                    files::settle_replacement(dir, names);
                    return 0;
                },
                *c.settling);

        age_side_files(dir);
        files::remove_stale_side_files(dir, std::chrono::seconds(60));
        const auto settlement = files::settle_replacement(dir, names);
        EXPECT_NE(settlement.state, files::Settlement::State::Stuck) << settlement.why;
        EXPECT_NE(settlement.state, files::Settlement::State::Refused) << settlement.why;
        // The next settling does what the failed save said it would.
        using State = files::Settlement::State;
        switch (c.save.kill || c.settling ? -1 : left) {
            case static_cast<int>(files::ReplacementLeft::Nothing): EXPECT_EQ(settlement.state, State::None); break;
            case static_cast<int>(files::ReplacementLeft::Undoing): EXPECT_EQ(settlement.state, State::Undone); break;
            case static_cast<int>(files::ReplacementLeft::Pending):
                EXPECT_EQ(settlement.state, c.whole_new ? State::Finished : State::Undone);
                break;
            case -1: break;
            default: ADD_FAILURE() << "the save said it succeeded, or nothing";
        }
        if (c.whole_new) {
            EXPECT_EQ(*files::read(dir + "/a") + *files::read(dir + "/new") + *files::read(dir + "/b"), "a1n1b1");
            EXPECT_EQ(*files::list_directory(dir), (std::vector<std::string>{"a", "b", "new"}));
        } else {
            EXPECT_EQ(*files::read(dir + "/a") + *files::read(dir + "/b"), "a0b0");
            EXPECT_EQ(*files::list_directory(dir), (std::vector<std::string>{"a", "b"}));
        }
        EXPECT_EQ(files::settle_replacement(dir, names).state, files::Settlement::State::None);
    }
}

// An intent written before intents recorded their direction is settled as it was then: back
// once a file was put back, else forward.
TEST(Files, AnIntentWithoutADirectionGoesTheWayItsFilesTell) {
    struct Case {
        const char* name;
        Stops save;
        bool whole_new;
    };
    const std::vector<Case> cases{
        {"killed before the second rename", {StepAt{"replace", 1}, {}}, true},
        {"killed before a file was put back", {StepAt{"put back", 1}, {StepAt{"replace", 2}}}, true},
        {"killed after one was put back", {StepAt{"put back", 0}, {StepAt{"replace", 2}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchFolder folder{"files"};
        const std::string dir = folder.path(), intent = dir + "/" + files::REPLACEMENT_INTENT;
        std::ofstream(dir + "/a") << "a0";
        std::ofstream(dir + "/b") << "b0";
        run_stopped(
            [&] {
                files::replace_together({{dir + "/a", "a1"}, {dir + "/new", "n1"}, {dir + "/b", "b1"}});
                return 0;
            },
            c.save);
        // As the earlier version wrote it: its own first line, and no direction.
        std::string text = *files::read(intent);
        const auto entries = text.find('\n', text.find('\n') + 1) + 1;
        std::ofstream(intent, std::ios::trunc) << "tessaly replacement 1\n" + text.substr(entries);
        const auto settlement = files::settle_replacement(dir, {"a", "new", "b"});
        EXPECT_EQ(settlement.state, c.whole_new ? files::Settlement::State::Finished : files::Settlement::State::Undone)
            << settlement.why;
        EXPECT_EQ(*files::read(dir + "/a") + *files::read(dir + "/b"), c.whole_new ? "a1b1" : "a0b0");
        EXPECT_EQ(files::exists(dir + "/new"), c.whole_new);
    }
}

// The intent is read like any foreign file of the support folder: one that is damaged, planted
// or that names anything but the set's own files in the folder itself is refused with its
// reason, and nothing anywhere is renamed or removed because of it. The next change of the set
// takes its place, without a look at what it names; a folder in its place, which nothing can
// be renamed over, is named as what must be removed.
TEST_F(SupportFolderFiles, AnIntentThatCannotBeUsedChangesNothingAndGivesWayToTheNextChange) {
    const std::string intent = company_ + "/" + files::REPLACEMENT_INTENT;
    const std::string fresh = ".cert.pem.0123456789abcdef.tmp", copy = ".cert.pem.fedcba9876543210.tmp";
    const auto write = [&](const std::string& text) { std::ofstream(intent, std::ios::binary) << text; };
    const auto entries = [&](const std::string& lines) { write("tessaly replacement 1\n" + lines + "end\n"); };
    const std::string usable = "cert.pem " + fresh + " " + copy + "\n";
    struct Plant {
        const char* what;
        std::function<void()> plant;
    };
    const std::vector<Plant> plants{
        {"a target outside the folder", [&] { entries("..%2F..%2F..%2F..%2Foutside%2Fsecret " + fresh + " -\n"); }},
        {"a target in a folder below", [&] { entries("sub%2Fcert.pem " + fresh + " -\n"); }},
        {"a target that climbs", [&] { entries(".. " + fresh + " -\n"); }},
        {"a side file outside the folder", [&] { entries("cert.pem ..%2F..%2F..%2F..%2Foutside%2Fsecret -\n"); }},
        {"a side file of another target", [&] { entries("cert.pem .raw.key.0123456789abcdef.tmp -\n"); }},
        {"a target not of the set", [&] { entries(usable + "notes.txt .notes.txt.0123456789abcdef.tmp -\n"); }},
        {"the intent as a target", [&] { entries(".replacing ..replacing.0123456789abcdef.tmp -\n"); }},
        {"a name twice", [&] { entries(usable + usable); }},
        {"a word too many", [&] { entries("cert.pem " + fresh + " " + copy + " x\n"); }},
        {"garbage", [&] { write(std::string("\x7f" "ELF\0\x01\xff%%\n\n", 10)); }},
        {"no last line", [&] { write("tessaly replacement 1\n" + usable); }},
        {"no line end", [&] { write("tessaly replacement 1\n" + usable + "end"); }},
        {"too many files", [&] {
             std::string lines;
             for (int i = 0; i < 17; ++i) {
                 const std::string target = "f" + std::to_string(i);
                 lines += target + " ." + target + ".0123456789abcdef.tmp -\n";
             }
             entries(lines);
         }},
        {"a huge file", [&] {
             write("tessaly replacement 1\n" + usable);
             ASSERT_EQ(::truncate(intent.c_str(), off_t(1) << 30), 0);
         }},
        {"a link to an intent elsewhere", [&] {
             std::ofstream(outside_ + "/intent") << "tessaly replacement 1\n" + usable + "end\n";
             ASSERT_EQ(::symlink((outside_ + "/intent").c_str(), intent.c_str()), 0);
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(intent.c_str(), 0600), 0); }},
        {"an intent with other hard links", [&] {
             std::ofstream(outside_ + "/intent") << "tessaly replacement 1\n" + usable + "end\n";
             ASSERT_EQ(::link((outside_ + "/intent").c_str(), intent.c_str()), 0);
         }},
        {"a side file that is a link", [&] {
             entries(usable);
             ASSERT_EQ(::symlink(secret_.c_str(), (company_ + "/" + fresh).c_str()), 0);
         }},
        {"a side file with other hard links", [&] {
             entries(usable);
             ASSERT_EQ(::link(secret_.c_str(), (company_ + "/" + fresh).c_str()), 0);
         }},
        {"a side file that is a folder", [&] {
             entries(usable);
             ASSERT_TRUE(files::make_directories(company_ + "/" + fresh + "/inside"));
         }},
        {"a side file that is a FIFO", [&] {
             entries(usable);
             ASSERT_EQ(::mkfifo((company_ + "/" + fresh).c_str(), 0600), 0);
         }},
        {"a side file that is a socket", [&] {
             entries(usable);
             ASSERT_EQ(::mknod((company_ + "/" + fresh).c_str(), S_IFSOCK | 0600, 0), 0);
         }},
        {"a folder", [&] { ASSERT_TRUE(files::make_directories(intent + "/inside")); }},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        std::filesystem::remove_all(company_);
        ASSERT_TRUE(files::make_directories(company_));
        std::ofstream(company_ + "/cert.pem") << "c0";
        std::ofstream(company_ + "/raw.key") << "k0";
        std::ofstream(company_ + "/" + copy) << "c0";
        plant.plant();
        age_side_files(company_);
        const std::string before = folder_state(company_), outside = outside_state();
        const auto settlement = files::settle_replacement(company_, {"cert.pem", "raw.key"});
        EXPECT_EQ(settlement.state, files::Settlement::State::Refused);
        EXPECT_FALSE(settlement.why.empty());
        EXPECT_EQ(settlement.why.find("ELF"), std::string::npos) << "what the file holds is never repeated";
        files::remove_stale_side_files(company_, std::chrono::seconds(60));
        EXPECT_EQ(folder_state(company_), before);
        EXPECT_EQ(outside_state(), outside);

        auto left = files::ReplacementLeft::Pending;
        const auto replaced = files::replace_together({{company_ + "/cert.pem", "c1"}, {company_ + "/raw.key", "k1"}}, &left);
        EXPECT_EQ(left, files::ReplacementLeft::Nothing);
        EXPECT_EQ(outside_state(), outside);
        if (std::string(plant.what) == "a folder") {
            EXPECT_EQ(settlement.in_the_way, intent);
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error(), intent + " is a folder, not the intent of a replacement, and must be removed "
                                                 "before these files can be replaced");
            EXPECT_EQ(folder_state(company_), before);
            continue;
        }
        EXPECT_EQ(settlement.in_the_way, "");
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_FALSE(files::exists(intent));
        EXPECT_EQ(*files::read(company_ + "/cert.pem") + *files::read(company_ + "/raw.key"), "c1k1");
    }
}
