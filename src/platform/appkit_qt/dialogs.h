// The dialogs that wait for a person's answer, and the system clipboard: the window model's
// presenter interface (platform/appkit/presenter.h) over Qt. Alerts are message boxes and open
// panels file dialogs, both shown without a loop of their own: the model's modal session turns
// the main run loop, in which Qt handles the dialog, and the answer comes back through the
// model's callback. Internal to the presenter, which installs it while it lives.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

#include "platform/appkit/presenter.h"

class QDialog;

namespace platform::appkit_qt {

class PresenterCore;

class QtDialogs final : public appkit::Presenter {
public:
    explicit QtDialogs(PresenterCore& core) : core_(core) {}
    ~QtDialogs() override;

    void show_alert(const appkit::AlertRequest& request, std::function<void(appkit::NSInteger code)> answer) override;
    void show_open_panel(const appkit::OpenPanelRequest& request,
                         std::function<void(appkit::OpenPanelAnswer)> answer) override;
    void close_dialog(appkit::DialogId id) override;

    std::optional<std::string> clipboard_text() override;
    void set_clipboard_text(const std::string& text) override;

    // Takes every dialog down, each answered as closed without a choice.
    void close_all();

private:
    struct Shown {
        QPointer<QDialog> dialog;
        std::function<void()> closed;  // answers as closed without a choice
    };
    PresenterCore& core_;
    std::map<appkit::DialogId, Shown> shown_;
    QString last_folder_;  // where the last file was chosen
    std::map<QString, QString> folders_;  // where the last file of each kind (its types) was chosen
    QObject context_;      // connections to the dialogs end with this object

    // Shows the dialog over the request's window and keeps it until it is answered or closed.
    void show(appkit::DialogId id, QDialog* dialog, const std::shared_ptr<appkit::NSWindow>& over,
              std::function<void()> closed);
    // The dialog's answer, once: it leaves the shown dialogs first.
    bool take(appkit::DialogId id);
    // Where a file chooser for a kind of file opens, and what it remembers once answered.
    QString starting_folder(const QString& kind) const;
    void remember_folder(const QString& kind, const QStringList& chosen, const QString& shown);
};

}  // namespace platform::appkit_qt
