#include "vandrel/support_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/admin_group.h"

namespace vandrel {

namespace {

std::string group_name(gid_t gid) {
    if (const struct group* g = ::getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string user_name(uid_t uid) {
    if (const struct passwd* p = ::getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

bool owner_or_member(const struct stat& folder) {
    const auto id = platform::admin_group::current_identity();
    if (id.uid == folder.st_uid || id.gid == folder.st_gid) return true;
    return std::find(id.groups.begin(), id.groups.end(), folder.st_gid) != id.groups.end();
}

}  // namespace

std::optional<std::string> support_folder_problem(const std::string& support_folder) {
    const std::string cannot = "This user cannot use the support folder " + support_folder;
    struct stat folder {};
    if (::stat(support_folder.c_str(), &folder) != 0) {
        if (errno == ENOENT)
            return "The support folder " + support_folder +
                   " does not exist and this user cannot make it; installing the package makes it, and so does a run as root";
        return cannot + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(folder.st_mode)) return cannot + ": it is not a folder";
    for (const std::string& path : {support_folder, support_folder + "/companies"}) {
        // A link in the place of `companies` is not looked through: every later step refuses it.
        const int no_link = path == support_folder ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS | no_link) == 0) continue;
        const int error = errno;
        if (error == EACCES && !owner_or_member(folder)) {
            const std::string user = user_name(platform::admin_group::current_identity().uid);
            const std::string group = group_name(folder.st_gid);
            const std::string refused =
                cannot + ": it is for the administrators' group \"" + group + "\", and " + user + " is not a member of it";
            // The hourly service's group comes from the package's configuration, which gives it
            // the folder's group as it finds it: none when the folder was made later, the old one
            // when it was given another group since.
            if (user == platform::admin_group::service_user())
                return refused + ". The hourly service is given the support folder's group by \"sudo dpkg-reconfigure "
                                 "tessaly\"";
            return refused + ". An administrator gives access with \"sudo adduser " + user + " " + group +
                   "\"; it takes effect at the next login";
        }
        return cannot + ": " + path + ": " + std::strerror(error);
    }
    return std::nullopt;
}

}  // namespace vandrel
