#include "platform/foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace platform::files {

namespace {

Error errno_error(const std::string& what, const std::string& path) {
    return Error{what + " " + path + ": " + std::strerror(errno)};
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

constexpr std::size_t kSideNamePrefix = 64;

bool all_of(std::string_view text, bool (*test)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!test(c)) return false;
    return true;
}
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

Result<std::string> read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error("cannot open", path);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error e = errno_error("cannot read", path);
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_error("cannot open folder", folder);
    if (::fsync(fd) != 0) {
        Error e = errno_error("cannot sync folder", folder);
        ::close(fd);
        return e;
    }
    ::close(fd);
    return ok_status();
}

Status write_atomic(const std::string& path, const std::string& content, mode_t mode, FolderSync folder_sync) {
    struct stat old;
    bool had_old = ::stat(path.c_str(), &old) == 0;
    if (had_old && !S_ISREG(old.st_mode)) return Error{"not a regular file: " + path};

    std::string side = side_file_name(path);
    // A new file may have its final mode from the start; a replacement gets the old file's
    // mode only when it is complete, lest a reader the old mode admits see it half written.
    int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, had_old ? 0600 : mode);
    if (fd < 0) return errno_error("cannot create", side);
    auto fail = [&](const char* what) {
        Error e = errno_error(what, side);
        ::close(fd);
        ::unlink(side.c_str());
        return e;
    };
    if (!write_all(fd, content.data(), content.size())) return fail("cannot write");
    if (had_old) {
        // Keep the owner and mode the administrator gave the file. Changing the owner needs
        // privileges; without them the file stays ours, which is what a user save does anyway.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return fail("cannot set owner of");
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set mode of");
    }
    if (::fsync(fd) != 0) return fail("cannot sync");
    if (::close(fd) != 0) {
        Error e = errno_error("cannot close", side);
        ::unlink(side.c_str());
        return e;
    }
    if (::rename(side.c_str(), path.c_str()) != 0) {
        Error e = errno_error("cannot replace", path);
        ::unlink(side.c_str());
        return e;
    }
    // The content is in place; a folder that cannot be synced leaves only the durability of
    // the rename in doubt, which the next save of the folder settles.
    if (folder_sync == FolderSync::Now) sync_folder(dirname(path));
    return ok_status();
}

Status make_directories(const std::string& path, mode_t mode) {
    if (path.empty()) return Error{"empty folder path"};
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno_error("cannot create folder", partial);
    }
    if (!is_directory(path)) return Error{"not a folder: " + path};
    return ok_status();
}

Status touch(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return errno_error("cannot create", path);
    ::futimens(fd, nullptr);
    ::close(fd);
    return ok_status();
}

Status copy_file(const std::string& from, const std::string& to) {
    auto content = read(from);
    if (!content) return Error{content.error()};
    struct stat st;
    mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    return write_atomic(to, *content, mode);
}

Status rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_error("cannot rename " + from + " to", to);
    return ok_status();
}

Status remove_all(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return Error{"cannot remove " + path + ": " + ec.message()};
    return ok_status();
}

namespace {

// Sorted names of the entries of a folder that `keep` takes, without "." and "..".
template <class Keep>
Result<std::vector<std::string>> list_entries(const std::string& path, Keep keep) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return errno_error("cannot list", path);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && keep(*e)) names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Result<std::vector<std::string>> list_directory(const std::string& path) {
    return list_entries(path, [](const dirent&) { return true; });
}

Result<std::vector<std::string>> list_subdirectories(const std::string& path) {
    return list_entries(path, [&](const dirent& e) {
        return e.d_type == DT_DIR || ((e.d_type == DT_LNK || e.d_type == DT_UNKNOWN) && is_directory(join(path, e.d_name)));
    });
}

std::string side_file_name(const std::string& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    std::string name = basename(target);
    if (name.size() > kSideNamePrefix) {
        std::size_t cut = kSideNamePrefix;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return dirname(target) + "/." + name + "." + suffix + ".tmp";
}

bool is_side_file_name(std::string_view name) {
    constexpr std::string_view tail = ".tmp";
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(tail)) return false;
    std::string_view rest = name.substr(1, name.size() - 1 - tail.size());
    auto last = rest.rfind('.');
    if (last == std::string_view::npos || last == 0) return false;
    std::string_view suffix = rest.substr(last + 1);
    if (suffix.size() == 16 && all_of(suffix, hex_digit)) return true;
    // process id and count
    auto before = rest.rfind('.', last - 1);
    return before != std::string_view::npos && before > 0 && all_of(suffix, decimal_digit) &&
           all_of(rest.substr(before + 1, last - before - 1), decimal_digit);
}

std::size_t remove_stale_side_files(const std::string& folder, std::chrono::seconds age) {
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    while (dirent* e = ::readdir(dir)) {
        if (!is_side_file_name(e->d_name)) continue;
        struct stat st;
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed < age) continue;
        if (::unlinkat(dir_fd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

std::string basename(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirname(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string extension(const std::string& path) {
    std::string base = basename(path);
    auto dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
}

std::string home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string executable_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace platform::files
