#include "dezize_riv/base_layout.h"

#include <algorithm>
#include <unordered_set>

#include "dezize_riv/loader.h"
#include "platform/foundation/text.h"
#include "dezize_riv/view_layout.h"
#include "platform/services/log.h"
#include "platform/appkit/window.h"

namespace DezizeRiv {

using platform::runtime::ArgumentError;
using platform::runtime::ClassBuilder;
using platform::runtime::Method;
using platform::runtime::NoMethodError;
namespace runtime = platform::runtime;

// ---------------------------------------------------------------- the name-conflict lists

const std::vector<std::string>& BaseLayout::extension_words() {
    static const std::vector<std::string> words = {"adjust", "frame",  "left", "right",   "up",    "down",
                                                   "origin", "thinner", "wider", "shorter", "taller", "size",
                                                   "center", "shadow", "tree", "root",    "restore", "blink"};
    return words;
}

const std::vector<std::string>& BaseLayout::accessibility_words() {
    static const std::vector<std::string> words = {"accessibilityActivationPoint", "accessibilityElementsHidden",
                                                   "accessibilityFrame",           "accessibilityHint",
                                                   "accessibilityLabel",           "accessibilityLanguage",
                                                   "accessibilityPath",            "accessibilityTraits",
                                                   "accessibilityValue",           "accessibilityViewIsModal",
                                                   "isAccessibilityElement",       "shouldGroupAccessibilityChildren"};
    return words;
}

bool BaseLayout::is_conflict_word(std::string_view name) {
    const auto& a = extension_words();
    const auto& b = accessibility_words();
    return std::find(a.begin(), a.end(), name) != a.end() || std::find(b.begin(), b.end(), name) != b.end();
}

namespace {

// Defines on the base layout a method that routes its name through the layout even where
// the layout object would answer the name itself.
void delegate_method_fix(ClassBuilder<BaseLayout>& builder, const std::string& name) {
    platform::Key flag("dezize_riv_is_calling_" + name);
    builder.raw(name, Method{[name, flag](runtime::Object& self, const Args& args, const Block& block) {
                                 return static_cast<BaseLayout&>(self).route_conflict(name, flag, args, block);
                             },
                             -1});
}

}  // namespace

namespace {

// The argument list of a call said by name as one list.
Args argument_list(const Value& list, const char* word) {
    if (list.is_nil()) return {};
    if (!list.is_array()) throw ArgumentError(std::string(word) + " takes the arguments as a list, not " + inspect(list));
    Args out;
    for (const Value& item : list.items()) out.push_back(item);
    return out;
}

// The deferred queue by name: (element, block) pairs in queuing order.
Value queue_value(const std::vector<Deferred>& queue) {
    Value out = Value::array();
    for (const Deferred& d : queue) out.push(Value::array({d.element, Value(d.block)}));
    return out;
}

}  // namespace

const Class& BaseLayout::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<BaseLayout> b("DezizeRiv::BaseLayout", runtime::Object::runtime_class());
        b.method("set_parent_layout", [](BaseLayout& l, const Value& owner) {
             if (auto o = runtime::as<BaseLayout>(owner)) l.set_parent_layout(*o);
         })
            .method("parent_layout", [](BaseLayout& l) { return l.parent_layout().self(); })
            .method("is_parent_layout?", &BaseLayout::is_parent_layout)
            .method("parent", [](BaseLayout& l) { return l.parent(); })
            .method("has_context?", &BaseLayout::has_context)
            .method("target", [](BaseLayout& l) { return l.target(); })
            .method("v", [](BaseLayout& l) { return l.target(); })
            .method("context", [](BaseLayout& l, const Value& e, const Block& b) { return l.context(e, b); })
            .method("deferred",
                    [](BaseLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.size() > 1) throw ArgumentError("wrong number of arguments (given " +
                                                                 std::to_string(args.size()) + ", expected 0..1)");
                        l.deferred(args.empty() ? Value() : args[0], b);
                        return Value(l.self());
                    })
            .method("run_deferred", [](BaseLayout& l, const Value& e) { l.run_deferred(e); })
            .method("apply",
                    [](BaseLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty()) throw ArgumentError("wrong number of arguments (given 0, expected 1+)");
                        Args rest(args.begin() + 1, args.end());
                        return l.apply(args[0].to_text(), rest, b);
                    })
            .method("add_deferred_block",
                    [](BaseLayout& l, const Value& element, const Block& b) { return queue_value(l.add_deferred_block(element, b)); })
            .method("deferred_blocks", [](BaseLayout& l) { return queue_value(l.deferred_blocks()); })
            .method("apply_with_context",
                    [](BaseLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty()) throw ArgumentError("wrong number of arguments (given 0, expected 1+)");
                        return l.apply_with_context(args[0].to_text(), Args(args.begin() + 1, args.end()), b);
                    })
            .method("apply_with_target",
                    [](BaseLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty()) throw ArgumentError("wrong number of arguments (given 0, expected 1+)");
                        return l.apply_with_target(args[0].to_text(), Args(args.begin() + 1, args.end()), b);
                    })
            .method("objc_version",
                    [](BaseLayout&, const Value& name, const Value& list) {
                        SelectorVersion version = objc_version(name.to_text(), argument_list(list, "objc_version"));
                        if (!version.selector) return Value::array({Value(), Value()});
                        return Value::array({Value(*version.selector), runtime::to_value(version.args)});
                    })
            .method("plain_version",
                    [](BaseLayout&, const Value& name, const Value& list) {
                        PlainVersion version = plain_version(name.to_text(), argument_list(list, "plain_version"));
                        return Value::array({Value(version.name), runtime::to_value(version.args)});
                    })
            .method("create_default_root_context", &BaseLayout::create_default_root_context)
            .method("get_view", &BaseLayout::get_view);
        for (const std::string& name : extension_words()) delegate_method_fix(b, name);
        for (const std::string& name : accessibility_words()) delegate_method_fix(b, name);
        return b.build();
    }();
    return cls;
}

