// What both programs do before anything else touches the support folder.
//
// A program started with root's rights makes the support folder when it is missing and then
// gives up root for the package's system user and the folder's group: every member of the
// administrators' group may rename or plant any name in the folder, so nothing done there may
// carry root's rights. Then the program's log is set up: a rolling file in the log folder and
// the console. A log folder or file that cannot be used (a link put in its place, say) is said
// in one warning, and the program logs to the console alone.
#pragma once

#include <functional>
#include <string>

#include "platform/logging/file_logger.h"

namespace models {

// Empty when the program may go on; otherwise why not (also written to standard error).
// `log_files` says all but the folder, which is the support folder's log folder.
// `usable`, when given, is asked once root is given up whether this user may use the folder;
// without it the log goes to the console alone.
std::string start_in_support_folder(platform::logging::RollingOptions log_files,
                                    const std::function<bool()>& usable = {});

}  // namespace models
