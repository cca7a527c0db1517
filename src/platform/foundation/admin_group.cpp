#include "platform/foundation/admin_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"

namespace platform::admin_group {

namespace {

constexpr const char* kCandidates[] = {"sudo", "wheel", "admin"};

std::mutex& identity_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::optional<Identity>& identity_override() {
    static auto* slot = new std::optional<Identity>;
    return *slot;
}

// One reentrant lookup in the user or group database (getgrnam_r and its kin), its buffer
// grown while the entry does not fit; `take` copies what is needed out of the entry before the
// buffer goes.
template <class Entry, class Lookup, class Take>
auto look_up(Lookup lookup, Take take) -> std::optional<decltype(take(std::declval<const Entry&>()))> {
    std::vector<char> buffer(16384);
    for (;;) {
        Entry entry;
        Entry* found = nullptr;
        int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found) return std::nullopt;
        return take(*found);
    }
}

Group group_entry(const struct group& g) { return Group{g.gr_name, g.gr_gid}; }

std::optional<Group> group_named(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return look_up<struct group>(
        [&](struct group* e, char* b, std::size_t n, struct group** f) { return ::getgrnam_r(name.c_str(), e, b, n, f); },
        group_entry);
}

std::optional<Group> group_of(gid_t gid) {
    auto found = look_up<struct group>(
        [&](struct group* e, char* b, std::size_t n, struct group** f) { return ::getgrgid_r(gid, e, b, n, f); },
        group_entry);
    // A group without a name is still the folder's group.
    return found ? found : Group{std::to_string(gid), gid};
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
            warning("Permissions: " + std::to_string(refused_) + " entr" + (refused_ == 1 ? "y" : "ies") +
                    " of the support folder could not be given the administrators' group and mode by this user"
                    " (owned by another user, or a file with other hard links); run with --log for which");
    }

