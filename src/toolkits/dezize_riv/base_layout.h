// The base of every layout and helper layout: the current element (the context) with the
// geometry of the element around it, the queue of deferred blocks, and the routing of every
// word a layout does not define, by its name, to the helper layout of the current element or
// to the element itself.
//
// A layout says a word by name with say("title", "Edit"); the name travels like a call that
// the layout's class does not answer. Words known at compile time have typed members
// (frame(...), context(...), add<NSButton>(...)) that end up on the same road.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dezize_riv/dezize_riv.h"
#include "dezize_riv/parent.h"
#include "platform/runtime/binding.h"

namespace DezizeRiv {

class BaseLayout;

namespace detail {

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

}  // namespace detail

// A layout value in C++ spelling: anything a Value holds, an element, or a braced list of
// layout values, which becomes a list ({{0, 0}, {"100%", "100%"}}).
struct LayoutValue {
    Value value;

    LayoutValue() = default;
    LayoutValue(Value v) : value(std::move(v)) {}
    // Text, geometry records and the rest of what converts to a Value.
    template <class T>
        requires(std::is_convertible_v<T, Value> && !std::is_arithmetic_v<std::remove_cvref_t<T>> &&
                 !std::is_same_v<std::remove_cvref_t<T>, Value>)
    LayoutValue(T&& v) : value(std::forward<T>(v)) {}
    template <class T>
        requires(std::is_arithmetic_v<T>)
    LayoutValue(T number) : value(number) {}
    template <class T>
        requires(std::is_enum_v<T>)
    LayoutValue(T e) : value(static_cast<long long>(e)) {}
    template <class T>
        requires(std::is_base_of_v<platform::Object, T>)
    LayoutValue(std::shared_ptr<T> object)
        : value(object ? Value(std::static_pointer_cast<platform::Object>(std::move(object))) : Value()) {}
    LayoutValue(std::initializer_list<LayoutValue> items) : value(Value::array()) {
        value.reserve(items.size());
        for (const LayoutValue& item : items) value.push(item.value);
    }
    operator const Value&() const { return value; }
};

// A block given to a word: a Block, any callable that takes no arguments, or nothing.
class BlockArg {
public:
    BlockArg() = default;
    BlockArg(std::nullptr_t) {}
    BlockArg(Block block) : block_(std::move(block)) {}
    template <class F>
        requires(std::invocable<F&> && !std::convertible_to<F, Block> && !std::same_as<std::remove_cvref_t<F>, BlockArg>)
    BlockArg(F f) : block_(wrap(std::move(f))) {}

    const Block& get() const { return block_; }
    operator const Block&() const { return block_; }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    Block block_;
    template <class F>
    static Block wrap(F f) {
        return [f = std::move(f)](const Args&) mutable -> Value {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                f();
                return Value();
            } else {
                return LayoutValue(f()).value;
            }
        };
    }
};

// Dictionaries and lists for layout values, spelt briefly.
inline Value dict(std::initializer_list<std::pair<std::string, Value>> entries) { return Value::dictionary(entries); }
template <class... A>
Value list(A&&... items) {
    Value out = Value::array();
    out.reserve(sizeof...(A));
    (out.push(LayoutValue(std::forward<A>(items)).value), ...);
    return out;
}

// A deferred block and the element it was queued for.
struct Deferred {
    Value element;
    Block block;
};

// An argument list for one call, taken from the lists that earlier calls gave back: a
// routed word is said often enough that a fresh list for each costs more than the word.
// The lists wait in a pool of plain pointers, so that taking and giving one back costs a
// few loads and stores.
struct SpareArgs {
    Args& args;
    SpareArgs();
    ~SpareArgs();
    SpareArgs(const SpareArgs&) = delete;
    SpareArgs& operator=(const SpareArgs&) = delete;
};

// Sends a one-argument selector by name, with a spare argument list.
Value send_one(const Value& receiver, std::string_view selector, const Value& argument);

