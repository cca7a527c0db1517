// Alerts, open panels, sheets and modal sessions on screen, and the system clipboard. The
// dialogs run as the model runs them, in a modal session on the main run loop; the test
// answers them from work posted to that loop, as a person answers from the screen.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <filesystem>
#include <fstream>

#include "platform/appkit/alert.h"
#include "platform/appkit/open_panel.h"
#include "platform/appkit/pasteboard.h"
#include "presenter_fixture.h"

namespace presenter_test {
namespace {

using platform::dispatch::RunLoop;
using PresenterDialogsTest = PresenterTest;

// The visible dialog of the class asked for; nullptr for none.
template <class D>
D* shown_dialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<D*>(top); dialog && dialog->isVisible()) return dialog;
    for (QWidget* top : QApplication::allWidgets())
        if (auto* dialog = qobject_cast<D*>(top); dialog && dialog->isVisible() && dialog->isWindow()) return dialog;
    return nullptr;
}

// What a label shows a person, its markup read.
std::string shown_text(const QLabel& label) {
    if (label.textFormat() == Qt::PlainText) return label.text().toStdString();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText().toStdString();
}

// Runs `step` inside the session that `run` starts, once the dialog is up. A step that fails,
// or leaves the dialog unanswered, ends the session rather than leaving the test waiting.
template <class D>
void when_shown(std::function<void(D&)> step) {
    RunLoop::main().post([step] {
        qt_test::run_main_until([] { return shown_dialog<D>() != nullptr; }, 2);
        D* dialog = shown_dialog<D>();
        auto app = NSApplication::sharedApplication();
        if (!dialog) {
            ADD_FAILURE() << "no dialog came up";
            return app->abortModal();
        }
        step(*dialog);
        if (::testing::Test::HasFatalFailure()) return app->abortModal();
        QPointer<D> still(dialog);
        RunLoop::main().add_timer(
            std::chrono::steady_clock::now() + std::chrono::seconds(5),
            [still] {
                if (!still || !still->isVisible()) return;
                ADD_FAILURE() << "the dialog was not answered";
                NSApplication::sharedApplication()->abortModal();
            },
            platform::dispatch::kModalPanelRunLoopMode);
    });
}

