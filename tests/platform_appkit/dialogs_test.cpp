// Alerts and open panels through a scripted presenter.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/open_panel.h"
#include "platform/foundation/files.h"
#include "services_helpers.h"

namespace platform::appkit {
namespace {

class DialogTest : public AppTest {};

TEST_F(DialogTest, AnAlertShowsItsTextsAndButtonsAndAnswersTheButtonPressed) {
    // `answer` is the raw code that the presenter hands back, `later` whether it does so from a
    // later turn, and `result` what runModal must make of it. Codes count up from 1000 for the
    // first button, so with two buttons 1002 points past the end and has to come back as an abort.
    struct Row {
        const char* what;
        std::vector<std::string> buttons;
        bool later;
        NSInteger answer;
        std::vector<std::string> shown;
        NSInteger result;
    };
    const Row rows[] = {
        {"no button of its own", {}, false, 1000, {"OK"}, NSAlertFirstButtonReturn},
        {"Delete or Cancel, Delete", {"Delete", "Cancel"}, false, 1000, {"Delete", "Cancel"}, NSAlertFirstButtonReturn},
        {"Delete or Cancel, Cancel, answered from a later turn", {"Delete", "Cancel"}, true, 1001, {"Delete", "Cancel"},
         NSAlertSecondButtonReturn},
        {"a button the alert does not have", {"Delete", "Cancel"}, false, 1002, {"Delete", "Cancel"}, NSModalResponseAbort},
    };
    auto key = window();
    key->makeKeyAndOrderFront();
    for (const auto& row : rows) {
        // The presenter serves all rows. Clearing its record lets the size check below prove that
        // this row showed exactly one alert, and makes alerts[0] this row's.
        presenter->alerts.clear();
        presenter->answer_later = row.later;
        presenter->answer_alert(row.answer);
        bool modal_while_shown = false;
        // The session has to be examined while the alert is up, because it is over by the time
        // runModal returns. The lambda writes to a local of this iteration, so it is set anew for
        // each row before the alert runs.
        presenter->on_show = [&](DialogId) { modal_while_shown = app()->in_modal_session() && !app()->window_accepts_input(*key); };
        auto alert = std::make_shared<NSAlert>();
        alert->setAlertStyle(NSCriticalAlertStyle);
        alert->setMessageText("Error:");
        alert->setInformativeText("There was a problem saving your changes.");
        for (const auto& title : row.buttons) alert->addButtonWithTitle(title);
        EXPECT_EQ(alert->runModal(), row.result) << row.what;
        ASSERT_EQ(presenter->alerts.size(), 1u) << row.what;
        const AlertRequest& shown = presenter->alerts[0];
        EXPECT_EQ(shown.buttons, row.shown) << row.what;
        EXPECT_EQ(shown.message, "Error:");
        EXPECT_EQ(shown.informative, "There was a problem saving your changes.");
        EXPECT_EQ(shown.style, NSCriticalAlertStyle);
        EXPECT_EQ(shown.window, key);
        EXPECT_TRUE(modal_while_shown) << row.what << ": the alert is application-modal";
        EXPECT_FALSE(app()->in_modal_session());
        // The first button answers to Return, and that includes the OK supplied when the row adds
        // none.
        EXPECT_EQ(alert->buttons()[0]->keyEquivalent(), "\r");
    }
    EXPECT_TRUE(logged_containing("none of its 2 buttons gives"));
    EXPECT_THROW(std::make_shared<NSAlert>()->setAlertStyle(7), std::invalid_argument);
}

TEST_F(DialogTest, AnAlertWhoseSessionEndsOtherwiseIsTakenDownAndItsLateAnswerIgnored) {
    presenter->leave_alert_open();
    // runModal does not return until its session ends, so the stop is posted from the moment of
    // showing and then runs inside that session. The alert itself gets no answer, and the result
    // is the stop code instead of a button's.
    presenter->on_show = [&](DialogId) { post([] { NSApp()->stopModal(); }); };
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText("Are you sure?");
    EXPECT_EQ(alert->runModal(), NSModalResponseStop);
    // Ending the session elsewhere must still take the alert off the screen, once and under the id
    // it was shown with.
    ASSERT_EQ(presenter->closed.size(), 1u);
    EXPECT_EQ(presenter->closed[0], presenter->alerts[0].id);

    // Without a presenter nobody can answer: the alert is logged and counts as aborted.
    set_presenter(nullptr);
    EXPECT_EQ(alert->runModal(), NSModalResponseAbort);
    EXPECT_TRUE(logged_containing("alert without a screen, answered as aborted: Are you sure?"));
}

TEST_F(DialogTest, AnOpenPanelAnswersOnlyWhatFitsItsSettings) {
    testsupport::ScratchFolder dir;
    // The names are chosen for the checks below: an upper-case extension that must match "pem", an
    // extension that is not allowed, and a space that has to be escaped in a URL.
    ASSERT_TRUE(files::write_atomic(dir / "cert.PEM", "x"));
    ASSERT_TRUE(files::write_atomic(dir / "key.key", "x"));
    ASSERT_TRUE(files::write_atomic(dir / "my cert.crt", "x"));
    ASSERT_TRUE(files::make_directories(dir / "folder"));

    struct Row {
        const char* what;
        bool directories;
        bool multiple;
        std::function<void(ScriptedPresenter&)> script;
        NSInteger result;
        std::vector<std::string> chosen;
    };
    // A choice that breaks the settings is not reported as an error: the panel answers Cancel and
    // keeps no filenames. With two paths where one is allowed, neither is taken, so a caller never
    // gets part of a selection.
    const Row rows[] = {
        {"a certificate", false, false, [&](ScriptedPresenter& p) { p.choose({dir / "cert.PEM"}); }, NSModalResponseOK,
         {dir / "cert.PEM"}},
        {"cancelled", false, false, [](ScriptedPresenter& p) { p.cancel_panel(); }, NSModalResponseCancel, {}},
        {"a file of another type", false, false, [&](ScriptedPresenter& p) { p.choose({dir / "key.key"}); },
         NSModalResponseCancel, {}},
        {"a folder where files are asked for", false, false, [&](ScriptedPresenter& p) { p.choose({dir / "folder"}); },
         NSModalResponseCancel, {}},
        {"a folder where folders may be chosen", true, false, [&](ScriptedPresenter& p) { p.choose({dir / "folder"}); },
         NSModalResponseOK, {dir / "folder"}},
        {"two files where one is allowed", false, false,
         [&](ScriptedPresenter& p) { p.choose({dir / "cert.PEM", dir / "my cert.crt"}); }, NSModalResponseCancel, {}},
        {"two files where several are allowed", false, true,
         [&](ScriptedPresenter& p) { p.choose({dir / "cert.PEM", dir / "my cert.crt"}); }, NSModalResponseOK,
         {dir / "cert.PEM", dir / "my cert.crt"}},
        {"a file that is not there", false, false, [&](ScriptedPresenter& p) { p.choose({dir / "gone.pem"}); },
         NSModalResponseCancel, {}},
        {"a relative path", false, false, [](ScriptedPresenter& p) { p.choose({"cert.pem"}); }, NSModalResponseCancel, {}},
        {"no answer scripted", false, false, [](ScriptedPresenter&) {}, NSModalResponseCancel, {}},
    };
    for (const auto& row : rows) {
        presenter->panels.clear();
        // The script runs before the panel does, since runModal asks the presenter for an answer
        // straight away. The last row scripts nothing and must end as a cancel, not hang.
        row.script(*presenter);
        auto panel = NSOpenPanel::openPanel();
        panel->setCanChooseFiles(true);
        panel->setCanChooseDirectories(row.directories);
        panel->setAllowsMultipleSelection(row.multiple);
        // The second type is written with a dot and in capitals on purpose; the request has to
        // carry it as "crt".
        panel->setAllowedFileTypes(std::vector<std::string>{"pem", ".CRT"});
        EXPECT_EQ(panel->runModal(), row.result) << row.what;
        EXPECT_EQ(panel->filenames(), row.chosen) << row.what;
        ASSERT_EQ(presenter->panels.size(), 1u);
        EXPECT_EQ(presenter->panels[0].allowed_file_types, (std::vector<std::string>{"pem", "crt"})) << row.what;
        EXPECT_EQ(presenter->panels[0].can_choose_directories, row.directories);
        EXPECT_EQ(presenter->panels[0].allows_multiple_selection, row.multiple);
    }
    EXPECT_TRUE(logged_containing("is not of an allowed type"));

    presenter->choose({dir / "my cert.crt"});
    auto panel = NSOpenPanel::openPanel();
    // By name the answer comes back boxed, so it is unpacked with as_int before the comparison.
    ASSERT_EQ(panel->send("runModal").as_int(), NSModalResponseOK);
    ASSERT_TRUE(panel->URL());
    // The path is absolute, which gives the third slash after "file:", and the space in the name
    // becomes %20.
    EXPECT_EQ(panel->URL()->absolute_string(), "file://" + dir.path() + "/my%20cert.crt");
}

}  // namespace
}  // namespace platform::appkit
