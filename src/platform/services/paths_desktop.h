// The user's folders as the desktop names them (XDG user dirs), in the form the platform's
// search-path call answers.
#pragma once

#include <string>

#include "platform/services/types.h"
#include "platform/foundation/value.h"

namespace platform::services {

enum NSSearchPathDirectory : NSUInteger {
    NSDocumentDirectory = 9,
    NSDesktopDirectory = 12,
    NSDownloadsDirectory = 15,
};

enum NSSearchPathDomainMask : NSUInteger {
    NSUserDomainMask = 1,
};

// The list of folders for `directory` in `domains`: for the user domain, the user's folder of
// that kind (XDG_<KIND>_DIR from the environment, else from $XDG_CONFIG_HOME/user-dirs.dirs,
// else $HOME/<Documents|Desktop|Downloads>); an empty list for other directories or domains.
// Without `expand_tilde` a folder inside the home folder is written "~/…".
Value NSSearchPathForDirectoriesInDomains(NSUInteger directory, NSUInteger domains, bool expand_tilde);

std::string NSHomeDirectory();

}  // namespace platform::services
