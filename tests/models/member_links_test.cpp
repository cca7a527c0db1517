// A member of the administrators' group may swap `companies`, or a company folder, for a link
// at any moment (one rename with RENAME_EXCHANGE, and another puts it back). Whatever the store
// does meanwhile (settling an interrupted save, saving a pair, creating a company) must stay in
// the tree: no folder or file outside it changes its group or mode, and none is deleted.
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/foundation/admin_group.h"
#include "platform/foundation/replacement_faults.h"
#include "store_fixture.h"
#include "support/as_nobody.h"

using models::Companies;
using models::Company;

using namespace store_test;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
namespace admin = platform::admin_group;

constexpr const char* kNew = "0000067890";  // the number the creations add

// What the member does to swap two names of one folder, and again to put them back.
std::string exchange(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    return "cannot swap " + a + " and " + b + ": " + std::strerror(errno);
}

// What the store may do while the name is swapped.
enum class Step { Settle, SavePair, Create };
// Which name the member swaps for a link.
enum class Swapped { Companies, CompanyFolder };

class MemberLinkTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        material = &Material::get();
        // The member (nobody, where this runs as root) is in the folder's group and passes to it.
        if (const auto who = testsupport::nobody()) {
            const struct group* own = ::getgrgid(who->second);
            if (!own) GTEST_SKIP() << "nobody's group has no name";
            ::setenv(admin::kVariable, own->gr_name, 1);
            ::chmod(root.c_str(), 0755);
        }
        ASSERT_TRUE(admin::prepare_support_folder(scratch.support_folder()));
        support = scratch.support_folder();
        outside = root + "/outside";
        make_outside();
        create(kSoldTo);
        ASSERT_TRUE(Companies().find_by_sold_to(Value(kSoldTo)));
        // The member's links, beside the names they are swapped with.
        companies_link = support + "/.companies-link";
        company_link = companies_folder + "/.company-link";
        member_does([&] {
            if (::symlink(outside.c_str(), companies_link.c_str()) != 0) return std::string("cannot make the link");
            return std::string();
        });
        before = outside_state();
    }
    void TearDown() override {
        files::set_replacement_step_hook(nullptr);
        ::unsetenv(admin::kVariable);
        StoreTest::TearDown();
    }

    // Root's own folders outside the tree, named as the companies are, made anew.
    void make_outside() const {
        fs::remove_all(outside);
        for (const char* number : {kSoldTo, kNew}) {
            const std::string folder = outside + "/" + number;
            fs::create_directories(folder);
            for (const char* name : {"secret", Company::UNFINISHED_NOTE}) {
                std::ofstream(folder + "/" + name) << "root only\n";
                ::chmod((folder + "/" + name).c_str(), 0600);
            }
            ::chmod(folder.c_str(), 0700);
        }
        ::chmod(outside.c_str(), 0700);
    }

    // Runs `part` as the member; it answers what went wrong, or nothing.
    static void member_does(const std::function<std::string()>& part) {
        const auto done = testsupport::as_nobody(part);
        ASSERT_TRUE(done.ran) << done.error;
        ASSERT_EQ(done.answer, "");
    }

    // Names, owners, modes and contents of everything outside the tree: a write through a link
    // changes no name, owner or mode.
    std::string outside_state() const {
        std::string state;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            state += entry.path().string() + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                     std::to_string(st.st_mode) + "\n";
            if (S_ISREG(st.st_mode)) {
                std::ifstream in(entry.path(), std::ios::binary);
                state += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
            }
        }
        return state;
    }

    bool create(const std::string& number) {
        bool created = false;
        testing::internal::CaptureStdout();
        const auto keep = [&](const Company::Outcome& o) {
            created = o.success();
            return Value();
        };
        const Value record = editor_dictionary(number, material->first.cert, material->first.key);
        Companies().create(record, chosen(material->first), keep);
        testing::internal::GetCapturedStdout();
        return created;
    }

    // A save of a new pair cut short where its files could not all be put back: what it left
    // stays for the next program that opens the company to settle.
    void leave_interrupted_save() {
        files::set_replacement_step_hook([](std::string_view step, std::size_t index) {
            return (step == "replace" && index == 4) || (step == "put back" && index == 1) ? EIO : 0;
        });
        take(Step::SavePair);
        files::set_replacement_step_hook(nullptr);
    }

    // Does one step of the store's; answers whether it succeeded.
    bool take(Step step) {
        switch (step) {
            case Step::Settle: return !Companies().all().empty();
            case Step::SavePair: {
                auto company = Companies().find_by_sold_to(Value(kSoldTo));
                if (!company) return false;
                bool saved = false;
                testing::internal::CaptureStdout();
                company->update(chosen(material->second), [&](const Company::Outcome& o) {
                    saved = o.success();
                    return Value();
                });
                testing::internal::GetCapturedStdout();
                return saved;
            }
            case Step::Create: return create(kNew);
        }
        return false;
    }

    const Material* material = nullptr;
    std::string support, outside, companies_link, company_link, before;
};

