/*
 * Gives each setting a prefixed name in the standard user defaults and reads or writes it there.
 * Keys pass through storage_key, which takes its prefix from app_key; each write changes the
 * defaults and then synchronizes them. Only the prefix is cached here, so a read asks the defaults
 * anew.
 */
#include "bramble_cocoa/persistence.h"

#include <mutex>
#include <stdexcept>

#include "bramble_cocoa/app.h"
#include "bramble_cocoa/keys.h"

namespace Bramble::Persistence {

using platform::Value;
using platform::services::NSUserDefaults;

std::string app_key() {
    static std::mutex mutex;
    static std::string cached;
    std::lock_guard lock(mutex);
    // Empty means not yet known. The throw below leaves it empty, so a later call asks for the
    // identifier again.
    if (cached.empty()) {
        Value identifier = App::identifier();
        if (!identifier.is_string() || identifier.as_string().empty())
            throw std::logic_error("the main bundle has no identifier to keep the application's settings under");
        cached = identifier.as_string();
    }
    return cached;
}

std::shared_ptr<NSUserDefaults> storage() { return NSUserDefaults::standardUserDefaults(); }

std::string storage_key(const Value& key) { return app_key() + "_" + key_text(key); }

bool set(const Value& key, const Value& value) {
    auto defaults = storage();
    defaults->setObject_forKey(value, storage_key(key));
    return defaults->synchronize();
}

Value get(const Value& key) { return storage()->objectForKey(storage_key(key)); }

bool merge(const Value& entries) {
    if (!entries.is_dictionary())
        throw std::invalid_argument(std::string("merge takes a dictionary, not a ") + entries.type_name());
    auto defaults = storage();
    for (const auto& [key, value] : entries.entries()) defaults->setObject_forKey(value, storage_key(Value(key)));
    return defaults->synchronize();
}

Value remove(const Value& key) {
    auto defaults = storage();
    std::string name = storage_key(key);
    // Must be read before the removal, which leaves nothing to answer.
    Value stored = defaults->objectForKey(name);
    defaults->removeObjectForKey(name);
    defaults->synchronize();
    return stored;
}

Value all() {
    const std::string prefix = app_key();
    const std::string marker = prefix + "_";
    Value out = Value::dictionary();
    for (const auto& [name, value] : storage()->dictionaryRepresentation().entries()) {
        // compare stops at the name's end, so a name shorter than the prefix counts as different
        // and is skipped.
        if (name.str().compare(0, prefix.size(), prefix) != 0) continue;
        std::string own = name;
        // With the app key com.example.app, com.example.app_volume becomes volume;
        // com.example.app2 passes the prefix test but holds no marker and stays whole.
        if (auto at = own.find(marker); at != std::string::npos) own.erase(at, marker.size());
        out.set(own, value);
    }
    return out;
}

}  // namespace Bramble::Persistence
