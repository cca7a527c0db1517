/*
 * Gives view layouts their root view, their way of attaching and detaching subviews, and the class
 * tables through which their words are found by name. Each table is built once, on the first call
 * of its runtime_class(), and the helpers' table has Layout's as its superclass, so the words
 * registered there serve the helpers too.
 */
#include "dezize_riv/view_layout.h"

#include "dezize_riv/constraints_helpers.h"
#include "dezize_riv/frame_words.h"
#include "dezize_riv/stock_calls.h"
#include "platform/appkit/view.h"

namespace DezizeRiv {

using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;

const Class& Layout::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<Layout> builder("DezizeRiv::Layout", TreeLayout::runtime_class());
        builder.method("default_root", &Layout::default_root)
            .method("add_child", &Layout::add_child)
            .method("remove_child", &Layout::remove_child);
        add_layout_constraints_word(builder);
        return builder.build();
    }();
    return cls;
}

const Class& NSViewHelpers::runtime_class() {
    static const Class& cls = [] () -> const Class& {
        ClassBuilder<NSViewHelpers> builder("DezizeRiv::NSViewHelpers", Layout::runtime_class());
        add_view_frame_words(builder);
        add_view_constraints_word(builder);
        add_view_resizing_words(builder);
        const Class& c = builder.build();
        // Ties these helpers to NSView; the class has to be built first, because the link is made
        // on the finished class.
        targets(c, platform::appkit::NSView::runtime_class());
        return c;
    }();
    return cls;
}

// Falls back to the default view class when none is registered for this layout's own class.
// Creation goes through messages because the class is known only at run time.
Value Layout::default_root() {
    const Class* cls = targets(isa());
    if (!cls) cls = &default_view_class();
    return runtime::send(runtime::send(cls->value(), "alloc"), "initWithFrame:", {Value(platform::Rect{})});
}

// The direct call needs both a parent that stock_receiver accepts and an element that is a view;
// in every other case addSubview: is sent by name.
void Layout::add_child(const Value& element) {
    static StockMethod add_subview{"addSubview:"};
    const Value& parent = target();
    if (auto* view = stock_receiver<platform::appkit::NSView>(parent, add_subview))
        if (auto child = runtime::as<platform::appkit::NSView>(element)) return view->addSubview(child);
    send_one(parent, "addSubview:", element);
}

void Layout::remove_child(const Value& element) { runtime::send(element, "removeFromSuperview"); }

}  // namespace DezizeRiv
