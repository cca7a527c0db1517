/*
 * Adds tabs to the tab view being styled, sending each step by name through the runtime. The item
 * is made, labelled and added first; then its content view is sized from the tab view, attached,
 * and made the current element for the block.
 */
#include "dezize_riv/tab_view_helpers.h"

#include "platform/appkit/tab_view.h"

using DezizeRiv::Value;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;

const DezizeRiv::Class& NSTabViewHelpers::runtime_class() {
    static const DezizeRiv::Class& cls = []() -> const DezizeRiv::Class& {
        const DezizeRiv::Class& c =
            runtime::ClassBuilder<NSTabViewHelpers>("NSTabViewHelpers", DR::NSViewHelpers::runtime_class())
                .method("add_tab", [](NSTabViewHelpers& h, const Value& identifier, const Value& label,
                                      const DezizeRiv::Block& b) { return h.add_tab(identifier, label, b); })
                .build();
        // Done inside the static's initialiser, so the class is built and tied to NSTabView only
        // once.
        targets(c, appkit::NSTabView::runtime_class());
        return c;
    }();
    return cls;
}

Value NSTabViewHelpers::add_tab(const Value& identifier, const Value& label, DR::BlockArg block) {
    Value tab_view = target();
    Value item = runtime::send(runtime::send(appkit::NSTabViewItem::runtime_class().value(), "alloc"), "initWithIdentifier:",
                               {identifier});
    runtime::send(item, "setLabel:", {label});
    runtime::send(tab_view, "addTabViewItem:", {item});
    Value content = runtime::send(runtime::send(appkit::NSView::runtime_class().value(), "alloc"), "initWithFrame:",
                                  {runtime::send(tab_view, "contentRect")});
    runtime::send(item, "setView:", {content});
    // The block runs on what the item answers for its view, read back after setView:, not on the
    // local content value.
    return context(runtime::send(item, "view"), std::move(block));
}
