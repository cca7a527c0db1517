#include "bramble/bramble.h"

#include <mutex>

namespace Bramble {

namespace {

// Built on first use, so that other units' static initialisers may already read the flags.
const platform::Value& store() {
    static const platform::Value* s = new platform::Value(platform::Value::dictionary());
    return *s;
}

// Flags are set at start-up and read whenever a closure is stored, from any queue; the lock
// keeps a late setter from tearing the dictionary under a reader.
std::mutex& store_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

platform::Value read(std::string_view key) {
    std::lock_guard lock(store_mutex());
    const platform::Value* v = store().find(key);
    return v ? *v : platform::Value();
}

platform::Value write(std::string_view key, platform::Value value) {
    std::lock_guard lock(store_mutex());
    store().set(key, value);
    return value;
}

}  // namespace

const platform::Value& Settings::value() const { return store(); }
platform::Value Settings::get(std::string_view key) const { return read(key); }
void Settings::set(std::string_view key, platform::Value v) const { write(key, std::move(v)); }
bool Settings::erase(std::string_view key) const {
    std::lock_guard lock(store_mutex());
    return store().erase(key);
}

platform::Value set_debug(platform::Value value) { return write("debug", std::move(value)); }
platform::Value debug() { return read("debug"); }

platform::Value set_use_weak_callbacks(platform::Value value) {
    return write("use_weak_callbacks", std::move(value));
}
platform::Value use_weak_callbacks() { return read("use_weak_callbacks"); }

Block& keep(Block& block) {
    if (block && use_weak_callbacks().truthy()) block.make_weak();
    return block;
}

std::string version() { return VERSION; }

}  // namespace Bramble
