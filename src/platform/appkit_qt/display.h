// A program's way onto a display: whether there is one to show windows on, and the Qt
// application with the presenter for as long as the program shows its windows.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit_qt/presenter.h"

class QApplication;

namespace platform::appkit_qt {

// Empty when windows can be shown: a display is named (DISPLAY or WAYLAND_DISPLAY) or a Qt
// platform is chosen (QT_QPA_PLATFORM). Otherwise the reason, as a sentence for a person.
std::string missing_display();

class Display {
public:
    // Makes the Qt application, on the main thread, and installs the presenter before any
    // window of the model is shown. A display Qt cannot open ends the program with exit
    // status 1 and the reason on standard error, instead of Qt's abort.
    Display();
    // Takes the presenter down, then the Qt application.
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    Presenter& presenter() { return *presenter_; }

private:
    int argc_ = 1;
    std::string name_;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<Presenter> presenter_;
};

}  // namespace platform::appkit_qt
