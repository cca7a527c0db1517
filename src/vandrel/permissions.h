// The modes that every agent run gives the support folder's contents, at its start and at its
// end: company folders 755, the log folder 775, the "run" file and everything inside the
// company folders 660 (folders there 664), log files without any permission for others.
//
// Only regular files and folders inside the support folder are changed. Each is reached through
// folders opened without following symbolic links, and a link found anywhere is left alone and
// never followed, so that a link put in a file's place cannot make a run (as root) change the
// mode of anything elsewhere.
#pragma once

#include <string>

namespace vandrel {

void apply_run_permissions(const std::string& support_folder);

}  // namespace vandrel
