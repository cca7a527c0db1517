/*
 * Builds a tree of elements from a layout() hook, remembers them by id, and later finds, removes
 * or restyles them. Asking for the view triggers the build, in which the hook calls root, add and
 * create; each of these initialises its element, records its name, then applies its style and
 * block. A layout that is not its own parent layout passes queries and recorded reapply blocks on
 * to its owner, so the names and blocks gather in one place. Child layouts are kept in a list of
 * their own, which lets a reapply pass travel down through them.
 */
#include "dezize_riv/tree_layout.h"

#include <cstdio>
#include <stdexcept>

#include "dezize_riv/constraints_target.h"
#include "dezize_riv/navigation.h"
#include "dezize_riv/view_layout.h"
#include "platform/services/log.h"

namespace DezizeRiv {

using platform::runtime::ArgumentError;
using platform::runtime::ClassBuilder;
using platform::runtime::NoMethodError;
namespace runtime = platform::runtime;

namespace {

std::string key_of(const Value& id) { return id.to_text(); }

// The key of an id without copying it when the id is a name already (the text otherwise,
// kept in scratch).
std::string_view key_view(const Value& id, std::string& scratch) {
    if (id.is_symbol()) return id.as_symbol().name;
    if (id.is_string()) return id.as_string();
    // The returned view points into scratch here, so scratch must outlive it and must not be
    // reused while the view is needed.
    return scratch = key_of(id);
}

using OneQuery = Value (TreeLayout::*)(const Value&);
using TwoQuery = Value (TreeLayout::*)(const Value&, const Value&);

// next, prev and nearest said by name: the element id, then `from` given plainly or under its
// label ({from: element}, as the keyword form "next:from:" reads too).
Value positional(TreeLayout& layout, OneQuery one, TwoQuery two, const char* word, const Args& args) {
    if (args.empty() || args.size() > 2)
        throw ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected 1..2) for " + word);
    if (args.size() == 1) return (layout.*one)(args[0]);
    const Value& from = args[1];
    // Only a dictionary whose single key is "from" is unwrapped: next(id, {from: x}) acts as
    // next(id, x). A dictionary of another shape is passed on as the element itself.
    if (from.is_dictionary() && from.size() == 1 && from.contains("from")) return (layout.*two)(args[0], from.get("from"));
    return (layout.*two)(args[0], from);
}

}  // namespace

