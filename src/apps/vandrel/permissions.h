// The permissions that every agent run gives the support folder's contents, at its start and at
// its end: the support folder's layout belongs to the administrators' group, folders carry the
// set-group-id bit and mode 2770, files 0660, so that an administrator running the application
// or the agent as their own user reads and writes what root's hourly runs made, and nobody else
// sees the records, certificate files or logs. A tree made before the group was used is put
// right by the next run.
//
// The step goes only where the layout puts things: the support folder with its run marker and
// run lock, the companies folder, the log folder with its log files, each company folder (one
// that holds its record file) with its record and certificate files. A member may move any
// folder into the tree, holding another user's private files: a hidden name, a name that is no
// company, a folder inside a company folder, or anything else the layout does not name, is
// never changed or entered. Only what this user owns is changed; a link found anywhere is left
// alone and never followed. A support folder or companies folder that is itself a link is said
// at warn level. Run as an ordinary administrator, the step changes what that user owns and
// passes over the rest quietly.
#pragma once

#include <string>

#include "platform/foundation/admin_group.h"

namespace vandrel {

// What the step settles in the support folder.
platform::admin_group::Layout support_folder_layout();

void apply_run_permissions(const std::string& support_folder);

}  // namespace vandrel
