// PListReadWrite: reads and writes whole property-list files whose top level is a dictionary
// or an array, in the XML property-list format.
//
// A file is named either by its full path (documents flag false: what every caller of the
// system does) or by a bare name in the user's Documents folder, ".plist" appended.
//
//   Value rec = PListReadWrite::plistObject(path, Value::Type::Dictionary, false);  // nil: unreadable
//   bool ok = PListReadWrite::updatePlistFileWithObject(path, rec, false);
//
// Updating needs an existing, writable file: whoever makes a new file creates it empty first.
// Writes are atomic (side file, fsync, rename): a reader sees the old or the new file whole,
// and a failed write leaves the old one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace PListReadWrite {

inline constexpr std::string_view VERSION = "0.0.1.2";

// The file to read or to update does not exist.
class NoFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file to update exists but this process may not write it.
class FileNotWritableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Locations, by keyword: "documentsDir" (a bare name in the Documents folder), "mainBundle"
// (a bare name of a ".plist" resource of the main bundle; exist() only) and "none" (a full
// path). Another keyword throws std::invalid_argument.
//
// Whether something, a folder included, exists at the location.
bool exist(std::string_view name, std::string_view location = "documentsDir");
// Whether the file exists and this process may write it.
bool writeable(std::string_view name, std::string_view location = "documentsDir");

// <Documents folder>/<name>.plist
std::string plistPath(std::string_view name);

// Writes `object` (an array or a dictionary, else std::invalid_argument) over the existing file.
// NoFileError when it is missing, FileNotWritableError when it may not be written; false when
// the write itself fails (a value a property list cannot hold, an I/O error) and the file keeps
// its content. `why`, when given, receives the reason of a false result.
bool updatePlistFileWithObject(std::string_view name, const platform::Value& object, bool documents = true,
                               std::string* why = nullptr);

// The checks of updatePlistFileWithObject (its exceptions too) without the write: the file's
// path into `path` and what would be written into `text`; false, with `why`, when the object
// cannot be written as a property list. For a save that writes several files of one folder and
// syncs the folder once.
bool plistUpdateText(std::string_view name, const platform::Value& object, bool documents, std::string& path,
                     std::string& text, std::string* why = nullptr);

// Reads the file's top-level container: `kind` is Dictionary or Array (another kind throws
// std::invalid_argument, after the existence test). NoFileError when nothing is there; nil when
// the file cannot be read, is not a property list or its top level is of the other kind (an
// empty file, too), and then `why`, when given, says so for a person: the path, the reason and,
// for a damaged XML list, the line of the fault ("<path>: <reason> (line N)", "<path> is empty",
// "<path> is N bytes, more than ..."). A file larger than platform::plist::kMaxDocumentBytes is
// refused without being read. The containers read are fresh and mutable, nested ones included.
platform::Value plistObject(std::string_view name, platform::Value::Type kind = platform::Value::Type::Dictionary,
                            bool documents = true, std::string* why = nullptr);

// Copies the main bundle's resource <name>.plist to plistPath(name); false when there is no
// such resource, the target exists already or the copy fails.
bool copyPlistFileFromBundle(std::string_view name);

// The user's Documents folder, found once per process.
const std::string& documentsDir();

}  // namespace PListReadWrite
