// Tree layouts: the build, the root and its errors, the making of elements, the queries by
// element id, removal and the reapply mechanism.
#include <gtest/gtest.h>

#include "gadget.h"
#include "platform_appkit/model_fixture.h"

namespace dezize_riv_test {
namespace {

using DR::sym;
using DR::Value;
using platform::runtime::ArgumentError;
using platform::runtime::NoMethodError;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;
namespace services = platform::services;
using appkit::NSView;

// A view layout whose hook and style methods are given by each test.
class ScriptedLayout : public DR::Layout {
    // Declares runtime_class(), which is defined after the class and has to name this class's own
    // style methods.
    TESSALY_RUNTIME_CLASS
public:
    using Layout::Layout;
    // Run by layout() during the build. It gets the layout as an argument, so one C++ class can
    // serve every test.
    std::function<void(ScriptedLayout&)> hook;
    // One entry for each style call, in the order they ran, which makes both the choice of style
    // and its timing visible.
    std::vector<std::string> styled;
    int hooks_run = 0;
    void name_style() { styled.push_back("name " + target().describe()); }
    void _style() { styled.push_back("root"); }

protected:
    void layout() override {
        ++hooks_run;
        // An empty std::function throws when called, and many tests pass nullptr to get a layout
        // that says nothing.
        if (hook) hook(*this);
    }
};

const DR::Class& ScriptedLayout::runtime_class() {
    // Built once on first use and shared by all tests, so whatever is registered here holds for
    // each scripted layout. A style is tied to an element id, with the empty name serving elements
    // that have none, and view adds the reader and writer for name.
    static const DR::Class& cls = DR::LayoutClass<ScriptedLayout>("TestScriptedLayout", DR::Layout::runtime_class())
                                      .style("name", &ScriptedLayout::name_style)
                                      .style("", &ScriptedLayout::_style)
                                      .view("name")
                                      .build();
    return cls;
}

// A tree layout with no default root of its own.
class RootlessLayout : public DR::TreeLayout {
    TESSALY_RUNTIME_CLASS
public:
    using TreeLayout::TreeLayout;
    std::function<void(RootlessLayout&)> hook;

protected:
    void layout() override {
        if (hook) hook(*this);
    }
};

const DR::Class& RootlessLayout::runtime_class() {
    // Registers no styles and no accessors. Deriving from TreeLayout directly is what leaves this
    // class without a default root.
    static const DR::Class& cls =
        DR::LayoutClass<RootlessLayout>("TestRootlessLayout", DR::TreeLayout::runtime_class()).build();
    return cls;
}

// The hook can be set after construction because nothing is built until the layout is first asked
// for something. The options reach the constructor and may carry a preset root.
std::shared_ptr<ScriptedLayout> scripted(std::function<void(ScriptedLayout&)> hook, Value options = Value()) {
    auto layout = std::make_shared<ScriptedLayout>(options);
    layout->hook = std::move(hook);
    return layout;
}

class TreeLayoutTest : public appkit::ModelTest {
protected:
    std::vector<std::string> logged;
    void SetUp() override {
        // Installed before a test builds anything, so that warnings given during a build land in
        // logged.
        services::set_log_sink([this](std::string_view line) { logged.emplace_back(line); });
    }
};

TEST_F(TreeLayoutTest, BuildsOnceFromTheHook) {
    auto layout = scripted(nullptr);
    // Construction alone builds nothing; the call to view() below does.
    EXPECT_FALSE(layout->is_built());
    Value root = layout->view();
    ASSERT_TRUE(runtime::as<NSView>(root));
    // The implicit root starts with an empty frame, and a layout that needs a size has to set one.
    EXPECT_EQ(runtime::as<NSView>(root)->frame(), appkit::NSZeroRect);
    EXPECT_EQ(layout->view(), root);
    // view() was called twice by now, but only the first call ran the hook.
    EXPECT_EQ(layout->hooks_run, 1);
    EXPECT_TRUE(layout->is_built());
    // build() on a finished layout just returns the layout; the single styled entry checked next
    // shows that nothing was made again.
    EXPECT_EQ(&layout->build(), layout.get());
    EXPECT_EQ(layout->styled, (std::vector<std::string>{"root"})) << "the implicit root has no id: \"_style\"";
}

TEST_F(TreeLayoutTest, TheFirstWordMakesTheRootAndStylesApply) {
    Value found_in_style;
    auto layout = scripted([&](ScriptedLayout& l) {
        // No root has been named yet, so this word creates the implicit one and is then applied to
        // it.
        l.say("tag", 7);
        // The implicit root counts as a root, which makes it too late to name another.
        EXPECT_THROW(l.root(sym("again")), DR::ContextConflictError);
        l.add<NSView>("name", [&l] {
            l.add<NSView>("inner");
            l.add<NSView>();
        });
        // An element is registered as it is made, so the rest of the hook can already look it up.
        found_in_style = l.get("name");
    });
    Value root = layout->view();
    auto root_view = runtime::as<NSView>(root);
    EXPECT_EQ(root_view->tag(), 7);
    auto named = layout->get<NSView>("name");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->superview(), root_view);
    ASSERT_EQ(named->subviews().size(), 2u);
    EXPECT_EQ(named->subviews()[0], layout->get<NSView>("inner"));
    EXPECT_EQ(found_in_style, Value(named));
    // The root is styled first, then the named view before the children in its block, then the
    // child without an id. The child called inner leaves no entry, for it has an id but no style
    // method of that name.
    EXPECT_EQ(layout->styled, (std::vector<std::string>{"root", "name " + named->describe(), "root"}))
        << "an element without an id is styled by \"_style\"";
    EXPECT_EQ(layout->send("name"), Value(named)) << "the accessor declared on the class answers by name";
    auto other = std::make_shared<NSView>();
    // The writer puts another element in place of the one from the build, and the reader gives
    // that back from then on.
    layout->send("name=", {Value(other)});
    EXPECT_EQ(layout->send("name"), Value(other));
    auto fresh = scripted([](ScriptedLayout& l) { l.add<NSView>("name"); });
    EXPECT_TRUE(runtime::as<NSView>(fresh->send("name"))) << "the accessor builds the layout first";
}

TEST_F(TreeLayoutTest, RootErrorsAndTheMissingRootWarning) {
    struct Case {
        const char* name;
        std::function<void(ScriptedLayout&)> hook;
        const char* message;
    };
    auto other = std::make_shared<NSView>();
    // Both hooks fail during the build, and the error must come out of view() unchanged. A root
    // with a block opens a context of its own, which is why it is refused while another one is
    // open.
    const Case cases[] = {
        {"second root", [](ScriptedLayout& l) { l.root(sym("a")); l.root(sym("b")); }, "Already created the root view"},
        {"block inside a context",
         [](ScriptedLayout& l) {
             l.context(Value(std::make_shared<NSView>()), [&l] { l.root(Value(std::make_shared<NSView>()), Value(), [] {}); });
         },
         "Already in a context"},
    };
    for (const auto& c : cases) {
        auto layout = scripted(c.hook);
        try {
            layout->view();
            ADD_FAILURE() << c.name;
        } catch (const DR::ContextConflictError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // A root given through the options is already decided, so naming a different view as the root
    // is a conflict even on the first call.
    auto preset = std::make_shared<NSView>();
    auto with_preset = scripted([&](ScriptedLayout& l) { l.root(Value(other)); }, DR::dict({{"root", Value(preset)}}));
    EXPECT_THROW(with_preset->view(), DR::ContextConflictError);

    // The next three refusals depend on the state of the layout: a built one already has its root,
    // an unbuilt one is not inside its layout method, and a built one outside any context has
    // nothing to add to.
    auto built = scripted(nullptr);
    built->view();
    try {
        built->root(Value(other));
        ADD_FAILURE();
    } catch (const DR::ContextConflictError& e) {
        EXPECT_STREQ(e.what(), "Already created the root view");
    }
    auto unbuilt = scripted(nullptr);
    try {
        unbuilt->root(Value(other));
        ADD_FAILURE();
    } catch (const DR::InvalidRootError& e) {
        EXPECT_STREQ(e.what(), "You should only create a 'root' view from inside the 'layout' method (use 'create' elsewhere)");
    }
    try {
        built->add<NSView>();
        ADD_FAILURE();
    } catch (const DR::NoContextError& e) {
        EXPECT_STREQ(e.what(), "No top level view specified (missing outer 'create' method?)");
    }

    // A root call that made nothing: the build goes on without a root and says so.
    auto failing_root = std::make_shared<RootlessLayout>();
    // The missing default root raises an error that the hook itself catches, so the build runs to
    // its end with no root stored.
    failing_root->hook = [](RootlessLayout& l) { EXPECT_THROW(l.root(sym("x")), NoMethodError); };
    EXPECT_TRUE(failing_root->view().is_nil());
    // Exactly one line, although the hook failed inside: the warning is about the outcome of the
    // build.
    EXPECT_EQ(logged, (std::vector<std::string>{"Warning! No root view was set in TreeLayout#layout. Did you mean to call `root`?"}));
}

TEST_F(TreeLayoutTest, RecursionsEnd) {
    // Asking for the root from inside the hook before there is one.
    std::shared_ptr<ScriptedLayout> layout;
    // Without a root, view() would start the build that is already running. A logic_error ends
    // this instead of an endless recursion.
    layout = scripted([&](ScriptedLayout& l) { l.view(); });
    EXPECT_THROW(layout->view(), std::logic_error);
    // The accessor builds the layout before it looks for the element, so it runs into the same
    // circle from inside the hook.
    auto accessor = scripted([](ScriptedLayout& l) { l.element_accessor("name"); });
    EXPECT_THROW(accessor->view(), std::logic_error);
    // Once the root exists, the hook may ask for it.
    Value seen;
    // Saying a word first creates the root, and view() can then return it without building.
    auto after = scripted([&](ScriptedLayout& l) {
        l.say("tag", 1);
        seen = l.view();
    });
    // seen is filled while view() runs. The macro takes it by reference and compares after both
    // sides are evaluated, so it does not matter which side comes first.
    EXPECT_EQ(after->view(), seen);
    // A tree layout with no default root.
    auto rootless = std::make_shared<RootlessLayout>();
    // The word needs a root to act on, and making one ends at default_root, which this class does
    // not answer.
    rootless->hook = [](RootlessLayout& l) { l.say("title", "x"); };
    try {
        rootless->view();
        ADD_FAILURE();
    } catch (const NoMethodError& e) {
        EXPECT_EQ(e.name(), "default_root");
    }
}

TEST_F(TreeLayoutTest, AFailedBuildPutsItsFlagsBack) {
    // The word stores a root and the deferred block is queued before the error, so there are two
    // things to look after: one stays, the other goes.
    auto layout = scripted([](ScriptedLayout& l) {
        l.say("tag", 1);
        l.deferred([] { ADD_FAILURE() << "deferred block of a failed build"; });
        throw std::runtime_error("hook failed");
    });
    EXPECT_THROW(layout->view(), std::runtime_error);
    // The context of the root must be closed on the way out, or later words would go to a
    // half-built tree.
    EXPECT_FALSE(layout->has_context());
    EXPECT_THROW(layout->root(sym("x")), DR::ContextConflictError) << "the root was stored before the failure";
    // view() returns the stored root here without running the hook again, which would throw once
    // more. Closing this outermost context would run a leftover block.
    layout->context(layout->view(), [] {});  // nothing queued is left to run
}

TEST_F(TreeLayoutTest, ElementFormsAndChildLayouts) {
    std::shared_ptr<ScriptedLayout> instance_child = scripted(nullptr);
    auto existing = std::make_shared<NSView>();
    // Four ways to name an element: a layout class, a layout instance, an existing view, and the
    // bare tree layout class made with create.
    auto layout = scripted([&](ScriptedLayout& l) {
        l.add(ScriptedLayout::runtime_class().value(), sym("child"));
        l.add(Value(instance_child->self()), sym("instance"));
        l.add(Value(existing), sym("existing"));
        l.create(DR::TreeLayout::runtime_class().value(), sym("plain"));
    });
    Value root = layout->view();
    // Only the scripted class and the scripted instance count as child layouts, in the order they
    // were added.
    ASSERT_EQ(layout->child_layouts().size(), 2u);
    auto child = layout->child_layouts()[0];
    // get answers with the layout that was added, while the view forms answer with its root view,
    // which is what hangs in the tree.
    EXPECT_EQ(layout->get("child"), Value(child->self()));
    EXPECT_EQ(layout->get_view(sym("child")), child->view());
    EXPECT_EQ(layout->all_views(sym("child")), Value::array({child->view()}));
    EXPECT_EQ(runtime::as<NSView>(child->view())->superview(), runtime::as<NSView>(root));
    EXPECT_EQ(layout->child_layouts()[1], instance_child);
    EXPECT_EQ(DR::dezize_riv_id(Value(child->self())), sym("child"));
    EXPECT_TRUE(DR::dezize_riv_id(child->view()).is_nil()) << "the id is on the layout, not on its root";
    EXPECT_EQ(layout->get("existing"), Value(existing));
    EXPECT_TRUE(runtime::as<DR::TreeLayout>(layout->get("plain"))) << "the tree layout class itself is a plain element";

    // The view forms replace a view layout by its root, at any place in the list; a window
    // layout stays itself.
    auto second = scripted(nullptr);
    // Registers under an id without adding anything to the tree. The list for child is now the
    // first layout, the second layout and the existing view.
    layout->name_element(Value(second->self()), sym("child"));
    layout->name_element(Value(existing), sym("child"));
    EXPECT_EQ(layout->last_view(sym("child")), Value(existing));
    EXPECT_EQ(layout->nth_view(sym("child"), 1), second->view());
    // Negative positions count from the end: with three entries, -3 is the first. Position 3 lies
    // past the end and answers nil.
    EXPECT_EQ(layout->nth_view(sym("child"), -3), child->view());
    EXPECT_TRUE(layout->nth_view(sym("child"), 3).is_nil());
    EXPECT_EQ(layout->say("nth_view", sym("child"), 1), second->view());
    EXPECT_EQ(layout->say("last_view", sym("child")), Value(existing));
    // Never built in this test, so any lookup that asked it for its root would show in the last
    // check.
    auto window_layout = std::make_shared<DR::WindowLayout>();
    layout->name_element(Value(window_layout->self()), sym("window"));
    EXPECT_EQ(layout->get_view(sym("window")), Value(window_layout->self()));
    EXPECT_EQ(layout->last_view(sym("window")), Value(window_layout->self()));
    EXPECT_EQ(layout->all_views(sym("window")), Value::array({Value(window_layout->self())}));
    EXPECT_FALSE(window_layout->is_built()) << "looking it up does not build it";
}

TEST_F(TreeLayoutTest, APresetRootIsHeldWeaklyAfterTheBuild) {
    auto preset = std::make_shared<NSView>();
    // Naming the root by an id while one is preset makes no new view: the preset gets the id and
    // stays the root.
    auto layout = scripted([](ScriptedLayout& l) { l.root(sym("name")); }, DR::dict({{"root", Value(preset)}}));
    EXPECT_EQ(layout->view(), Value(preset));
    // Registering it under name makes the layout hold it strongly as well, which is why the id is
    // forgotten before the check.
    EXPECT_EQ(layout->get("name"), Value(preset));
    std::weak_ptr<NSView> weak = preset;
    preset.reset();
    // The returned list also holds the view, but it is a temporary and gone at the end of this
    // statement.
    layout->forget(sym("name"));
    EXPECT_TRUE(weak.expired()) << "the layout does not keep its preset root alive";
}

TEST_F(TreeLayoutTest, QueriesByIdAndPosition) {
    // Made as siblings in the order x, b, x, so that b has one x on either side; a and c below are
    // these two.
    auto layout = scripted([](ScriptedLayout& l) {
        l.add<NSView>("x");
        l.add<NSView>("b");
        l.add<NSView>("x");
    });
    layout->view();
    Value a = layout->first(sym("x"));
    Value c = layout->last(sym("x"));
    Value b = layout->get("b");
    EXPECT_NE(a, c);
    EXPECT_EQ(layout->all(sym("x")), Value::array({a, c}));
    EXPECT_EQ(layout->nth(sym("x"), 1), c);
    EXPECT_EQ(layout->nth(sym("x"), -1), c);
    EXPECT_TRUE(layout->nth(sym("x"), 2).is_nil());
    // An unknown id gives nil where one element is asked for, and an empty list where all are.
    EXPECT_TRUE(layout->get("never").is_nil());
    EXPECT_EQ(layout->all(sym("never")), Value::array());
    EXPECT_TRUE(layout->last(sym("never")).is_nil());

    struct Case {
        const char* query;
        Value from;
        Value expected;
    };
    // next and prev follow the order in the tree and stop at its ends, so next from the last x is
    // nil and does not wrap around. nearest from b finds an x on both sides and takes a, the
    // earlier one.
    const Case cases[] = {
        {"next", b, c}, {"prev", b, a}, {"next", c, Value()}, {"prev", a, Value()},
        {"next", sym("b"), c},  // a from given as an id
        {"nearest", a, a},      // the starting element first
        {"nearest", b, a},
    };
    for (const auto& k : cases) {
        // nearest is the last choice and stands for any other query name, so a new kind of row
        // needs its own branch here.
        Value got = std::string(k.query) == "next"   ? layout->next(sym("x"), k.from)
                    : std::string(k.query) == "prev" ? layout->prev(sym("x"), k.from)
                                                     : layout->nearest(sym("x"), k.from);
        EXPECT_EQ(got, k.expected) << k.query << " from " << k.from.describe();
        // By name, with `from` plainly, under its label and in the keyword form.
        EXPECT_EQ(layout->say(k.query, sym("x"), k.from), k.expected) << k.query;
        EXPECT_EQ(layout->say(k.query, sym("x"), DR::dict({{"from", k.from}})), k.expected) << k.query;
        EXPECT_EQ(layout->say(std::string(k.query) + ":from:", sym("x"), k.from), k.expected) << k.query;
        // Without a from the current element is used. In the row that gives an id, the symbol
        // itself is the context's element and still gets resolved to b.
        layout->context(k.from, [&] { EXPECT_EQ(layout->say(k.query, sym("x")), k.expected) << k.query; });
    }
    // 42 is no element, and using it as a starting point would make no sense; the query ends
    // before that because the id has no list.
    EXPECT_TRUE(layout->next(sym("never"), Value(42)).is_nil()) << "an id with no elements does not look at from";
    auto target = std::make_shared<DR::ConstraintsTarget>(b);
    EXPECT_EQ(layout->next(sym("x"), Value(target)), c) << "a constraints target stands for its view";
    EXPECT_EQ(target->view(), b);
    EXPECT_TRUE(target->constraints().empty());
    layout->context(b, [&] { EXPECT_EQ(layout->prev(sym("x")), a); });
    // With neither a from nor a context there is no place to start, which is an error and not a
    // nil.
    EXPECT_THROW(layout->next(sym("x")), DR::NoContextError);
}

TEST_F(TreeLayoutTest, TheListOfAnIdTakesInLaterElements) {
    auto layout = scripted([](ScriptedLayout& l) { l.add<NSView>("x"); });
    Value root = layout->view();
    Value first = layout->get("x");
    // This is the list the layout itself keeps for the id, not a copy taken at this moment.
    Value list = layout->all(sym("x"));
    EXPECT_EQ(list, Value::array({first}));
    Value second;
    // Elements may be added after the build as long as a context says where they belong.
    layout->context(root, [&] { second = Value(layout->add<NSView>("x")); });
    EXPECT_EQ(list, Value::array({first, second})) << "the list asked for earlier is the id's own";
    EXPECT_EQ(layout->get("x"), first);
    EXPECT_EQ(layout->last(sym("x")), second);

    // Hands over the old list and cuts the id loose from it, so the next x starts a list of its
    // own.
    Value forgotten = layout->forget(sym("x"));
    Value third;
    layout->context(root, [&] { third = Value(layout->add<NSView>("x")); });
    EXPECT_EQ(forgotten, Value::array({first, second})) << "a forgotten list takes in no more";
    EXPECT_EQ(layout->get("x"), third);
    // First and last are now the same view: the two forgotten ones no longer count for this id.
    EXPECT_EQ(layout->last(sym("x")), third);
    EXPECT_EQ(layout->all(sym("x")), Value::array({third}));
}

// The words that may mean something to the layout itself, each of which leaves a flag on the
// element; together with the ids and the helper more entries than an element mostly has.
TEST_F(TreeLayoutTest, MetadataAskedForAfterTheBuildHoldsWhatTheBuildKept) {
    struct Word {
        const char* name;
        DR::LayoutValue value;
    };
    // The first row is the one said in the short run; the order of the rows matters too, as the
    // keys are expected in the order the words were said.
    const Word words[] = {{"frame", {{1, 2}, {3, 4}}},
                          {"left", 1},
                          {"right", 1},
                          {"size", {3, 4}},
                          {"origin", {1, 2}},
                          {"center", {5, 6}},
                          {"accessibilityHint", "h"},
                          {"accessibilityLabel", "l"},
                          {"accessibilityLanguage", "en"},
                          {"accessibilityValue", "v"},
                          {"accessibilityElementsHidden", false},
                          {"accessibilityViewIsModal", false},
                          {"isAccessibilityElement", true},
                          {"shouldGroupAccessibilityChildren", false}};
    // Once with a single word and once with all 14. With the ids and the helper, that makes 3
    // entries in the first run and 16 in the second.
    for (std::size_t said : {std::size_t{1}, std::size(words)}) {
        auto layout = scripted([&](ScriptedLayout& l) {
            l.add<NSView>("x", [&] {
                for (std::size_t i = 0; i < said; ++i) l.say(words[i].name, words[i].value);
            });
        });
        layout->view();
        Value x = layout->get("x");
        // A further id is given before this test first asks for the dictionary, so it has to be
        // found there later beside the id from the build.
        DR::set_dezize_riv_id(x, sym("again"));
        EXPECT_EQ(DR::dezize_riv_id(x), sym("again"));

        Value meta = DR::dezize_riv_meta(x);
        // The id is given as the element is made, the helper follows when words are said, and each
        // word then adds its flag, which fixes the order of the keys.
        std::vector<std::string> keys{"dezize_riv_ids", "delegate"};
        for (std::size_t i = 0; i < said; ++i) {
            keys.push_back(std::string("dezize_riv_is_calling_") + words[i].name);
            // Each flag was raised for the length of its word only, so what remains is false.
            EXPECT_EQ(meta.get(keys.back()), Value(false)) << keys.back();
        }
        EXPECT_EQ(meta.keys(), keys) << "in the order they came, " << said << " words said";
        EXPECT_EQ(meta.get("dezize_riv_ids"), Value::array({sym("x"), sym("again")}));
        auto helper = runtime::as<DR::NSViewHelpers>(meta.get("delegate"));
        ASSERT_TRUE(helper);
        EXPECT_EQ(&helper->parent_layout(), layout.get());

        // The dictionary holds them from now on.
        DR::set_dezize_riv_id(x, sym("third"));
        // meta was fetched before the third id was added. That it shows three ids means the
        // dictionary is the live record and not a snapshot.
        EXPECT_EQ(meta.get("dezize_riv_ids").size(), 3u);
        EXPECT_EQ(DR::dezize_riv_id(x), sym("third"));
        meta.set("dezize_riv_is_calling_left", true);
        // A flag written into the dictionary by hand must be the one the routing reads. The
        // helper, which would answer left, is passed over, and the plain view does not know the
        // word.
        layout->context(x, [&] { EXPECT_THROW(layout->say("left", 1), NoMethodError) << "a set flag sends the word to the view"; });
        EXPECT_TRUE(DR::dezize_riv_meta(x).identical(meta));
    }
}

TEST_F(TreeLayoutTest, AHelperAsksItsOwningLayout) {
    auto layout = scripted([](ScriptedLayout& l) { l.add<NSView>("name"); });
    Value root = layout->view();
    layout->context(root, [&] {
        // The helper is itself a tree layout, yet its own lists are empty of this id; the two
        // checks below get their answers from the layout that owns it.
        auto helper = runtime::as<DR::TreeLayout>(DR::dezize_riv_meta(root).get("delegate"));
        ASSERT_TRUE(helper);
        EXPECT_EQ(helper->get("name"), layout->get("name"));
        EXPECT_EQ(helper->view(), root);
    });
}

TEST_F(TreeLayoutTest, RemoveDetachesAndForgetOnlyForgets) {
    std::shared_ptr<ScriptedLayout> child;
    auto layout = scripted([&](ScriptedLayout& l) {
        // x sits one level down, which makes sure that remove takes a view out of its direct
        // superview and not just out of the root.
        l.add<NSView>("deep", [&l] { l.add<NSView>("x"); });
        l.add<NSView>("y");
        l.add(ScriptedLayout::runtime_class().value(), sym("child"));
    });
    layout->view();
    // Held by the test, so that the views can still be examined after the layout has let go of
    // them.
    auto x = layout->get<NSView>("x");
    auto y = layout->get<NSView>("y");
    auto child_root = runtime::as<NSView>(layout->get_view(sym("child")));
    // Returns the forgotten list, like forget does, after detaching each view on it.
    EXPECT_EQ(layout->remove(sym("x")), Value::array({Value(x)}));
    EXPECT_FALSE(x->superview()) << "out of its superview however deep";
    EXPECT_TRUE(layout->get("x").is_nil());
    EXPECT_EQ(layout->forget(sym("y")), Value::array({Value(y)}));
    // forget touches only the layout's record; the view stays where it is on screen.
    EXPECT_TRUE(y->superview());
    EXPECT_TRUE(layout->get("y").is_nil());
    EXPECT_EQ(DR::dezize_riv_id(Value(y)), sym("y")) << "the element keeps its ids";
    ASSERT_TRUE(child_root && child_root->superview());
    layout->remove(sym("child"));
    EXPECT_FALSE(child_root->superview()) << "a child layout leaves by its root view";

    // Never asked for its view, so z exists only if forget runs the hook first; otherwise the list
    // would be empty.
    auto unbuilt = scripted([](ScriptedLayout& l) { l.add<NSView>("z"); });
    EXPECT_EQ(unbuilt->forget(sym("z")).size(), 1u) << "forget builds first";
}

TEST_F(TreeLayoutTest, ReapplyAlwaysAndInitial) {
    // Captured by value in every block, since the recorded blocks are kept by the layout and run
    // long after the hook has returned.
    auto count = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ScriptedLayout> child = scripted(nullptr);
    auto layout = scripted([count, child](ScriptedLayout& l) {
        l.add<NSView>("name", [&l, count] {
            // Only recorded during the build. The reference to l stays good because that layout is
            // the one keeping the block.
            l.reapply([count, &l] { count->push_back("reapply " + std::to_string(l.is_reapply())); });
            // Runs at once and is recorded as well, so it shows up in the build and in each later
            // pass.
            l.always([count] { count->push_back("always"); });
            // Runs at once and is not recorded; it also prints the notice that is captured below.
            l.initial([count] { count->push_back("initial"); });
        });
        l.add(Value(child->self()));
    });
    // The child has its hook set after the outer layout was made but before it is built, which is
    // early enough because the child is built when it gets added.
    child->hook = [count](ScriptedLayout& l) {
        // Gives the child a root and with it a context, which the reapply call after it needs.
        l.say("tag", 1);
        l.reapply([count] { count->push_back("child"); });
    };
    testing::internal::CaptureStdout();
    layout->view();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "the `initial` method is no longer necessary!  all code that *isn't in a `reapply` block is now only applied "
              "during initial setup.\n");
    // No entry from the reapply blocks, neither the outer one nor the child's: they wait for a
    // pass.
    EXPECT_EQ(*count, (std::vector<std::string>{"always", "initial"}));
    count->clear();
    layout->reapply_all();
    // The layout's own blocks run first, in the order they were recorded, and then those of the
    // child layouts. The 1 is is_reapply() being true during the pass.
    EXPECT_EQ(*count, (std::vector<std::string>{"reapply 1", "always", "child"}));
    // The recorded blocks, the child layouts and the pass over the layout's own blocks by name.
    Value recorded = layout->say("reapply_blocks");
    // Two and not three, because the initial block was not recorded. Each entry begins with the
    // element that its block will be run for.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded.at(0).at(0), layout->get("name"));
    EXPECT_EQ(layout->say("child_layouts"), Value::array({Value(child->self())}));
    count->clear();
    // Runs the blocks without announcing a pass, so is_reapply() is false and prints as 0, and the
    // child's block is left out.
    EXPECT_TRUE(layout->say("run_reapply_blocks").is_nil());
    EXPECT_EQ(*count, (std::vector<std::string>{"reapply 0", "always"})) << "the own blocks, outside a reapply pass";
    // reapply_all puts the state back when it is done; the layout does not stay in reapply mode.
    EXPECT_TRUE(layout->is_initial());
    EXPECT_EQ(layout->layout_state(), sym("initial"));

    // Here the missing block is noticed before the missing context, the reverse of the order in
    // deferred; only a call with a block gets as far as the context error.
    EXPECT_THROW(layout->reapply(DR::BlockArg()), ArgumentError);
    try {
        layout->reapply([] {});
        ADD_FAILURE();
    } catch (const DR::InvalidDeferredError& e) {
        EXPECT_STREQ(e.what(), "reapply must be run inside of a context");
    }
    EXPECT_THROW(layout->always(DR::BlockArg()), ArgumentError);
    EXPECT_THROW(layout->initial(DR::BlockArg()), ArgumentError);
}

TEST_F(TreeLayoutTest, CreateOutsideABuild) {
    // With no style method and no block: made and returned, nothing else.
    auto plain = std::make_shared<RootlessLayout>();
    // create makes a view without a parent, so it needs neither a root nor a context, and a layout
    // that could not even make a root will do.
    auto loose = plain->create<NSView>("loose");
    EXPECT_TRUE(loose && !loose->superview());
    // Registered under its id all the same, and looking it up does not start a build, as the last
    // check on this layout shows.
    EXPECT_EQ(plain->get("loose"), Value(loose));
    EXPECT_FALSE(plain->has_context());
    EXPECT_FALSE(plain->is_built());

    // The layout's "_style" styles an element made without an id, as it is made.
    auto layout = scripted(nullptr);
    auto view = layout->create<NSView>();
    EXPECT_TRUE(view);
    EXPECT_FALSE(view->superview());
    // Just the one entry: the view was styled but the hook did not run, so no root has been made
    // and styled yet.
    EXPECT_EQ(layout->styled, std::vector<std::string>{"root"});
    EXPECT_FALSE(layout->has_context());
    layout->view();
    // An element created loose is put into the tree later by adding it as an existing view, here
    // to the root because that is the current element.
    layout->context(layout->view(), [&] { layout->add(Value(view)); });
    EXPECT_EQ(view->superview(), layout->view_as<NSView>());
}

}  // namespace
}  // namespace dezize_riv_test
