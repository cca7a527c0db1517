// Fixtures of the convenience layer's tests: what reaches the system log, and a main bundle
// of the test's choosing.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/bundle.h"
#include "platform/services/log.h"
#include "platform_appkit/services_helpers.h"

namespace platform {
// Values in failure messages as they read, not as bytes.
inline void PrintTo(const Value& value, std::ostream* out) { *out << value.describe(); }
}  // namespace platform

namespace cocoa_test {

using services_test::run_main_until;
using services_test::ScopedEnv;
using testsupport::ScratchFolder;

class SystemLogCapture {
public:
    SystemLogCapture() {
        previous_ = platform::services::set_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~SystemLogCapture() { platform::services::set_log_sink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::services::LogSink previous_;
};

// Makes a bundle at `path` with `info` the main bundle for the scope.
class MainBundleScope {
public:
    MainBundleScope(std::string path, platform::Value info) {
        platform::services::NSBundle::set_main_bundle(std::make_shared<platform::services::NSBundle>(std::move(path), info));
    }
    ~MainBundleScope() { platform::services::NSBundle::set_main_bundle(nullptr); }
};

}  // namespace cocoa_test
