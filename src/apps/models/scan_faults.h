// A fault injected into the store's scan, for tests of a company folder that cannot be opened
// for another reason than its being gone (too many open files, no memory). Kept apart from the
// interface that programs use.
#pragma once

#include <functional>
#include <string>

namespace models {

// Called before the scan opens a company folder (its path) to look for a save or a creation
// under way there; a non-zero answer fails that open with it as errno. Set it before a scan
// runs; an empty one removes it.
using FolderOpenHook = std::function<int(const std::string& folder)>;
void set_folder_open_hook(FolderOpenHook hook);

}  // namespace models