// ---------------------------------------------------------------- argument lists

namespace {

// Trivial members: the pool needs no guard of first use on each access. The lists it keeps
// at the end of a thread are few and small, and stay reachable from it.
struct SparePool {
    static constexpr int kSize = 16;
    Args* lists[kSize];
    int count;
};

thread_local SparePool spare_pool{};

Args& take_spare() {
    SparePool& pool = spare_pool;
    if (pool.count > 0) return *pool.lists[--pool.count];
    return *new Args();
}

}  // namespace

SpareArgs::SpareArgs() : args(take_spare()) {}

SpareArgs::~SpareArgs() {
    SparePool& pool = spare_pool;
    args.clear();
    if (pool.count >= SparePool::kSize || args.capacity() > 8) {
        delete &args;
        return;
    }
    pool.lists[pool.count++] = &args;
}

Value send_one(const Value& receiver, std::string_view selector, const Value& argument) {
    SpareArgs spare;
    spare.args.push_back(argument);
    return runtime::send(receiver, selector, spare.args);
}

// ---------------------------------------------------------------- construction

BaseLayout::BaseLayout(const Value& options) {
    ensure_loaded();
    if (options.is_dictionary()) preset_root_ = options.get("root");
}

BaseLayout::~BaseLayout() = default;

// ---------------------------------------------------------------- registry

