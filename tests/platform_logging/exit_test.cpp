#include <gtest/gtest.h>

#include <algorithm>

#include "platform/foundation/process.h"
#include "platform/logging/file_logger.h"
#include "platform_logging/capture.h"

using namespace logging_test;

namespace {

// A program that hands messages over asynchronously and ends without flushing still has all of
// them written, and its end does not wait on anything that could hang.
TEST(LoggingAtExit, QueuedMessagesAreWrittenAndExitDoesNotHang) {
    const int count = 50000;
    for (const char* mode : {"return", "exit", "busy"}) {
        SCOPED_TRACE(mode);
        ScratchFolder dir;
        platform::ProcessOptions options;
        options.timeout = 30;
        auto r = platform::run_process({EXIT_HELPER, dir.path(), mode, std::to_string(count)}, options);
        ASSERT_FALSE(r.timed_out);
        ASSERT_TRUE(r.succeeded()) << r.start_error;
        auto files = platform::logging::RollingFileManager({dir.path(), 5, 20'000'000, 86'400, "helper"}).log_files();
        // On a loaded machine the busy thread can fill a file to its size limit before the
        // main thread is done, so the messages are read from every file, oldest first.
        ASSERT_FALSE(files.empty());
        std::vector<std::string> messages;
        for (const auto& file : files)
            for (const auto& l : lines_of(read_file(file))) {
                std::string m = message_of(l);
                if (m.rfind("message ", 0) == 0) messages.push_back(m);
            }
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(messages.back(), "message " + std::to_string(count - 1));
    }
}

}  // namespace