    // A folder through its own descriptor: no name can be swapped for a link meanwhile.
    void folder(int fd, const std::string& path) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return;
        const bool group_right = !group_ || st.st_gid == group_->gid;
        if (group_right && (st.st_mode & 07777) == kFolderMode) return;
        if (!mine(st, path)) return;
        if (!group_right && ::fchown(fd, static_cast<uid_t>(-1), group_->gid) != 0) {
            failed(path, "cannot give the folder to group " + group_->name);
            return;
        }
        // Giving a folder away may clear its set-group-id bit: read the mode again.
        if (!group_right) ::fstat(fd, &st);
        if ((st.st_mode & 07777) != kFolderMode && ::fchmod(fd, kFolderMode) != 0) failed(path, "cannot set the folder's mode");
    }

    // A regular file by its name in an open folder, never through a link, changed through its
    // own descriptor. A file with other hard links could be any file of the system: left alone.
    void file(int dir_fd, const std::string& name, const std::string& path, const struct stat& seen) {
        const bool group_right = !group_ || seen.st_gid == group_->gid;
        if (group_right && (seen.st_mode & 07777) == kFileMode && seen.st_nlink == 1) return;
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            failed(path, "cannot open the file");
            return;
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        if (st.st_nlink != 1) {
            ::close(fd);
            ++refused_;
            detail(path + ": has other hard links; left alone");
            return;
        }
        if (!mine(st, path)) {
            ::close(fd);
            return;
        }
        if (group_ && st.st_gid != group_->gid && ::fchown(fd, static_cast<uid_t>(-1), group_->gid) != 0) {
            failed(path, "cannot give the file to group " + group_->name);
            ::close(fd);
            return;
        }
        // A change of group may clear mode bits: the mode is set after it.
        if (((st.st_mode & 07777) != kFileMode || (group_ && st.st_gid != group_->gid)) && ::fchmod(fd, kFileMode) != 0)
            failed(path, "cannot set the file's mode");
        ::close(fd);
    }

    // What the layout takes of the open folder's entries; a hidden name never. The rest is
    // counted for the debug log, never looked into.
    void entries(int dir_fd, const std::string& path, const Layout& layout) {
        std::size_t passed = 0;
        for (const auto& name : names(dir_fd)) {
            const std::string child = path + "/" + name;
            struct stat st;
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode) && layout.file && layout.file(name)) {
                file(dir_fd, name, child, st);
            } else if (S_ISDIR(st.st_mode) && layout.folder) {
                int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    // Not looked into, so not known to be the layout's: nothing to change.
                    detail(child + ": cannot open the folder: " + std::strerror(errno) + "; left alone");
                    continue;
                }
                if (const auto inner = layout.folder(name, fd)) {
                    folder(fd, child);
                    entries(fd, child, *inner);
                } else {
                    ++passed;
                }
                ::close(fd);
            } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && layout.file && layout.file(name)) {
                detail(child + ": not a file or folder; left alone");
            } else {
                ++passed;
            }
        }
        if (passed > 0)
            detail(path + ": " + std::to_string(passed) + " entr" + (passed == 1 ? "y is" : "ies are") +
                   " no part of the support folder's layout; left alone");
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

    // Whether this process's user owns the entry: only what it made is its to change, even
    // where root's rights would let it change anybody's.
    bool mine(const struct stat& st, const std::string& path) {
        if (st.st_uid == ::geteuid()) return true;
        ++refused_;
        detail(path + ": owned by another user; left alone");
        return false;
    }

    void failed(const std::string& path, const std::string& what) {
        const int error = errno;
        if (refused(error)) ++refused_;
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
            // Hidden names (".", "..", the side files and notes of saves, folders set aside) are
            // never the layout's.
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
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

// Opens the folder at `path`, warning when it is a link; -1 when it cannot be used. A folder
// inside the support folder is reached from the support folder down without following a link
// at any step: a member may swap `companies` or a company folder for a link between two calls,
// and a link on the way would lead the changes to the folder of that name elsewhere.
int open_top(const std::string& path, const char* what, Settler& settler) {
    const bool inside = files::in_support_folder(path);
    int fd = inside ? files::open_safely(path, O_RDONLY | O_DIRECTORY) : open_folder(AT_FDCWD, path);
    if (fd >= 0) return fd;
    const int error = errno;
    if (inside ? error == ELOOP : is_link(AT_FDCWD, path))
        settler.warning(std::string("The ") + what + " " + path +
                        (inside ? ", or a folder on the way to it," : "") +
                        " is a symbolic link: its permissions and everything in it are left alone");
    else if (error != ENOENT)
        settler.detail(path + ": cannot open the folder: " + std::strerror(error));
    return -1;
}

}  // namespace

