/*
 * Builds the runtime classes used by the routing tests: a view whose fields and methods are
 * reachable by name, a helper that logs the words that reach it, and a plain layout. Each class is
 * built on the first call of its runtime_class and kept in a function static, so later calls
 * return the same object. The helper's log is one list shared by its instances, and entries stay
 * in it until a caller clears them.
 */
#include "gadget.h"

namespace dezize_riv_test {

using DezizeRiv::Value;
using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;

const DezizeRiv::Class& Gadget::runtime_class() {
    static const DezizeRiv::Class& cls =
        ClassBuilder<Gadget>("TestGadget", NSView::runtime_class())
            .property("title", [](Gadget& g) { return g.title_; }, [](Gadget& g, std::string t) { g.title_ = std::move(t); })
            .property("subtitle", [](Gadget& g) { return g.subtitle_; },
                      [](Gadget& g, std::string t) { g.subtitle_ = std::move(t); })
            .property("rowHeight", [](Gadget& g) { return g.row_height_; }, [](Gadget& g, double h) { g.row_height_ = h; })
            .method("insertText:", [](Gadget& g, std::string t) { g.inserted_ += t; })
            .method("sizeToFit", [](Gadget& g) { ++g.fitted_; })
            .method("cell", [](Gadget& g) { return g.cell_; })
            .build();
    return cls;
}

std::vector<std::string>& GadgetHelpers::heard() {
    static std::vector<std::string> words;
    return words;
}

const DezizeRiv::Class& GadgetHelpers::runtime_class() {
    static const DezizeRiv::Class& cls = []() -> const DezizeRiv::Class& {
        const DezizeRiv::Class& c =
            ClassBuilder<GadgetHelpers>("TestGadgetHelpers", DezizeRiv::NSViewHelpers::runtime_class())
                .method("shout", [](GadgetHelpers& h, std::string s) {
                    heard().push_back("shout " + s);
                    return Value(h.target());
                })
                .method("title", [](GadgetHelpers&, std::string s) { heard().push_back("title " + s); })
                .method("frame", [](GadgetHelpers& h, const Value& v) {
                    // The flag is read while the word runs, so the entry shows its value during
                    // the routed call and not after it.
                    heard().push_back("frame " + DezizeRiv::inspect(v) + " calling " +
                                      DezizeRiv::inspect(DezizeRiv::dezize_riv_meta(h.target()).get("dezize_riv_is_calling_frame")));
                    return v;
                })
                .method("setFrame:display:", [](GadgetHelpers&, const Value& f, const Value& d) {
                    heard().push_back("setFrame:display: " + DezizeRiv::inspect(f) + " " + DezizeRiv::inspect(d));
                })
                .method("fail", [](GadgetHelpers&) -> Value { throw std::runtime_error("the word failed"); })
                .build();
        // Registering inside the initialiser, after build, ties it to the single creation of the
        // class: whoever obtains the class from here finds it already registered for the view
        // class.
        targets(c, Gadget::runtime_class());
        return c;
    }();
    return cls;
}

const DezizeRiv::Class& PlainViewLayout::runtime_class() {
    static const DezizeRiv::Class& cls =
        DezizeRiv::LayoutClass<PlainViewLayout>("TestPlainViewLayout", DezizeRiv::Layout::runtime_class()).build();
    return cls;
}

}  // namespace dezize_riv_test
