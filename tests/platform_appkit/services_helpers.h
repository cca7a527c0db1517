// Helpers for the desktop services' tests: a private folder, environment variables set for a
// scope, and turning the main run loop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"

namespace services_test {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tessaly-services-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { platform::files::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Turns the main loop (default mode) until `done` holds or `limit` seconds of real time pass.
inline bool run_main_until(const std::function<bool()>& done, double limit = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::dispatch::RunLoop::main().run_for(0.005);
    }
    return true;
}

}  // namespace services_test
