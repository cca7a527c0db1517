#include "platform/foundation/admin_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/foundation/files.h"

namespace platform::admin_group {

namespace {

constexpr const char* kCandidates[] = {"sudo", "wheel", "admin"};
// The support folder holds folders of files, not trees; deeper than this is not ours.
constexpr int kDeepest = 16;

std::mutex& identity_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::optional<Identity>& identity_override() {
    static auto* slot = new std::optional<Identity>;
    return *slot;
}

std::optional<Group> group_named(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::vector<char> buffer(16384);
    for (;;) {
        struct group entry;
        struct group* found = nullptr;
        int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found) return std::nullopt;
        return Group{found->gr_name, found->gr_gid};
    }
}

std::string configured_name() {
    const char* value = std::getenv(kVariable);
    return value ? value : "";
}

bool refused(int error) { return error == EPERM || error == EACCES || error == EROFS; }

// Puts the entries under one folder right. What this process may not change is counted, not
// reported: an administrator's own run meets root's files and leaves them to root's run.
class Settler {
public:
    Settler(std::optional<Group> group, const Notes& notes) : group_(std::move(group)), notes_(notes) {}
    ~Settler() {
        if (refused_ > 0)
            detail(std::to_string(refused_) + " entr" + (refused_ == 1 ? "y" : "ies") +
                   " of the support folder may not be changed by this user; left to an administrator's run");
    }

    // A folder through its own descriptor: no name can be swapped for a link meanwhile.
    void folder(int fd, const std::string& path) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return;
        if (group_ && st.st_gid != group_->gid && ::fchown(fd, static_cast<uid_t>(-1), group_->gid) != 0) {
            failed(path, "cannot give the folder to group " + group_->name);
            return;
        }
        // Giving a folder away may clear its set-group-id bit: read the mode again.
        if (group_ && st.st_gid != group_->gid) ::fstat(fd, &st);
        if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0) failed(path, "cannot set the folder's mode");
    }

    // A regular file by its name in an open folder, never through a link.
    void file(int dir_fd, const std::string& name, const std::string& path, const struct stat& st) {
        if (group_ && st.st_gid != group_->gid &&
            ::fchownat(dir_fd, name.c_str(), static_cast<uid_t>(-1), group_->gid, AT_SYMLINK_NOFOLLOW) != 0) {
            failed(path, "cannot give the file to group " + group_->name);
            return;
        }
        if ((st.st_mode & 07777) == kFileMode) return;
        if (::fchmodat(dir_fd, name.c_str(), kFileMode, AT_SYMLINK_NOFOLLOW) == 0) return;
        int error = errno;
        if (error == EOPNOTSUPP) {
            // The C library cannot change a mode without following links here (it needs /proc):
            // open the entry itself, refusing a link, and change the mode through the descriptor.
            int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                error = errno;
            } else {
                struct stat now;
                error = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && ::fchmod(fd, kFileMode) == 0 ? 0 : errno;
                ::close(fd);
            }
            if (error == 0) return;
        }
        errno = error;
        failed(path, "cannot set the file's mode");
    }

    // Every entry of the open folder, hidden ones included; folders entered up to `depth` more
    // levels.
    void entries(int dir_fd, const std::string& path, int depth) {
        for (const auto& name : names(dir_fd)) {
            const std::string child = path + "/" + name;
            struct stat st;
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                file(dir_fd, name, child, st);
            } else if (S_ISDIR(st.st_mode)) {
                int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    failed(child, "cannot open the folder");
                    continue;
                }
                folder(fd, child);
                if (depth > 0) entries(fd, child, depth - 1);
                ::close(fd);
            } else {
                detail(child + ": not a file or folder; left alone");
            }
        }
    }

    void warning(const std::string& text) const {
        if (notes_) notes_(Note::Warning, text);
    }
    void detail(const std::string& text) const {
        if (notes_) notes_(Note::Detail, text);
    }

