/*
 * Keeps a current element, the context, and runs blocks and named calls against it. context()
 * swaps an element in, runs the block and puts the former state back; blocks queued meanwhile by
 * deferred() run when the outermost context ends. A name sent through apply() goes first to a
 * helper layout chosen from the element's class, then to the element itself in several spellings.
 * A helper points back to its owning layout and uses that owner's context. Layout classes must be
 * registered with targets() before they can be chosen.
 */
#include "dezize_riv/base_layout.h"

#include <algorithm>

#include "dezize_riv/loader.h"
#include "dezize_riv/view_layout.h"
#include "platform/appkit/log.h"

namespace DezizeRiv {

using platform::runtime::ArgumentError;
using platform::runtime::ClassBuilder;
using platform::runtime::Method;
using platform::runtime::NoMethodError;
namespace runtime = platform::runtime;

// ---------------------------------------------------------------- the name-conflict lists

const std::vector<std::string>& BaseLayout::extension_words() {
    // These names get a routed method in runtime_class() and count as conflict words in apply(),
    // so adding one here changes both.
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
    // A separate flag for each name, such as dezize_riv_is_calling_left, so that a call to left
    // does not change how a nested call to size is routed. The arity of -1 below takes whatever
    // number of arguments comes, as invoke() compares counts from 0 up.
    std::string flag = "dezize_riv_is_calling_" + name;
    builder.raw(name, Method{[name, flag](runtime::Object& self, const Args& args, const Block& block) {
                                 return static_cast<BaseLayout&>(self).route_conflict(name, flag, args, block);
                             },
                             -1});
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
            .method("target", &BaseLayout::target)
            .method("v", &BaseLayout::v)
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
            .method("create_default_root_context", &BaseLayout::create_default_root_context)
            .method("get_view", &BaseLayout::get_view);
        for (const std::string& name : extension_words()) delegate_method_fix(b, name);
        for (const std::string& name : accessibility_words()) delegate_method_fix(b, name);
        return b.build();
    }();
    return cls;
}

// ---------------------------------------------------------------- construction

BaseLayout::BaseLayout(const Value& options) {
    ensure_loaded();
    if (options.is_dictionary()) preset_root_ = options.get("root");
}

BaseLayout::~BaseLayout() = default;

// ---------------------------------------------------------------- registry

namespace {

// target_klasses maps an element class to its layout class. memo keeps the answers of memoize(),
// one table for each class it is asked on; a layout class found there is used without looking at
// target_klasses again, so registration belongs before the first lookup.
struct Registry {
    std::unordered_map<const Class*, const Class*> target_klasses;
    std::unordered_map<const Class*, std::unordered_map<const Class*, const Class*>> memo;
};

Registry& registry() {
    // Made on first use, so a registration from a static initialiser elsewhere finds it ready.
    static Registry r;
    return r;
}

}  // namespace

void BaseLayout::targets(const Class& layout_class, const Class& element_class) {
    // Recorded in two directions: the field on the layout class tells which element class it is
    // for, the table tells which layout an element class gets.
    layout_class.set_field("targets", element_class.value());
    auto& table = registry().target_klasses;
    auto it = table.find(&element_class);
    // Repeating the same pair is silent. A different layout class logs the one being replaced, and
    // the later registration wins.
    if (it != table.end() && it->second != &layout_class)
        platform::appkit::NSLog(platform::appkit::format_objects(
            "WARNING!  The class \xE2\x80\x9C%@\xE2\x80\x9D was registered with the layout class \xE2\x80\x9C%@\xE2\x80\x9D",
            {element_class.name(), it->second->name()}));
    table[&element_class] = &layout_class;
}

const Class* BaseLayout::targets(const Class& layout_class) {
    // The nearest class with a target answers, so a subclass without one inherits it. The walk
    // stops before BaseLayout itself.
    for (const Class* c = &layout_class; c && c != &BaseLayout::runtime_class(); c = c->superclass())
        if (const Class* target = runtime::as_class(c->field("targets"))) return target;
    return nullptr;
}

const std::unordered_map<const Class*, const Class*>& BaseLayout::target_klasses() { return registry().target_klasses; }

