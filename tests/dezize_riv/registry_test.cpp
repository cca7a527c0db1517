// The helper-layout registry, the geometry of the element around the current one, and the
// navigation of view and layer trees.
#include <gtest/gtest.h>

#include <map>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/control.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/window.h"
#include "platform_appkit/model_fixture.h"

namespace {

using DR::Value;
using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;
namespace services = platform::services;
using appkit::NSMakeRect;
using appkit::NSView;

// The layout class on whose behalf the tests make their lookups, passed as the first argument of
// memoize and layout_for.
const DR::Class& on() { return DR::Layout::runtime_class(); }

// A class without a helper of its own takes that of its nearest registered ancestor. The
// unregistered table subclass thus gets the table helpers, and NSButton climbs as far as NSView.
TEST(Registry, FindsHelpersThroughTheSuperclassChain) {
    struct Case {
        const DR::Class& element;
        const char* helper;
    };
    static const DR::Class& table_subclass = ClassBuilder<appkit::NSTableView>("TestTableSubclass", appkit::NSTableView::runtime_class()).build();
    const Case cases[] = {
        {appkit::NSTableView::runtime_class(), "DezizeRiv::NSTableViewHelpers"},
        {table_subclass, "DezizeRiv::NSTableViewHelpers"},
        {appkit::NSButton::runtime_class(), "DezizeRiv::NSViewHelpers"},
        {appkit::NSWindow::runtime_class(), "DezizeRiv::NSWindowHelpers"},
        {appkit::NSTableColumn::runtime_class(), "DezizeRiv::NSTableColumnHelpers"},
        {appkit::CAGradientLayer::runtime_class(), "DezizeRiv::CAGradientLayerHelpers"},
        {appkit::NSMenu::runtime_class(), "DezizeRiv::NSMenuHelpers"},
        {appkit::NSTabView::runtime_class(), "NSTabViewHelpers"},
    };
    for (const auto& c : cases) {
        // The answer is a pointer that is null when no class in the chain is registered, hence the
        // assertion before it is dereferenced.
        const DR::Class* helper = DR::BaseLayout::memoize(on(), &c.element);
        ASSERT_TRUE(helper) << c.element.name();
        EXPECT_EQ(helper->name(), c.helper) << c.element.name();
    }
    // Object has no registered class at or above it, so both lookups come back empty instead of
    // throwing.
    EXPECT_FALSE(DR::BaseLayout::memoize(on(), &runtime::Object::runtime_class()));
    EXPECT_FALSE(DR::BaseLayout::layout_for(on(), &runtime::Object::runtime_class()));
    // What is remembered is the helper class, not an instance, so two calls for the same element
    // class must give two objects.
    auto one = DR::BaseLayout::layout_for(on(), &NSView::runtime_class());
    auto two = DR::BaseLayout::layout_for(on(), &NSView::runtime_class());
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two) << "a new helper each time";
}

// The steps depend on their order: first is registered and looked up, second then replaces it, and
// only after that is late looked up. The registrations are not undone here, so they are made
// against classes built for this test instead of the shared NSView.
TEST(Registry, TargetsAndASecondRegistration) {
    static const DR::Class& widget = ClassBuilder<NSView>("TestRegistryWidget", NSView::runtime_class()).build();
    static const DR::Class& late = ClassBuilder<NSView>("TestRegistryLateWidget", widget).build();
    static const DR::Class& first = ClassBuilder<DR::NSViewHelpers>("TestRegistryFirst", DR::NSViewHelpers::runtime_class()).build();
    static const DR::Class& second = ClassBuilder<DR::NSViewHelpers>("TestRegistrySecond", DR::NSViewHelpers::runtime_class()).build();
    static const DR::Class& bare = ClassBuilder<DR::BaseLayout>("TestRegistryBare", DR::BaseLayout::runtime_class()).build();
    // Never registered itself, so targets has to climb to NSViewHelpers and answer NSView. The
    // bare class has only BaseLayout above it and finds nothing.
    static const DR::Class& below = ClassBuilder<DR::NSViewHelpers>("TestRegistryBelow", DR::NSViewHelpers::runtime_class()).build();
    EXPECT_FALSE(DR::BaseLayout::targets(bare));
    EXPECT_FALSE(DR::BaseLayout::targets(DR::BaseLayout::runtime_class()));
    EXPECT_EQ(DR::BaseLayout::targets(below), &NSView::runtime_class()) << "inherited from the nearest registered ancestor";

    std::vector<std::string> logged;
    // The sink captures logged by reference, so the previous sink has to be put back before that
    // vector goes out of scope.
    auto previous = services::set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
    DR::BaseLayout::targets(first, widget);
    DR::BaseLayout::targets(first, widget);
    EXPECT_TRUE(logged.empty()) << "registering again with the same class says nothing";
    // This lookup also stores first in the memo for widget, which the check after the second
    // registration relies on.
    EXPECT_EQ(DR::BaseLayout::memoize(on(), &widget), &first);
    // A different helper for the same target logs one warning, naming the helper already in place,
    // and still takes over the entry in target_klasses.
    DR::BaseLayout::targets(second, widget);
    services::set_log_sink(previous);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "WARNING!  The class \xE2\x80\x9CTestRegistryWidget\xE2\x80\x9D was registered with the layout class "
                          "\xE2\x80\x9CTestRegistryFirst\xE2\x80\x9D"}));
    EXPECT_EQ(DR::BaseLayout::target_klasses().at(&widget), &second);
    EXPECT_EQ(DR::BaseLayout::memoize(on(), &widget), &first) << "the memo keeps its answer";
    // The late class derives from widget and has no memo entry yet, so its search climbs to widget
    // and meets the current registration.
    EXPECT_EQ(DR::BaseLayout::memoize(on(), &late), &second) << "a class not yet looked up finds the new one";
    EXPECT_EQ(DR::BaseLayout::targets(second), &widget);
}

