// A slot table that lets code above the package attach its own companion objects to a
// package object (one per key), owned by that object and living as long as it does.
#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace platform::http {

class Extensible {
public:
    // The companion stored under `key` (the address of something the caller owns), or null.
    std::shared_ptr<void> extension(const void* key) const {
        std::lock_guard lock(extensions_mutex_);
        auto it = extensions_.find(key);
        return it == extensions_.end() ? nullptr : it->second;
    }
    void set_extension(const void* key, std::shared_ptr<void> value) {
        std::lock_guard lock(extensions_mutex_);
        if (value) extensions_[key] = std::move(value);
        else extensions_.erase(key);
    }
    // The companion under `key`, made by `make` when there is none yet.
    template <typename T, typename Make>
    std::shared_ptr<T> extension_or(const void* key, Make make) {
        std::lock_guard lock(extensions_mutex_);
        auto& slot = extensions_[key];
        if (!slot) slot = make();
        return std::static_pointer_cast<T>(slot);
    }

protected:
    Extensible() = default;
    Extensible(const Extensible&) = delete;
    Extensible& operator=(const Extensible&) = delete;

private:
    mutable std::mutex extensions_mutex_;
    std::map<const void*, std::shared_ptr<void>> extensions_;
};

}  // namespace platform::http
