// Who may open the padlock, what the window says when it stays locked, and "Update Now" when
// the agent cannot be started: each answer a person gets is an alert, and the log keeps it.
#include <grp.h>
#include <unistd.h>

#include "app_fixture.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/paths.h"

namespace app_test {
namespace {

namespace admin = platform::admin_group;

class StatusAccessTest : public AppTest {
public:
    void TearDown() override {
        admin::set_identity_for_tests(std::nullopt);
        ::unsetenv(admin::kVariable);
        AppTest::TearDown();
    }
    // A group that exists on any machine: the one this test runs in.
    static std::pair<std::string, gid_t> own_group() {
        const struct group* g = ::getgrgid(::getegid());
        return {g ? g->gr_name : "", ::getegid()};
    }
    static admin::Identity user(std::vector<gid_t> groups) { return admin::Identity{1000, 1000, std::move(groups)}; }
    static std::string admin_folder() { return platform::paths::support_folder(); }
};

TEST_F(StatusAccessTest, OnlyTheAdministratorsGroupIsAskedForAPassword) {
    const auto [group, gid] = own_group();
    ASSERT_FALSE(group.empty());
    make_company("0000100001", "a@example.com");
    struct Case {
        const char* what;
        std::string group_variable;
        admin::Identity identity;
        bool asked;
        std::string alert;  // empty: none
    };
    // Once the support folder exists, its own group is the administrators' group: the variable
    // no longer chooses it.
    const Case cases[] = {
        {"root", group, admin::Identity{0, 0, {}}, true, ""},
        {"a member by a supplementary group", group, user({4242, gid}), true, ""},
        {"a member by the primary group", group, admin::Identity{1000, gid, {}}, true, ""},
        {"not a member", group, user({4242}), false,
         "The support folder is for the administrators' group \u201c" + group + "\u201d."},
        {"a member while the variable names a group that does not exist", "tessaly-no-such-group", user({gid}), true, ""},
        {"not a member while the variable names the user's group", "tessaly-no-such-group", user({4242}), false,
         "The support folder is for the administrators' group \u201c" + group + "\u201d."},
    };
    launch();
    ASSERT_EQ(::chown(admin_folder().c_str(), static_cast<uid_t>(-1), gid), 0);
    for (const auto& c : cases) {
        ::setenv(admin::kVariable, c.group_variable.c_str(), 1);
        admin::set_identity_for_tests(c.identity);
        const std::size_t asked_before = authorizer->requests().size();
        presenter->alerts.clear();
        log->clear();
        click(padlock());
        EXPECT_EQ(authorizer->requests().size() > asked_before, c.asked) << c.what;
        EXPECT_EQ(controller->is_authorized(), c.asked) << c.what;
        if (c.alert.empty()) {
            EXPECT_TRUE(presenter->alerts.empty()) << c.what;
        } else {
            ASSERT_EQ(presenter->alerts.size(), 1u) << c.what;
            EXPECT_EQ(presenter->alerts[0].message, c.alert) << c.what;
            EXPECT_FALSE(presenter->alerts[0].informative.empty()) << c.what;
            EXPECT_TRUE(log->has_containing("the padlock stays locked: this user is not in the administrators' group " +
                                            group))
                << c.what << "\n" << log->dump();
            EXPECT_EQ(button("run_button")->isEnabled(), false) << c.what;
        }
        if (controller->is_authorized()) click(padlock());  // locks again for the next case
    }
    // What the table shows does not depend on the padlock.
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(StatusAccessTest, APadlockThatCannotAskSaysWhyInAnAlertAndTheLog) {
    launch();
    struct Case {
        std::string reason, message, informative;
    };
    const Case cases[] = {
        {"no authentication agent is available to ask for an administrator's password (pkcheck: Authorization requires "
         "authentication but no agent is available.)",
         "The padlock stays locked: no authentication agent is available to ask for an administrator's password.",
         "pkcheck: Authorization requires authentication but no agent is available."},
        {"polkit is not running, so nobody can be asked for an administrator's password (pkcheck: Error getting "
         "authority: Could not connect)",
         "The padlock stays locked: polkit is not running, so nobody can be asked for an administrator's password.",
         "pkcheck: Error getting authority: Could not connect"},
        {"polkit did not authorize this user", "The padlock stays locked: polkit did not authorize this user.", ""},
    };
    for (const auto& c : cases) {
        presenter->alerts.clear();
        log->clear();
        authorizer->grant = false;
        authorizer->refusal = c.reason;
        click(padlock());
        EXPECT_FALSE(controller->is_authorized()) << c.reason;
        ASSERT_EQ(presenter->alerts.size(), 1u) << c.reason;
        EXPECT_EQ(presenter->alerts[0].message, c.message);
        EXPECT_EQ(presenter->alerts[0].informative, c.informative);
        EXPECT_TRUE(log->has(platform::logging::kFlagWarn, "WARNING: the padlock stays locked: " + c.reason)) << log->dump();
    }
    // An answer that comes later is said the same way.
    presenter->alerts.clear();
    authorizer->defer = true;
    click(padlock());
    EXPECT_TRUE(presenter->alerts.empty());
    authorizer->answer_pending(false, "the authentication dialog was dismissed");
    ASSERT_TRUE(run_until([&] { return !presenter->alerts.empty(); }));
    EXPECT_EQ(presenter->alerts[0].message, "The padlock stays locked: the authentication dialog was dismissed.");
}

TEST_F(StatusAccessTest, UpdateNowWithoutAnAgentItCanStartSaysWhereItLooked) {
    admin::set_identity_for_tests(admin::Identity{0, 0, {}});
    launch();
    unlock();
    const std::string agent = platform::paths::vandrel_executable();
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"missing", [] {}},
        {"not executable",
         [&] {
             ASSERT_TRUE(platform::files::make_directories(platform::files::dirname(agent)));
             std::ofstream(agent) << "#!/bin/sh\n";
             ::chmod(agent.c_str(), 0644);
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        presenter->alerts.clear();
        log->clear();
        click(button("run_button"));
        ASSERT_EQ(presenter->alerts.size(), 1u) << c.what;
        const AlertRequest& alert = presenter->alerts[0];
        EXPECT_EQ(alert.message, "The update agent could not be started.") << c.what;
        EXPECT_EQ(alert.informative.rfind("It was looked for at " + agent + "\n", 0), 0u) << alert.informative;
        EXPECT_TRUE(log->has_containing("Update Now: the update agent could not be started: ")) << c.what;
        EXPECT_TRUE(button("run_button")->isEnabled()) << c.what;
    }
}

}  // namespace
}  // namespace app_test
