/*
 * Derives the system's folder and file locations by appending fixed suffixes to a prefix taken
 * from the environment. Nothing is cached: root() reads TESSALY_ROOT at each call, and the path
 * functions build on it and on one another. refuse_unsafe_root() checks that prefix and may
 * rewrite the variable, so it has to run before paths are taken; strings built earlier keep the
 * old prefix. The main bundle functions ignore the prefix and work from the running executable's
 * path.
 */
#include "platform/foundation/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"

namespace platform::paths {

namespace {

// Why someone other than root could change the folder at `path` (or what it holds); empty
// when nobody could. Above the tree's root a sticky folder such as /tmp qualifies: nobody may
// rename or remove in it what root owns. The root itself must be closed to others outright.
std::string open_to_others(const struct stat& st, const std::string& path, bool is_root) {
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != 0) return path + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
    // Mode 1777 passes for a folder above the root, as its sticky bit is set, but is refused for
    // the root itself.
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && (is_root || (st.st_mode & S_ISVTX) == 0)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + " may be written by others than root (mode " + mode + ")";
    }
    return {};
}

}  // namespace

std::string root() {
    const char* r = std::getenv("TESSALY_ROOT");
    // A value of "/" is stripped to nothing, so it counts as unset and refuse_unsafe_root() has
    // nothing to check.
    std::string s = r ? r : "";
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::optional<std::string> refuse_unsafe_root() {
    if (::geteuid() != 0) return std::nullopt;
    const std::string given = root();
    if (given.empty()) return std::nullopt;
    const auto refused = [&](const std::string& why) {
        return "TESSALY_ROOT " + given + " is not used with root's rights: " + why +
               ". With root's rights it must name a folder that only root may change, below folders that only "
               "root may change";
    };
    char* resolved = ::realpath(given.c_str(), nullptr);
    if (!resolved) return refused(std::strerror(errno));
    const std::string real = resolved;
    std::free(resolved);

    std::vector<std::string> parts;
    // "/srv/test" becomes "srv" and "test"; "/" alone gives no parts, and the walk below then
    // checks just that folder, as the root.
    for (std::size_t at = 1; at < real.size();) {
        const std::size_t slash = std::min(real.find('/', at), real.size());
        parts.push_back(real.substr(at, slash - at));
        at = slash + 1;
    }
    // Down from / through descriptors, no link followed: the real path has none, and one put in
    // meanwhile is refused, not followed.
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string path = "/";
    for (std::size_t i = 0;; ++i) {
        struct stat st;
        // A negative fd is the failed open of the round before. The message is built before the
        // close, which could change errno.
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            const std::string why = path + ": " + std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return refused(why);
        }
        // Round i looks at the folder i levels below "/", so i equals parts.size() at the root
        // itself.
        if (std::string why = open_to_others(st, path, i == parts.size()); !why.empty()) {
            ::close(fd);
            return refused(why);
        }
        if (i == parts.size()) break;
        path = (i == 0 ? "" : path) + "/" + parts[i];
        const int next = ::openat(fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept across the close, since the next round reports this openat's error.
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    ::close(fd);
    // Later root() calls read the resolved path, so a link in the given one can't be redirected
    // after the check.
    if (real != given) ::setenv("TESSALY_ROOT", real.c_str(), 1);
    return std::nullopt;
}

std::string support_folder() { return root() + "/Library/Application Support/Tessaly"; }
std::string companies_folder() { return support_folder() + "/companies"; }
std::string log_folder() { return support_folder() + "/log"; }
std::string run_marker() { return support_folder() + "/run.pid"; }
std::string application_bundle() { return root() + "/Applications/Tessaly.app"; }
std::string vandrel_executable() {
    return application_bundle() + "/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
}

std::string gsx_host() {
    const char* h = std::getenv("TESSALY_GSX_HOST");
    // A variable set to empty text counts as unset.
    return h && *h ? h : "gsxapi.apple.com";
}

std::string main_bundle() {
    // <bundle>/Contents/MacOS/<program>
    std::string macos = files::dirname(files::executable_path());
    // For "/A/X.app/Contents/MacOS/x" the two steps up yield "/A/X.app".
    if (files::basename(macos) != "MacOS") return "";
    std::string contents = files::dirname(macos);
    if (files::basename(contents) != "Contents") return "";
    return files::dirname(contents);
}

std::string main_bundle_resources() {
    std::string bundle = main_bundle();
    return bundle.empty() ? "" : bundle + "/Contents/Resources";
}

std::string main_bundle_identifier() {
    std::string bundle = main_bundle();
    if (bundle.empty()) return "";
    auto info = plist::read_dictionary_file(bundle + "/Contents/Info.plist");
    if (!info.ok()) return "";
    return info.value().get("CFBundleIdentifier").string_or("");
}

}  // namespace platform::paths
