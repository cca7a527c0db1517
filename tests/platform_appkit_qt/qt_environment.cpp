/*
 * Registers a global gtest environment while the program's statics are initialised, so its SetUp
 * puts the environment variables in place before the QApplication constructor reads them. Message
 * collection runs through one file-level pointer that the free function collect fills and a
 * QtMessages object owns. Because that pointer is shared, only one QtMessages may live at a time.
 */
#include "qt_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/dispatch/run_loop.h"
#include "support/scratch_folder.h"

namespace qt_test {

namespace {

std::vector<std::string>* collected = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (collected) collected->push_back(message.toStdString());
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The caller's platform wins, so that a person can watch the tests on a display.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QT_FONT_DPI", "96", 1);
        runtime_dir_.emplace("gui");  // 0700, as the runtime folder must be
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_->path().c_str(), 1);
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        // The application goes before the runtime folder's object, so Qt never outlives the folder
        // it was pointed at.
        delete app_;
        app_ = nullptr;
        runtime_dir_.reset();
    }

private:
    // QApplication keeps a reference to argc and needs argv for its whole life, so both are
    // members rather than locals of SetUp.
    int argc_ = 1;
    char name_[32] = "platform_appkit_qt_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
    std::optional<testsupport::ScratchFolder> runtime_dir_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::string grab_folder() {
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    std::filesystem::path folder = std::filesystem::path(build ? build : ".") / "gui-grabs";
    std::filesystem::create_directories(folder);
    return folder.string();
}


QtMessages::QtMessages() {
    collected = new std::vector<std::string>;
    qInstallMessageHandler(collect);
}

QtMessages::~QtMessages() {
    // Passing null restores Qt's default handler; doing so before the delete keeps a late message
    // from reaching a freed vector.
    qInstallMessageHandler(nullptr);
    delete collected;
    collected = nullptr;
}

const std::vector<std::string>& QtMessages::lines() const { return *collected; }

}  // namespace qt_test