namespace {

struct Registry {
    std::unordered_map<const Class*, const Class*> target_klasses;
    std::unordered_map<const Class*, std::unordered_map<const Class*, const Class*>> memo;
    // Bumped by every change to either table; the answers given last stand until then.
    std::uint64_t changes = 0;
    struct Recent {
        const Class* on = nullptr;
        const Class* element = nullptr;
        const Class* helper = nullptr;
        std::uint64_t changes = ~std::uint64_t{0};
    };
    static constexpr std::size_t kRecent = 16;
    Recent recent[kRecent];
    static std::size_t slot(const Class* element) { return (reinterpret_cast<std::uintptr_t>(element) >> 4) % kRecent; }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void BaseLayout::targets(const Class& layout_class, const Class& element_class) {
    layout_class.set_field("targets", element_class.value());
    auto& table = registry().target_klasses;
    auto it = table.find(&element_class);
    if (it != table.end() && it->second != &layout_class)
        platform::services::NSLog(platform::services::format_objects(
            "WARNING!  The class \xE2\x80\x9C%@\xE2\x80\x9D was registered with the layout class \xE2\x80\x9C%@\xE2\x80\x9D",
            {element_class.name(), it->second->name()}));
    table[&element_class] = &layout_class;
    ++registry().changes;
}

const Class* BaseLayout::targets(const Class& layout_class) {
    for (const Class* c = &layout_class; c && c != &BaseLayout::runtime_class(); c = c->superclass())
        if (const Class* target = runtime::as_class(c->field("targets"))) return target;
    return nullptr;
}

const std::unordered_map<const Class*, const Class*>& BaseLayout::target_klasses() { return registry().target_klasses; }

const Class* BaseLayout::memoize(const Class& on, const Class* element_class) {
    ensure_loaded();
    if (!element_class) return nullptr;
    Registry& r = registry();
    // Each element asks for its helper as it becomes current, of one of a few classes.
    Registry::Recent& recent = r.recent[Registry::slot(element_class)];
    if (recent.changes == r.changes && recent.on == &on && recent.element == element_class) return recent.helper;
    auto& memo = r.memo[&on];
    const Class* helper = nullptr;
    if (auto it = memo.find(element_class); it != memo.end() && it->second) {
        helper = it->second;
    } else {
        const auto& table = r.target_klasses;
        for (const Class* c = element_class; c; c = c->superclass()) {
            auto found = table.find(c);
            if (found == table.end()) continue;
            memo[c] = found->second;
            helper = found->second;
            break;
        }
        memo[element_class] = helper;
        ++r.changes;
    }
    if (helper) r.recent[Registry::slot(element_class)] = Registry::Recent{&on, element_class, helper, r.changes};
    return helper;
}

std::shared_ptr<BaseLayout> BaseLayout::layout_for(const Class& on, const Class* element_class) {
    const Class* helper = memoize(on, element_class);
    if (!helper) return nullptr;
    return runtime::as<BaseLayout>(Value(helper->make()));
}

// ---------------------------------------------------------------- the owning layout

void BaseLayout::set_parent_layout(BaseLayout& layout) {
    // Told again on every context and word; most of the time it is the same layout.
    if (owner_ == &layout && !layout_.expired()) return;
    layout_ = std::static_pointer_cast<BaseLayout>(layout.self());
    owner_ = &layout;
}

BaseLayout& BaseLayout::parent_layout() {
    // A helper outlived by its owning layout answers for itself; the next context or word of
    // a living owner links it again.
    if (owner_ && !layout_.expired()) return *owner_;
    return *this;
}

bool BaseLayout::is_parent_layout() const {
    auto owner = layout_.lock();
    return !owner || owner.get() == this;
}

// ---------------------------------------------------------------- context

bool BaseLayout::has_context() {
    BaseLayout& owner = parent_layout();
    return !owner.context_.is_nil();
}

const Value& BaseLayout::target() {
    BaseLayout& owner = parent_layout();
    if (&owner != this) return owner.target();
    if (context_.is_nil()) context_ = create_default_root_context();
    return context_;
}

Value BaseLayout::create_default_root_context() {
    throw NoContextError("No top level view specified (missing outer 'create' method?)");
}

Value BaseLayout::get_view(const Value& id) {
    // A helper asks its owning layout; a bare layout records no elements.
    BaseLayout& owner = parent_layout();
    return &owner == this ? Value() : owner.get_view(id);
}

std::shared_ptr<Parent> BaseLayout::parent() const {
    if (!has_parent_) return nullptr;
    if (!parent_) parent_ = std::make_shared<Parent>(parent_element_);
    return parent_;
}

Value BaseLayout::context(const Value& element, BlockArg block) {
    if (!block) return element;
    const Block& body = block.get();
    return with_context(element, [&body] { body({}); });
}

Value BaseLayout::enter(const Value& element, Body body) {
    if (!is_parent_layout()) return parent_layout().enter(element, body);
    Value el = element.is_symbol() ? get_view(element) : element;

    // Whatever the block does, the context it ran in comes back: a failing word leaves the
    // layout as it found it, and the error goes on to the caller.
    struct Restore {
        BaseLayout& layout;
        Value context;
        Value parent_element;
        bool has_parent;
        std::shared_ptr<Parent> parent;
        std::shared_ptr<BaseLayout> delegate;
        std::optional<bool> should_run;
        bool done = false;
        void put_back() {
            layout.layout_delegate_ = std::move(delegate);
            layout.context_ = std::move(context);
            layout.parent_element_ = std::move(parent_element);
            layout.has_parent_ = has_parent;
            layout.parent_ = std::move(parent);
        }
        ~Restore() {
            if (done) return;
            put_back();
            // Blocks queued inside a failed outermost context belong to it; they do not wait
            // for some later, unrelated context to run them.
            if (!should_run.has_value()) layout.deferred_blocks_.reset();
            layout.should_run_deferred_ = should_run;
        }
    } restore{*this, context_, std::move(parent_element_), has_parent_, std::move(parent_), std::move(layout_delegate_),
              should_run_deferred_};

    should_run_deferred_ = !restore.should_run.has_value();
    parent_element_ = std::move(context_);
    has_parent_ = true;
    parent_.reset();
    context_ = el;

    if (el.is_object()) {
        const Value* delegate = meta_delegate(el);
        if (!delegate || delegate->is_nil()) {
            auto helper = layout_for(Layout::runtime_class(), class_of(el));
            set_meta_delegate(el, helper ? Value(helper->self()) : Value());
            layout_delegate_ = std::move(helper);
        } else {
            layout_delegate_ = runtime::as<BaseLayout>(*delegate);
        }
    } else {
        layout_delegate_ = layout_for(Layout::runtime_class(), class_of(el));
    }
    if (layout_delegate_) layout_delegate_->set_parent_layout(parent_layout());

    body.run(body.callable);

    restore.put_back();
    bool run = *should_run_deferred_;
    restore.done = true;
    if (run) {
        // A failing deferred block still leaves the flag as it was.
        struct Flag {
            BaseLayout& layout;
            std::optional<bool> saved;
            ~Flag() { layout.should_run_deferred_ = saved; }
        } flag{*this, restore.should_run};
        run_deferred(el);
    } else {
        should_run_deferred_ = restore.should_run;
    }
    return el;
}

// ---------------------------------------------------------------- deferred blocks

BaseLayout& BaseLayout::deferred(BlockArg block) { return deferred(Value(), std::move(block)); }

BaseLayout& BaseLayout::deferred(const Value& element, BlockArg block) {
    parent_layout().add_deferred_block(element.is_nil() ? context_ : element, block.get());
    return *this;
}

std::vector<Deferred>& BaseLayout::add_deferred_block(const Value& element, const Block& block) {
    BaseLayout& owner = parent_layout();
    Value el = element.is_nil() ? owner.context_ : element;
    if (el.is_nil() && owner.assign_root_) el = owner.create_default_root_context();
    if (el.is_nil()) throw InvalidDeferredError("deferred must be run inside of a context");
    if (!block) throw ArgumentError("Block required");
    auto& queue = owner.deferred_blocks();
    queue.push_back(Deferred{el, block});
    return queue;
}

std::vector<Deferred>& BaseLayout::deferred_blocks() {
    if (!deferred_blocks_) deferred_blocks_.emplace();
    return *deferred_blocks_;
}

void BaseLayout::run_deferred(const Value& top_level) {
    (void)top_level;
    while (deferred_blocks_) {
        std::vector<Deferred> pass = std::move(*deferred_blocks_);
        deferred_blocks_.reset();
        for (Deferred& d : pass) context(d.element, d.block);
    }
}

// ---------------------------------------------------------------- routing

namespace {

std::size_t colons(std::string_view name) { return static_cast<std::size_t>(std::count(name.begin(), name.end(), ':')); }

// Calls a method exactly: a call with the wrong number of arguments is an argument error,
// never a reason to route the call again.
Value invoke(runtime::Object& receiver, const Method& method, std::string_view selector, const Args& args,
             const Block& block) {
    if (method.arity >= 0 && static_cast<std::size_t>(method.arity) != args.size())
        throw ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected " +
                            std::to_string(method.arity) + ") for " + std::string(selector));
    return method.function(receiver, args, block);
}

// The selector a plain name and its arguments stand for ("title:" for one argument, the
// keyword form for an argument and a dictionary), as the runtime reads a call by name.
std::string selector_name(std::string_view name, const Args& args) {
    std::string selector(name);
    if (args.size() == 2 && args[1].is_dictionary() && !args[1].empty()) {
        selector += ':';
        for (const auto& [key, value] : args[1].entries()) selector += key + ":";
        return selector;
    }
    selector.append(args.empty() ? 1 : args.size(), ':');
    return selector;
}

// The method a layout answers a plain name with (the name itself, else the selector form
// that the arguments give), and the arguments it takes.
const Method* method_for(const runtime::Object& layout, std::string_view name, const Args& args, std::string& selector,
                         Args& selector_args, bool& keyword) {
    keyword = false;
    if (const Method* m = layout.find_method(name)) {
        selector.assign(name);
        return m;
    }
    if (name.find(':') != std::string_view::npos) return nullptr;
    selector = selector_name(name, args);
    if (const Method* m = layout.find_method(selector)) {
        if (args.size() == 2 && args[1].is_dictionary() && !args[1].empty()) {
            keyword = true;
            selector_args = platform::runtime::selector_form(name, args).args;
        }
        return m;
    }
    return nullptr;
}

// Both name forms of a call. Most calls have a plain name and no keyword arguments; their
// forms share the call's arguments instead of copying them.
struct Forms {
    BaseLayout::SelectorVersion objc;
    BaseLayout::PlainVersion plain;
    std::string_view plain_name;
    const Args* plain_args;

