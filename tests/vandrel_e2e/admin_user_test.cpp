// An administrator who is not root: the agent ("Update Now") and the application run as the
// user nobody, with the administrators' group named as nobody's own group (a member) or as a
// group nobody is not in. The machine's user database is never touched.
#include <filesystem>

#include "member_fixture.h"
#include "support/scratch_folder.h"

using nlohmann::json;

namespace e2e {
namespace {

namespace admin = platform::admin_group;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class AdminUser : public MemberTest {
protected:
    // The company made by root (the store, then root's hourly run), for `group`.
    void make_roots_company(const std::string& group) {
        ::setenv(admin::kVariable, group.c_str(), 1);
        dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", json::array()}}}}});
        add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
        auto hourly = run_agent({"--run", "--all"});
        ASSERT_EQ(hourly.exit_code, 0) << hourly.err;
    }
    std::vector<std::string> log_files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(support_folder() + "/log")) out.push_back(e.path());
        return out;
    }

};

TEST_F(AdminUser, AMemberOfTheGroupRunsTheAgentOnRootsFilesQuietly) {
    make_roots_company(member_group_);
    const std::string folder = company_folder("0000100001");
    const std::string record_file = folder + "/0000100001.plist";
    EXPECT_EQ(owner_of(folder), (Owner{0, member_gid_, 02770}));
    EXPECT_EQ(owner_of(record_file), (Owner{0, member_gid_, 0660}));
    ASSERT_EQ(log_files().size(), 1u);

    auto result = agent_as_nobody(member_group_);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(lines_with(result.err, "WARNING").empty()) << result.err;
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u) << result.err;
    // The record was read and saved by nobody: its file is nobody's now.
    EXPECT_EQ(owner_of(record_file).uid, nobody_uid_);
    EXPECT_FALSE(settings("0000100001", "alpha").get("Diagnostics").get("LastRunTime").to_text().empty());
    // What nobody wrote is the group's too, and root's files kept their owner and modes.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const Owner o = owner_of(entry.path());
        EXPECT_EQ(o.gid, member_gid_) << entry.path();
        EXPECT_EQ(o.mode, 0660u) << entry.path();
    }
    EXPECT_EQ(owner_of(support_folder()), (Owner{0, member_gid_, 02770}));
    // nobody appended to the log that root's run started.
    ASSERT_EQ(log_files().size(), 1u);
    EXPECT_EQ(count(read_file(log_files()[0]), "All companies processed, exiting"), 2u);

    // The application shows the companies to a member.
    auto shown = application_as_nobody(member_group_);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find("one@example.com"), std::string::npos) << shown.out.substr(0, 2000);
}

TEST_F(AdminUser, SomeoneOutsideTheGroupReadsAndChangesNothing) {
    make_roots_company(other_group_);
    const std::string folder = company_folder("0000100001");
    const std::string record_file = folder + "/0000100001.plist";
    const Owner record_before = owner_of(record_file);
    EXPECT_EQ(record_before, (Owner{0, other_gid_, 0660}));
    const std::string content_before = read_file(record_file);

    // Told why, instead of finding no company.
    auto result = agent_as_nobody(other_group_);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(lines_with(result.err, "This user cannot use the support folder " + support_folder() +
                                         ": it is for the administrators' group \"" + other_group_ +
                                         "\", and nobody is not a member of it. An administrator gives access with "
                                         "\"sudo adduser nobody " + other_group_ + "\"")
                  .size(),
              1u)
        << result.err;
    EXPECT_TRUE(lines_with(result.err, "No company").empty()) << result.err;
    // The hourly service's user is not given access by hand: the package's configuration
    // gives it the folder's group.
    auto service = as_nobody({agent_path(), "--run", "--all"},
                             agent_env({group_setting(other_group_), "TESSALY_SERVICE_USER=nobody"}));
    EXPECT_EQ(service.exit_code, 3) << service.err;
    EXPECT_EQ(lines_with(service.err, "and nobody is not a member of it. The hourly service is given the support "
                                      "folder's group by \"sudo dpkg-reconfigure tessaly\"")
                  .size(),
              1u)
        << service.err;
    EXPECT_EQ(read_file(record_file), content_before);
    EXPECT_EQ(owner_of(record_file), record_before);
    EXPECT_EQ(owner_of(support_folder()), (Owner{0, other_gid_, 02770}));

    auto shown = application_as_nobody(other_group_);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out.find("one@example.com"), std::string::npos) << "the table shows nothing to a non-member";
    EXPECT_NE(shown.out.find("table_view"), std::string::npos) << shown.out.substr(0, 2000);
}

// A support folder that does not exist and that this user cannot make: said, with status 3,
// for every job; nothing is made.
TEST_F(AdminUser, ASupportFolderThisUserCannotMakeIsSaid) {
    const std::string locked = *tmp_ / "locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--run", "--all"}, {"--subdomain=alpha"},
                                                 {"--convert_plists"}}) {
        std::vector<std::string> command{agent_path()};
        command.insert(command.end(), args.begin(), args.end());
        auto result = as_nobody(command, {"TESSALY_ROOT=" + locked});
        EXPECT_EQ(result.exit_code, 3) << result.err;
        EXPECT_EQ(lines_with(result.err, "The support folder " + locked +
                                             "/Library/Application Support/Tessaly does not exist and this user cannot make it")
                      .size(),
                  1u)
            << result.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
}  // namespace e2e
