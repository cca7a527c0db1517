// The layout that owns a tree of elements. A layout class describes its tree in its layout()
// hook; the first request for the root (view()) runs the hook once, and inside it root(),
// add() and create() make elements, record their element ids, attach them to the current
// element and run the style methods named after the ids ("<id>_style", found by name on the
// layout's class).
//
//   void layout() override {
//       say("title", "Tessaly Tool");
//       add<FlippedNSView>("root_view", [this] {
//           add<NSTextView>("above_notes");
//       });
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dezize_riv/base_layout.h"

namespace DezizeRiv {

// A block recorded to run again, in the context it was recorded in, on reapply_all().
struct ReapplyBlock {
    Value element;
    Block block;
};

class TreeLayout : public BaseLayout {
    TESSALY_RUNTIME_CLASS
public:
    explicit TreeLayout(const Value& options = Value());

    // ---- building
    // The root element; the first call builds the tree.
    Value view();
    // The root as a given class (nullptr when it is of another class).
    template <class T>
    std::shared_ptr<T> view_as() {
        return platform::runtime::as<T>(view());
    }
    TreeLayout& build();
    bool is_built() const;

    // ---- making elements: a class (an element class, or a tree layout class whose root
    // stands in the tree), a tree layout, or an existing element
    virtual Value root(const Value& element, const Value& id = Value(), BlockArg block = {});
    virtual Value create(const Value& element, const Value& id = Value(), BlockArg block = {});
    Value add(const Value& element, const Value& id = Value(), BlockArg block = {});

    template <class T>
    auto add(std::string_view id = {}, BlockArg block = {}) {
        return typed<T>(add(T::runtime_class().value(), id_value(id), std::move(block)));
    }
    template <class T>
    auto add(BlockArg block) {
        return add<T>(std::string_view(), std::move(block));
    }
    template <class T>
        requires(std::is_base_of_v<platform::Object, T>)
    std::shared_ptr<T> add(std::shared_ptr<T> element, std::string_view id = {}, BlockArg block = {}) {
        return platform::runtime::as<T>(add(Value(std::static_pointer_cast<platform::Object>(element)), id_value(id), std::move(block)));
    }
    template <class T>
    auto create(std::string_view id = {}, BlockArg block = {}) {
        return typed<T>(create(T::runtime_class().value(), id_value(id), std::move(block)));
    }

    void name_element(const Value& object, const Value& id);
    const std::vector<std::shared_ptr<TreeLayout>>& child_layouts() const { return child_layouts_; }
    Value create_default_root_context() override;

    // ---- queries by element id (on the owning layout)
    Value get(const Value& id);
    template <class T>
    std::shared_ptr<T> get(std::string_view id) {
        return platform::runtime::as<T>(get_view(id_value(id)));
    }
    Value first(const Value& id) { return get(id); }
    Value last(const Value& id);
    // The recorded list, in recording order (a new empty list for an unknown id).
    Value all(const Value& id);
    // Negative indexes count from the end.
    Value nth(const Value& id, std::int64_t index);
    // The same, with an embedded view layout replaced by its root view.
    Value get_view(const Value& id) override;
    Value last_view(const Value& id);
    Value nth_view(const Value& id, std::int64_t index);
    Value all_views(const Value& id);
    // Positional queries from an element (by default the current one).
    Value next(const Value& id);
    Value next(const Value& id, const Value& from);
    Value prev(const Value& id);
    Value prev(const Value& id, const Value& from);
    Value nearest(const Value& id);
    Value nearest(const Value& id, const Value& from);

    // ---- removal
    // Detaches every element recorded under the id and forgets the id; the list it held.
    Value remove(const Value& id);
    // Forgets the id (the elements stay where they are); the list it held.
    Value forget(const Value& id);

    // ---- reapplying
    // Runs the recorded reapply blocks again, then the child layouts'.
    TreeLayout& reapply_all();
    bool is_reapply() const;
    bool is_initial() const;
    Value layout_state() const { return sym(is_reapply() ? "reapply" : "initial"); }
    std::vector<ReapplyBlock>& reapply_blocks() { return reapply_blocks_; }
    TreeLayout& reapply(BlockArg block);
    void run_reapply_blocks();
    // Runs the block now (during the first application) and on every reapply_all().
    TreeLayout& always(BlockArg block);
    // Runs the block outside a reapply pass; says on standard output that it is not needed.
    TreeLayout& initial(BlockArg block);

    // ---- element accessors declared on the class (LayoutClass::view)
    Value element_accessor(const std::string& name);
    void set_element_accessor(const std::string& name, const Value& element);

    // The id symbol of a name (nil for none).
    static Value id_value(std::string_view id);

protected:
    Value build_view();
    // The tree description; runs once, when the root is first asked for.
    virtual void layout() {}
    // The root made when none was given; a tree layout has none of its own.
    virtual Value default_root();
    Value initialize_element(const Value& element, const Value& id);
    void style_and_context(const Value& element, const Value& id, const Block& block);

    // The owning layout as a tree layout.
    TreeLayout& owner();

private:
    template <class T>
    static auto typed(Value element) {
        if constexpr (std::is_base_of_v<TreeLayout, T>)
            return element;
        else
            return platform::runtime::as<T>(element);
    }
    Value current_view() const;
    // What an id recorded: one element, or the list once a second came or the list was asked for.
    struct Named {
        Value value;
        bool single = false;
    };
    Named* named(const Value& id);
    // The list of an id, made from its one element when it had only that.
    Value entry(const Value& id);
    // The first or the last element an id recorded, without making its list.
    Value end_element(const Value& id, bool last);
    Value sibling(const Value& id, const Value& from, bool after);

    Value view_;
    std::weak_ptr<platform::Object> weak_view_;
    bool view_is_weak_ = false;
    bool building_ = false;
    // Most ids name one element: its list is made only when a second comes or it is asked for.
    platform::runtime::TextMap<Named> elements_;
    std::vector<std::shared_ptr<TreeLayout>> child_layouts_;
    std::vector<ReapplyBlock> reapply_blocks_;
    platform::runtime::TextMap<Value> accessors_;
};

// Builds a layout class's table: its style methods and element accessors by name, besides
// any other words of its own.
//
//   static const Class& cls = DR::LayoutClass<MainLayout>("MainLayout", DR::WindowLayout::runtime_class())
//       .style("root_view", &MainLayout::root_view_style)
//       .build();
template <class T>
class LayoutClass {
public:
    LayoutClass(std::string name, const Class& superclass) : builder_(std::move(name), superclass) {}

    // The style method of an element id, "<id>_style"; an empty id names the root's "_style".
    template <class F>
    LayoutClass& style(const std::string& id, F method) {
        builder_.method(id + "_style", std::move(method));
        return *this;
    }
    template <class F>
    LayoutClass& method(std::string selector, F f) {
        builder_.method(std::move(selector), std::move(f));
        return *this;
    }
    // An element accessor: a reader under the name and a writer under "<name>=".
    LayoutClass& view(const std::string& name) {
        builder_.method(name, [name](T& layout) { return layout.element_accessor(name); });
        builder_.method(name + "=", [name](T& layout, const Value& element) {
            layout.set_element_accessor(name, element);
            return element;
        });
        return *this;
    }
    platform::runtime::ClassBuilder<T>& builder() { return builder_; }
    const Class& build() { return builder_.build(); }

private:
    platform::runtime::ClassBuilder<T> builder_;
};

}  // namespace DezizeRiv
