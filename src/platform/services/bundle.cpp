/*
 * Answers questions about an application folder: where its resources and program lie and what its
 * information dictionary says. Info.plist is read when mainBundle or bundleWithPath makes the
 * bundle, and later queries use the stored dictionary and path, going to the file system only to
 * check that a file exists. The main bundle lives in one static slot that mainBundle fills on
 * demand and set_main_bundle overwrites.
 */
#include "platform/services/bundle.h"

#include "platform/services/log.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "platform/runtime/binding.h"

#ifndef TESSALY_VERSION
// Used when the build defines no version; it then shows up as both version entries of the default
// dictionary.
#define TESSALY_VERSION "0.0.0"
#endif

namespace platform::services {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

// Returns a reference so that callers can assign to the slot. An empty pointer means that the main
// bundle has yet to be looked up.
std::shared_ptr<NSBundle>& main_bundle_slot() {
    static std::shared_ptr<NSBundle> bundle;
    return bundle;
}

// Reads <path>/Contents/Info.plist: the dictionary, or nothing when the file is missing. A
// file that is there but cannot be read as a dictionary is logged, since the bundle then
// runs on defaults that may not be what its maker wrote.
std::optional<Value> read_info(const std::string& path) {
    std::string file = path + "/Contents/Info.plist";
    if (!files::exists(file)) return std::nullopt;
    auto info = plist::read_dictionary_file(file);
    if (!info.ok()) {
        NSLog("Cannot read " + file + ": " + info.error());
        // Callers cannot tell a damaged file from a missing one: both give the main bundle the
        // built-in defaults and other bundles an empty dictionary.
        return std::nullopt;
    }
    return info.value();
}

}  // namespace

const Class& NSBundle::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSBundle>("NSBundle", runtime::Object::runtime_class())
            .class_method("mainBundle", [](const Class&) { return mainBundle(); })
            .class_method("bundleWithPath:", [](const Class&, std::string path) { return bundleWithPath(path); })
            .method("bundlePath", &NSBundle::bundlePath)
            .method("resourcePath", &NSBundle::resourcePath)
            .method("executablePath", &NSBundle::executablePath)
            .method("bundleIdentifier", &NSBundle::bundleIdentifier)
            .method("infoDictionary", [](NSBundle& b) { return b.infoDictionary(); })
            .method("objectForInfoDictionaryKey:", &NSBundle::objectForInfoDictionaryKey)
            .method("pathForResource:ofType:", &NSBundle::pathForResource_ofType)
            .method("localizedStringForKey:value:table:", &NSBundle::localizedStringForKey_value_table)
            .build();
    return cls;
}

// Anything but a dictionary is replaced by an empty one, so lookups by key need no check of their
// own.
NSBundle::NSBundle(std::string path, Value info) : path_(std::move(path)), info_(info.is_dictionary() ? info : Value::dictionary()) {}

Value NSBundle::default_info_dictionary() {
    return Value::dictionary({{"CFBundleName", "Tessaly"},
                              {"CFBundleIdentifier", "com.korvanemonitoring.tessaly"},
                              {"CFBundleExecutable", "Tessaly"},
                              {"CFBundlePackageType", "APPL"},
                              {"CFBundleShortVersionString", TESSALY_VERSION},
                              {"CFBundleVersion", TESSALY_VERSION}});
}

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    auto& bundle = main_bundle_slot();
    if (!bundle) {
        // Outside a bundle the program's own folder stands for it, as on the platform.
        std::string path = paths::main_bundle();
        // A program at /build/bin/Tessaly outside a bundle gets the path /build/bin; with no
        // Contents/Info.plist below that folder, the defaults apply.
        if (path.empty()) path = files::dirname(files::executable_path());
        bundle = std::make_shared<NSBundle>(path, read_info(path).value_or(default_info_dictionary()));
    }
    return bundle;
}

// Code that already holds the earlier bundle keeps it through its own shared_ptr; later
// mainBundle() calls see the change.
void NSBundle::set_main_bundle(std::shared_ptr<NSBundle> bundle) { main_bundle_slot() = std::move(bundle); }

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
    if (!files::is_directory(path)) return nullptr;
    // Empty rather than the built-in defaults, which would give a foreign folder this program's
    // name and identifier.
    return std::make_shared<NSBundle>(path, read_info(path).value_or(Value::dictionary()));
}

std::string NSBundle::executablePath() const {
    std::string name = info_.get("CFBundleExecutable").string_or(files::basename(path_));
    std::string bundled = path_ + "/Contents/MacOS/" + name;
    if (files::exists(bundled)) return bundled;
    // The program's own folder standing in for the main bundle holds the program itself.
    std::string program = files::executable_path();
    return files::dirname(program) == path_ ? program : std::string();
}

Value NSBundle::bundleIdentifier() const {
    Value id = info_.get("CFBundleIdentifier");
    // An entry of another type in the plist counts as absent, so callers get a string or nil.
    return id.is_string() ? id : Value();
}

Value NSBundle::pathForResource_ofType(const std::string& name, const std::optional<std::string>& type) const {
    std::string file = resourcePath() + "/" + name;
    // The type may come with or without its dot: "icon" with "png" or ".png" both end in
    // Resources/icon.png. Without a type the name is used whole, so it can carry its own
    // extension.
    if (type && !type->empty()) file += (type->front() == '.' ? "" : ".") + *type;
    return files::is_regular_file(file) ? Value(file) : Value();
}

std::string NSBundle::localizedStringForKey_value_table(const std::string& key, const std::optional<std::string>& value,
                                                        const Value&) const {
    return value && !value->empty() ? *value : key;
}

}  // namespace platform::services
