// Bundles: a folder laid out as <name>.app/Contents/{Info.plist,MacOS,Resources}. The main
// bundle is the one that holds the running program (the build tree reproduces it); its
// information dictionary comes from Contents/Info.plist, or from built-in defaults when the
// program runs without one (tests, a bare build).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/object.h"

namespace platform::services {

class NSBundle : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSBundle() = default;
    // A bundle at a path with the given information dictionary, for tests and for the main
    // bundle's set-up.
    NSBundle(std::string path, Value info);

    // The bundle of the running program, made on first use and then kept.
    static std::shared_ptr<NSBundle> mainBundle();
    // Replaces the main bundle (tests); nullptr makes the next mainBundle() look again.
    static void set_main_bundle(std::shared_ptr<NSBundle> bundle);
    // The bundle at a path; nullptr when the path is no folder. A missing Info.plist gives an
    // empty information dictionary; a damaged one is logged and gives an empty one as well.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);
    // What the main bundle's information dictionary holds when its Info.plist is missing.
    static Value default_info_dictionary();

    const std::string& bundlePath() const { return path_; }
    std::string resourcePath() const { return path_ + "/Contents/Resources"; }
    std::string executablePath() const;
    // "CFBundleIdentifier", or nil.
    Value bundleIdentifier() const;
    // The information dictionary itself (shared: callers must not change it).
    const Value& infoDictionary() const { return info_; }
    Value objectForInfoDictionaryKey(const std::string& key) const { return info_.get(key); }
    // The path of Resources/<name>.<type> when that file exists, else nil.
    Value pathForResource_ofType(const std::string& name, const std::optional<std::string>& type) const;
    // No string tables are shipped: the value when it is not empty, else the key.
    std::string localizedStringForKey_value_table(const std::string& key, const std::optional<std::string>& value,
                                                   const Value& table) const;

private:
    std::string path_;
    Value info_ = Value::dictionary();
};

}  // namespace platform::services
