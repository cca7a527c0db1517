#include "vandrel/permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "logger/log.h"

namespace vandrel {

namespace {

constexpr mode_t kCompanyFolder = 0755;
constexpr mode_t kLogFolder = 0775;
constexpr mode_t kCompanyFile = 0660;
constexpr mode_t kNestedFolder = 0664;
constexpr mode_t kNoneForOthers = ~mode_t(0007);
// Company folders hold files, not trees; deeper than this is not ours.
constexpr int kDeepest = 16;

// A folder opened without following a link in its own place.
class Folder {
public:
    Folder(int parent, const std::string& name, std::string path) : path_(std::move(path)) {
        fd_ = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Names of the entries, hidden ones only when asked for.
    std::vector<std::string> names(bool hidden) const {
        std::vector<std::string> out;
        int copy = ::dup(fd_);
        if (copy < 0) return out;
        DIR* dir = ::fdopendir(copy);
        if (!dir) {
            ::close(copy);
            return out;
        }
        while (const dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (!hidden && name.front() == '.') continue;
            out.push_back(std::move(name));
        }
        ::closedir(dir);
        return out;
    }

private:
    int fd_ = -1;
    std::string path_;
};

enum class Kind { File, Folder, Other };

Kind kind_of(int dir_fd, const std::string& name) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
    if (S_ISREG(st.st_mode)) return Kind::File;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    return Kind::Other;
}

// `mode` (or, with a mask, the entry's mode less the masked bits) for the entry itself, never
// what a link points to.
void set_mode(int dir_fd, const std::string& name, const std::string& path, mode_t mode, bool mask = false) {
    if (mask) {
        struct stat st;
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        mode = st.st_mode & 07777 & mode;
    }
    if (::fchmodat(dir_fd, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return;
    int error = errno;
    if (error == EOPNOTSUPP) {
        // The C library cannot change a mode without following links here (it needs /proc):
        // open the entry itself, refusing a link, and change the mode through the descriptor.
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            error = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && ::fchmod(fd, mode) == 0
                        ? 0
                        : errno;
            ::close(fd);
            if (error == 0) return;
        } else {
            error = errno;
        }
    }
    Log::debug("chmod " + path + ": " + std::strerror(error));
}

void not_followed(const std::string& path) { Log::debug("chmod " + path + ": not a file or folder; left alone"); }

// The recursive part: files get `kCompanyFile`, folders `kNestedFolder`, and folders are
// entered (hidden entries included).
void set_tree(int dir_fd, const std::string& name, const std::string& path, int depth) {
    switch (kind_of(dir_fd, name)) {
        case Kind::File:
            set_mode(dir_fd, name, path, kCompanyFile);
            return;
        case Kind::Other:
            not_followed(path);
            return;
        case Kind::Folder:
            break;
    }
    set_mode(dir_fd, name, path, kNestedFolder);
    Folder folder(dir_fd, name, path);
    if (!folder.open() || depth >= kDeepest) return;
    for (const auto& child : folder.names(true)) set_tree(folder.fd(), child, path + "/" + child, depth + 1);
}

}  // namespace

void apply_run_permissions(const std::string& support_folder) {
    Folder support(AT_FDCWD, support_folder, support_folder);
    if (!support.open()) return;

    // Company folders: every entry that the pattern "companies/*" names.
    Folder companies(support.fd(), "companies", support_folder + "/companies");
    std::vector<std::string> company_folders;
    for (const auto& name : companies.open() ? companies.names(false) : std::vector<std::string>{}) {
        const std::string path = companies.path() + "/" + name;
        const Kind kind = kind_of(companies.fd(), name);
        if (kind == Kind::Other) {
            not_followed(path);
            continue;
        }
        set_mode(companies.fd(), name, path, kCompanyFolder);
        if (kind == Kind::Folder) company_folders.push_back(name);
    }

    // The log folder, and its files: they carry request addresses with API keys.
    const std::string log_path = support_folder + "/log";
    if (kind_of(support.fd(), "log") == Kind::Folder) {
        set_mode(support.fd(), "log", log_path, kLogFolder);
        Folder logs(support.fd(), "log", log_path);
        if (logs.open())
            for (const auto& name : logs.names(true))
                if (kind_of(logs.fd(), name) == Kind::File)
                    set_mode(logs.fd(), name, log_path + "/" + name, kNoneForOthers, true);
    }

    if (kind_of(support.fd(), "run") != Kind::Other) set_mode(support.fd(), "run", support_folder + "/run", kCompanyFile);

    // Everything inside the company folders: "companies/*/*", recursively.
    for (const auto& name : company_folders) {
        Folder company(companies.fd(), name, companies.path() + "/" + name);
        if (!company.open()) continue;
        for (const auto& child : company.names(false)) set_tree(company.fd(), child, company.path() + "/" + child, 0);
    }
}

}  // namespace vandrel