const Class& TreeLayout::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<TreeLayout> b("DezizeRiv::TreeLayout", BaseLayout::runtime_class());
        struct Query {
            const char* word;
            OneQuery one;
            TwoQuery two;
        };
        const Query queries[] = {{"next", &TreeLayout::next, &TreeLayout::next},
                                 {"prev", &TreeLayout::prev, &TreeLayout::prev},
                                 {"nearest", &TreeLayout::nearest, &TreeLayout::nearest}};
        for (const Query& q : queries) {
            // The lambdas copy q because the queries array is local to this initialiser, while the
            // methods live on with the class.
            b.method(q.word, [q](TreeLayout& l, const Args& args, const Block&) { return positional(l, q.one, q.two, q.word, args); });
            b.method(std::string(q.word) + ":from:", [q](TreeLayout& l, const Value& id, const Value& from) { return (l.*q.two)(id, from); });
        }
        return b
            .method("view", &TreeLayout::view)
            .method("build", [](TreeLayout& l) { return l.build().self(); })
            .method("built?", &TreeLayout::is_built)
            .method("build?", &TreeLayout::is_built)
            .method("root",
                    [](TreeLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty() || args.size() > 2) throw ArgumentError("wrong number of arguments (given " +
                                                                                  std::to_string(args.size()) + ", expected 1..2)");
                        return l.root(args[0], args.size() > 1 ? args[1] : Value(), b);
                    })
            .method("create",
                    [](TreeLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty() || args.size() > 2) throw ArgumentError("wrong number of arguments (given " +
                                                                                  std::to_string(args.size()) + ", expected 1..2)");
                        return l.create(args[0], args.size() > 1 ? args[1] : Value(), b);
                    })
            .method("add",
                    [](TreeLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty() || args.size() > 2) throw ArgumentError("wrong number of arguments (given " +
                                                                                  std::to_string(args.size()) + ", expected 1..2)");
                        return l.add(args[0], args.size() > 1 ? args[1] : Value(), b);
                    })
            .method("name_element", &TreeLayout::name_element)
            .method("get", [](TreeLayout& l, const Value& id) { return l.get(id); })
            .method("first", &TreeLayout::first)
            .method("last", &TreeLayout::last)
            .method("all", &TreeLayout::all)
            .method("nth", &TreeLayout::nth)
            .method("get_view", &TreeLayout::get_view)
            .method("last_view", &TreeLayout::last_view)
            .method("nth_view", &TreeLayout::nth_view)
            .method("all_views", &TreeLayout::all_views)
            .method("remove", &TreeLayout::remove)
            .method("forget", &TreeLayout::forget)
            .method("reapply!", [](TreeLayout& l) { return l.reapply_all().self(); })
            .method("reapply?", &TreeLayout::is_reapply)
            .method("initial?", &TreeLayout::is_initial)
            .method("reapply", [](TreeLayout& l, const Block& b) { return l.reapply(b).self(); })
            .method("always", [](TreeLayout& l, const Block& b) { return l.always(b).self(); })
            .method("initial", [](TreeLayout& l, const Block& b) { return l.initial(b).self(); })
            .method("child_layouts", [](TreeLayout& l) { return runtime::to_value(l.child_layouts()); })
            .method("reapply_blocks",
                    [](TreeLayout& l) {
                        Value out = Value::array();
                        // Each recorded block is shown as a two-item array of its element and the
                        // block.
                        for (const ReapplyBlock& entry : l.reapply_blocks()) out.push(Value::array({entry.element, Value(entry.block)}));
                        return out;
                    })
            .method("run_reapply_blocks", [](TreeLayout& l) { l.run_reapply_blocks(); })
            .build();
    }();
    return cls;
}

TreeLayout::TreeLayout(const Value& options) : BaseLayout(options) {}

Value TreeLayout::id_value(std::string_view id) {
    if (id.empty()) return Value();
    // An id written in the code arrives with the same text every time: its symbol is made once
    // and shared, which also gives the lookups by its name one address to remember it by.
    struct Recent {
        const char* data = nullptr;
        Value symbol;
    };
    constexpr std::size_t kRecent = 64;
    thread_local Recent recent[kRecent];
    // The slot comes from the text's address, not its content. Addresses 0x1000 and 0x1008 give
    // slots 0 and 1, while 0x1200 falls on slot 0 again and replaces what was there.
    Recent& slot = recent[(reinterpret_cast<std::uintptr_t>(id.data()) >> 3) % kRecent];
    // The address alone is not enough, as a reused buffer can hold other text at the same place,
    // so the text is compared too. Testing the address first also keeps as_symbol away from a slot
    // that was never filled, whose address is null.
    if (slot.data == id.data() && slot.symbol.as_symbol().name == id) return slot.symbol;
    slot = Recent{id.data(), sym(std::string(id))};
    return slot.symbol;
}

// Finds the tree that holds the names for this layout. A parent layout of another kind has no such
// table, so the call fails as a missing method.
TreeLayout& TreeLayout::owner() {
    BaseLayout& layout = parent_layout();
    if (&layout == this) return *this;
    if (auto* tree = runtime::detail::fast_cast<TreeLayout>(&layout)) return *tree;
    throw NoMethodError("view", layout.describe(), layout.class_name());
}

// ---------------------------------------------------------------- building

Value TreeLayout::current_view() const {
    if (!view_is_weak_) return view_;
    // A weakly held root whose object is gone reads as nil.
    auto root = weak_view_.lock();
    return root ? Value(root) : Value();
}

// A weakly held root counts as built even after its object has gone, so root() still refuses to
// make another.
bool TreeLayout::is_built() const { return view_is_weak_ || !view_.is_nil(); }

Value TreeLayout::view() {
    if (!is_parent_layout()) return owner().view();
    Value root = current_view();
    if (root.is_nil()) root = build_view();
    return root;
}

