// NSUserDefaults: the application's settings, kept as an XML property list in
// $XDG_CONFIG_HOME/<bundle identifier>/<bundle identifier>.plist ($HOME/.config when the
// variable is unset, empty or not absolute; the program's name when there is no bundle
// identifier).
//
// Values are property-list values; what a property list cannot hold is refused at the call.
// Reads answer copies, so a caller changing what it read changes nothing stored. Changes are
// written by synchronize, atomically (side file, fsync, rename); a failed write keeps the old
// file, logs why and answers false. A file that cannot be read as a dictionary is treated as
// empty with a warning in the system log, moved aside to "<file>.damaged" and replaced by the
// next synchronize.
//
// Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "platform/runtime/object.h"

namespace platform::services {

class NSUserDefaults : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // The shared defaults of the application, made on first use.
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // Synchronizes and drops the shared defaults: the next standardUserDefaults() reads the file
    // again (and its location from the environment as it is then).
    static void resetStandardUserDefaults();
    // The file the shared defaults use, from the environment as it is now.
    static std::string standardPath();

    // Defaults kept in `path` (read at once).
    explicit NSUserDefaults(std::string path);
    NSUserDefaults();  // the standard path

    // The stored value, else the registered default, else nil.
    Value objectForKey(const std::string& key) const;
    // nil removes the key. A value that a property list cannot hold is refused
    // (std::invalid_argument) and nothing changes.
    void setObject_forKey(const Value& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Writes the changes made since the last synchronize (or replaces a damaged file). True
    // when the file on disk now holds what this object holds.
    bool synchronize();
    // Every key with its value: the registered defaults overlaid with the stored values.
    Value dictionaryRepresentation() const;
    // Fallbacks for keys that hold nothing; never written to disk.
    void registerDefaults(const Value& defaults);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    mutable std::mutex mutex_;
    Value stored_ = Value::dictionary();
    Value registered_ = Value::dictionary();
    bool dirty_ = false;
    bool damaged_ = false;

    void load();
};

}  // namespace platform::services