TEST(ParentGeometry, ReadsTheFrameAtEveryQuestion) {
    auto view = std::make_shared<NSView>(NSMakeRect(20, 30, 200, 100));
    DR::Parent parent{Value(view)};
    EXPECT_EQ(parent.x(), Value(20.0));
    EXPECT_EQ(parent.y(), Value(30.0));
    EXPECT_EQ(parent.width(), Value(200.0));
    EXPECT_EQ(parent.height(), Value(100.0));
    // The centre is in the element's own coordinates: 200 / 2 = 100, without the frame's x of 20.
    EXPECT_EQ(parent.center_x(), Value(100.0));
    EXPECT_EQ(parent.center_y(), Value(50.0));
    EXPECT_EQ(parent.center(), Value(platform::Point{100, 50}));
    EXPECT_EQ(parent.size(), Value(platform::Size{200, 100}));
    // Changes the view after the Parent was made; the answers below must follow the new frame, not
    // a stored copy.
    view->setFrame(NSMakeRect(0, 0, 0, 10));
    EXPECT_EQ(parent.center_x(), Value(0.0)) << "zero is a value";
    EXPECT_EQ(parent.origin(), Value(platform::Point{0, 0}));

    auto window = std::make_shared<appkit::NSWindow>();
    window->initWithContentRect(NSMakeRect(10, 10, 50, 50), 15, appkit::NSBackingStoreBuffered, false);
    EXPECT_EQ(DR::Parent(Value(window)).frame(), Value(window->frame()));

    // Nil, a menu and a table column have no frame to read, so every question about them is
    // answered with nil rather than an error.
    const Value nothing[] = {Value(), Value(std::make_shared<appkit::NSMenu>()), Value(std::make_shared<appkit::NSTableColumn>())};
    for (const Value& element : nothing) {
        DR::Parent p(element);
        EXPECT_EQ(p.element(), element);
        for (const Value& answer : {p.frame(), p.origin(), p.size(), p.x(), p.y(), p.width(), p.height(), p.center_x(),
                                    p.center_y(), p.center()})
            EXPECT_TRUE(answer.is_nil()) << element.describe();
    }
}

TEST(Navigation, SiblingsChildrenAndParents) {
    auto root = std::make_shared<NSView>();
    auto child = std::make_shared<NSView>();
    root->addSubview(child);
    // A view without a superview has an empty list of siblings, while a child's list includes the
    // child itself.
    EXPECT_EQ(DR::siblings(Value(root)), Value::array());
    EXPECT_EQ(DR::siblings(Value(child)), Value::array({Value(child)}));
    EXPECT_EQ(DR::children(Value(child)), Value::array());
    EXPECT_EQ(DR::parent(Value(child)), Value(root));

    auto layer = appkit::CALayer::layer();
    EXPECT_EQ(DR::siblings(Value(layer)), Value::array());
    EXPECT_TRUE(DR::children(Value(layer)).is_nil()) << "a layer without sublayers has no list";
    // Unlike the geometry questions, navigation throws on an element that has no place in a view
    // or layer tree, and on nil.
    EXPECT_THROW(DR::siblings(Value(std::make_shared<appkit::NSMenu>())), runtime::NoMethodError);
    EXPECT_THROW(DR::parent(Value()), runtime::NoMethodError);
}

// The search tests the start, then what lies below it, then its siblings with their subtrees, and
// goes up to the parent last.
TEST(Navigation, NearestSearchesInOrder) {
    // R holds A and B; A holds A1, B holds B1.
    auto make = [] { return std::make_shared<NSView>(); };
    auto r = make(), a = make(), b = make(), a1 = make(), b1 = make();
    r->addSubview(a);
    r->addSubview(b);
    a->addSubview(a1);
    b->addSubview(b1);
    // Maps addresses to letters so that the order of visits can be compared as readable text.
    std::map<const void*, std::string> names = {{r.get(), "R"}, {a.get(), "A"}, {b.get(), "B"}, {a1.get(), "A1"}, {b1.get(), "B1"}};
    std::vector<std::string> tested;
    // Clears the record of visits, then returns a test that logs each element it is asked about.
    // Passing nullptr matches no view, which forces a complete search.
    auto looking_for = [&](const std::shared_ptr<NSView>& wanted) {
        tested.clear();
        return [&, wanted](const Value& v) {
            tested.push_back(names[v.as_object().get()]);
            return v.as_object() == wanted;
        };
    };
    EXPECT_EQ(DR::nearest(Value(a), Value(), looking_for(b1)), Value(b1));
    EXPECT_EQ(tested, (std::vector<std::string>{"A", "A1", "B", "B1"}));
    EXPECT_TRUE(DR::nearest(Value(a), Value(), looking_for(nullptr)).is_nil());
    // R is tested once at the end, and the subtrees already searched are not entered again.
    EXPECT_EQ(tested, (std::vector<std::string>{"A", "A1", "B", "B1", "R"}));
    EXPECT_EQ(DR::nearest(Value(a), Value(), [&](const Value&) { return true; }), Value(a)) << "the start comes first";
    EXPECT_TRUE(DR::nearest(Value(r), Value(), looking_for(nullptr)).is_nil());
    EXPECT_EQ(tested.size(), 5u) << "from the top, the whole tree once";
    bool called = false;
    // The test would accept whatever it is given, so a nil result with called still false shows
    // that a nil start ends the search at once.
    EXPECT_TRUE(DR::nearest(Value(), Value(), [&](const Value&) { return called = true; }).is_nil());
    EXPECT_FALSE(called);
}

}  // namespace
