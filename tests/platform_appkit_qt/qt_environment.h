// The Qt application of the presenter's tests: the offscreen platform (no display needed), a
// fixed font resolution so that grabs are reproducible, and a private runtime folder. One
// QApplication lives for the whole test program, made before the first test and deleted
// after the last.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/main_loop.h"

namespace qt_test {

// Where tests write their window grabs: gui-grabs/ in the build tree (made on first use).
std::string grab_folder();

using testsupport::run_main_until;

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
