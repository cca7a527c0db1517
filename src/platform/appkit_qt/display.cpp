/*
 * Decides whether a display is named, and builds the Qt application, then the presenter, behind a
 * temporary message handler. That handler collects platform messages as they pass, so a fatal one
 * ends the program with the earliest of them as its reason.
 */
#include "platform/appkit_qt/display.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/system_log.h"

namespace platform::appkit_qt {

namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    // Set but empty counts as unset: with DISPLAY="" the lookup moves on to WAYLAND_DISPLAY.
    return value && *value ? value : nullptr;
}

// What Qt's platform layer said while the application was being made: when it gives up, its
// last words blame the installation, and its first warning holds the real reason.
std::vector<std::string>* start_messages = nullptr;
QtMessageHandler previous_handler = nullptr;

void while_starting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        const bool platform_message = context.category && std::string(context.category).starts_with("qt.qpa");
        if (start_messages && platform_message) start_messages->push_back(message.toStdString());
        if (previous_handler) previous_handler(type, context, message);
        return;
    }
    // With no platform message collected, the fatal text itself is the reason.
    const std::string reason = start_messages && !start_messages->empty() ? start_messages->front() : message.toStdString();
    const char* display = variable("DISPLAY");
    if (!display) display = variable("WAYLAND_DISPLAY");
    std::fprintf(stderr, "%s: cannot show windows on the display %s: %s\n", platform::program_name().c_str(),
                 display ? display : "(none named)", reason.c_str());
    // _Exit runs no destructors or exit handlers and may leave streams unflushed; returning
    // instead would let Qt abort.
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

std::string missing_display() {
    if (variable("DISPLAY") || variable("WAYLAND_DISPLAY") || variable("QT_QPA_PLATFORM")) return {};
    return "no display to show windows on: neither DISPLAY nor WAYLAND_DISPLAY is set (nor QT_QPA_PLATFORM). "
           "Start it from a desktop session, or over ssh -X.";
}

Display::Display() : name_(platform::program_name()) {
    // QApplication keeps referring to argc and argv, so both, and the name's buffer, are members
    // that outlive it.
    argv_[0] = name_.data();
    std::vector<std::string> messages;
    start_messages = &messages;
    previous_handler = qInstallMessageHandler(while_starting);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    qInstallMessageHandler(previous_handler);
    // The vector is local to this constructor, so the pointer is cleared before it dangles.
    start_messages = nullptr;
    presenter_ = std::make_unique<Presenter>();
}

Display::~Display() {
    // Widgets must not outlive the QApplication.
    presenter_.reset();
    application_.reset();
}

}  // namespace platform::appkit_qt