class BaseLayout : public platform::runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // Options: the key "root" presets the root element of a tree layout.
    explicit BaseLayout(const Value& options = Value());
    ~BaseLayout() override;

    // ---- the registry of helper layouts, one for the process
    // Registers the layout class as the helper layout of the element class.
    static void targets(const Class& layout_class, const Class& element_class);
    // The element class the layout class (or its nearest registered ancestor) serves; nullptr.
    static const Class* targets(const Class& layout_class);
    static const std::unordered_map<const Class*, const Class*>& target_klasses();
    // The helper layout class for an element class, through its superclass chain, remembered
    // in the memo of the class `on`; nullptr when the chain has none.
    static const Class* memoize(const Class& on, const Class* element_class);
    // A new helper layout for an element class, or nullptr.
    static std::shared_ptr<BaseLayout> layout_for(const Class& on, const Class* element_class);

    // ---- the owning layout
    void set_parent_layout(BaseLayout& layout);
    // The layout whose context this one serves; the layout itself when it owns its context.
    BaseLayout& parent_layout();
    bool is_parent_layout() const;
    // The geometry of the element that was current when the current context was entered.
    std::shared_ptr<Parent> parent() const;

    // ---- the context
    bool has_context();
    // The current element of the owning layout; made (the root) when a build allows it.
    // The reference stays valid while the element is current; keep a copy to hold it longer.
    const Value& target();
    const Value& v() { return target(); }
    // Runs the block with the element (or the element recorded under an id symbol) as the
    // current element and returns the element; without a block, returns the argument.
    Value context(const Value& element, BlockArg block = {});
    // The same with a body that runs now and is not kept (any callable, nothing allocated).
    template <class F>
    Value with_context(const Value& element, F&& body) {
        return enter(element, Body{&body, [](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }});
    }

    // ---- deferred blocks: run when the outermost context (or the build) ends; a block that
    // runs later captures what it needs by value (locals of the caller are gone by then)
    BaseLayout& deferred(BlockArg block);
    BaseLayout& deferred(const Value& element, BlockArg block);
    std::vector<Deferred>& add_deferred_block(const Value& element, const Block& block);
    std::vector<Deferred>& deferred_blocks();
    void run_deferred(const Value& top_level);

    // ---- routing by name
    Value method_missing(std::string_view name, const Args& args, const Block& block) override;
    Value apply(std::string_view name, const Args& args = {}, const Block& block = {});
    Value apply_with_context(std::string_view name, const Args& args, const Block& block);
    Value apply_with_target(std::string_view name, const Args& args, const Block& block);

    struct SelectorVersion {
        std::optional<std::string> selector;
        Args args;
    };
    struct PlainVersion {
        std::string name;
        Args args;
    };
    // The platform selector form of a call ("setFrame:display:"), if it has one.
    static SelectorVersion objc_version(std::string_view name, const Args& args);
    // The plain form: the name before the first ":", keyword arguments as a dictionary.
    static PlainVersion plain_version(std::string_view name, const Args& args);

    // The names the layout routes explicitly, although other extensions of the platform
    // define them: short geometry words, then the accessibility properties.
    static const std::vector<std::string>& extension_words();
    static const std::vector<std::string>& accessibility_words();
    static bool is_conflict_word(std::string_view name);

    // ---- saying words
    // Calls the word on this layout by name: a word the layout defines runs, any other is
    // routed. Arguments become values; a callable that takes no arguments is the block.
    template <class... A>
    Value say(std::string_view name, A&&... items) {
        SpareArgs spare;
        spare.args.reserve(sizeof...(A));
        Block block;
        (collect(spare.args, block, std::forward<A>(items)), ...);
        return call(name, spare.args, block);
    }
    // A call by name on this layout: a word its class answers (by the name, or by the selector
    // form its arguments give) runs; anything else is routed.
    Value call(std::string_view name, const Args& args = {}, const Block& block = {});

    // The geometry words that the layout routes itself; each reaches the helper layout of the
    // current element (the frame words), or, said without a value to a view or a window, the
    // element's reader.