TreeLayout& TreeLayout::build() {
    view();
    return *this;
}

// Runs the layout() hook with root assignment open, falls back to a default root if the hook made
// none, then runs the deferred blocks on the finished root. The saved deferral setting is put back
// at the end.
Value TreeLayout::build_view() {
    // The hook asking for the root before it has made one would start the build again
    // without end.
    if (building_)
        throw std::logic_error("The root of " + describe() +
                               " was asked for while its 'layout' method runs, before the root exists");
    building_ = true;
    // If the hook or a deferred block throws, the destructor puts the context and deferral setting
    // back, closes root assignment and drops the pending deferred blocks. On the normal path done
    // is set, and only building_ is cleared here.
    struct Restore {
        TreeLayout& layout;
        Value context;
        std::optional<bool> should_run;
        bool done = false;
        ~Restore() {
            layout.building_ = false;
            if (done) return;
            layout.assign_root_ = false;
            layout.should_run_deferred_ = should_run;
            layout.context_ = context;
            layout.deferred_blocks_.reset();
        }
    } restore{*this, context_, should_run_deferred_};

    assign_root_ = true;
    should_run_deferred_ = true;
    layout();
    if (!is_built()) {
        // The flag is still set only if the hook never reached the point in root() that clears it,
        // so a default root is made. If it is clear and there is still no view, root() was called
        // but left the view nil, and a warning is logged.
        if (assign_root_) {
            create_default_root_context();
            view_ = context_;
        } else {
            platform::services::NSLog("Warning! No root view was set in TreeLayout#layout. Did you mean to call `root`?");
        }
    }
    // Deferred blocks wait until here because they are run against the root, which has to exist
    // first.
    run_deferred(current_view());
    should_run_deferred_ = restore.should_run;
    assign_root_ = false;
    context_ = Value();
    restore.done = true;
    // A preset root is held weakly from here on, so this layout does not keep it alive. The strong
    // references in view_ and preset_root_ are emptied for the same reason, and view_is_weak_
    // tells current_view where to look.
    if (!preset_root_.is_nil() && !view_.is_nil() && view_.is_object()) {
        weak_view_ = view_.as_object();
        view_ = Value();
        view_is_weak_ = true;
        preset_root_ = Value();
    }
    return current_view();
}

// Reached when a root is wanted but neither an element nor a preset root is at hand; this
// implementation always throws.
Value TreeLayout::default_root() { throw NoMethodError("default_root", describe(), class_name()); }

// Takes either an element with an optional id, or a symbol alone. With a symbol, that symbol is
// the id, the second argument is ignored, and the element is the preset root or else the default
// one.
Value TreeLayout::root(const Value& element, const Value& id, BlockArg block) {
    if (is_built()) throw ContextConflictError("Already created the root view");
    if (!assign_root_)
        throw InvalidRootError("You should only create a 'root' view from inside the 'layout' method (use 'create' elsewhere)");
    // Cleared before the element is made, so a nested root() call during that work is refused.
    assign_root_ = false;
    Value el = element;
    Value element_id = id;
    if (element.is_symbol()) {
        element_id = element;
        // When a preset root exists, naming it by symbol picks it up, and passing a different
        // element is a conflict.
        el = preset_root_.is_nil() ? default_root() : preset_root_;
    } else if (!preset_root_.is_nil() && !same(element, preset_root_)) {
        throw ContextConflictError("Already created the root view");
    }
    view_ = initialize_element(el, element_id);
    // A block needs an empty context to start from. The check comes after view_ is set, so the
    // root already counts as built when this throws.
    if (block && !context_.is_nil()) throw ContextConflictError("Already in a context");
    style_and_context(view_, element_id, block);
    return view_;
}

Value TreeLayout::create_default_root_context() {
    if (!assign_root_) throw NoContextError("No top level view specified (missing outer 'create' method?)");
    Value made = root(preset_root_.is_nil() ? default_root() : preset_root_);
    // The context stays on the new root, so later add calls in the hook go into it until
    // build_view clears it.
    context_ = made;
    return made;
}

