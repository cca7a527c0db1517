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
#include "support/main_loop.h"
#include "support/scratch_folder.h"

namespace services_test {

using testsupport::ScratchFolder;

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
using testsupport::run_main_until;

}  // namespace services_test
