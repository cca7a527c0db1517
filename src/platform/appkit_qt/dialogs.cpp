#include "platform/appkit_qt/dialogs.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::DialogId;
using appkit::NSInteger;

namespace {

QMessageBox::Icon icon_for(NSInteger style) {
    switch (style) {
        case appkit::NSInformationalAlertStyle:
            return QMessageBox::Information;
        case appkit::NSCriticalAlertStyle:
            return QMessageBox::Critical;
        default:
            return QMessageBox::Warning;
    }
}

// "pem, crt files (*.pem *.PEM *.crt *.CRT)": names on this desktop may end in either case.
QString name_filter(const std::vector<std::string>& types) {
    QStringList names, patterns;
    for (const auto& type : types) {
        QString name = qstring(type);
        names << name;
        patterns << "*." + name;
        if (name.toUpper() != name) patterns << "*." + name.toUpper();
    }
    return names.join(", ") + " files (" + patterns.join(' ') + ")";
}

std::string join_types(const std::vector<std::string>& types) {
    std::string joined;
    for (const auto& type : types) joined += type + " ";
    return joined;
}

}  // namespace

QtDialogs::~QtDialogs() { close_all(); }

void QtDialogs::show(DialogId id, QDialog* dialog, const std::shared_ptr<appkit::NSWindow>& over, std::function<void()> closed) {
    PeerBase* window = over ? core_.peer_of(*over) : nullptr;
    // Over the window it belongs to, as its transient dialog; a person answers it before
    // anything else of the application.
    if (window && window->widget()) dialog->setParent(window->widget(), dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::ApplicationModal);
    shown_[id] = Shown{dialog, std::move(closed)};
    // A dialog that goes without an answer (its window went, say) still answers, so that the
    // session waiting for it ends.
    QObject::connect(dialog, &QObject::destroyed, &context_, [this, id] {
        auto it = shown_.find(id);
        if (it == shown_.end()) return;
        auto closed = std::move(it->second.closed);
        shown_.erase(it);
        guarded("a dialog that went", closed);
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

bool QtDialogs::take(DialogId id) { return shown_.erase(id) > 0; }

void QtDialogs::show_alert(const appkit::AlertRequest& request, std::function<void(NSInteger)> answer) {
    auto* box = new QMessageBox;
    box->setIcon(icon_for(request.style));
    // The message in bold above the informative text, both shown as written.
    box->setTextFormat(Qt::RichText);
    box->setText("<b>" + qstring(request.message).toHtmlEscaped() + "</b>");
    if (!request.informative.empty())
        box->setInformativeText("<p>" + qstring(request.informative).toHtmlEscaped().replace('\n', "<br>") + "</p>");
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
        const std::string& title = request.buttons[i];
        QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole : title == "Cancel" ? QMessageBox::RejectRole
                                                                                              : QMessageBox::ActionRole;
        QPushButton* button = box->addButton(plain_title(title), role);
        if (i == 0) box->setDefaultButton(button);
        else if (title == "Cancel") box->setEscapeButton(button);
        buttons.push_back(button);
    }
    DialogId id = request.id;
    // Once the alert is gone, the window it stood over takes the keyboard back. A window
    // manager would hand it back; without one the keyboard falls to the root window and reaches
    // nothing until a click. Asked for from the event loop, as a request made while the alert
    // is being unmapped is lost to the focus falling back.
    QObject::connect(box, &QDialog::finished, &context_, [box] {
        QWidget* over = box->parentWidget();
        if (!over) return;
        QTimer::singleShot(0, over, [over] {
            if (over->isVisible()) over->activateWindow();
        });
    });
    QObject::connect(box, &QDialog::finished, &context_, [this, id, box, buttons, answer] {
        if (!take(id)) return;
        box->deleteLater();
        auto chosen = std::find(buttons.begin(), buttons.end(), box->clickedButton());
        NSInteger code = chosen == buttons.end() ? appkit::NSModalResponseAbort
                                                 : appkit::NSAlertFirstButtonReturn + static_cast<NSInteger>(chosen - buttons.begin());
        guarded("answering an alert", [&] { answer(code); });
    });
    show(id, box, request.window, [answer] { answer(appkit::NSModalResponseAbort); });
}

void QtDialogs::show_open_panel(const appkit::OpenPanelRequest& request, std::function<void(appkit::OpenPanelAnswer)> answer) {
    auto* dialog = new QFileDialog;
    // Qt's own dialog, the same on every desktop and under any window manager.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (request.can_choose_directories && !request.can_choose_files) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(request.allows_multiple_selection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.allowed_file_types.empty() && request.can_choose_files)
        dialog->setNameFilter(name_filter(request.allowed_file_types));
    const QString kind = qstring(join_types(request.allowed_file_types));
    dialog->setDirectory(starting_folder(kind));
    DialogId id = request.id;
    QObject::connect(dialog, &QDialog::finished, &context_, [this, id, dialog, answer, kind](int result) {
        if (!take(id)) return;
        dialog->deleteLater();
        appkit::OpenPanelAnswer chosen;
        if (result == QDialog::Accepted) {
            chosen.ok = true;
            for (const QString& path : dialog->selectedFiles()) chosen.paths.push_back(utf8(path));
            remember_folder(kind, dialog->selectedFiles(), dialog->directory().absolutePath());
        }
        guarded("answering an open panel", [&] { answer(std::move(chosen)); });
    });
    show(id, dialog, request.window, [answer] { answer(appkit::OpenPanelAnswer{}); });
}

// A kind of file is chosen where the last one of its kind was; a kind never chosen before
// starts where the last file of any kind was (a key is usually kept beside its certificate).
QString QtDialogs::starting_folder(const QString& kind) const {
    if (auto it = folders_.find(kind); it != folders_.end()) return it->second;
    return last_folder_.isEmpty() ? QDir::homePath() : last_folder_;
}

// The folder of what was chosen, not the one the dialog last showed: a path typed whole into
// the name box leaves the dialog showing where it started.
void QtDialogs::remember_folder(const QString& kind, const QStringList& chosen, const QString& shown) {
    QString folder = chosen.isEmpty() ? shown : QFileInfo(chosen.first()).absolutePath();
    if (!chosen.isEmpty() && QFileInfo(chosen.first()).isDir()) folder = QFileInfo(chosen.first()).absoluteFilePath();
    folders_[kind] = folder;
    last_folder_ = folder;
}

void QtDialogs::close_dialog(DialogId id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    QPointer<QDialog> dialog = it->second.dialog;
    shown_.erase(it);
    if (dialog) {
        dialog->hide();
        dialog->deleteLater();
    }
}

void QtDialogs::close_all() {
    while (!shown_.empty()) {
        auto it = shown_.begin();
        QPointer<QDialog> dialog = it->second.dialog;
        auto closed = std::move(it->second.closed);
        shown_.erase(it);
        delete dialog.data();
        guarded("closing a dialog", closed);
    }
}

std::optional<std::string> QtDialogs::clipboard_text() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return utf8(data->text());
}

void QtDialogs::set_clipboard_text(const std::string& text) { QGuiApplication::clipboard()->setText(qstring(text), QClipboard::Clipboard); }

}  // namespace platform::appkit_qt