// Makes, names and styles an element without adding it to a parent; add does the same and attaches
// it too.
Value TreeLayout::create(const Value& element, const Value& id, BlockArg block) {
    Value el = initialize_element(element, id);
    style_and_context(el, id, block);
    return el;
}

Value TreeLayout::add(const Value& element, const Value& id, BlockArg block) {
    target();
    // An add with no context makes the default root first. Outside a build, where root assignment
    // is closed, that raises NoContextError.
    if (context_.is_nil()) create_default_root_context();
    Value el = initialize_element(element, id);
    SpareArgs spare;
    spare.args.push_back(el);
    // The element joins its parent before its style and block run, so both work on an element
    // already in place.
    apply("add_child", spare.args);
    style_and_context(el, id, block);
    return el;
}

// Accepts a class to instantiate, a ready TreeLayout, or any other element, which is used as it
// is. For a child layout, the id names the layout object, while the root view is what is returned
// and put in the tree.
Value TreeLayout::initialize_element(const Value& element, const Value& id) {
    auto adopt = [&](const std::shared_ptr<TreeLayout>& child) {
        // The child is built first, so if its build throws, neither its name nor its place in
        // child_layouts_ is recorded.
        Value root = child->view();
        if (!id.is_nil()) name_element(Value(child->self()), id);
        child_layouts_.push_back(child);
        return root;
    };
    if (const Class* cls = runtime::as_class(element)) {
        // TreeLayout itself is left out: only its subclasses are adopted as child layouts, and the
        // plain class goes through the ordinary make below.
        if (cls->is_subclass_of(TreeLayout::runtime_class()) && cls != &TreeLayout::runtime_class())
            return adopt(runtime::as<TreeLayout>(Value(cls->make())));
        runtime::Ref made = cls->make();
        if (!made) throw NoMethodError("new", cls->describe(), "Class");
        Value el(made);
        if (!id.is_nil()) name_element(el, id);
        return el;
    }
    if (auto child = runtime::as<TreeLayout>(element)) return adopt(child);
    if (!id.is_nil()) name_element(element, id);
    return element;
}

void TreeLayout::name_element(const Value& object, const Value& id) {
    set_dezize_riv_id(object, id);
    std::string scratch;
    std::string_view key = key_view(id, scratch);
    auto [it, made] = elements_.try_emplace(std::string(key));
    Named& named = it->second;
    // A slot emptied by forget holds nil and is filled like a new one.
    if (made || named.value.is_nil()) {
        named = Named{object, true};
        return;
    }
    // A lone element is stored bare and becomes a list when a second arrives. Naming x, y and z
    // with one id goes from x to [x, y] to [x, y, z], in the order they were named.
    if (named.single) named = Named{Value::array({named.value}), false};
    named.value.push(object);
}

// The style runs before the block, so what the block sets comes last and can override it. With
// neither of them, the context is not touched at all.
void TreeLayout::style_and_context(const Value& element, const Value& id, const Block& block) {
    BaseLayout& layout = parent_layout();
    std::string scratch;
    std::string_view key = id.is_nil() ? std::string_view() : key_view(id, scratch);
    const platform::runtime::Method* style = layout.style_method(key);
    if (!style && !block) return;
    layout.with_context(element, [&] {
        if (style) layout.run_style(*style, key);
        if (block) block({});
    });
}

// ---------------------------------------------------------------- queries

TreeLayout::Named* TreeLayout::named(const Value& id) {
    std::string scratch;
    auto it = elements_.find(key_view(id, scratch));
    return it == elements_.end() || it->second.value.is_nil() ? nullptr : &it->second;
}

Value TreeLayout::entry(const Value& id) {
    Named* found = named(id);
    if (!found) return Value();
    // The bare element is turned into a list inside the table itself, so callers get a list and
    // later names are pushed onto it.
    if (found->single) *found = Named{Value::array({found->value}), false};
    return found->value;
}

// Reads one end without turning a bare element into a list. For [x, y, z], last picks index 2 and
// otherwise index 0; a bare element is both first and last.
Value TreeLayout::end_element(const Value& id, bool last) {
    Named* found = named(id);
    if (found && found->single) return found->value;
    if (!found || !found->value.is_array() || found->value.empty()) return Value();
    return found->value.at(last ? found->value.size() - 1 : 0);
}