std::optional<Group> find() {
    struct stat st;
    if (::stat(paths::support_folder().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return group_of(st.st_gid);
    return group_to_make();
}

std::optional<Group> group_to_make() {
    const std::string configured = configured_name();
    if (!configured.empty()) return group_named(configured);
    for (const char* name : kCandidates)
        if (auto group = group_named(name)) return group;
    return std::nullopt;
}

std::string name_for_messages() {
    if (auto group = find()) return group->name;
    const std::string configured = configured_name();
    if (!configured.empty()) return configured;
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

void settle_support_folder(const std::string& support_folder, const Layout& layout, const Notes& notes) {
    Settler settler(find(), notes);
    int fd = open_top(support_folder, "support folder", settler);
    if (fd < 0) return;
    settler.folder(fd, support_folder);
    if (is_link(fd, "companies"))
        settler.warning("The companies folder " + support_folder +
                        "/companies is a symbolic link: the permissions of the companies are left alone");
    settler.entries(fd, support_folder, layout);
    ::close(fd);
}

void settle_folder(const std::string& folder, const Layout& layout, const Notes& notes) {
    Settler settler(find(), notes);
    int fd = open_top(folder, "folder", settler);
    if (fd < 0) return;
    settler.folder(fd, folder);
    settler.entries(fd, folder, layout);
    ::close(fd);
}

namespace {

bool root_or_this_user(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Whether only root or this process's user can have put the link `link` in the folder `folder`
// (and nobody else can change it now): one of them owns both, and nobody else may rename in the
// folder (it is closed to others, or sticky, which keeps others off what they do not own).
bool placed_by_us(const struct stat& folder, const struct stat& link) {
    return root_or_this_user(link.st_uid) && root_or_this_user(folder.st_uid) &&
           ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

// The folder `name` of the open folder `dir_fd`, made 0755 when missing: above the support
// folder everyone passes, as through any system folder, whatever the umask. A link is followed
// only when root or this user put it there; one that anybody else could have planted is
// refused, or root would make the support folder, and take its group, wherever it points.
int open_or_make_parent(int dir_fd, const std::string& name, const std::string& path, Settler& settler,
                        std::string& why) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) return fd;
        const int error = errno;
        struct stat link, folder;
        if (error == ENOENT) {
            if (::mkdirat(dir_fd, name.c_str(), 0755) != 0) {
                if (errno == EEXIST) continue;  // made meanwhile: looked at again
                why = path + ": " + std::strerror(errno);
                settler.detail(path + ": cannot make the folder: " + std::strerror(errno));
                return -1;
            }
            const int made = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            if (made >= 0 && ::fstat(made, &st) == 0 && (st.st_mode & 07777) != 0755) ::fchmod(made, 0755);
            if (made < 0) why = path + ": " + std::strerror(errno);
            return made;
        }
        if ((error == ENOTDIR || error == ELOOP) && ::fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            if (::fstat(dir_fd, &folder) == 0 && placed_by_us(folder, link)) {
                const int target = ::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (target < 0) why = path + ": " + std::strerror(errno);
                return target;
            }
            why = path + " is a symbolic link that someone other than root could have put there; it is not followed";
            settler.warning("The folder " + why);
            return -1;
        }
        why = path + ": " + std::strerror(error);
        settler.detail(path + ": cannot open the folder: " + std::strerror(error));
        return -1;
    }
    why = path + ": " + std::strerror(EEXIST);
    return -1;
}

// Makes the support folder, its companies and log folders and the folders above it when
// missing, and settles what it made (not what it found); every step is taken from the
// descriptor of the folder above. Answers the support folder open, or -1 with `why`; `all`
// tells whether companies and log exist as folders.
int prepare_and_open(const std::string& support_folder, const Notes& notes, bool& all, std::string& why) {
    all = false;
    Settler settler(find(), notes);
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= support_folder.size();) {
        const std::size_t slash = std::min(support_folder.find('/', at), support_folder.size());
        if (slash > at) parts.push_back(support_folder.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.empty()) {
        why = "no support folder named";
        return -1;
    }
    const bool absolute = support_folder.front() == '/';
    int dir_fd = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string path = absolute ? "" : ".";
    for (std::size_t i = 0; i + 1 < parts.size() && dir_fd >= 0; ++i) {
        path += "/" + parts[i];
        const int next = open_or_make_parent(dir_fd, parts[i], path, settler, why);
        ::close(dir_fd);
        dir_fd = next;
    }
    if (dir_fd < 0) {
        if (why.empty()) why = std::strerror(errno);
        return -1;
    }
    const std::string& name = parts.back();
    const bool made = ::mkdirat(dir_fd, name.c_str(), kFolderMode) == 0;
    const int make_error = errno;
    const int fd = open_folder(dir_fd, name);
    const int open_errno = errno;
    if (fd < 0) {
        const bool link = is_link(dir_fd, name);
        if (link)
            settler.warning("The support folder " + support_folder +
                            " is a symbolic link: its permissions and everything in it are left alone");
        why = link ? files::open_error(ELOOP) : std::strerror(made || make_error == EEXIST ? open_errno : make_error);
        if (!link) settler.detail(support_folder + ": cannot open the folder: " + why);
        ::close(dir_fd);
        return -1;
    }
    ::close(dir_fd);
    // Only what is made here is settled here: what exists already is the permission step's,
    // which runs without root's rights.
    if (made) settler.folder(fd, support_folder);
    all = true;
    for (const char* sub_name : {"companies", "log"}) {
        const bool made_here = ::mkdirat(fd, sub_name, kFolderMode) == 0;
        if (!made_here && errno != EEXIST) {
            all = false;
            continue;
        }
        int sub = open_folder(fd, sub_name);
        if (sub < 0) {
            if (is_link(fd, sub_name))
                settler.warning(std::string("The ") + sub_name + " folder " + support_folder + "/" + sub_name +
                                " is a symbolic link, which is not followed");
            all = false;
            continue;
        }
        if (made_here) settler.folder(sub, support_folder + "/" + sub_name);
        ::close(sub);
    }
    return fd;
}

}  // namespace

bool prepare_support_folder(const std::string& support_folder, const Notes& notes) {
    bool all = false;
    std::string why;
    const int fd = prepare_and_open(support_folder, notes, all, why);
    if (fd >= 0) ::close(fd);
    return fd >= 0 && all;
}

namespace {

std::atomic<bool> g_started_as_root{false};

struct Account {
    uid_t uid;
    std::string home;
};

std::optional<Account> account_named(const std::string& name) {
    return look_up<struct passwd>(
        [&](struct passwd* e, char* b, std::size_t n, struct passwd** f) { return ::getpwnam_r(name.c_str(), e, b, n, f); },
        [](const struct passwd& p) { return Account{p.pw_uid, p.pw_dir ? p.pw_dir : "/"}; });
}

}  // namespace

std::string service_user() {
    const char* value = std::getenv(kServiceUserVariable);
    return value && *value ? value : kServiceUser;
}

bool started_as_root() { return g_started_as_root; }

GiveUpRoot give_up_root(const Notes& notes) {
    if (::geteuid() != 0) return {};
    g_started_as_root = true;
    // Before any path is built from it.
    if (auto refused = paths::refuse_unsafe_root()) return {RootOutcome::Refused, *refused};
    const std::string support_folder = paths::support_folder();
    const std::string user = service_user();
    const auto account = account_named(user);
    if (!account || account->uid == 0) {
        const std::string missing = "the system user " + user + ", for whom root's rights are given up, does not exist";
        if (paths::root().empty())
            return {RootOutcome::Refused, "Started with root's rights, but " + missing +
                                              ": reinstall the package, or run as a member of the administrators' group"};
        prepare_support_folder(support_folder, notes);
        return {RootOutcome::KeptRelocated, "Keeping root's rights in " + support_folder + ": " + missing};
    }
    // The group root takes is the folder's as reached by the same steps that made it, so no
    // name planted above it can choose another.
    bool all = false;
    std::string why;
    struct stat st;
    const int fd = prepare_and_open(support_folder, notes, all, why);
    if (fd >= 0 && ::fstat(fd, &st) != 0) why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (!why.empty()) return {RootOutcome::Refused, "The support folder " + support_folder + " cannot be used: " + why};
    const gid_t gid = st.st_gid;
    auto refused = [&](const char* what) {
        return GiveUpRoot{RootOutcome::Refused, std::string("Could not give up root's rights (") + what + "): " +
                                                    std::strerror(errno)};
    };
    if (::setgroups(1, &gid) != 0) return refused("groups");
    if (::setresgid(gid, gid, gid) != 0) return refused("group");
    if (::setresuid(account->uid, account->uid, account->uid) != 0) return refused("user");
    if (::setuid(0) == 0) {
        errno = EPERM;
        return refused("root's rights came back");
    }
    // Programs run from here on look for their settings in the service user's home, not root's.
    ::setenv("HOME", account->home.c_str(), 1);
    ::setenv("USER", user.c_str(), 1);
    ::setenv("LOGNAME", user.c_str(), 1);
    return {RootOutcome::GaveUp, ""};
}

}  // namespace platform::admin_group
