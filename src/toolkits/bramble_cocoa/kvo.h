// Bramble::KVO: watching properties of objects with closures instead of an observer method.
//
// An object that derives from KVO calls observe with a target and one or more key paths (a
// text or name, or a list of them, nested lists flattened); the closure then runs on every
// change with (old value, new value, key path). observe_immediate (the "observe!" form) also
// runs it once at the call with the current value, and afterwards on every change with
// (new value, key path). Each form keeps its closures in its own Registry, the object that the
// platform actually calls; one platform observation exists per registry, target and key path,
// however many closures it has, and unobserve ends it with all its closures. The two forms are
// independent: unobserve leaves an observe_immediate observation alone, and the other way round.
//
// Closures run synchronously on the thread on which the property changed, in the order they
// were added. Registering, unregistering and changes must not overlap in time.
//
// Lifetimes: a registry lives as long as the object that derives from KVO and keeps its
// closures (and their owners, unless Bramble::use_weak_callbacks() was set when a closure was
// stored). Targets are held weakly, so an object may watch itself without keeping itself
// alive; a target that goes away ends its observations with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bramble/block.h"
#include "platform/runtime/kvo.h"

namespace Bramble {

class KVO {
public:
    static constexpr unsigned DEFAULT_OPTIONS =
        platform::runtime::NSKeyValueObservingOptionNew | platform::runtime::NSKeyValueObservingOptionOld;
    static constexpr unsigned IMMIDEATE_OPTIONS =
        platform::runtime::NSKeyValueObservingOptionNew | platform::runtime::NSKeyValueObservingOptionInitial;

    // The observer that the platform calls: closures by target and key path.
    class Registry final : public platform::runtime::Object, public platform::runtime::KeyValueObserver {
    public:
        // The change kinds of a to-many property.
        static constexpr long COLLECTION_OPERATIONS[] = {platform::runtime::NSKeyValueChangeInsertion,
                                                         platform::runtime::NSKeyValueChangeRemoval,
                                                         platform::runtime::NSKeyValueChangeReplacement};
        // Value-key names and the change-dictionary keys they stand for.
        static const std::vector<std::pair<std::string, std::string>>& OPTION_MAP();

        // Closures receive the change's values for `value_keys` in this order, then the key
        // path. A name OPTION_MAP lacks is refused (std::runtime_error "Unknown value change key
        // <name>. Possible keys: new, old").
        explicit Registry(const std::vector<std::string>& value_keys = {"old", "new"});

        // The change-dictionary keys, in order.
        const std::vector<std::string>& keys() const { return keys_; }

        // Appends `closure` for the target's key path (a text or name). A missing target or key
        // path (nil) is ignored and stores nothing; a missing closure, or a key path of another
        // type, is refused (platform::runtime::ArgumentError).
        void add(const platform::runtime::Ref& target, const platform::Value& key_path, Block closure);
        // Forgets the key path of the target with all its closures; a nil key path is ignored.
        void remove(const platform::runtime::Object& target, const platform::Value& key_path);
        bool registered(const platform::runtime::Object& target, const platform::Value& key_path) const;
        void remove_all();
        // Calls `visit` with every live target and key path, target by target.
        void each_key_path(const std::function<void(const platform::runtime::Ref& target, const std::string& key_path)>& visit) const;
        // The closures of a target's key path (none when not registered).
        std::vector<Block> callbacks(const platform::runtime::Object& target, const platform::Value& key_path) const;

        void observeValueForKeyPath(const std::string& key_path, const platform::Value& object,
                                    const platform::Value& change, const platform::Value& context) override;

    private:
        struct Path {
            std::string key_path;
            std::vector<Block> closures;
        };
        struct Target {
            platform::runtime::WeakRef object;
            std::vector<Path> paths;
        };
        std::vector<std::string> keys_;
        std::vector<Target> targets_;

        Target* find(const platform::runtime::Object& target);
        const Target* find(const platform::runtime::Object& target) const;
    };

    KVO() = default;
    KVO(const KVO&) = delete;
    KVO& operator=(const KVO&) = delete;
    virtual ~KVO() = default;

    // A missing closure is refused (platform::runtime::ArgumentError) before anything is
    // registered. The forms without a target watch the object itself, which must then be a
    // runtime object.
    void observe(platform::runtime::Object& target, const platform::Value& key_paths, Block closure);
    void observe(const platform::Value& key_paths, Block closure);
    void observe_immediate(platform::runtime::Object& target, const platform::Value& key_paths, Block closure);
    void observe_immediate(const platform::Value& key_paths, Block closure);

    // End the observations of the listed key paths; paths not observed are skipped.
    void unobserve(platform::runtime::Object& target, const platform::Value& key_paths);
    void unobserve(const platform::Value& key_paths);
    void unobserve_immediate(platform::runtime::Object& target, const platform::Value& key_paths);
    void unobserve_immediate(const platform::Value& key_paths);
    // Ends every observation of both registries.
    void unobserve_all();

    // Made on first use.
    const std::shared_ptr<Registry>& observers_registry();
    const std::shared_ptr<Registry>& immediate_observers_registry();

protected:
    void remove_from_registry_if_exists(platform::runtime::Object& target, const platform::Value& key_paths,
                                        Registry& registry);

private:
    std::shared_ptr<Registry> observers_registry_;
    std::shared_ptr<Registry> immediate_observers_registry_;

    platform::runtime::Object& self();
};

}  // namespace Bramble