Value TreeLayout::get(const Value& id) {
    if (!is_parent_layout()) return owner().get(id);
    return end_element(id, false);
}

Value TreeLayout::last(const Value& id) {
    if (!is_parent_layout()) return owner().last(id);
    return end_element(id, true);
}

Value TreeLayout::all(const Value& id) {
    if (!is_parent_layout()) return owner().all(id);
    Value list = entry(id);
    // An unknown id gives an empty array, not nil, which nth and all_views rely on to loop and
    // count.
    return list.is_array() ? list : Value::array();
}

Value TreeLayout::nth(const Value& id, std::int64_t index) {
    Value list = all(id);
    auto size = static_cast<std::int64_t>(list.size());
    // Negative indexes count from the end. With three elements, -1 becomes 2 and -3 becomes 0,
    // while -4 becomes -1 and gives nil.
    if (index < 0) index += size;
    if (index < 0 || index >= size) return Value();
    return list.at(static_cast<std::size_t>(index));
}

namespace {

Value root_of_view_layout(const Value& found) {
    // A named Layout is swapped for its view; any other element passes through unchanged.
    if (auto layout = runtime::as<Layout>(found)) return layout->view();
    return found;
}

}  // namespace

Value TreeLayout::get_view(const Value& id) { return root_of_view_layout(get(id)); }
Value TreeLayout::last_view(const Value& id) { return root_of_view_layout(last(id)); }
Value TreeLayout::nth_view(const Value& id, std::int64_t index) { return root_of_view_layout(nth(id, index)); }

Value TreeLayout::all_views(const Value& id) {
    Value out = Value::array();
    for (const Value& found : all(id).items()) out.push(root_of_view_layout(found));
    return out;
}

Value TreeLayout::next(const Value& id) { return next(id, target()); }
Value TreeLayout::prev(const Value& id) { return prev(id, target()); }
Value TreeLayout::nearest(const Value& id) { return nearest(id, target()); }
Value TreeLayout::next(const Value& id, const Value& from) { return sibling(id, from, true); }
Value TreeLayout::prev(const Value& id, const Value& from) { return sibling(id, from, false); }

namespace {

bool contains(const Value& list, const Value& element) {
    for (const Value& item : list.items())
        if (same(item, element)) return true;
    return false;
}

Value resolve_from(TreeLayout& layout, const Value& from) {
    // A symbol or string is taken as an id and stands for the first element with that name.
    Value el = (from.is_symbol() || from.is_string()) ? layout.get(from) : from;
    if (auto target = runtime::as<ConstraintsTarget>(el)) return target->view();
    return el;
}

}  // namespace

// Walks the siblings in tree order. With siblings [a, el, b, c] and the id naming a and c, next
// gives c and prev gives a.
Value TreeLayout::sibling(const Value& id, const Value& from, bool after) {
    if (!is_parent_layout()) return owner().sibling(id, from, after);
    Value list = entry(id);
    if (!list.is_array() || list.empty()) return Value();
    Value el = resolve_from(*this, from);
    Value found;
    bool passed = false;
    for (const Value& candidate : siblings(el).items()) {
        if (same(candidate, el)) {
            // For prev, found holds the closest match seen before the starting element, or nil if
            // there was none.
            if (!after) return found;
            passed = true;
            continue;
        }
        if (!contains(list, candidate)) continue;
        if (after && passed) return candidate;
        if (!after) found = candidate;
    }
    // Reached when next runs out of matches, or when the starting element is not among the
    // siblings, whichever direction was asked.
    return Value();
}

Value TreeLayout::nearest(const Value& id, const Value& from) {
    if (!is_parent_layout()) return owner().nearest(id, from);
    Value list = entry(id);
    if (!list.is_array() || list.empty()) return Value();
    Value el = resolve_from(*this, from);
    // The search starts with a nil exclusion and tests the starting element first, so an element
    // that itself bears the id is its own nearest.
    return DezizeRiv::nearest(el, Value(), [&](const Value& candidate) { return contains(list, candidate); });
}