const Class* BaseLayout::memoize(const Class& on, const Class* element_class) {
    ensure_loaded();
    if (!element_class) return nullptr;
    auto& memo = registry().memo[&on];
    // A remembered null does not count as an answer: the search runs again, so a layout registered
    // after a miss is still found.
    if (auto it = memo.find(element_class); it != memo.end() && it->second) return it->second;
    const auto& table = registry().target_klasses;
    // Climbs from the element's own class, so the nearest registered class wins. If a layout is
    // registered for class A and the element is of its subclass B, both A and B are remembered
    // with that layout.
    for (const Class* c = element_class; c; c = c->superclass()) {
        auto found = table.find(c);
        if (found == table.end()) continue;
        memo[c] = found->second;
        memo[element_class] = found->second;
        return found->second;
    }
    memo[element_class] = nullptr;
    return nullptr;
}

std::shared_ptr<BaseLayout> BaseLayout::layout_for(const Class& on, const Class* element_class) {
    const Class* helper = memoize(on, element_class);
    if (!helper) return nullptr;
    return runtime::as<BaseLayout>(Value(helper->make()));
}

// ---------------------------------------------------------------- the owning layout

void BaseLayout::set_parent_layout(BaseLayout& layout) {
    layout_ = std::static_pointer_cast<BaseLayout>(layout.self());
}

BaseLayout& BaseLayout::parent_layout() {
    // A helper outlived by its owning layout answers for itself; the next context or word of
    // a living owner links it again.
    if (auto owner = layout_.lock()) return *owner;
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

Value BaseLayout::target() {
    BaseLayout& owner = parent_layout();
    if (&owner != this) return owner.target();
    // The root made here is stored, so later calls see the same element until a context() replaces
    // it.
    if (context_.is_nil()) context_ = create_default_root_context();
    return context_;
}

Value BaseLayout::create_default_root_context() {
    // apply() turns this error into NoMethodError, so a word said without a context looks like an
    // unknown method.
    throw NoContextError("No top level view specified (missing outer 'create' method?)");
}

Value BaseLayout::get_view(const Value&) { return Value(); }

Value BaseLayout::context(const Value& element, BlockArg block) {
    // Without a block nothing is entered and the element comes back as given, a symbol unresolved.
    if (!block) return element;
    if (!is_parent_layout()) return parent_layout().context(element, std::move(block));
    Value el = element.is_symbol() ? get_view(element) : element;

    // Whatever the block does, the context it ran in comes back: a failing word leaves the
    // layout as it found it, and the error goes on to the caller.
    struct Restore {
        BaseLayout& layout;
        Value context;
        std::shared_ptr<Parent> parent;
        std::shared_ptr<BaseLayout> delegate;
        std::optional<bool> should_run;
        bool done = false;
        ~Restore() {
            if (done) return;
            layout.layout_delegate_ = std::move(delegate);
            layout.context_ = std::move(context);
            layout.parent_ = std::move(parent);
            // Blocks queued inside a failed outermost context belong to it; they do not wait
            // for some later, unrelated context to run them.
            if (!should_run.has_value()) layout.deferred_blocks_.reset();
            layout.should_run_deferred_ = should_run;
        }
    } restore{*this, context_, parent_, layout_delegate_, should_run_deferred_};

    // No value means that no context is running. The outermost call therefore sets true and the
    // nested ones false, which leaves the queue to the outermost.
    should_run_deferred_ = !restore.should_run.has_value();
    // Taken before context_ changes: the parent is made from the element that was current until
    // now.
    parent_ = std::make_shared<Parent>(context_);
    context_ = el;

    if (el.is_object()) {
        // An object keeps its helper in its own meta, so coming back to it finds the same helper
        // with its state. When no layout fits, nil is stored and the search is made again the next
        // time.
        Value meta = dezize_riv_meta(el);
        Value* delegate = meta.find("delegate");
        if (!delegate || delegate->is_nil()) {
            auto helper = layout_for(Layout::runtime_class(), class_of(el));
            meta.set("delegate", helper ? Value(helper->self()) : Value());
            layout_delegate_ = std::move(helper);
        } else {
            layout_delegate_ = runtime::as<BaseLayout>(*delegate);
        }
    } else {
        layout_delegate_ = layout_for(Layout::runtime_class(), class_of(el));
    }
    // Linked again on every entry, since a remembered helper may still point to another layout
    // that entered the same element.
    if (layout_delegate_) layout_delegate_->set_parent_layout(parent_layout());

    block.get()({});

    // Put back before the queue runs, so the deferred blocks start from the state outside this
    // context.
    layout_delegate_ = restore.delegate;
    context_ = restore.context;
    parent_ = restore.parent;
    // should_run_deferred_ still has a value while the queue runs, so the contexts opened for the
    // deferred blocks count as nested and do not start the queue themselves. It is put back
    // afterwards, and done is set last, so an error from a deferred block still goes through
    // Restore.
    if (*should_run_deferred_) run_deferred(el);
    should_run_deferred_ = restore.should_run;
    restore.done = true;
    return el;
}

// ---------------------------------------------------------------- deferred blocks

BaseLayout& BaseLayout::deferred(BlockArg block) { return deferred(Value(), std::move(block)); }

BaseLayout& BaseLayout::deferred(const Value& element, BlockArg block) {
    // When this layout's own context_ is nil, as in a helper that has entered none,
    // add_deferred_block falls back to the owner's.
    parent_layout().add_deferred_block(element.is_nil() ? context_ : element, block.get());
    return *this;
}

std::vector<Deferred>& BaseLayout::add_deferred_block(const Value& element, const Block& block) {
    BaseLayout& owner = parent_layout();
    Value el = element.is_nil() ? owner.context_ : element;
    // Tried in order: the given element, the owner's context, then a root made here if
    // assign_root_ is set. That root goes with the queued block and is not stored as the context
    // here.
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
        // The queue is emptied before its blocks run, so a block that defers another adds to a new
        // queue: with A queueing B, the first pass runs A and the second runs B. The loop ends
        // when a pass queues nothing, so a block that queues itself without a condition would keep
        // it going.
        std::vector<Deferred> pass = std::move(*deferred_blocks_);
        deferred_blocks_.reset();
        for (Deferred& d : pass) context(d.element, d.block);
    }
}

