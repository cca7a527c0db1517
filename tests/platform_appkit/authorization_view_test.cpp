/*
 * Checks the padlock view as it moves between startup, locked, in progress and unlocked, what its
 * delegate is told, and how polkit's answers are turned into a state and a log line. The view asks
 * an authorizer that is set on the class, not on the view, so the fixture installs a fake before
 * each test and takes it away afterwards. The fake can answer at once or later, which lets a test
 * change the view while a question is open. The polkit test swaps in a real PolkitAuthorizer with
 * a scripted process runner and waits on the main queue for each answer.
 */
#include "platform/appkit/authorization_view.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/foundation/files.h"
#include "services_helpers.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A delegate that notes each call, as the status window's controller rechecks its buttons.
class LockWatcher : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // The two lists grow together: entry i of states_seen is the state during call i.
    std::vector<std::string> calls;
    std::vector<SFAuthorizationViewState> states_seen;
};

// The static local builds the class description once, on the first call. Its methods are
// registered under their selector names, and the delegate calls are recorded through these
// entries.
const runtime::Class& LockWatcher::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<LockWatcher>("AuthorizationTestWatcher", runtime::Object::runtime_class())
            .method("authorizationViewDidAuthorize:",
                    [](LockWatcher& w, const std::shared_ptr<SFAuthorizationView>& view) {
                        w.calls.push_back("authorize");
                        // The state is read during the callback, so a view that changed its state
                        // only after telling the delegate would be caught here.
                        w.states_seen.push_back(view->authorizationState());
                    })
            .method("authorizationViewDidDeauthorize:",
                    [](LockWatcher& w, const std::shared_ptr<SFAuthorizationView>& view) {
                        w.calls.push_back("deauthorize");
                        w.states_seen.push_back(view->authorizationState());
                    })
            .build();
    return cls;
}

class Padlock : public ModelTest {
protected:
    // The test keeps its own reference so it can change grant and defer, and read the requests,
    // while the view class uses the same object.
    std::shared_ptr<FakeAuthorizer> fake = std::make_shared<FakeAuthorizer>();
    std::shared_ptr<SFAuthorizationView> view = std::make_shared<SFAuthorizationView>();
    std::shared_ptr<LockWatcher> watcher = std::make_shared<LockWatcher>();
    std::vector<std::string> log;

    void SetUp() override {
        SFAuthorizationView::set_authorizer(fake);
        set_log_sink([this](std::string_view line) { log.emplace_back(line); });
        view->setAuthorizationRights({{"system.privilege.admin", {}, 0}});
        view->setDelegate(watcher);
    }
    void TearDown() override {
        // The authorizer belongs to the class and would outlive this test, so it is taken out
        // before the base fixture cleans up.
        SFAuthorizationView::set_authorizer(nullptr);
        ModelTest::TearDown();
    }
};

TEST_F(Padlock, StartsLockedUnlocksOnAYesAndAlwaysLocksAgain) {
    EXPECT_EQ(view->authorizationState(), SFAuthorizationStartupState);
    // The view stays in the startup state until its status is first updated. The call answers
    // whether the padlock is open, hence false.
    EXPECT_FALSE(view->send("updateStatus:", {Value()}).as_bool());
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewLockedState);

    view->send("performClick:", {Value()});
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewUnlockedState);
    ASSERT_EQ(fake->requests().size(), 1u);
    EXPECT_THAT(fake->requests()[0], ElementsAre(AuthorizationItem{"system.privilege.admin", {}, 0}));
    EXPECT_TRUE(view->updateStatus());  // an open padlock stays open

    view->performClick();
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewLockedState);
    EXPECT_THAT(watcher->calls, ElementsAre("authorize", "deauthorize"));
    // The delegate sees the new state when it is told.
    EXPECT_THAT(watcher->states_seen, ElementsAre(SFAuthorizationViewUnlockedState, SFAuthorizationViewLockedState));

    // A no leaves it locked and tells the delegate nothing; locking a locked padlock works
    // and tells nothing either.
    fake->grant = false;
    EXPECT_FALSE(view->authorize());
    EXPECT_TRUE(view->deauthorize());
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewLockedState);
    // Still just the two calls from the clicks above.
    EXPECT_EQ(watcher->calls.size(), 2u);

    // The rights travel by name as a list of dictionaries.
    EXPECT_EQ(view->send("authorizationRights"),
              Value::array({Value::dictionary({{"name", "system.privilege.admin"}, {"value", Value(Data())}, {"flags", 0}})}));
}

TEST_F(Padlock, AnAnswerThatComesLateCountsOnlyForTheCurrentQuestion) {
    view->updateStatus();
    // With defer set the fake keeps its answer until answer_pending, which leaves the view in
    // progress.
    fake->defer = true;
    view->performClick();
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewInProgressState);
    view->performClick();  // a click while it asks does nothing
    EXPECT_EQ(fake->requests().size(), 1u);

    // Locked again while asking: the yes that follows no longer opens it.
    view->deauthorize();
    fake->answer_pending(true);
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewLockedState);
    // The padlock was never open, so locking it while it was asking is not reported as a
    // deauthorization either.
    EXPECT_TRUE(watcher->calls.empty());

    // A new question gets its own answer: the discarded yes does not keep this one from unlocking.
    view->performClick();
    fake->answer_pending(true);
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewUnlockedState);
    EXPECT_THAT(watcher->calls, ElementsAre("authorize"));
}