// ---------------------------------------------------------------- removal

Value TreeLayout::forget(const Value& id) {
    if (!is_parent_layout()) return owner().forget(id);
    Value list;
    context(view(), [&] {
        list = all(id);
        // The slot is replaced instead of its list being emptied, so the list just read stays
        // whole and can be returned.
        elements_[key_of(id)] = Named{};
    });
    return list;
}

Value TreeLayout::remove(const Value& id) {
    if (!is_parent_layout()) return owner().remove(id);
    // The names go first, and the list returned by forget is then the only record of what to take
    // out of the tree.
    Value list = forget(id);
    context(view(), [&] {
        for (const Value& object : list.items()) {
            // A child layout stands in the tree by its root element.
            auto child = runtime::as<TreeLayout>(object);
            apply("remove_child", {child ? child->view() : object});
        }
    });
    return list;
}

// ---------------------------------------------------------------- reapplying

bool TreeLayout::is_reapply() const { return reapplying_; }
bool TreeLayout::is_initial() const { return !reapplying_; }

// During a reapply pass the block runs at once; during first setup it is only recorded. Either way
// it is stored on the owner with the current context, which is why a context is required.
TreeLayout& TreeLayout::reapply(BlockArg block) {
    if (!block) throw ArgumentError("Block required");
    if (context_.is_nil()) throw InvalidDeferredError("reapply must be run inside of a context");
    if (is_reapply()) block.get()({});
    owner().reapply_blocks_.push_back(ReapplyBlock{context_, block.get()});
    return *this;
}

TreeLayout& TreeLayout::always(BlockArg block) {
    if (!block) throw ArgumentError("Block required");
    // The block runs once either way: here during first setup, when reapply below only records it,
    // or inside reapply during a pass.
    if (is_initial()) block.get()({});
    return reapply(std::move(block));
}

TreeLayout& TreeLayout::initial(BlockArg block) {
    if (!block) throw ArgumentError("Block required");
    std::fputs("the `initial` method is no longer necessary!  all code that *isn't in a `reapply` block is now only "
               "applied during initial setup.\n",
               stdout);
    std::fflush(stdout);
    if (is_initial()) block.get()({});
    return *this;
}

void TreeLayout::run_reapply_blocks() {
    // Blocks recorded while the pass runs are reached by it too.
    for (std::size_t i = 0; i < reapply_blocks_.size(); ++i) {
        // The entry is copied because its block may record further blocks, and growing the list
        // can move the entries. The loop goes by index for the same reason.
        ReapplyBlock entry = reapply_blocks_[i];
        context(entry.element, entry.block);
    }
}

TreeLayout& TreeLayout::reapply_all() {
    // Building comes first, so the setup code still sees is_initial() as true.
    view();
    reapplying_ = true;
    // The destructor clears the flag even if a block throws, so later code is not taken for part
    // of a pass.
    struct Back {
        bool& flag;
        ~Back() { flag = false; }
    } back{reapplying_};
    run_reapply_blocks();
    // Children come after this layout's own blocks, and each sets and clears its own flag.
    for (const auto& child : child_layouts_) child->reapply_all();
    return *this;
}

// ---------------------------------------------------------------- element accessors

Value TreeLayout::element_accessor(const std::string& name) {
    if (auto it = accessors_.find(name); it != accessors_.end() && !it->second.is_nil()) return it->second;
    Value found = get_view(sym(name));
    if (found.is_nil()) {
        if (!is_built()) build_view();
        // The cache is checked again because the hook may have called set_element_accessor during
        // the build, and that value takes priority over a named element.
        auto it = accessors_.find(name);
        found = it != accessors_.end() && !it->second.is_nil() ? it->second : get_view(sym(name));
    }
    // A nil result is stored too, but nil counts as missing above, so the next call searches
    // again.
    accessors_[name] = found;
    return found;
}

// Setting nil drops the remembered element, and the next read looks it up by name.
void TreeLayout::set_element_accessor(const std::string& name, const Value& element) { accessors_[name] = element; }

}  // namespace DezizeRiv
