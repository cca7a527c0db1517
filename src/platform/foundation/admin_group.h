// The administrators' group and the support folder's access.
//
// The support folder belongs to the administrators' group so that an administrator can use
// the application as their own user: the folders inside it carry the group and the
// set-group-id bit (what is made in them inherits the group), folders are 2770 and files 0660,
// so that the owner and the group read and write everything and nobody else sees anything.
//
// The group is the one TESSALY_ADMIN_GROUP names, otherwise the first of "sudo", "wheel" and
// "admin" that exists. Every change is made on the entry itself, never through a symbolic link:
// folders are opened with O_NOFOLLOW and walked through their descriptors, and a link or any
// other kind of entry is left alone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::admin_group {

inline constexpr const char* kVariable = "TESSALY_ADMIN_GROUP";
inline constexpr mode_t kFolderMode = 02770;
inline constexpr mode_t kFileMode = 0660;

struct Group {
    std::string name;
    gid_t gid = 0;
};

// The administrators' group as configured now; nullopt when none exists (or the variable names
// a group that does not exist).
std::optional<Group> find();
// The group's name for a person: the one found, the one the variable names, or the three
// candidates when none exists.
std::string name_for_messages();

// Who this process is. Tests may pretend to be someone else.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
Identity current_identity();
void set_identity_for_tests(std::optional<Identity> identity);

// Whether this process may use the support folder: root always, anyone else when the group is
// its own or one of its supplementary groups.
bool may_administer(const std::optional<Group>& group);

// What the settling says: a warning for a person, or a detail for the debug log.
enum class Note { Warning, Detail };
using Notes = std::function<void(Note, const std::string&)>;

// Gives the support folder and everything inside it the group (when there is one), the
// set-group-id bit and 2770 on folders, 0660 on files. An entry this process may not change
// (another user's, as an administrator's own run meets root's files) is skipped quietly. A
// support folder or companies folder that is a link is left alone with a warning.
void settle_support_folder(const std::string& support_folder, const Notes& notes = {});
// The same for one folder inside the support folder and the entries directly in it (a company
// folder after a save).
void settle_folder(const std::string& folder, const Notes& notes = {});
// Makes the support folder, its companies and log folders when missing, and settles those
// three (not their contents). Parents above the support folder are made 0755. Answers whether
// all three exist afterwards.
bool prepare_support_folder(const std::string& support_folder, const Notes& notes = {});

}  // namespace platform::admin_group
