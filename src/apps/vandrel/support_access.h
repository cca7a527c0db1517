// Whether this process may use the support folder at all. A user outside the folder's group
// would otherwise find no company and say so, as if the folder were empty: this says why, and
// how an administrator gives access.
#pragma once

#include <optional>
#include <string>

namespace vandrel {

// Nothing when this process (its effective ids) may read, write and enter the support folder
// and its companies folder; otherwise one line for the person, naming the folder's group when
// the user is not a member of it.
std::optional<std::string> support_folder_problem(const std::string& support_folder);

}  // namespace vandrel