TEST_F(Padlock, PolkitIsAskedByArgumentVectorAndItsNoSaysWhy) {
    std::vector<std::vector<std::string>> ran;
    platform::ProcessResult reply;
    // Takes the place of running a process: it notes the arguments and returns whatever reply
    // holds at that moment, so a case only has to assign reply before it clicks.
    auto runner = [&](const std::vector<std::string>& argv) {
        ran.push_back(argv);
        return reply;
    };
    const pid_t me = ::getpid();
    auto stat = files::read("/proc/self/stat");
    ASSERT_TRUE(stat.ok());
    auto start = PolkitAuthorizer::start_time_from_stat(stat.value());
    // The start time goes with the process id in the command expected below, so that a reused id
    // is not taken for the same process.
    ASSERT_TRUE(start);

    // Root is let in without a question.
    auto root = std::make_shared<PolkitAuthorizer>(runner, 0, me);
    // The constructor's second argument is the user id: 0 here, 1000 for the cases below.
    SFAuthorizationView::set_authorizer(root);
    view->updateStatus();
    view->performClick();
    EXPECT_EQ(view->authorizationState(), SFAuthorizationViewUnlockedState);
    EXPECT_TRUE(ran.empty());
    view->performClick();

    struct Case {
        const char* what;
        platform::ProcessResult result;
        SFAuthorizationViewState state;
        const char* logged;  // nullptr: nothing
    };
    // Builds a process result. For a process that never started, the status passed in is ignored
    // and becomes -1, and the text goes to start_error. So the "not installed" case passes 0 but
    // cannot look like a successful exit.
    auto result = [](bool started, int status, std::string error) {
        platform::ProcessResult r;
        r.started = started;
        r.exit_status = started ? status : -1;
        if (started) r.error_output = std::move(error);
        else r.start_error = std::move(error);
        return r;
    };
    // Exit status 0 alone unlocks. The other results each have their own reason in the log, and
    // for status 126 the error text is quoted without its trailing newline.
    const Case cases[] = {
        {"yes", result(true, 0, ""), SFAuthorizationViewUnlockedState, nullptr},
        {"no agent", result(true, 2, "Authorization requires authentication but no agent is available.\n"),
         SFAuthorizationViewLockedState, "no authentication agent is available"},
        {"refused", result(true, 1, "Not authorized.\n"), SFAuthorizationViewLockedState, "polkit did not authorize this user"},
        {"dismissed", result(true, 3, ""), SFAuthorizationViewLockedState, "the authentication dialog was dismissed"},
        {"no polkit daemon", result(true, 126, "Error getting authority: Could not connect\n"), SFAuthorizationViewLockedState,
         "polkit is not running, so nobody can be asked for an administrator's password (pkcheck: Error getting authority: Could not connect)"},
        {"not installed", result(false, 0, "No such file or directory"), SFAuthorizationViewLockedState,
         "pkcheck cannot be run: No such file or directory"},
    };
    SFAuthorizationView::set_authorizer(std::make_shared<PolkitAuthorizer>(runner, 1000, me));
    for (const auto& c : cases) {
        // The "yes" case leaves the padlock open, and a click on an open padlock would lock it
        // instead of asking. The lists are cleared afterwards so that the checks see one case
        // only.
        view->deauthorize();
        log.clear();
        ran.clear();
        reply = c.result;
        view->performClick();
        // The answer comes through the main queue; the padlock waits for it meanwhile.
        EXPECT_EQ(view->authorizationState(), SFAuthorizationViewInProgressState) << c.what;
        ASSERT_TRUE(services_test::run_main_until([&] { return view->authorizationState() != SFAuthorizationViewInProgressState; }))
            << c.what;
        EXPECT_EQ(view->authorizationState(), c.state) << c.what;
        ASSERT_EQ(ran.size(), 1u) << c.what;
        EXPECT_EQ(ran[0], PolkitAuthorizer::command(me, *start)) << c.what;
        if (c.logged) {
            EXPECT_THAT(log, ElementsAre(AllOf(HasSubstr("WARNING: the padlock stays locked: "), HasSubstr(c.logged))))
                << c.what;
        } else {
            EXPECT_TRUE(log.empty()) << c.what;
        }
    }
    // The loop compares against command() itself and would agree with a mistake in it, so the
    // arguments are spelled out once here.
    EXPECT_EQ(PolkitAuthorizer::command(4242, 777),
              (std::vector<std::string>{"pkcheck", "--action-id", "org.freedesktop.policykit.exec", "--process", "4242,777",
                                        "--allow-user-interaction"}));
}

TEST(PolkitStartTime, ReadFromTheFieldsAfterTheProgramName) {
    // The start time is field 22 of the stat line. The state S after the program name is field 3
    // and the number 18 is field 21, which makes 4711 the one wanted. With the name "a ) b (c)",
    // counting from the first closing parenthesis would give 17 instead.
    const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4711 19 20\n";
    EXPECT_EQ(PolkitAuthorizer::start_time_from_stat("12 (Tessaly)" + fields), 4711u);
    // A program name may hold spaces and parentheses.
    EXPECT_EQ(PolkitAuthorizer::start_time_from_stat("12 (a ) b (c))" + fields), 4711u);
    // Empty text, a missing parenthesis, too few fields and a number with a letter in it all give
    // no value; 47x1 must not be read as 47.
    for (const char* bad : {"", "12 Tessaly S 1 2", "12 (x) S 1 2 3", "12 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 47x1"})
        EXPECT_FALSE(PolkitAuthorizer::start_time_from_stat(bad)) << bad;
}

}  // namespace
}  // namespace platform::appkit
