// The application itself on screen: the status window with the main menu as its bar, "+"
// clicked through Qt, the company editor as a window-modal sheet over it, its fields typed and
// pasted into through the line edits, and the status window and the menu's actions refusing
// input while the sheet is up; and "Update Now", with the window drawn but taking no input
// while the agent runs.
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "presenter_fixture.h"
#include "tessaly/app_fixture.h"
#include "tessaly/controllers/edit_controller.h"
#include "tessaly/app_delegate.h"

namespace presenter_test {
namespace {

using platform::dispatch::RunLoop;

class ApplicationOnScreenTest : public app_test::AppTest {
protected:
    std::unique_ptr<Presenter> screen;
    std::shared_ptr<tessaly::AppDelegate> delegate = runtime::make<tessaly::AppDelegate>();

    void SetUp() override {
        AppTest::SetUp();
        screen = std::make_unique<Presenter>();
        NSApp()->setDelegate(delegate);
        delegate->buildMenu();
    }
    void TearDown() override {
        screen.reset();
        AppTest::TearDown();
    }

    QWidget* shown(const runtime::Object& object) const { return screen->widget_for(object); }

    // The status window on screen with the main menu as its bar, the padlock open.
    void show_unlocked_status_window() {
        controller = runtime::make<tessaly::WindowController>()->init();
        controller->set_edit_controller(editor);
        screen->set_menu_bar_window(controller->window());
        controller->window()->makeKeyAndOrderFront();
        unlock();
        settle();
    }

