// The administrators' group and the support folder's access.
//
// The support folder belongs to the administrators' group so that an administrator can use
// the application as their own user: the folders inside it carry the group and the
// set-group-id bit (what is made in them inherits the group), folders are 2770 and files 0660,
// so that the owner and the group read and write everything and nobody else sees anything.
//
// Once the support folder exists, its own group is the administrators' group for every
// program. Before that, the group it is made for is the one TESSALY_ADMIN_GROUP names,
// otherwise the first of "sudo", "wheel" and "admin" that exists. Every change is made through
// a descriptor of the entry itself, never through a symbolic link: folders are opened with
// O_NOFOLLOW and walked through their descriptors, a file is opened without following a link
// and changed only when it is a regular file with no other hard link, and a link or any other
// kind of entry is left alone.
//
// Every member of the group may rename or plant any name in the folder, so root never acts in
// it: a program started with root's rights makes the support folder when it is missing and then
// gives up root for the package's system user and the folder's group (give_up_root).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::admin_group {

inline constexpr const char* kVariable = "TESSALY_ADMIN_GROUP";
inline constexpr mode_t kFolderMode = 02770;
inline constexpr mode_t kFileMode = 0660;

struct Group {
    std::string name;
    gid_t gid = 0;
};

// The administrators' group: the support folder's group when the folder exists, otherwise the
// group it would be made for now; nullopt when none exists (or the variable names a group that
// does not exist).
std::optional<Group> find();
// The group a support folder made now is made for: TESSALY_ADMIN_GROUP's, or the first usual one.
std::optional<Group> group_to_make();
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

// Where a settling goes in one folder besides the folder itself: which of its regular files it
// settles, and which of its folders it enters, each with a layout of its own. Any member may
// move a folder of theirs into the tree, holding anybody's files, or give a file of the tree's
// layout a name of its own: so nothing is settled or entered that the layout does not take,
// and never a hidden name.
struct Layout {
    // Whether the regular file `name` of the folder is settled; none: no file is.
    std::function<bool(std::string_view name)> file;
    // The layout of the folder `name`, opened as `fd` without following a link (it may look
    // inside through it); nothing: the folder and all in it are left alone. None: no folder is
    // entered.
    std::function<std::optional<Layout>(std::string_view name, int fd)> folder;
};

// Gives the support folder and what `layout` takes in it the group (when there is one), the
// set-group-id bit and 2770 on folders, 0660 on files. Only what this process's user owns is
// changed: what it may not change (another user's entry, a file with other hard links) is
// counted and said in one warning. A support folder or companies folder that is a link is left
// alone with a warning.
void settle_support_folder(const std::string& support_folder, const Layout& layout, const Notes& notes = {});
// The same for one folder inside the support folder and what `layout` takes in it (a company
// folder after a save), reached from the support folder down without following a link at any
// step: one found on the way leaves it alone with a warning.
void settle_folder(const std::string& folder, const Layout& layout, const Notes& notes = {});
// Makes the support folder, its companies and log folders when missing, and settles those
// three (not their contents). Parents above the support folder are made 0755. Each folder is
// made and opened from the descriptor of the one above it, and a link on the way is followed
// only where root or this user put it (one in a folder others may write could have been
// planted there). Answers whether all three exist afterwards.
bool prepare_support_folder(const std::string& support_folder, const Notes& notes = {});

// The system user that programs started with root's rights become: TESSALY_SERVICE_USER, else
// "tessaly" (the package makes it).
inline constexpr const char* kServiceUserVariable = "TESSALY_SERVICE_USER";
inline constexpr const char* kServiceUser = "tessaly";
std::string service_user();

enum class RootOutcome {
    NotRoot,        // the process did not have root's rights
    GaveUp,         // it is now the service user, with the folder's group
    KeptRelocated,  // TESSALY_ROOT moves the tree and the service user does not exist
    Refused,        // it may not go on: `message` says why
};
struct GiveUpRoot {
    RootOutcome outcome = RootOutcome::NotRoot;
    std::string message;  // for a person; empty unless refused or kept
};
// For a process started with root's rights: refuses a TESSALY_ROOT that someone other than
// root could change (paths::refuse_unsafe_root), makes the support folder (with its companies
// and log folders) when missing, then gives up root for the service user, with the support
// folder's group as its only group. Without the service user root is kept only where
// TESSALY_ROOT moves the tree (tests, runs from the build tree); on the installed tree that is
// refused. Paths are built from TESSALY_ROOT only after this, as it may settle its value.
GiveUpRoot give_up_root(const Notes& notes = {});
// Whether the process had root's rights when give_up_root was called (the desktop's padlock
// lets such an administrator in at once).
bool started_as_root();

}  // namespace platform::admin_group