    Forms(std::string_view name, const Args& args) {
        bool keyword = args.size() == 2 && args[1].is_dictionary() && !args[1].empty();
        if (name.find(':') == std::string_view::npos && !keyword) {
            plain_name = name;
            plain_args = &args;
            return;
        }
        objc = BaseLayout::objc_version(name, args);
        plain = BaseLayout::plain_version(name, args);
        plain_name = plain.name;
        plain_args = &plain.args;
    }
};

// The element answers the selector (a name with a colon) with this method, or nullptr.
const Method* element_method(const Value& element, std::string_view selector) {
    if (!element.is_object()) return nullptr;
    auto* object = runtime::detail::fast_cast<runtime::Object>(element.as_object().get());
    return object ? object->find_method(selector) : nullptr;
}

Value call_element(const Value& element, const Method& method, std::string_view selector, const Args& args,
                   const Block& block) {
    // The current element is held by the context that made it current (or, for the implicit
    // root, by the layout) for as long as the call runs.
    return invoke(*runtime::detail::fast_cast<runtime::Object>(element.as_object().get()), method, selector, args, block);
}

// ---- remembered routes
//
// Where a word goes depends only on the classes of the helper and of the element, the name,
// the number of arguments and whether a block came along; finding out takes several lookups
// by name. The answer is kept until any class anywhere changes its table.

struct RouteView {
    const void* first;
    const void* second;
    std::string_view name;
    std::size_t count;
    bool block;
    const void* third = nullptr;
};

struct RouteKey {
    const void* first;
    const void* second;
    std::string name;
    std::size_t count;
    bool block;
    const void* third;
    operator RouteView() const { return {first, second, name, count, block, third}; }
};

struct RouteHash {
    using is_transparent = void;
    std::size_t operator()(const RouteView& k) const {
        std::size_t h = std::hash<std::string_view>{}(k.name);
        h ^= std::hash<const void*>{}(k.first) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<const void*>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<const void*>{}(k.third) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h ^ (k.count * 31 + (k.block ? 17 : 0));
    }
    std::size_t operator()(const RouteKey& k) const { return (*this)(static_cast<RouteView>(k)); }
};

struct RouteEqual {
    using is_transparent = void;
    static bool same(const RouteView& a, const RouteView& b) {
        return a.first == b.first && a.second == b.second && a.third == b.third && a.count == b.count && a.block == b.block &&
               platform::same_text(a.name, b.name);
    }
    bool operator()(const RouteView& a, const RouteView& b) const { return same(a, b); }
    bool operator()(const RouteKey& a, const RouteView& b) const { return same(a, b); }
    bool operator()(const RouteView& a, const RouteKey& b) const { return same(a, b); }
    bool operator()(const RouteKey& a, const RouteKey& b) const { return same(a, b); }
};

// Slow: decide again, step by step. Helper, Element: the helper's (or, for a call on a
// layout, the layout's own) or the element's method, under the selector. Retry: the name comes
// back in its camel-case form (the selector). Own: for a word said on a layout, found with
// where it goes past the layout, the layout's own method.
enum class Way { Slow, Helper, Element, Retry, Own };

struct Route {
    Route(Way w = Way::Slow, const Method* m = nullptr, std::string s = {}, std::string_view r = {})
        : way(w), method(m), selector(std::move(s)), retry(r) {}
    Way way = Way::Slow;
    const Method* method = nullptr;
    std::string selector;
    // Retry: the selector, interned.
    std::string_view retry;
};

class Routes {
public:
    template <class Decide>
    const Route& get(const RouteView& key, Decide&& decide) {
        refresh();
        // A word written in the code is the same text every time: finding it among the routes
        // used last, by the address of its text, spares hashing it. Each address has two
        // places, so that two words that fall on one do not keep pushing each other out.
        std::size_t at = slot(key);
        for (std::size_t i = at; i < at + 2; ++i) {
            const Recent& r = recent_[i];
            if (r.data == key.name.data() && r.first == key.first && r.second == key.second && r.third == key.third &&
                r.count == key.count && r.block == key.block && r.entry && platform::same_text(r.entry->first.name, key.name))
                return r.entry->second;
        }
        auto it = map_.find(key);
        if (it == map_.end()) {
            Route route = decide();
            // Deciding may define classes (a helper made for the first time): start afresh then.
            refresh();
            it = map_.emplace(RouteKey{key.first, key.second, std::string(key.name), key.count, key.block, key.third},
                              std::move(route))
                     .first;
        }
        recent_[at + 1] = recent_[at];
        recent_[at] = Recent{key.name.data(), key.first, key.second, key.third, key.count, key.block, &*it};
        return it->second;
    }

private:
    using Map = std::unordered_map<RouteKey, Route, RouteHash, RouteEqual>;
    struct Recent {
        const char* data = nullptr;
        const void* first = nullptr;
        const void* second = nullptr;
        const void* third = nullptr;
        std::size_t count = 0;
        bool block = false;
        const Map::value_type* entry = nullptr;
    };
    static constexpr std::size_t kRecent = 256;

