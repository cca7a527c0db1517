/*
 * Connects the platform's property observation with lists of closures. KVO::observe and
 * observe_immediate flatten their key paths, put the closure into a Registry for each path and,
 * when the path is new there, register that Registry with the platform. A change comes back
 * through Registry::observeValueForKeyPath, which looks up the closures and runs them with the
 * values that keys_ selects. Registry entries and platform observations must stay paired: a path
 * that has an entry gets no second platform observation, and unobserving ends the platform's side
 * before it drops the entry.
 */
#include "bramble_cocoa/kvo.h"

#include <stdexcept>

#include "bramble/bramble.h"
#include "bramble_cocoa/keys.h"

namespace Bramble {

using platform::Value;
namespace runtime = platform::runtime;

namespace {

// Depth first, so the order of the list is kept: ["a", ["b", "c"]] gives a, b, c. An empty list
// gives no paths; nil is refused, unlike in Registry::add, which ignores it.
void flatten(const Value& key_paths, std::vector<std::string>& out) {
    if (key_paths.is_array()) {
        for (const Value& item : key_paths.items()) flatten(item, out);
    } else if (key_paths.is_string() || key_paths.is_symbol()) {
        out.push_back(key_text(key_paths));
    } else {
        throw runtime::ArgumentError(std::string("a key path is a text or a name, not a ") + key_paths.type_name());
    }
}

// The list is complete before a caller registers anything, so one bad element refuses the whole
// call with nothing observed.
std::vector<std::string> paths_of(const Value& key_paths) {
    std::vector<std::string> out;
    flatten(key_paths, out);
    return out;
}

// Compares identity, not equality. A target that has gone never matches, even if a new object now
// sits at its old address.
bool same_object(const runtime::WeakRef& held, const runtime::Object& object) {
    runtime::Ref live = held.lock();
    return live && live.get() == &object;
}

void require(const Block& closure) {
    if (!closure) throw runtime::ArgumentError("Block required");
}

}  // namespace

// ---------------------------------------------------------------- Registry

const std::vector<std::pair<std::string, std::string>>& KVO::Registry::OPTION_MAP() {
    static const std::vector<std::pair<std::string, std::string>> map = {
        {"new", runtime::NSKeyValueChangeNewKey}, {"old", runtime::NSKeyValueChangeOldKey}};
    return map;
}

KVO::Registry::Registry(const std::vector<std::string>& value_keys) {
    for (const std::string& name : value_keys) {
        const std::string* found = nullptr;
        // The binding must be a reference: found points into the static map and is read after this
        // loop.
        for (const auto& [key, change_key] : OPTION_MAP())
            if (key == name) found = &change_key;
        if (!found) {
            std::string known;
            for (const auto& entry : OPTION_MAP()) known += (known.empty() ? "" : ", ") + entry.first;
            throw std::runtime_error("Unknown value change key " + name + ". Possible keys: " + known);
        }
        keys_.push_back(*found);
    }
}

// The pointer leads into targets_ and is valid only until a target is added or erased.
KVO::Registry::Target* KVO::Registry::find(const runtime::Object& target) {
    for (Target& t : targets_)
        if (same_object(t.object, target)) return &t;
    return nullptr;
}

const KVO::Registry::Target* KVO::Registry::find(const runtime::Object& target) const {
    // The other overload only reads, so casting const away here modifies nothing.
    return const_cast<Registry*>(this)->find(target);
}

void KVO::Registry::add(const runtime::Ref& target, const Value& key_path, Block closure) {
    require(closure);
    // Nothing to watch: nothing is stored, as for removing.
    if (!target || key_path.is_nil()) return;
    if (!key_path.is_string() && !key_path.is_symbol())
        throw runtime::ArgumentError(std::string("a key path is a text or a name, not a ") + key_path.type_name());
    std::string path = key_text(key_path);
    keep(closure);
    // Targets that went away took their platform observations with them.
    std::erase_if(targets_, [](const Target& t) { return t.object.expired(); });
    Target* entry = find(*target);
    // emplace_back may move all targets, so entry is taken from its result.
    if (!entry) entry = &targets_.emplace_back(Target{target, {}});
    for (Path& p : entry->paths) {
        if (p.key_path == path) {
            // The same closure added twice is stored twice and runs twice for each change.
            p.closures.push_back(std::move(closure));
            return;
        }
    }
    entry->paths.push_back(Path{path, {std::move(closure)}});
}

void KVO::Registry::remove(const runtime::Object& target, const Value& key_path) {
    if (key_path.is_nil()) return;
    Target* entry = find(target);
    if (!entry) return;
    std::string path = key_text(key_path);
    std::erase_if(entry->paths, [&](const Path& p) { return p.key_path == path; });
    // A target without paths is not kept. After this erase, entry no longer points to the removed
    // target.
    if (entry->paths.empty())
        std::erase_if(targets_, [&](const Target& t) { return &t == entry; });
}

bool KVO::Registry::registered(const runtime::Object& target, const Value& key_path) const {
    const Target* entry = find(target);
    if (!entry) return false;
    std::string path = key_text(key_path);
    for (const Path& p : entry->paths)
        if (p.key_path == path) return true;
    return false;
}

void KVO::Registry::remove_all() { targets_.clear(); }

void KVO::Registry::each_key_path(const std::function<void(const runtime::Ref&, const std::string&)>& visit) const {
    if (!visit) throw runtime::ArgumentError("Block required");
    // A copy, so that the visitor may change the registry.
    std::vector<std::pair<runtime::Ref, std::string>> all;
    // The copied references are strong, so every target stays alive until its visits are over. A
    // path removed by the visitor during the walk is still visited.
    for (const Target& t : targets_) {
        runtime::Ref live = t.object.lock();
        if (!live) continue;
        for (const Path& p : t.paths) all.emplace_back(live, p.key_path);
    }
    for (const auto& [target, path] : all) visit(target, path);
}

std::vector<Block> KVO::Registry::callbacks(const runtime::Object& target, const Value& key_path) const {
    const Target* entry = find(target);
    if (!entry) return {};
    std::string path = key_text(key_path);
    for (const Path& p : entry->paths)
        if (p.key_path == path) return p.closures;
    return {};
}

void KVO::Registry::observeValueForKeyPath(const std::string& key_path, const Value& object, const Value& change,
                                           const Value&) {
    runtime::Ref target = runtime::as_runtime_object(object);
    if (!target) return;
    // A copy: a closure may add or remove observations while the others wait their turn.
    std::vector<Block> closures = callbacks(*target, Value(key_path));
    // Without closures the argument list is not built at all.
    if (closures.empty()) return;
    Args args;
    // With the default keys the arguments are (old, new, path), with the immediate registry's
    // (new, path). A change that is no dictionary gives nil for each value, so the path keeps its
    // position.
    for (const std::string& key : keys_) args.push_back(change.is_dictionary() ? change.get(key) : Value());
    args.push_back(Value(key_path));
    for (const Block& closure : closures) closure(args);
}

// ---------------------------------------------------------------- KVO

const std::shared_ptr<KVO::Registry>& KVO::observers_registry() {
    // Held by shared_ptr because the platform is handed this same registry as observer. Creation
    // takes no lock.
    if (!observers_registry_) observers_registry_ = std::make_shared<Registry>();
    return observers_registry_;
}

const std::shared_ptr<KVO::Registry>& KVO::immediate_observers_registry() {
    if (!immediate_observers_registry_)
        immediate_observers_registry_ = std::make_shared<Registry>(std::vector<std::string>{"new"});
    return immediate_observers_registry_;
}

runtime::Object& KVO::self() {
    // KVO is not itself a runtime object, so this casts across to another base of the complete
    // object. It works at run time because KVO has virtual functions.
    auto* object = dynamic_cast<runtime::Object*>(this);
    if (!object) throw runtime::ArgumentError("observing without a target needs an observer that is a runtime object");
    return *object;
}

void KVO::observe(runtime::Object& target, const Value& key_paths, Block closure) {
    require(closure);
    const auto& registry = observers_registry();
    for (const std::string& path : paths_of(key_paths)) {
        // Only the first closure of a path registers with the platform. Registering comes before
        // storing, so if it throws, the registry does not claim a path that the platform does not
        // watch. For ["a", "a"] the second round finds the path registered and only adds the
        // closure again.
        if (!registry->registered(target, Value(path)))
            runtime::addObserver_forKeyPath_options_context(target, registry, path, DEFAULT_OPTIONS);
        registry->add(target.self(), Value(path), closure);
    }
}

void KVO::observe(const Value& key_paths, Block closure) { observe(self(), key_paths, std::move(closure)); }

void KVO::observe_immediate(runtime::Object& target, const Value& key_paths, Block closure) {
    require(closure);
    const auto& registry = immediate_observers_registry();
    for (const std::string& path : paths_of(key_paths)) {
        // Has to be read before add, after which the answer would be true in any case.
        bool was_registered = registry->registered(target, Value(path));
        // Stored first: the platform's initial call during registration reaches it.
        registry->add(target.self(), Value(path), closure);
        if (was_registered) continue;
        try {
            runtime::addObserver_forKeyPath_options_context(target, registry, path, IMMIDEATE_OPTIONS);
        } catch (...) {
            // Not left looking registered when the platform holds no observation for it.
            if (runtime::isObserving(target, *registry, path)) runtime::removeObserver_forKeyPath(target, *registry, path);
            // The path had no entry before this call, so dropping it loses no closures of earlier
            // calls. Paths earlier in the list stay observed when a later one fails.
            registry->remove(target, Value(path));
            throw;
        }
    }
}

void KVO::observe_immediate(const Value& key_paths, Block closure) {
    observe_immediate(self(), key_paths, std::move(closure));
}

void KVO::remove_from_registry_if_exists(runtime::Object& target, const Value& key_paths, Registry& registry) {
    for (const std::string& path : paths_of(key_paths)) {
        // Keeps the platform from being asked to end an observation that this registry does not
        // hold; a path listed twice is skipped the second time.
        if (!registry.registered(target, Value(path))) continue;
        // The platform's side ends first: if this throws, the entry remains and the path still
        // counts as registered.
        runtime::removeObserver_forKeyPath(target, registry, path);
        registry.remove(target, Value(path));
    }
}

void KVO::unobserve(runtime::Object& target, const Value& key_paths) {
    remove_from_registry_if_exists(target, key_paths, *observers_registry());
}

void KVO::unobserve(const Value& key_paths) { unobserve(self(), key_paths); }

void KVO::unobserve_immediate(runtime::Object& target, const Value& key_paths) {
    remove_from_registry_if_exists(target, key_paths, *immediate_observers_registry());
}

void KVO::unobserve_immediate(const Value& key_paths) { unobserve_immediate(self(), key_paths); }

void KVO::unobserve_all() {
    // Asking for the registries creates one that was never used; it is empty, so nothing is
    // visited.
    for (const auto& registry : {observers_registry(), immediate_observers_registry()}) {
        registry->each_key_path([&](const runtime::Ref& target, const std::string& path) {
            runtime::removeObserver_forKeyPath(*target, *registry, path);
        });
    }
    // The entries are cleared only now because the walk above needs them to find the platform
    // observations. The registries themselves stay and can take new observations.
    observers_registry()->remove_all();
    immediate_observers_registry()->remove_all();
}

}  // namespace Bramble