    // Runs `step` as soon as a modal session runs: work posted before a click that starts one
    // waits for it, so that the step runs inside the session rather than around it.
    static void in_next_session(std::function<void()> step) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Each posted attempt holds the next; the last one lets go of it.
        auto attempt = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> again = attempt;
        *attempt = [again, step, limit] {
            if (NSApp()->in_modal_session()) return step();
            if (std::chrono::steady_clock::now() >= limit) {
                ADD_FAILURE() << "no modal session began";
                return;
            }
            if (auto next = again.lock()) RunLoop::main().post([next] { (*next)(); });
        };
        RunLoop::main().post([attempt] { (*attempt)(); });
    }
};

TEST_F(ApplicationOnScreenTest, TheEditorSheetTakesWhatItsFieldsAllowAndBlocksTheStatusWindowAndItsMenu) {
    make_company("0000100001", "first@example.com");
    controller = runtime::make<tessaly::WindowController>()->init();
    screen->set_menu_bar_window(controller->window());
    controller->window()->makeKeyAndOrderFront();
    unlock();
    QWidget* status = shown(*controller->window());
    ASSERT_NE(status, nullptr);
    EXPECT_NE(status->findChild<QMenuBar*>(), nullptr) << "the main menu is the status window's bar";
    QWidget* plus = shown(*button("add_button"));
    ASSERT_NE(plus, nullptr);

    bool went_through = false;
    in_next_session([&] {
        auto editor = runtime::as<tessaly::EditController>(Value(controller->edit_controller()));
        ASSERT_TRUE(editor);
        QWidget* sheet = shown(*editor->window());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(qt_test::run_main_until([&] { return sheet->isVisible(); }, 2));
        EXPECT_EQ(sheet->parentWidget(), status);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

        // A click on the padlock behind the sheet does not lock it.
        post_click(shown(*padlock()), QPoint(5, 5));
        settle();
        EXPECT_TRUE(controller->is_authorized()) << "the status window took a click under the sheet";

        auto sold_to = editor->edit_layout()->get<NSTextField>("sold_to");
        ASSERT_TRUE(sold_to);
        editor->window()->makeFirstResponder(sold_to);
        settle();
        auto* line = qobject_cast<QLineEdit*>(shown(*sold_to));
        ASSERT_NE(line, nullptr);
        post_text(line, "12a3");
        EXPECT_TRUE(qt_test::run_main_until([&] { return sold_to->stringValue() == "123"; }, 2)) << sold_to->stringValue();
        EXPECT_EQ(line->text(), "123") << "a refused letter showed in the line edit";

        // Ctrl+V is the Edit menu's Paste, through the field's editor: the field takes one
        // digit at a time and refuses the rest.
        struct Paste {
            const char* clipboard;
            const char* expected;
        };
        for (const Paste& paste : {Paste{"45", "123"}, Paste{"x", "123"}, Paste{"4", "1234"}}) {
            QGuiApplication::clipboard()->setText(paste.clipboard);
            post_key(line, Qt::Key_V, {}, Qt::ControlModifier);
            settle();
            EXPECT_EQ(sold_to->stringValue(), paste.expected) << "pasting " << paste.clipboard;
            EXPECT_EQ(line->text().toStdString(), paste.expected) << "pasting " << paste.clipboard;
        }
        // The main menu's View Logs (Ctrl+L) is not for the editor's session.
        post_key(line, Qt::Key_L, {}, Qt::ControlModifier);
        settle();
        EXPECT_TRUE(launcher->requests().empty()) << "a menu action ran during the editor's session";
        post_click(shown(*editor->edit_layout()->get<NSButton>("cancel_button")));
        went_through = true;
    });
    post_click(plus);
    ASSERT_TRUE(qt_test::run_main_until([&] { return went_through && !NSApp()->in_modal_session(); }, 10));
    EXPECT_EQ(rows(), std::vector<std::string>{"first@example.com|0000100001|"}) << "a cancelled editor added nothing";
    EXPECT_TRUE(controller->is_authorized());

    post_key(status, Qt::Key_L, {}, Qt::ControlModifier);
    EXPECT_TRUE(qt_test::run_main_until([&] { return launcher->requests().size() == 1; }, 2))
        << "Ctrl+L shows the logs once the sheet is gone";
}

// Each menu validates its items as it opens: what has no meaning on this desktop shows
// disabled, what the application does shows enabled.
TEST_F(ApplicationOnScreenTest, TheMenuBarShowsWhatHasNoMeaningHereDisabled) {
    controller = runtime::make<tessaly::WindowController>()->init();
    screen->set_menu_bar_window(controller->window());
    controller->window()->makeKeyAndOrderFront();
    settle();

    std::map<std::string, bool> enabled;  // by action, or by title for an item without one
    std::function<void(NSMenu&)> open = [&](NSMenu& shown_menu) {
        if (auto* popup = qobject_cast<QMenu*>(shown(shown_menu))) {
            popup->popup(QPoint(0, 0));
            settle(1);
            popup->close();
        }
        for (const auto& item : shown_menu.itemArray()) {
            if (item->isSeparatorItem()) continue;
            QAction* action = screen->action_for(*item);
            ASSERT_NE(action, nullptr) << item->title();
            enabled[item->action().value_or(item->title())] = action->isEnabled();
            if (auto submenu = item->submenu()) open(*submenu);
        }
    };
    open(*NSApp()->mainMenu());
    for (const char* meaningless : {"hide:", "hideOtherApplications:", "unhideAllApplications:", "Services",
                                    "performFindPanelAction:", "showGuessPanel:", "checkSpelling:", "startSpeaking:",
                                    "toggleToolbarShown:", "runToolbarCustomizationPalette:"}) {
        ASSERT_TRUE(enabled.count(meaningless)) << meaningless << " is not in the menus";
        EXPECT_FALSE(enabled[meaningless]) << meaningless;
    }
    for (const char* meant : {"terminate:", "orderFrontStandardAboutPanel:", "performMiniaturize:", "Edit"})
        EXPECT_TRUE(enabled[meant]) << meant;
}

// ---- "Update Now": while the agent runs, the window goes on being drawn (its table follows a
// save made meanwhile), shows the button disabled and a busy cursor, and what a person clicks or
// types is dropped rather than carried out when the agent has ended.

// Counts the paint events of one top-level widget and its children.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(const QWidget* top) : top_(top) { QCoreApplication::instance()->installEventFilter(this); }
    int painted = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == top_) ++painted;
        return false;
    }

private:
    const QWidget* top_;
};

