#include "vandrel/stop_signals.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "support/scratch_folder.h"

// A run takes away the marker it made, and leaves one that was made since under the same name.
TEST(RunMarker, ARunRemovesOnlyTheMarkerItMade) {
    testsupport::ScratchFolder tmp("marker");
    ::setenv("TESSALY_ROOT", tmp.path().c_str(), 1);
    ASSERT_TRUE(platform::files::make_directories(platform::paths::support_folder(), 0770));
    const std::string marker = platform::paths::run_marker();
    for (bool made_again : {false, true}) {
        SCOPED_TRACE(made_again ? "made again by another" : "as it was made");
        vandrel::StopSignals::make_run_marker();
        ASSERT_TRUE(platform::files::exists(marker));
        if (made_again) {
            ASSERT_TRUE(platform::files::write_atomic(marker, "another run's", 0660));
        }
        vandrel::StopSignals::remove_owned_run_marker();
        EXPECT_EQ(platform::files::exists(marker), made_again);
        platform::files::remove_all(marker);
    }
    ::unsetenv("TESSALY_ROOT");
}