    // The first of the two places of a key.
    static std::size_t slot(const RouteView& key) {
        auto bits = reinterpret_cast<std::uintptr_t>(key.name.data());
        bits = bits * 31 + reinterpret_cast<std::uintptr_t>(key.first);
        bits = bits * 31 + reinterpret_cast<std::uintptr_t>(key.second);
        bits = bits * 31 + reinterpret_cast<std::uintptr_t>(key.third);
        bits = bits * 31 + key.count * 2 + (key.block ? 1 : 0);
        return (bits ^ (bits >> 17) ^ (bits >> 31)) % (kRecent / 2) * 2;
    }
    void refresh() {
        if (generation_ == Class::definitions()) return;
        map_.clear();
        for (Recent& r : recent_) r = Recent{};
        generation_ = Class::definitions();
    }

    Map map_;
    Recent recent_[kRecent];
    std::uint64_t generation_ = 0;
};

// A name kept for the life of the process at one address. The camel-case name a Retry route
// says the word again by lives here: the routes may be dropped while that call runs, and the
// routes' quick memo of recent words goes by the address of a word's text.
std::string_view interned(std::string name) {
    static std::unordered_set<std::string> names;
    return *names.insert(std::move(name)).first;
}


Routes& word_routes() {
    thread_local Routes routes;
    return routes;
}

// The way of a plain word without keyword arguments, found as apply, apply_with_context and
// apply_with_target would find it; the ways that need more than one lookup's answer stay slow.
Route decide(BaseLayout* helper, const Class& element, std::string_view name, const Args& args, const Block& block);

Routes& call_routes() {
    thread_local Routes routes;
    return routes;
}

bool keyword_call(const Args& args) { return args.size() == 2 && args[1].is_dictionary() && !args[1].empty(); }

// Whether instances of the class answer a plain name (or its one-argument form).
bool answers(const Class& cls, std::string_view name) {
    if (cls.lookup(name)) return true;
    if (name.empty() || name.find(':') != std::string_view::npos) return false;
    std::string one(name);
    one += ':';
    return cls.lookup(one) != nullptr;
}

}  // namespace

BaseLayout::SelectorVersion BaseLayout::objc_version(std::string_view name, const Args& args) {
    SelectorVersion out;
    bool keyword = args.size() >= 2 && args[1].is_dictionary();
    if (colons(name) > 1) {
        out.selector = std::string(name);
    } else if (args.size() == 2 && args[1].is_dictionary() && !args[1].empty()) {
        std::string selector(name);
        selector += ':';
        for (const auto& [key, value] : args[1].entries()) selector += key + ":";
        out.selector = std::move(selector);
    } else {
        return out;
    }
    if (keyword) {
        out.args.push_back(args[0]);
        for (const auto& [key, value] : args[1].entries()) out.args.push_back(value);
    } else {
        out.args = args;
    }
    return out;
}

BaseLayout::PlainVersion BaseLayout::plain_version(std::string_view name, const Args& args) {
    PlainVersion out;
    std::size_t count = colons(name);
    if (count > 1) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (start <= name.size()) {
            std::size_t end = name.find(':', start);
            if (end == std::string_view::npos) end = name.size();
            pieces.emplace_back(name.substr(start, end - start));
            start = end + 1;
        }
        while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
        out.name = pieces.empty() ? std::string() : pieces[0];
        if (args.size() >= 2 && args[1].is_dictionary()) {
            out.args = args;
        } else {
            Value keywords = Value::dictionary();
            for (std::size_t i = 1; i < pieces.size(); ++i) keywords.set(pieces[i], i < args.size() ? args[i] : Value());
            out.args = {args.empty() ? Value() : args[0], keywords};
        }
    } else if (count == 1) {
        out.name = std::string(name.substr(0, name.find(':')));
        out.args = args;
    } else {
        out.name = std::string(name);
        out.args = args;
    }
    return out;
}

