/*
 * Registers the two window layout classes with the runtime and supplies the tree hooks for a root
 * that is a window: making it, attaching a child and detaching one. Children go into the window's
 * content view, not the window itself. Attaching calls the platform objects directly where
 * stock_receiver yields one and otherwise sends the message by name.
 */
#include "dezize_riv/window_layout.h"

#include "dezize_riv/frame_words.h"
#include "dezize_riv/stock_calls.h"

namespace DezizeRiv {

using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;

const Class& WindowLayout::runtime_class() {
    static const Class& cls = ClassBuilder<WindowLayout>("DezizeRiv::WindowLayout", TreeLayout::runtime_class())
                                  .method("window", [](WindowLayout& l) { return l.view(); })
                                  .method("default_root", &WindowLayout::default_root)
                                  .method("add_child", &WindowLayout::add_child)
                                  .method("remove_child", &WindowLayout::remove_child)
                                  .build();
    return cls;
}

// Built once, on the first call. The frame words must be on the builder before build(), while the
// link to NSWindow needs the finished class.
const Class& NSWindowHelpers::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<NSWindowHelpers> builder("DezizeRiv::NSWindowHelpers", WindowLayout::runtime_class());
        add_window_frame_words(builder);
        const Class& c = builder.build();
        targets(c, appkit::NSWindow::runtime_class());
        return c;
    }();
    return cls;
}

// The window class comes from the link registered for this object's own runtime class. Sending
// alloc and the initializer by name lets a registered subclass run its own versions.
Value WindowLayout::default_root() {
    const Class* cls = targets(isa());
    if (!cls) cls = &appkit::NSWindow::runtime_class();
    constexpr unsigned long mask =
        appkit::NSTitledWindowMask | appkit::NSClosableWindowMask | appkit::NSMiniaturizableWindowMask | appkit::NSResizableWindowMask;
    return runtime::send(runtime::send(cls->value(), "alloc"), "initWithContentRect:styleMask:backing:defer:",
                         {Value(platform::Rect{}), Value(mask), Value(static_cast<unsigned long>(appkit::NSBackingStoreBuffered)),
                          Value(false)});
}

void WindowLayout::add_child(const Value& element) {
    static StockMethod content_view{"contentView"};
    static StockMethod add_subview{"addSubview:"};
    const Value& parent = target();
    Value content;
    if (auto* window = stock_receiver<platform::appkit::NSWindow>(parent, content_view)) {
        auto view = window->contentView();
        content = view ? Value(view) : Value();
    } else {
        content = runtime::send(parent, "contentView");
    }
    // Both tests must pass for the direct call; if the content view yields no stock receiver or
    // the element is no NSView, control falls through to the send below.
    if (auto* view = stock_receiver<platform::appkit::NSView>(content, add_subview))
        if (auto child = runtime::as<platform::appkit::NSView>(element)) return view->addSubview(child);
    send_one(content, "addSubview:", element);
}

// The element detaches itself from whatever superview holds it, so the current target plays no
// part.
void WindowLayout::remove_child(const Value& element) { runtime::send(element, "removeFromSuperview"); }

}  // namespace DezizeRiv