// ---------------------------------------------------------------- routing

namespace {

std::size_t colons(std::string_view name) { return static_cast<std::size_t>(std::count(name.begin(), name.end(), ':')); }

// Calls a method of a layout exactly: a call with the wrong number of arguments is an
// argument error, never a reason to route the call again.
Value invoke(BaseLayout& receiver, const Method& method, std::string_view selector, const Args& args, const Block& block) {
    if (method.arity >= 0 && static_cast<std::size_t>(method.arity) != args.size())
        throw ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected " +
                            std::to_string(method.arity) + ") for " + std::string(selector));
    return method.function(receiver, args, block);
}

// The method a layout would run for a name and its arguments, with the arguments it takes.
const Method* method_for(const BaseLayout& layout, std::string_view name, const Args& args, std::string& selector,
                         Args& selector_args) {
    if (const Method* m = layout.find_method(name)) {
        selector.assign(name);
        selector_args = args;
        return m;
    }
    if (name.find(':') != std::string_view::npos) return nullptr;
    // A plain name with arguments may stand for its selector form; without arguments, for the
    // one-argument form it answers to.
    platform::runtime::SelectorForm form = platform::runtime::selector_form(name, args);
    if (args.empty()) form.selector += ':';
    if (const Method* m = layout.find_method(form.selector)) {
        selector = std::move(form.selector);
        selector_args = std::move(form.args);
        return m;
    }
    return nullptr;
}

}  // namespace

// Gives the selector form, or no selector when the call has none. "add" with (v, {at: 2}) becomes
// "add:at:" with (v, 2); "add:at:" with (v, 2) stays as it is. Names and values are both taken in
// the dictionary's own order, so the parts of the selector and its arguments match.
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