TEST_F(PresenterDialogsTest, AlertsAreMessageBoxesAnsweredThroughTheModel) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    w->makeKeyAndOrderFront();
    auto alert = std::make_shared<NSAlert>();
    alert->setAlertStyle(NSCriticalAlertStyle);
    alert->setMessageText("Delete <Acme>?");
    alert->setInformativeText("Its record goes.\n<b>This cannot be undone.</b>");
    for (const char* title : {"Delete", "Cancel", "Keep & Close"}) alert->addButtonWithTitle(title);

    std::vector<std::string> texts;
    when_shown<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box.parentWidget(), widget(*w)) << "shown over the key window";
        for (QLabel* label : box.findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts.push_back(shown_text(*label));
        ASSERT_EQ(box.buttons().size(), 3);
        EXPECT_EQ(box.defaultButton()->text(), "Delete");
        EXPECT_EQ(box.escapeButton()->text(), "Cancel");
        for (QAbstractButton* button : box.buttons())
            if (button->text() == "Keep && Close") post_click(button);
    });
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn + 2);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Delete <Acme>?"), texts.end()) << ::testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Its record goes.\n<b>This cannot be undone.</b>"), texts.end())
        << "the informative text as written: " << ::testing::PrintToString(texts);

    // Escape is Cancel.
    when_shown<QMessageBox>([](QMessageBox& box) { post_key(&box, Qt::Key_Escape); });
    EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn + 1);

    // A session ended by other means takes its alert down, unanswered.
    when_shown<QMessageBox>([](QMessageBox&) { NSApplication::sharedApplication()->abortModal(); });
    EXPECT_EQ(alert->runModal(), NSModalResponseAbort);
    settle();
    EXPECT_EQ(shown_dialog<QMessageBox>(), nullptr);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(PresenterDialogsTest, OpenPanelsAreFileDialogsOfTheAllowedTypes) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tessaly-panel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* name : {"client.pem", "notes.txt"}) std::ofstream(folder / name) << "x";
    auto panel = NSOpenPanel::openPanel();
    panel->setAllowedFileTypes(std::vector<std::string>{"pem"});

    const std::string chosen = (folder / "client.pem").string();
    when_shown<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
        ASSERT_EQ(dialog.nameFilters().size(), 1);
        EXPECT_TRUE(dialog.nameFilters()[0].contains("*.pem")) << dialog.nameFilters()[0].toStdString();
        dialog.setDirectory(QString::fromStdString(folder.string()));
        // Typed as a person types a name: the name field has the focus, so selectFile leaves it.
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(chosen));
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_EQ(panel->runModal(), NSModalResponseOK);
    EXPECT_EQ(panel->filenames(), std::vector<std::string>{chosen});

    // The next panel opens where the last file was chosen; a cancel chooses nothing.
    QString opened_in;
    when_shown<QFileDialog>([&](QFileDialog& dialog) {
        opened_in = dialog.directory().absolutePath();
        dialog.reject();
    });
    EXPECT_EQ(panel->runModal(), NSModalResponseCancel);
    EXPECT_TRUE(panel->filenames().empty());
    EXPECT_EQ(opened_in.toStdString(), folder.string());

    // Each kind of file opens where its own kind was chosen last, a kind never chosen where
    // the last file was: the key beside its certificate, whatever folder the dialog showed
    // when the certificate's whole path was typed.
    std::filesystem::path keys = folder / "keys";
    std::filesystem::create_directories(keys);
    std::ofstream(keys / "client.key") << "x";
    auto key_panel = NSOpenPanel::openPanel();
    key_panel->setAllowedFileTypes(std::vector<std::string>{"key", "pem"});
    auto choose = [&](NSOpenPanel& chooser, const std::string& path) {
        when_shown<QFileDialog>([&, path](QFileDialog& dialog) {
            opened_in = dialog.directory().absolutePath();
            dialog.setDirectory(QDir::homePath());
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path));
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        EXPECT_EQ(chooser.runModal(), NSModalResponseOK) << path;
    };
    choose(*panel, chosen);
    choose(*key_panel, (keys / "client.key").string());
    EXPECT_EQ(opened_in.toStdString(), folder.string()) << "the key's chooser, no key chosen before";
    choose(*panel, chosen);
    EXPECT_EQ(opened_in.toStdString(), folder.string()) << "the certificate's chooser";
    choose(*key_panel, (keys / "client.key").string());
    EXPECT_EQ(opened_in.toStdString(), keys.string()) << "the key's chooser, where the key was chosen";
    std::filesystem::remove_all(folder);
}

TEST_F(PresenterDialogsTest, ThePasteboardIsTheSystemClipboard) {
    auto board = NSPasteboard::generalPasteboard();
    board->clearContents();
    board->setString_forType("Acme Corporation", NSPasteboardTypeString);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Acme Corporation");
    QGuiApplication::clipboard()->setText("Globex");
    EXPECT_EQ(board->stringForType(NSPasteboardTypeString), "Globex");
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(board->stringForType(NSPasteboardTypeString), std::nullopt);
}

// A sheet is a window-modal dialog of its parent's widget while attached; the window of a
// modal session blocks every other window for as long as the session runs.
TEST_F(PresenterDialogsTest, SheetsAndModalSessionsBlockInQtToo) {
    auto parent = window(NSMakeRect(0, 0, 400, 300));
    parent->makeKeyAndOrderFront();
    auto sheet = window(NSMakeRect(0, 0, 300, 150), NSTitledWindowMask);
    auto app = NSApplication::sharedApplication();
    app->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(sheet, parent, nullptr, std::nullopt, Value());
    QWidget* shown = widget(*sheet);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isWindow());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->parentWidget(), widget(*parent));
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::activeModalWidget(), shown);

    app->endSheet(sheet);
    EXPECT_EQ(shown->parentWidget(), nullptr) << "no longer a sheet";
    EXPECT_EQ(shown->windowModality(), Qt::NonModal);
    sheet->orderOut();

    auto panel = window(NSMakeRect(420, 0, 200, 100));
    Qt::WindowModality during = Qt::NonModal;
    RunLoop::main().post([&] {
        during = widget(*panel)->windowModality();
        app->stopModal();
    });
    EXPECT_EQ(app->runModalForWindow(panel), NSModalResponseStop);
    EXPECT_EQ(during, Qt::ApplicationModal);
    EXPECT_EQ(widget(*panel)->windowModality(), Qt::NonModal);
    EXPECT_TRUE(widget(*panel)->isVisible());
}

}  // namespace
}  // namespace presenter_test
