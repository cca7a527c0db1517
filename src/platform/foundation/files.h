// File-system helpers used by the store and the agent.
//
// The support folder is written by every member of the administrators' group, who may rename,
// replace or plant any name in it. So, for a path inside the support folder, no name is
// trusted: every helper here walks down from the support folder one folder at a time, opening
// each relative to the last without following a link; the file itself is never reached
// through a link; modes and owners change through the descriptor just opened; side files are
// made new (O_EXCL) and renamed within their folder; a folder is removed through descriptors.
// A process with root's rights also refuses a file of the tree that has other hard links:
// it could be any file of the file system. Paths outside the support folder (the files an
// administrator chooses, the user's own folders) are used as given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/result.h"

namespace platform::files {

bool exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool is_writable(const std::string& path);
// When the entry at `path` (not a link's target) was last modified; nothing when it is missing.
std::optional<std::chrono::system_clock::time_point> modified(const std::string& path);

// The content of a regular file (not a FIFO or a device, which could block or never end).
// With `max_bytes`, a file larger than that is refused, with the limit in the error.
Result<std::string> read(const std::string& path, std::size_t max_bytes = 0);

// Opens `path` as open(2) does (O_CLOEXEC added); inside the support folder no link is followed
// on the way down from the support folder or at the path itself, ".." is refused, and a regular
// file with other hard links is refused to a writer (and, under root's rights, to a reader)
// with EMLINK. -1 with errno set on failure.
int open_safely(const std::string& path, int flags, mode_t mode = 0);
// Whether `path` lies inside the support folder (below it, not the folder itself).
bool in_support_folder(const std::string& path);
// Why open_safely (or an operation built on it) failed for `path`, for a person: the system's
// text, or what a refused link or hard link means.
std::string open_error(int error);
// When the folder of a replaced file is synced: at once, which makes the replacement durable
// before write_atomic returns, or later by the caller through sync_folder, so that a save that
// replaces several files in one folder pays for one folder sync instead of one per file. Either
// way a reader, and the disk after a crash, has the old or the new content whole.
enum class FolderSync { Now, Later };

// Replaces the file's content atomically (side file, fsync, rename); keeps an existing file's
// owner and permission bits (0777, never the set-id or sticky bits), otherwise uses `mode`. While it is written, the side file of an existing file
// is readable by its owner only.
Status write_atomic(const std::string& path, const std::string& content, mode_t mode = 0644,
                    FolderSync folder_sync = FolderSync::Now);
// One file of a set that replace_together replaces.
struct Replacement {
    std::string path;
    std::string content;
    mode_t mode = 0644;  // for a file made anew; an existing file keeps its mode and owner
};
// Replaces files of one folder as one change, for files that are of use only together (a
// certificate and its key): every new content, and a copy of every file there now, is written
// and synced aside before any file is replaced; then each takes its place in turn, and should
// one fail to, those already replaced get their copies back (and files made anew go again),
// so the folder holds the previous set whole. No side file is left either way. Between the
// first rename and the last a reader may meet a mixture: readers that must not, and every
// other writer, keep out by a lock of their own.
//
// A crash, a kill or a power loss at any step is settled by settle_replacement: once the side
// files are durable, and before the first rename, an intent (REPLACEMENT_INTENT in the folder)
// names each target with the side file of its new content and that of its previous one (or
// that it had none), says that the change goes forward, and is made durable itself. Should a
// file fail to take its place, the intent is rewritten to say that the change goes back, and
// made durable, before the first file is put back. The folder is synced again before the
// intent goes, and once more before the copies go, so that what is on disk always tells how far
// the change came and where it goes. A pending intent that names these files (a replacement not
// yet settled) refuses the change; one that settle_replacement refuses (damaged, naming other
// files, or naming side files no save made) is replaced by its intent, except a folder in its
// place, which must be removed first (the error says so). One folder holds one such set.
//
// What a failed replacement leaves, for its caller to say (`left`, when given).
enum class ReplacementLeft {
    Nothing,  // no change under way: every file is as it was
    Undoing,  // the intent says the change goes back: the next settle_replacement puts back the rest
    Pending,  // an intent that does not say so (an earlier change, or the way back could not be
              // recorded): the next settling finishes the change, or undoes it if a file still
              // cannot take its place, and says which
};
Status replace_together(const std::vector<Replacement>& replacements, ReplacementLeft* left = nullptr);

// The intent of a replacement under way, in its folder: a text that names the set.
inline constexpr const char* REPLACEMENT_INTENT = ".replacing";
// What settle_replacement did.
struct Settlement {
    enum class State {
        None,      // no intent in the folder: nothing was interrupted
        Finished,  // every target now holds its new content
        Undone,    // every target holds its previous content again (or is gone, when it had none)
        Stuck,     // a step failed (why): the intent and its side files stay for another attempt
        Refused,   // the intent cannot be used (why): left as it is, nothing changed
    };
    State state = State::None;
    std::vector<std::string> targets;  // the names of the set (Finished, Undone, Stuck)
    std::string why;                   // Stuck, Refused; and for Undone, what failed the change
    // Refused: what must be removed before the set can be replaced again; empty when the next
    // replace_together of the set takes the intent's place.
    std::string in_the_way;
};
// Settles the replacement that an interrupted replace_together left in `folder`, deciding from
// the disk alone: the change goes the way its intent says (an intent of an earlier version,
// which does not say, goes back when a file was put back already, else forward), and back
// should a file fail to take its place. Each step leaves the disk telling the same, so a crash
// in the middle of settling is settled again by the next call. The intent is foreign input: it
// is read without following a link, regular, bounded, and used only when every name in it is a
// plain name of this folder, each side file of the form side_file_name gives for its target
// and a regular file of its own (no link, folder or other hard link), and each target one of
// `allowed`; else it is Refused, and nothing is renamed or removed. Run it under the lock that
// keeps replace_together's callers apart.
Settlement settle_replacement(const std::string& folder, const std::vector<std::string>& allowed);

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
// that was killed left behind (a write in progress keeps changing its file). Those that a
// pending replacement's intent names stay, for settle_replacement; while an intent that cannot
// be read is there, every side file stays. Answers how many were removed.
std::size_t remove_stale_side_files(const std::string& folder, std::chrono::seconds age);

// Creates one folder, whose parent must exist: true when it was made here, and so is known to
// be new (a claim on its name); false, with nothing changed, when anything of that name (a
// folder, a file, a link) is there already.
Result<bool> make_folder(const std::string& path, mode_t mode = 0755);
// Creates the folder and its missing parents.
Status make_directories(const std::string& path, mode_t mode = 0755);
// Creates an empty file (with `mode`, less the umask) if missing; leaves an existing one as it
// is (its time is touched).
Status touch(const std::string& path, mode_t mode = 0644);
Status copy_file(const std::string& from, const std::string& to);
Status rename(const std::string& from, const std::string& to);
// Renames `from` to `to` only when `to` names nothing: true when renamed, false when something
// is there already (which stays as it is). On a file system that cannot refuse in the same step,
// it looks first, so only a rename by another program at the same moment could then be lost.
Result<bool> rename_new(const std::string& from, const std::string& to);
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