namespace {

// The layout's own method for a word without keyword arguments (under the name, or the
// selector form its arguments give), as a Helper route; Slow when it has none.
Route own_route(const BaseLayout& layout, std::string_view name, const Args& args) {
    const Method* m = layout.find_method(name);
    if (m && (m->arity < 0 || static_cast<std::size_t>(m->arity) == args.size())) return Route{Way::Helper, m, std::string(name)};
    if (name.find(':') != std::string_view::npos) return m ? Route{Way::Helper, m, std::string(name)} : Route{};
    if (!args.empty()) {
        std::string selector = selector_name(name, args);
        if (const Method* sm = layout.find_method(selector)) return Route{Way::Helper, sm, selector};
    }
    return Route{};
}

Routes& said_routes() {
    thread_local Routes routes;
    return routes;
}

}  // namespace

Value BaseLayout::call(std::string_view name, const Args& args, const Block& block) {
    if (!keyword_call(args)) {
        // A plain word said while an element is current and its helper known: where it goes,
        // to the layout itself or past it, is found at once, as the layout's own route and then
        // apply would find it.
        BaseLayout* owner = this;
        for (BaseLayout* up = &owner->parent_layout(); up != owner; up = &owner->parent_layout()) owner = up;
        const Value& element = owner->context_;
        const Class* element_class = element.is_nil() ? nullptr : class_of(element);
        BaseLayout* delegate = layout_delegate_.get();
        if (delegate && element_class && element_class != &Class::runtime_class() && !name.empty() &&
            name.find(':') == std::string_view::npos) {
            RouteView key{&delegate->isa(), element_class, name, args.size(), static_cast<bool>(block), &isa()};
            const Route& route = said_routes().get(key, [&] {
                Route own = own_route(*this, name, args);
                if (own.way == Way::Helper) {
                    own.way = Way::Own;
                    return own;
                }
                return decide(delegate, *element_class, name, args, block);
            });
            if (route.way == Way::Own) return invoke(*this, *route.method, route.selector, args, block);
            if (route.way == Way::Slow) return method_missing(name, args, block);
            delegate->set_parent_layout(parent_layout());
            switch (route.way) {
                case Way::Helper: {
                    // A nested call may replace the helper; hold it while its word runs.
                    std::shared_ptr<BaseLayout> helper = layout_delegate_;
                    return invoke(*helper, *route.method, route.selector, args, block);
                }
                case Way::Element: return call_element(element, *route.method, route.selector, args, block);
                default: return apply(route.retry, args, block);
            }
        }
        const Route& route = call_routes().get(RouteView{&isa(), nullptr, name, args.size(), false},
                                               [&] { return own_route(*this, name, args); });
        if (route.way == Way::Helper) return invoke(*this, *route.method, route.selector, args, block);
        return method_missing(name, args, block);
    }
    if (const Method* m = find_method(name); m && (m->arity < 0 || static_cast<std::size_t>(m->arity) == args.size()))
        return m->function(*this, args, block);
    if (name.find(':') == std::string_view::npos) {
        std::string selector = selector_name(name, args);
        if (const Method* m = find_method(selector)) {
            Args selector_args = runtime::selector_form(name, args).args;
            return invoke(*this, *m, selector, selector_args, block);
        }
    } else if (const Method* m = find_method(name)) {
        return invoke(*this, *m, name, args, block);
    }
    return method_missing(name, args, block);
}

