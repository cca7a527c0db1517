/*
 * Holds two dictionaries in memory: values that live in a property list file, and registered
 * fallbacks that are consulted when the first has no entry. Construction reads the file; after
 * that the setters change memory and raise a flag, and nothing reaches the disk until synchronize
 * runs. Values are deep-copied on the way in and out under the object's mutex. The shared instance
 * sits in a slot with a mutex of its own, and resetting empties that slot before saving what was
 * in it.
 */
#include "platform/services/user_defaults.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

namespace {

std::mutex& standard_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Read or replaced with standard_mutex() held; null until first use and again after a reset.
std::shared_ptr<NSUserDefaults>& standard_slot() {
    static auto* slot = new std::shared_ptr<NSUserDefaults>;
    return *slot;
}

// Whether a property list can hold the value; names the first part that it cannot.
bool plist_compatible(const Value& v, std::string& where) {
    switch (v.type()) {
        case Value::Type::Boolean:
        case Value::Type::Integer:
        case Value::Type::String:
        case Value::Type::Date:
        case Value::Type::Data:
        case Value::Type::Real:
            return true;
        case Value::Type::Array: {
            std::size_t i = 0;
            for (const Value& item : v.items()) {
                // The path is built while unwinding: the innermost bad part writes its type name,
                // then each level puts its own step in front. A bad second element of a list under
                // "sizes" gives ".sizes[1]" followed by the type.
                if (!plist_compatible(item, where)) {
                    where = "[" + std::to_string(i) + "]" + where;
                    return false;
                }
                ++i;
            }
            return true;
        }
        case Value::Type::Dictionary:
            for (const auto& [key, item] : v.entries()) {
                if (!plist_compatible(item, where)) {
                    where = "." + key + where;
                    return false;
                }
            }
            return true;
        default:
            where = " (" + std::string(v.type_name()) + ")";
            return false;
    }
}

}  // namespace

const runtime::Class& NSUserDefaults::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSUserDefaults>("NSUserDefaults", &runtime::Object::runtime_class(), nullptr)
            .class_method("standardUserDefaults", [](const runtime::Class&) { return standardUserDefaults(); })
            .class_method("resetStandardUserDefaults", [](const runtime::Class&) { resetStandardUserDefaults(); })
            .method("objectForKey:", &NSUserDefaults::objectForKey)
            .method("setObject:forKey:", &NSUserDefaults::setObject_forKey)
            .method("removeObjectForKey:", &NSUserDefaults::removeObjectForKey)
            .method("synchronize", &NSUserDefaults::synchronize)
            .method("dictionaryRepresentation", &NSUserDefaults::dictionaryRepresentation)
            .method("registerDefaults:", &NSUserDefaults::registerDefaults)
            .build();
    return cls;
}

std::string NSUserDefaults::standardPath() {
    // Testing the first character covers an empty variable too, which holds just the terminating
    // zero. With /cfg and the identifier org.app the result is /cfg/org.app/org.app.plist.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && config[0] == '/' ? std::string(config) : files::join(files::home_directory(), ".config");
    std::string identifier = paths::main_bundle_identifier();
    if (identifier.empty()) identifier = platform::program_name();
    return files::join(files::join(base, identifier), identifier + ".plist");
}

std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
    // Held across construction, file read included, so threads racing for the first call get the
    // same object.
    std::lock_guard lock(standard_mutex());
    auto& slot = standard_slot();
    if (!slot) slot = std::make_shared<NSUserDefaults>(standardPath());
    return slot;
}

void NSUserDefaults::resetStandardUserDefaults() {
    std::shared_ptr<NSUserDefaults> old;
    {
        std::lock_guard lock(standard_mutex());
        // The moved-from slot is null, so the next standardUserDefaults() builds a new object;
        // holders of the old pointer keep a separate one. Saving waits until the lock is released.
        old = std::move(standard_slot());
    }
    if (old) old->synchronize();
}

NSUserDefaults::NSUserDefaults() : NSUserDefaults(standardPath()) {}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) { load(); }

void NSUserDefaults::load() {
    // A missing file leaves both flags unset, so synchronize writes nothing until a value is
    // stored.
    if (!files::exists(path_)) return;
    auto read = plist::read_dictionary_file(path_);
    if (read.ok()) {
        stored_ = read.value();
        return;
    }
    damaged_ = true;
    platform::system_log("WARNING: user defaults file " + path_ + " is damaged (" + read.error() +
                         "); starting with empty defaults, the file is replaced at the next save");
}

Value NSUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // The pointer is into the live dictionary, so the copy has to be made before the lock goes.
    if (const Value* v = stored_.find(key)) return v->deep_copy();
    if (const Value* v = registered_.find(key)) return v->deep_copy();
    return Value();
}

void NSUserDefaults::setObject_forKey(const Value& value, const std::string& key) {
    // Handled before locking, because removeObjectForKey takes the same non-recursive mutex.
    if (value.is_nil()) {
        removeObjectForKey(key);
        return;
    }
    std::string where;
    if (!plist_compatible(value, where))
        throw std::invalid_argument("user defaults: the value for \"" + key + "\" cannot be stored in a property list: " +
                                    key + where);
    std::lock_guard lock(mutex_);
    stored_.set(key, value.deep_copy());
    dirty_ = true;
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key causes no write. A registered default for the key becomes visible
    // again.
    if (stored_.erase(key)) dirty_ = true;
}

bool NSUserDefaults::synchronize() {
    // Kept through the whole write, so a change made meanwhile cannot have its dirty flag cleared
    // below.
    std::lock_guard lock(mutex_);
    if (!dirty_ && !damaged_) return true;
    if (auto made = files::make_directories(files::dirname(path_)); !made.ok()) {
        platform::system_log("ERROR: cannot save user defaults to " + path_ + ": " + made.error());
        // Both flags stay as they are on failure, so the next call tries again.
        return false;
    }
    if (damaged_ && files::exists(path_)) {
        // Keep what was there for whoever wants to look at it; it is not read again.
        if (auto moved = files::rename(path_, path_ + ".damaged"); !moved.ok())
            platform::system_log("WARNING: cannot move the damaged user defaults file aside: " + moved.error());
    }
    if (auto written = plist::write_file(path_, stored_); !written.ok()) {
        platform::system_log("ERROR: cannot save user defaults to " + path_ + ": " + written.error());
        return false;
    }
    dirty_ = false;
    damaged_ = false;
    return true;
}

Value NSUserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Value all = registered_.deep_copy();
    // Stored values go in second and win: registered {a: 1, b: 2} with stored {b: 3} gives {a: 1,
    // b: 3}.
    for (const auto& [key, value] : stored_.entries()) all.set(key, value.deep_copy());
    return all;
}

void NSUserDefaults::registerDefaults(const Value& defaults) {
    if (!defaults.is_dictionary()) throw std::invalid_argument("user defaults: registered defaults must be a dictionary");
    std::string where;
    if (!plist_compatible(defaults, where))
        throw std::invalid_argument("user defaults: a registered default cannot be stored in a property list: " + where);
    std::lock_guard lock(mutex_);
    // Merges into earlier registrations, the later one winning for the same key.
    for (const auto& [key, value] : defaults.entries()) registered_.set(key, value.deep_copy());
}

}  // namespace platform::services
