// A test's own folder under the temporary folder: made fresh (mode 0700, by mkdtemp), removed
// with all it holds when the object ends, unless TESSALY_KEEP_TEMP is set (to look at what a
// failed test left). The name says whose it is in a listing of the temporary folder ($TMPDIR).
// Made by root it is root's alone, in the sticky temporary folder: a TESSALY_ROOT that programs
// with root's rights accept.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder that the caller removes (or that lives as long as the test program).
inline std::string make_scratch_folder(std::string_view name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("tessaly-" + std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
    return pattern;
}

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name = "test") : path_(make_scratch_folder(name)) {}
    ~ScratchFolder() {
        if (std::getenv("TESSALY_KEEP_TEMP")) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// A scratch folder that stands for the file system's root while it lives: the programs and
// models under test find the support folder below it (TESSALY_ROOT).
class ScratchRoot : public ScratchFolder {
public:
    explicit ScratchRoot(std::string_view name) : ScratchFolder(name) { ::setenv("TESSALY_ROOT", path().c_str(), 1); }
    ~ScratchRoot() { ::unsetenv("TESSALY_ROOT"); }

    std::string support_folder() const { return path() + "/Library/Application Support/Tessaly"; }
};

}  // namespace testsupport