const Method* BaseLayout::style_method(std::string_view id) {
    static const char style_marker = 0;
    const Route& route = call_routes().get(RouteView{&isa(), &style_marker, id, 0, false}, [&] {
        std::string name = std::string(id) + "_style";
        const Method* m = find_method(name);
        return m ? Route{Way::Helper, m, name} : Route{};
    });
    return route.method;
}

void BaseLayout::run_style(const Method& method, std::string_view id) {
    static const Args none;
    if (method.arity > 0) invoke(*this, method, std::string(id) + "_style", none, {});
    method.function(*this, none, {});
}

Value BaseLayout::method_missing(std::string_view name, const Args& args, const Block& block) {
    return apply(name, args, block);
}

namespace {

// A geometry word (`frame`, `left`, `size` ...) said without a value reads a view or a window,
// whose helper words need a value; on any other element (a layer) the helper's word takes it
// and refuses the missing value.
bool reads_element(const Class* element, std::string_view name, const Args& args, const Method& word) {
    if (!args.empty() || word.arity <= 0 || !element || !BaseLayout::is_conflict_word(name)) return false;
    return element->is_subclass_of(base_view_class()) || element->is_subclass_of(platform::appkit::NSWindow::runtime_class());
}

Route decide(BaseLayout* helper, const Class& element, std::string_view name, const Args& args, const Block& block) {
    if (helper) {
        std::string selector;
        Args selector_args;
        bool keyword = false;
        if (const Method* m = method_for(*helper, name, args, selector, selector_args, keyword)) {
            if (!reads_element(&element, name, args, *m)) return Route{Way::Helper, m, selector};
        }
    }
    if (block) return Route{};
    if (args.empty() && answers(element, name)) return Route{};
    std::string plain_setter = setter(name);
    if (const Method* m = element.lookup(plain_setter)) return Route{Way::Element, m, plain_setter};
    if (answers(element, std::string(name) + "=") || answers(element, name)) return Route{};
    if (element.is_subclass_of(appearance_class())) return Route{};
    if (name.find('_') != std::string_view::npos) {
        std::string camel = objective_c_method_name(name);
        return Route{Way::Retry, nullptr, camel, interned(camel)};
    }
    return Route{};
}

}  // namespace

Value BaseLayout::apply(std::string_view name, const Args& args, const Block& block) {
    if (name.empty()) throw ApplyError("Cannot apply \"\" to instance of " + class_name_of(target()));
    const Value* current;
    try {
        current = &target();
    } catch (const NoContextError&) {
        throw NoMethodError(std::string(name), describe(), class_name());
    }
    // Read before the word runs: a context the word opens changes what is current.
    const Value& element = *current;
    const Class* element_class = class_of(element);
    if (!layout_delegate_) layout_delegate_ = layout_for(Layout::runtime_class(), element_class);
    if (layout_delegate_) layout_delegate_->set_parent_layout(parent_layout());

    // A class standing as the element answers its class-side selectors: decided afresh.
    if (element_class && !keyword_call(args) && name.find(':') == std::string_view::npos &&
        element_class != &Class::runtime_class()) {
        BaseLayout* delegate = layout_delegate_.get();
        RouteView key{delegate ? &delegate->isa() : nullptr, element_class, name, args.size(), static_cast<bool>(block)};
        const Route& route = word_routes().get(key, [&] { return decide(delegate, *element_class, name, args, block); });
        switch (route.way) {
            case Way::Helper: {
                // A nested call may replace the helper; hold it while its word runs. Finding
                // the route runs no word, so the helper is still the one the route was found for.
                std::shared_ptr<BaseLayout> helper = layout_delegate_;
                return invoke(*helper, *route.method, route.selector, args, block);
            }
            case Way::Element: return call_element(element, *route.method, route.selector, args, block);
            case Way::Retry: return apply(route.retry, args, block);
            case Way::Slow:
            case Way::Own: break;  // decide() finds no layout's own words
        }
    }

    std::shared_ptr<BaseLayout> helper = layout_delegate_;
    Forms forms(name, args);
    if (helper) {
        if (forms.objc.selector) {
            if (const Method* m = helper->find_method(*forms.objc.selector))
                return invoke(*helper, *m, *forms.objc.selector, forms.objc.args, block);
        }
        std::string selector;
        Args selector_args;
        bool keyword = false;
        if (const Method* m = method_for(*helper, forms.plain_name, *forms.plain_args, selector, selector_args, keyword)) {
            if (!reads_element(element_class, forms.plain_name, *forms.plain_args, *m)) return invoke(*helper, *m, selector, keyword ? selector_args : *forms.plain_args, block);
        }
    }
    return block ? apply_with_context(name, args, block) : apply_with_target(name, args, block);
}

