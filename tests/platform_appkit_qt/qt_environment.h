// The Qt application of the presenter's tests: the offscreen platform (no display needed), a
// fixed font resolution so that grabs are reproducible, and a private runtime folder. One
// QApplication lives for the whole test program, made before the first test and deleted
// after the last.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qt_test {

// Where tests write their window grabs: gui-grabs/ in the build tree (made on first use).
std::string grab_folder();

// Turns the main run loop until `done` holds or `limit` seconds of real time have passed.
bool run_main_until(const std::function<bool()>& done, double limit = 5.0);

// Collects Qt's warnings and messages while it lives.
class QtMessages {
public:
    QtMessages();
    ~QtMessages();
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    const std::vector<std::string>& lines() const;
};

}  // namespace qt_test
