// File-system helpers used by the store and the agent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/result.h"

namespace platform::files {

bool exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_writable(const std::string& path);

Result<std::string> read(const std::string& path);
// When the folder of a replaced file is synced: at once, which makes the replacement durable
// before write_atomic returns, or later by the caller through sync_folder, so that a save that
// replaces several files in one folder pays for one folder sync instead of one per file. Either
// way a reader, and the disk after a crash, has the old or the new content whole.
enum class FolderSync { Now, Later };

// Replaces the file's content atomically (side file, fsync, rename); keeps an existing file's
// mode and owner, otherwise uses `mode`. While it is written, the side file of an existing file
// is readable by its owner only.
Status write_atomic(const std::string& path, const std::string& content, mode_t mode = 0644,
                    FolderSync folder_sync = FolderSync::Now);
// Makes the renames made in `folder` durable (fsync of the folder itself).
Status sync_folder(const std::string& folder);

// A name for a side file beside `target`, unique to one write: hidden, "." + the target's name
// (its first 64 bytes) + "." + 16 random hexadecimal digits + ".tmp", so never longer than the
// file system allows, however long the target's name.
std::string side_file_name(const std::string& target);
// Whether a name (not a path) is one that side_file_name gives, or the "." + name + "." +
// process + "." + count + ".tmp" that earlier versions gave.
bool is_side_file_name(std::string_view name);
// Removes the side files in `folder` that were last changed at least `age` ago: what a writer
// that was killed left behind (a write in progress keeps changing its file). Answers how many.
std::size_t remove_stale_side_files(const std::string& folder, std::chrono::seconds age);

// Creates the folder and its missing parents.
Status make_directories(const std::string& path, mode_t mode = 0755);
// Creates an empty file (with `mode`, less the umask) if missing; leaves an existing one as it
// is (its time is touched).
Status touch(const std::string& path, mode_t mode = 0644);
Status copy_file(const std::string& from, const std::string& to);
Status rename(const std::string& from, const std::string& to);
// Removes a file or a whole folder tree. A missing path is not an error.
Status remove_all(const std::string& path);

// Names (not paths) of the entries of a folder, sorted, without "." and "..".
Result<std::vector<std::string>> list_directory(const std::string& path);
// Names of the folders in a folder (links to folders included), sorted. The listing tells
// each entry's type, so only links and entries of file systems that do not tell cost a stat.
Result<std::vector<std::string>> list_subdirectories(const std::string& path);

std::string join(const std::string& a, const std::string& b);
std::string basename(const std::string& path);
std::string dirname(const std::string& path);
std::string extension(const std::string& path);  // without the dot; empty when none
std::string home_directory();
// The real path of the running executable (/proc/self/exe).
std::string executable_path();

}  // namespace platform::files
