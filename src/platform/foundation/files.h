// File-system helpers used by the store and the agent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/foundation/result.h"

namespace platform::files {

bool exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_writable(const std::string& path);

Result<std::string> read(const std::string& path);
// Replaces the file's content atomically (side file, fsync, rename); keeps an existing file's
// mode and owner, otherwise uses `mode`.
Status write_atomic(const std::string& path, const std::string& content, mode_t mode = 0644);

// Creates the folder and its missing parents.
Status make_directories(const std::string& path, mode_t mode = 0755);
// Creates an empty file if missing; leaves an existing one as it is (its time is touched).
Status touch(const std::string& path);
Status copy_file(const std::string& from, const std::string& to);
Status rename(const std::string& from, const std::string& to);
// Removes a file or a whole folder tree. A missing path is not an error.
Status remove_all(const std::string& path);

// Names (not paths) of the entries of a folder, sorted, without "." and "..".
Result<std::vector<std::string>> list_directory(const std::string& path);

std::string join(const std::string& a, const std::string& b);
std::string basename(const std::string& path);
std::string dirname(const std::string& path);
std::string extension(const std::string& path);  // without the dot; empty when none
std::string home_directory();
// The real path of the running executable (/proc/self/exe).
std::string executable_path();

}  // namespace platform::files