// The member swaps the name at the worst moment: the save's files are in place and its intent
// gone, and what follows (the permissions of the company folder, the note of a creation) is
// done by name.
TEST_F(MemberLinkTest, ANameSwappedForALinkAsASaveEndsLeadsNothingOutside) {
    const struct {
        const char* what;
        Step step;
        const char* number;  // the company it works on
    } steps[] = {
        {"settling an interrupted save", Step::Settle, kSoldTo},
        {"saving a pair", Step::SavePair, kSoldTo},
        {"creating a company", Step::Create, kNew},
    };
    for (const Swapped swapped : {Swapped::Companies, Swapped::CompanyFolder}) {
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(s.what) + (swapped == Swapped::Companies ? ", companies" : ", a company folder") +
                         " swapped");
            const std::string name = swapped == Swapped::Companies ? companies_folder : folder(s.number);
            const std::string link = swapped == Swapped::Companies ? companies_link : company_link;
            if (swapped == Swapped::CompanyFolder) {
                const std::string target = outside + "/" + s.number;
                member_does([&] {
                    ::unlink(link.c_str());
                    return ::symlink(target.c_str(), link.c_str()) == 0 ? std::string() : "cannot make the link";
                });
            }
            if (s.step == Step::Settle) {
                leave_interrupted_save();
                ASSERT_TRUE(fs::exists(folder(kSoldTo) + "/" + files::REPLACEMENT_INTENT));
            }
            // A creation's folder is in place only once its first save is under way.
            if (s.step == Step::Create && swapped == Swapped::CompanyFolder)
                ASSERT_FALSE(fs::exists(name)) << "the company to create exists already";
            make_outside();
            const std::string before_swap = outside_state();
            bool swapped_now = false;
            files::set_replacement_step_hook([&](std::string_view at, std::size_t) {
                if (at == "tidy" && !swapped_now) {
                    member_does([&] { return exchange(name, link); });
                    swapped_now = true;
                }
                return 0;
            });
            take(s.step);
            files::set_replacement_step_hook(nullptr);
            ASSERT_TRUE(swapped_now) << "the store never came to the moment of the swap";
            ASSERT_EQ(exchange(name, link), "");
            EXPECT_EQ(outside_state(), before_swap) << "something outside the tree changed";

            // The tree is whole again: the company is there, a creation finished once it is opened.
            EXPECT_TRUE(Companies().find_by_sold_to(Value(s.number))) << "the company was lost";
            if (s.step == Step::Create) ASSERT_TRUE(Companies().remove(Value(kNew)));
        }
    }
}

// Without knowing when: the member swaps both names back and forth in a loop while the store
// settles, saves and creates.
TEST_F(MemberLinkTest, ANameSwappedForALinkInALoopLeadsNothingOutside) {
    member_does([&] {
        const std::string target = outside + "/" + kSoldTo;
        return ::symlink(target.c_str(), company_link.c_str()) == 0 ? std::string() : "cannot make the link";
    });
    const std::string company = folder(kSoldTo);
    // The member's process is a copy of this one: made while a lock of the store is held, it
    // would hold that lock too for as long as it swaps. The store waits until it is made.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    std::atomic<bool> member_done{false};
    std::string said;
    std::thread member([&] {
        const auto done = testsupport::as_nobody([&] {
            if (::write(started[1], "", 1) != 1) return std::string("cannot say it started");
            const auto end = std::chrono::steady_clock::now() + 2s;
            while (std::chrono::steady_clock::now() < end) {
                for (const auto& [name, link] :
                     {std::pair{companies_folder, companies_link}, std::pair{company, company_link}}) {
                    if (auto failed = exchange(name, link); !failed.empty()) return failed;
                    std::this_thread::sleep_for(100us);
                    if (auto failed = exchange(name, link); !failed.empty()) return failed;
                    std::this_thread::sleep_for(300us);
                }
            }
            return std::string();
        });
        said = done.ran ? done.answer : "the member did not run: " + done.error;
        member_done = true;
        ::close(started[1]);
    });
    char byte;
    const bool member_started = ::read(started[0], &byte, 1) == 1;
    ::close(started[0]);
    std::size_t steps = 0;
    while (!member_done) {
        const Step step = std::array{Step::Settle, Step::SavePair, Step::Create}[steps++ % 3];
        if (step == Step::Settle) leave_interrupted_save();
        take(step);
        if (step == Step::Create) Companies().remove(Value(kNew));
    }
    member.join();
    ASSERT_TRUE(member_started);
    ASSERT_EQ(said, "");
    EXPECT_GE(steps, 3u);
    EXPECT_EQ(outside_state(), before) << "something outside the tree changed in " << steps << " steps";
}

}  // namespace