TEST_F(ApplicationOnScreenTest, TheWindowIsDrawnButDropsInputWhileTheAgentRuns) {
    make_company("0000100001", "first@example.com");
    // A stand-in agent that runs until the file `release` exists (at most five seconds).
    const std::string release = root + "/release";
    install_agent("i=0\nwhile [ ! -e '" + release + "' ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n");
    show_unlocked_status_window();
    QWidget* status = shown(*controller->window());
    QWidget* run = shown(*button("run_button"));
    QWidget* plus = shown(*button("add_button"));
    ASSERT_TRUE(status && run && plus);
    ASSERT_TRUE(run->isEnabled());

    PaintCounter paints(status);
    struct During {
        int stage = 0;
        bool run_enabled = true;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        int painted = 0;
    } during;
    every_few_ms([&] {
        if (during.stage == 0) {
            if (!NSApp()->is_busy()) return false;
            during.run_enabled = run->isEnabled();
            if (const QCursor* cursor = QGuiApplication::overrideCursor()) during.cursor = cursor->shape();
            // A click on "+" and the View Logs key, as the window system hands them over; and
            // a save of the agent's, which the table is to show.
            post_click(plus);
            post_key(status, Qt::Key_L, {}, Qt::ControlModifier);
            change_elsewhere("0000100001", "during@example.com");
            paints.painted = 0;
            during.stage = 1;
            return false;
        }
        if (!shows("during@example.com") || paints.painted == 0) return false;
        during.painted = paints.painted;
        std::ofstream(release) << "";
        return true;
    });

    post_click(run);
    ASSERT_TRUE(qt_test::run_main_until([&] { return platform::files::exists(release) && !NSApp()->is_busy(); }, 15))
        << "stage " << during.stage;
    settle();
    EXPECT_FALSE(during.run_enabled) << "the button was not shown disabled";
    EXPECT_EQ(during.cursor, Qt::WaitCursor);
    EXPECT_GT(during.painted, 0) << "nothing was drawn while the agent ran";
    EXPECT_TRUE(editor->sessions.empty()) << "the click on \"+\" was carried out after the run";
    EXPECT_TRUE(launcher->requests().empty()) << "Ctrl+L was carried out after the run";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(run->isEnabled());

    // Input goes through again.
    post_click(plus);
    EXPECT_TRUE(qt_test::run_main_until([&] { return editor->sessions.size() == 1; }, 2));
}

// A run is stopped from the keyboard: Escape or Ctrl+. sends the agent SIGTERM, and the line
// beside the button says so until the agent has ended; Ctrl+Q, and Quit from the menu, stop it
// too and quit once it is over. Other keys stay dropped.
TEST_F(ApplicationOnScreenTest, EscapeCtrlPeriodAndQuitStopTheRun) {
    // A stop that takes its moment, as the agent's posts under way do.
    install_agent("trap 'sleep 0.3; : > \"$TESSALY_ROOT/agent-stopped\"; exit 143' TERM\n"
                  ": > \"$TESSALY_ROOT/agent-started\"\n"
                  "i=0\n"
                  "while [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n");
    show_unlocked_status_window();
    QWidget* status = shown(*controller->window());
    QWidget* run = shown(*button("run_button"));
    auto* line = qobject_cast<QLabel*>(shown(*element<NSTextField>("run_status")));
    ASSERT_TRUE(status && run && line);
    EXPECT_FALSE(line->isVisible());

    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool quits;
    };
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
        {"Ctrl+.", Qt::Key_Period, Qt::ControlModifier, false},
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, true},
    };
    for (const auto& c : cases) {
        for (const char* marker : {"/agent-started", "/agent-stopped"}) std::filesystem::remove(root + marker);
        std::string during, stopping;
        every_few_ms([&] {
            if (!platform::files::exists(root + "/agent-started")) return false;
            during = line->isVisible() ? line->text().toStdString() : "(hidden)";
            // A key that stops nothing stays dropped; then the one that stops.
            post_key(status, Qt::Key_L, {}, Qt::ControlModifier);
            post_key(QApplication::focusWidget() ? QApplication::focusWidget() : status, c.key, {}, c.modifiers);
            return true;
        });
        every_few_ms([&] {
            if (!NSApp()->is_busy() || element<NSTextField>("run_status")->stringValue() != tessaly::WindowController::RUN_STOPPING)
                return false;
            stopping = line->isVisible() ? line->text().toStdString() : "(hidden)";
            return true;
        });
        post_click(run);
        ASSERT_TRUE(qt_test::run_main_until([&] { return platform::files::exists(root + "/agent-started"); }, 10)) << c.what;
        ASSERT_TRUE(qt_test::run_main_until([&] { return !NSApp()->is_busy(); }, 4)) << c.what << ": the run was not stopped";
        settle();
        EXPECT_TRUE(platform::files::exists(root + "/agent-stopped")) << c.what;
        EXPECT_EQ(during, tessaly::WindowController::RUN_GOING_ON) << c.what;
        EXPECT_EQ(stopping, tessaly::WindowController::RUN_STOPPING) << c.what;
        EXPECT_FALSE(line->isVisible()) << c.what;
        EXPECT_TRUE(launcher->requests().empty()) << c.what << ": Ctrl+L went through during the run";
        EXPECT_EQ(NSApp()->is_terminated(), c.quits) << c.what;
    }
}

}  // namespace
}  // namespace presenter_test
