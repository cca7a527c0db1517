// Bramble::Persistence: application settings in the standard user defaults, each stored under
// the bundle identifier, "_" and its key (volume → com.example.app_volume), so that they stand
// apart from the process's other defaults. Every write reaches the disk at once.
#pragma once

#include <memory>
#include <string>

#include "platform/services/user_defaults.h"
#include "platform/foundation/value.h"

namespace Bramble::Persistence {

// The main bundle's identifier, asked once and then kept. A bundle without an identifier has
// nothing to keep settings under: std::logic_error.
std::string app_key();
// The standard user defaults, fetched anew on every use.
std::shared_ptr<platform::services::NSUserDefaults> storage();
// app_key(), "_" and the key as text.
std::string storage_key(const platform::Value& key);

// Stores the value (nil removes the entry) and synchronizes; answers whether the defaults on
// disk now hold it. A value the defaults cannot hold is refused (std::invalid_argument).
bool set(const platform::Value& key, const platform::Value& value);
// The stored value; nil when there is none.
platform::Value get(const platform::Value& key);
// Stores every entry of a dictionary, then synchronizes once.
bool merge(const platform::Value& entries);
// Removes the entry, synchronizes, and answers the value it held (nil when none).
platform::Value remove(const platform::Value& key);

// Every default whose name begins with the application key, under its own key: the first
// "<app key>_" is taken out of each name (a name without it keeps its full form; of two that
// come out the same, the later one wins).
platform::Value all();

}  // namespace Bramble::Persistence