Value BaseLayout::apply_with_context(std::string_view name, const Args& args, const Block& block) {
    Forms forms(name, args);
    const Value& element = target();
    if (forms.objc.selector && runtime::responds_to(element, *forms.objc.selector))
        return context(runtime::send(element, *forms.objc.selector, forms.objc.args), block);
    if (runtime::responds_to(element, forms.plain_name))
        return context(runtime::send(element, forms.plain_name, *forms.plain_args), block);
    if (forms.plain_name.find('_') != std::string_view::npos)
        return apply(objective_c_method_name(forms.plain_name), args, block);
    throw ApplyError("Cannot apply " + inspect(Value(forms.plain_name)) + " to instance of " + class_name_of(element));
}

Value BaseLayout::apply_with_target(std::string_view name, const Args& args, const Block& block) {
    const Value& element = target();
    const Class* element_class = class_of(element);
    if (element_class && !block && !keyword_call(args) && name.find(':') == std::string_view::npos &&
        element_class != &Class::runtime_class()) {
        static const char element_only = 0;
        RouteView key{&element_only, element_class, name, args.size(), false};
        const Route& route = word_routes().get(key, [&] { return decide(nullptr, *element_class, name, args, block); });
        if (route.way == Way::Element) return call_element(element, *route.method, route.selector, args, block);
        if (route.way == Way::Retry) return apply(route.retry, args, block);
    }
    Forms forms(name, args);
    std::string_view plain = forms.plain_name;
    const Args& plain_args = *forms.plain_args;
    if (forms.objc.selector) {
        if (const Method* m = element_method(element, *forms.objc.selector))
            return call_element(element, *m, *forms.objc.selector, forms.objc.args, block);
    }
    if (args.empty() && runtime::responds_to(element, plain)) return runtime::send(element, plain, plain_args, block);
    if (forms.objc.selector) {
        std::string selector_setter = setter(*forms.objc.selector);
        if (const Method* m = element_method(element, selector_setter))
            return call_element(element, *m, selector_setter, forms.objc.args, block);
    }
    std::string plain_setter = setter(plain);
    if (const Method* m = element_method(element, plain_setter)) return call_element(element, *m, plain_setter, args, block);
    std::string assignment = std::string(plain) + "=";
    if (runtime::responds_to(element, assignment)) return runtime::send(element, assignment, args, block);
    if (runtime::responds_to(element, plain)) return runtime::send(element, plain, plain_args, block);
    if (const Class* cls = class_of(element); cls && cls->is_subclass_of(appearance_class()))
        return runtime::send(element, plain_setter, args, block);
    if (name.find('_') != std::string_view::npos) return apply(objective_c_method_name(name), args, block);
    return runtime::send(element, plain_setter, args, block);
}

Value BaseLayout::route_conflict(const std::string& name, const platform::Key& flag, const Args& args, const Block& block) {
    Value element = target();
    if (meta_flag(element, flag))
        return block ? apply_with_context(name, args, block) : apply_with_target(name, args, block);
    set_meta_flag(element, flag, true);
    // The flag comes down however the call ends, so that a failed word does not leave the
    // element's later words of the same name bypassing its helper.
    struct Clear {
        const Value& element;
        const platform::Key& flag;
        ~Clear() { set_meta_flag(element, flag, false); }
    } clear{element, flag};
    return apply(name, args, block);
}

// ---------------------------------------------------------------- messages

std::string class_name_of(const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil: return "NilClass";
        case Value::Type::Boolean: return value.as_bool() ? "TrueClass" : "FalseClass";
        case Value::Type::Integer: return "Integer";
        case Value::Type::Real: return "Float";
        case Value::Type::String: return "String";
        case Value::Type::Symbol: return "Symbol";
        case Value::Type::Array: return "Array";
        case Value::Type::Dictionary: return "Hash";
        case Value::Type::Closure: return "Proc";
        case Value::Type::Object: return value.as_object() ? value.as_object()->class_name() : "NilClass";
        default: return value.type_name();
    }
}

}  // namespace DezizeRiv