// The opposite of objc_version: "add:at:" with (v, 2) becomes "add" with (v, {at: 2}). A keyword
// without an argument gets nil. A single colon is cut off, so "title:" becomes "title".
BaseLayout::PlainVersion BaseLayout::plain_version(std::string_view name, const Args& args) {
    PlainVersion out;
    std::size_t count = colons(name);
    if (count > 1) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        // The comparison with <= yields one empty piece after a trailing colon: "add:at:" splits
        // into add, at and an empty text, which the loop after this one takes off.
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

Value BaseLayout::method_missing(std::string_view name, const Args& args, const Block& block) {
    return apply(name, args, block);
}

Value BaseLayout::apply(std::string_view name, const Args& args, const Block& block) {
    if (name.empty()) throw ApplyError("Cannot apply \"\" to instance of " + class_name_of(target()));
    Value element;
    try {
        element = target();
    } catch (const NoContextError&) {
        throw NoMethodError(std::string(name), describe(), class_name());
    }
    SelectorVersion objc = objc_version(name, args);
    PlainVersion plain = plain_version(name, args);
    // Can be empty when target() has just made the root element, as no context() call has chosen a
    // helper for it.
    if (!layout_delegate_) layout_delegate_ = layout_for(Layout::runtime_class(), class_of(element));
    if (layout_delegate_) {
        // The helper may be replaced by a nested call; hold it for this one.
        std::shared_ptr<BaseLayout> helper = layout_delegate_;
        helper->set_parent_layout(parent_layout());
        std::string selector;
        Args selector_args;
        // The multi-part selector is tried before the plain name because it is the more exact
        // match. A method found for it ends the search, and its result or error is the answer.
        if (objc.selector) {
            if (const Method* m = helper->find_method(*objc.selector))
                return invoke(*helper, *m, *objc.selector, objc.args, block);
        }
        if (const Method* m = method_for(*helper, plain.name, plain.args, selector, selector_args)) {
            // A geometry word said without a value reads the element, as the helper's word
            // needs one.
            bool reads_element = plain.args.empty() && m->arity > 0 && is_conflict_word(plain.name);
            // For "left" without arguments a helper's "left:" of arity 1 is found but not called;
            // the call goes on to the element, which is read. A word outside the conflict lists
            // ends here in the argument error from invoke().
            if (!reads_element) return invoke(*helper, *m, selector, selector_args, block);
        }
    }
    return block ? apply_with_context(name, args, block) : apply_with_target(name, args, block);
}

// The element gets the call without the block; what it returns becomes the context in which the
// block runs.
Value BaseLayout::apply_with_context(std::string_view name, const Args& args, const Block& block) {
    SelectorVersion objc = objc_version(name, args);
    PlainVersion plain = plain_version(name, args);
    Value element = target();
    if (objc.selector && runtime::responds_to(element, *objc.selector))
        return context(runtime::send(element, *objc.selector, objc.args), block);
    if (runtime::responds_to(element, plain.name)) return context(runtime::send(element, plain.name, plain.args), block);
    // Goes back through apply() so that the helper is asked about the converted name too.
    if (plain.name.find('_') != std::string::npos) return apply(objective_c_method_name(plain.name), args, block);
    throw ApplyError("Cannot apply " + inspect(Value(plain.name)) + " to instance of " + class_name_of(element));
}

// The order decides the meaning. Without arguments a name the element answers is read. With
// arguments the setter and then "name=" are tried before a method of that very name, so "title"
// with one argument assigns when the element answers both "title" and "title=".
Value BaseLayout::apply_with_target(std::string_view name, const Args& args, const Block& block) {
    SelectorVersion objc = objc_version(name, args);
    PlainVersion plain = plain_version(name, args);
    Value element = target();
    std::string plain_setter = setter(plain.name);
    if (objc.selector && runtime::responds_to(element, *objc.selector))
        return runtime::send(element, *objc.selector, objc.args, block);
    if (args.empty() && runtime::responds_to(element, plain.name))
        return runtime::send(element, plain.name, plain.args, block);
    if (objc.selector) {
        std::string selector_setter = setter(*objc.selector);
        if (runtime::responds_to(element, selector_setter)) return runtime::send(element, selector_setter, objc.args, block);
    }
    if (runtime::responds_to(element, plain_setter)) return runtime::send(element, plain_setter, args, block);
    std::string assignment = plain.name + "=";
    if (runtime::responds_to(element, assignment)) return runtime::send(element, assignment, args, block);
    if (runtime::responds_to(element, plain.name)) return runtime::send(element, plain.name, plain.args, block);
    // The setter is sent here without asking responds_to, and before the underscore conversion, so
    // the name keeps its spelling.
    if (const Class* cls = class_of(element); cls && cls->is_subclass_of(appearance_class()))
        return runtime::send(element, plain_setter, args, block);
    if (name.find('_') != std::string_view::npos) return apply(objective_c_method_name(name), args, block);
    return runtime::send(element, plain_setter, args, block);
}

// The flag marks that this name is already being routed for this element. The first call raises it
// and asks apply(); if the helper answers with the routed method itself, that second call sees the
// flag and goes straight to the element. Without the flag the two would call each other without
// end.
Value BaseLayout::route_conflict(const std::string& name, const std::string& flag, const Args& args, const Block& block) {
    Value meta = dezize_riv_meta(target());
    if (meta.get(flag).truthy())
        return block ? apply_with_context(name, args, block) : apply_with_target(name, args, block);
    meta.set(flag, true);
    // The flag comes down however the call ends, so that a failed word does not leave the
    // element's later words of the same name bypassing its helper.
    struct Clear {
        Value meta;
        const std::string& flag;
        ~Clear() { meta.set(flag, false); }
    } clear{meta, flag};
    return apply(name, args, block);
}

// ---------------------------------------------------------------- messages

std::string class_name_of(const Value& value) {
    // The names are those of Ruby's core classes, so true and false differ. An object value with a
    // null pointer counts as nil.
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