#define DEZIZE_RIV_ROUTED_WORD(word)                                                \
    Value word() { return call(#word); }                                            \
    Value word(const LayoutValue& value) {                                          \
        SpareArgs spare;                                                            \
        spare.args.push_back(value.value);                                          \
        return call(#word, spare.args);                                             \
    }                                                                               \
    template <class A, class B, class... R>                                          \
    Value word(A&& a, B&& b, R&&... rest) {                                          \
        return say(#word, std::forward<A>(a), std::forward<B>(b), std::forward<R>(rest)...); \
    }
    DEZIZE_RIV_ROUTED_WORD(frame)
    DEZIZE_RIV_ROUTED_WORD(left)
    DEZIZE_RIV_ROUTED_WORD(right)
    DEZIZE_RIV_ROUTED_WORD(origin)
    DEZIZE_RIV_ROUTED_WORD(size)
    DEZIZE_RIV_ROUTED_WORD(center)
#undef DEZIZE_RIV_ROUTED_WORD

    // The constraints block of the current view, or of the view an element id names: the
    // view stops translating its autoresizing mask at once, and the block runs with the
    // constraint words once the layout hook (or the outermost context) has ended, when every
    // element it may name exists. Inside the block, a word said by name gives back its
    // constraint: DR::constraint(say("top")).equals(10).
    Value constraints(BlockArg block = {}) { return say("constraints", std::move(block)); }
    Value constraints(const LayoutValue& view, BlockArg block) { return say("constraints", view, std::move(block)); }

    // The layout's style method for an element id ("<id>_style"; "_style" for none), or
    // nullptr when its class has none.
    const platform::runtime::Method* style_method(std::string_view id);
    // Runs a style method on this layout.
    void run_style(const platform::runtime::Method& method, std::string_view id);

    // What a name-conflict word does (the flag is the element's metadata key for the name):
    // routes the call once per element, and straight to the element while that call runs.
    Value route_conflict(const std::string& name, const platform::Key& flag, const Args& args, const Block& block);

    // ---- hooks of an owning layout (the tree layout provides them)
    // Makes the root, makes it current and returns it; a bare layout has none to make.
    virtual Value create_default_root_context();
    // The element recorded under an id; a bare layout records none.
    virtual Value get_view(const Value& id);

protected:
    const Value& preset_root() const { return preset_root_; }

    std::weak_ptr<BaseLayout> layout_;
    BaseLayout* owner_ = nullptr;  // what layout_ was set to
    std::shared_ptr<BaseLayout> layout_delegate_;
    bool reapplying_ = false;
    Value preset_root_;
    Value context_;
    // The element around the current one; its Parent is made when first asked for.
    Value parent_element_;
    bool has_parent_ = false;
    mutable std::shared_ptr<Parent> parent_;
    std::optional<bool> should_run_deferred_;
    bool assign_root_ = false;
    std::optional<std::vector<Deferred>> deferred_blocks_;

private:
    struct Body {
        void* callable;
        void (*run)(void*);
    };
    Value enter(const Value& element, Body body);

    template <class A>
    static void collect(Args& args, Block& block, A&& item) {
        using D = std::remove_cvref_t<A>;
        if constexpr (std::is_same_v<D, BlockArg>) {
            block = item.get();
        } else if constexpr (std::is_same_v<D, Block>) {
            block = std::forward<A>(item);
        } else if constexpr (std::invocable<D&> && !std::is_constructible_v<LayoutValue, A>) {
            block = BlockArg(std::forward<A>(item)).get();
        } else {
            args.push_back(LayoutValue(std::forward<A>(item)).value);
        }
    }

};

// The class name of any value, as messages print it: an object's class, or the kind of a
// plain value ("String", "Symbol", "NilClass").
std::string class_name_of(const Value& value);

}  // namespace DezizeRiv
