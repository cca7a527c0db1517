// The permissions that every agent run gives the support folder's contents, at its start and at
// its end: everything inside the support folder belongs to the administrators' group, folders
// carry the set-group-id bit and mode 2770, files 0660, so that an administrator running the
// application or the agent as their own user reads and writes what root's hourly runs made,
// and nobody else sees the records, certificate files or logs. A tree made before the group
// was used is put right by the next run.
//
// Only regular files and folders are changed, each reached through folders opened without
// following symbolic links; a link found anywhere is left alone and never followed, so that a
// link put in a file's place cannot make a run as root change anything elsewhere. A support
// folder or companies folder that is itself a link is said at warn level. Run as an ordinary
// administrator, the step changes what that user owns and passes over the rest quietly.
#pragma once

#include <string>

namespace vandrel {

void apply_run_permissions(const std::string& support_folder);

}  // namespace vandrel