private:
    std::optional<Group> group_;
    const Notes& notes_;
    std::size_t refused_ = 0;

    void failed(const std::string& path, const std::string& what) {
        const int error = errno;
        if (refused(error)) {
            ++refused_;
            return;
        }
        detail(path + ": " + what + ": " + std::strerror(error));
    }

    static std::vector<std::string> names(int dir_fd) {
        std::vector<std::string> out;
        int copy = ::dup(dir_fd);
        if (copy < 0) return out;
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            ::close(copy);
            return out;
        }
        while (const dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(std::move(name));
        }
        ::closedir(dir);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Opens a folder without following a link in its own place; -1 (errno set) otherwise.
int open_folder(int dir_fd, const std::string& name) {
    return ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_link(int dir_fd, const std::string& name) {
    struct stat st;
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder at `path`, warning when it is a link; -1 when it cannot be used.
int open_top(const std::string& path, const char* what, Settler& settler) {
    int fd = open_folder(AT_FDCWD, path);
    if (fd >= 0) return fd;
    const int error = errno;
    if (is_link(AT_FDCWD, path))
        settler.warning(std::string("The ") + what + " " + path +
                        " is a symbolic link: its permissions and everything in it are left alone");
    else if (error != ENOENT)
        settler.detail(path + ": cannot open the folder: " + std::strerror(error));
    return -1;
}

}  // namespace

std::optional<Group> find() {
    const std::string configured = configured_name();
    if (!configured.empty()) return group_named(configured);
    for (const char* name : kCandidates)
        if (auto group = group_named(name)) return group;
    return std::nullopt;
}

std::string name_for_messages() {
    const std::string configured = configured_name();
    if (!configured.empty()) return configured;
    if (auto group = find()) return group->name;
    return "sudo, wheel or admin";
}

Identity current_identity() {
    {
        std::lock_guard lock(identity_mutex());
        if (identity_override()) return *identity_override();
    }
    Identity id;
    id.uid = ::geteuid();
    id.gid = ::getegid();
    int count = ::getgroups(0, nullptr);
    if (count > 0) {
        id.groups.resize(static_cast<std::size_t>(count));
        count = ::getgroups(count, id.groups.data());
        id.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    return id;
}

void set_identity_for_tests(std::optional<Identity> identity) {
    std::lock_guard lock(identity_mutex());
    identity_override() = std::move(identity);
}

bool may_administer(const std::optional<Group>& group) {
    const Identity id = current_identity();
    if (id.uid == 0) return true;
    if (!group) return false;
    return id.gid == group->gid || std::find(id.groups.begin(), id.groups.end(), group->gid) != id.groups.end();
}

void settle_support_folder(const std::string& support_folder, const Notes& notes) {
    Settler settler(find(), notes);
    int fd = open_top(support_folder, "support folder", settler);
    if (fd < 0) return;
    settler.folder(fd, support_folder);
    if (is_link(fd, "companies"))
        settler.warning("The companies folder " + support_folder +
                        "/companies is a symbolic link: the permissions of the companies are left alone");
    settler.entries(fd, support_folder, kDeepest);
    ::close(fd);
}

void settle_folder(const std::string& folder, const Notes& notes) {
    Settler settler(find(), notes);
    int fd = open_top(folder, "folder", settler);
    if (fd < 0) return;
    settler.folder(fd, folder);
    settler.entries(fd, folder, 0);
    ::close(fd);
}

bool prepare_support_folder(const std::string& support_folder, const Notes& notes) {
    Settler settler(find(), notes);
    // Above the support folder everyone passes, as through any system folder: what is made
    // here is 0755 whatever the umask, or an administrator could not reach the folder.
    std::vector<std::string> missing;
    for (std::string path = files::dirname(support_folder); !path.empty() && path != files::dirname(path) &&
                                                            !files::exists(path);
         path = files::dirname(path))
        missing.push_back(path);
    if (!missing.empty() && files::make_directories(missing.front(), 0755))
        for (const auto& path : missing) ::chmod(path.c_str(), 0755);
    bool all = true;
    for (const std::string& path : {support_folder, support_folder + "/companies", support_folder + "/log"}) {
        if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            all = false;
            continue;
        }
        int fd = open_top(path, path == support_folder ? "support folder" : "folder", settler);
        if (fd < 0) {
            all = false;
            continue;
        }
        settler.folder(fd, path);
        ::close(fd);
    }
    return all;
}

}  // namespace platform::admin_group
