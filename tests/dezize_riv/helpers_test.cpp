// The element helpers: window and view layouts, tables, layers, tabs, menus with their item
// words and standard menus, and the legacy class names.
#include <gtest/gtest.h>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/attributed_string.h"
#include "platform/services/bundle.h"
#include "platform/appkit/color.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"
#include "platform_appkit/model_fixture.h"

namespace {

using DR::sym;
using DR::Value;
using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;
namespace services = platform::services;
using appkit::NSMakeRect;
using appkit::NSView;

// One layout class per root kind, each running the hook a test gives it.
template <class Base>
class Hooked : public Base {
public:
    using Base::Base;
    // May be left empty, as happens when an instance is made through its runtime class; the layout
    // then builds its root and adds nothing.
    std::function<void(Hooked&)> hook;

protected:
    // The hook receives the layout as an argument, so a test's lambda can add elements without
    // capturing the pointer that hooked has yet to return.
    void layout() override {
        // Calling an empty std::function throws, so the check is what allows a layout without a
        // hook.
        if (hook) hook(*this);
    }
};

using WindowHooked = Hooked<DR::WindowLayout>;
using ViewHooked = Hooked<DR::Layout>;
using LayerHooked = Hooked<DR::CALayerHelpers>;
using MenuHooked = Hooked<DR::MenuLayout>;
using MenuHelpersHooked = Hooked<DR::NSMenuHelpers>;

// L cannot be deduced from a lambda, so callers have to name it. The hook is stored only after
// construction, which works because the tests start the layout later, by asking for its window,
// view, layer or menu.
template <class L>
std::shared_ptr<L> hooked(std::function<void(L&)> hook) {
    auto layout = std::make_shared<L>();
    layout->hook = std::move(hook);
    return layout;
}

class HelpersTest : public appkit::ModelTest {};

TEST_F(HelpersTest, WindowLayoutMakesItsWindowAndFillsTheContentView) {
    // Kept outside the layout so that the view is still alive after its removal and its superview
    // can be checked.
    std::shared_ptr<NSView> deep;
    auto layout = hooked<WindowHooked>([&](WindowHooked& l) {
        // Each add inside a block goes below the element whose block is running, so the tree
        // becomes content view, outer, inner, deep. The blocks may capture l by reference because
        // they run before the enclosing hook returns.
        l.template add<NSView>("outer", [&l, &deep] {
            l.template add<NSView>("inner", [&l, &deep] { deep = l.template add<NSView>("deep"); });
        });
    });
    auto window = layout->window();
    ASSERT_TRUE(window);
    // The first call built the window; a second one has to return that window and not run the hook
    // again on a new one.
    EXPECT_EQ(window, layout->window());
    EXPECT_EQ(window->styleMask(), 15u);
    // Compares the content size, since the frame also includes the window's own decoration and
    // need not be zero.
    EXPECT_EQ(window->contentRectForFrameRect(window->frame()).size, (platform::Size{0, 0}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->title(), "");
    auto outer = layout->get<NSView>("outer");
    EXPECT_EQ(outer->superview(), window->contentView());
    EXPECT_EQ(layout->get<NSView>("inner")->superview(), outer);
    // The element is three levels down, so removal by id must take it from its real parent, not
    // from the content view.
    layout->remove(sym("deep"));
    EXPECT_FALSE(deep->superview());

    auto helper = std::make_shared<DR::NSWindowHelpers>();
    EXPECT_TRUE(helper->window()) << "the helper class builds a window as a layout of its own";
}

TEST_F(HelpersTest, ViewLayoutsAttachAsDirectSubviews) {
    // A separate runtime class over the same C++ type: only isa can tell its instances from
    // ordinary views, which is why the check below compares class addresses.
    static const DR::Class& widget = ClassBuilder<NSView>("TestHelpersWidget", NSView::runtime_class()).build();
    static const DR::Class& widget_layout = []() -> const DR::Class& {
        const DR::Class& c = ClassBuilder<ViewHooked>("TestWidgetLayout", DR::Layout::runtime_class()).build();
        // The registration has to come before the layout is made, because the class of the root is
        // chosen through it.
        DR::BaseLayout::targets(c, widget);
        return c;
    }();
    // This layout is made through its runtime class and has no hook, so the root's class comes
    // from the registration alone.
    auto widget_root = runtime::as<DR::TreeLayout>(Value(widget_layout.make()))->view_as<NSView>();
    ASSERT_TRUE(widget_root);
    EXPECT_EQ(&widget_root->isa(), &widget) << "a view layout registered for a view class makes its root of that class";
    EXPECT_EQ(widget_root->frame(), appkit::NSZeroRect);
    auto layout = hooked<ViewHooked>([](ViewHooked& l) {
        l.template add<NSView>("box", [&l] {
            l.template add<NSView>("first");
            l.template add<NSView>("second");
        });
    });
    auto root = layout->view_as<NSView>();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->frame(), appkit::NSZeroRect);
    auto box = layout->get<NSView>("box");
    // Compares whole vectors, so the order of adding and the absence of further subviews are
    // checked too.
    EXPECT_EQ(box->subviews(), (std::vector<std::shared_ptr<NSView>>{layout->get<NSView>("first"), layout->get<NSView>("second")}));

    auto table_root = std::make_shared<DR::NSTableViewHelpers>();
    EXPECT_TRUE(runtime::as<appkit::NSTableView>(table_root->view())) << "the registered class is the root's";
}

TEST_F(HelpersTest, TableColumnsByIdentifier) {
    auto layout = hooked<ViewHooked>([](ViewHooked& l) {
        l.template add<appkit::NSTableView>("table", [&l] {
            // The name serves twice: with no block to change it, the column gets apple_id both as
            // its identifier and as its header text.
            l.say("add_column", "apple_id");
            EXPECT_TRUE(runtime::as<appkit::NSTableView>(l.target())) << "no block: the table stays current";
            // Inside the block the column is current, so title changes its header to Sold-To while
            // the identifier remains sold_to.
            l.say("add_table_column", "sold_to", [&l] { l.say("title", "Sold-To"); });
            auto existing = std::make_shared<appkit::NSTableColumn>();
            existing->initWithIdentifier("kept");
            existing->headerCell()->setStringValue("Kept");
            // A ready column is added as it is: the very same object is returned, and its header
            // stays Kept although its identifier is kept.
            EXPECT_EQ(l.say("add_column", existing), Value(existing));
        });
    });
    layout->view();
    auto table = layout->get<appkit::NSTableView>("table");
    const auto& columns = table->tableColumns();
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0]->identifier(), "apple_id");
    EXPECT_EQ(columns[0]->headerCell()->stringValue(), "apple_id");
    EXPECT_EQ(columns[1]->headerCell()->stringValue(), "Sold-To");
    EXPECT_EQ(columns[1]->identifier(), "sold_to");
    EXPECT_EQ(columns[2]->headerCell()->stringValue(), "Kept");

    // `root` on the column helper, a base layout only, is routed to the column; on the tree
    // layout it is the layout's own.
    layout->context(Value(columns[0]), [&] {
        // The helper is read from the column's meta inside the context, where the column is the
        // current target.
        auto helper = runtime::as<DR::BaseLayout>(DR::dezize_riv_meta(Value(columns[0])).get("delegate"));
        ASSERT_TRUE(helper);
        EXPECT_EQ(helper->isa().name(), "DezizeRiv::NSTableColumnHelpers");
        // Written as try and catch because the name carried by the exception matters: setRoot:
        // shows that the word with one argument was turned into a setter and sent to the column.
        // ADD_FAILURE covers the case where nothing is thrown.
        try {
            helper->say("root", 1);
            ADD_FAILURE();
        } catch (const platform::runtime::NoMethodError& e) {
            EXPECT_EQ(e.name(), "setRoot:") << "the column was asked";
        }
        // The routed call ended with an exception, and the flag must still read false afterwards,
        // or the column would appear to be inside a root call for good.
        EXPECT_EQ(DR::dezize_riv_meta(Value(columns[0])).get("dezize_riv_is_calling_root"), Value(false));
    });
    EXPECT_THROW(layout->say("root", sym("table")), DR::ContextConflictError);

    Value found_in_block;
    layout->context(Value(table), [&] {
        // Lookup goes by identifier and not by header text: sold_to finds the column whose header
        // reads Sold-To.
        EXPECT_EQ(layout->say("column", "sold_to"), Value(columns[1]));
        EXPECT_EQ(layout->say("table_column", "nobody"), Value(columns[2])) << "an unknown identifier: the last column";
        // With a block, the found column becomes the target while the block runs, and the column
        // is still the answer of the call.
        EXPECT_EQ(layout->say("column", "apple_id", [&] { found_in_block = layout->target(); }), Value(columns[0]));
        EXPECT_THROW(layout->say("title", "x"), platform::runtime::NoMethodError) << "a column word on a table reaches the table";
    });
    EXPECT_EQ(found_in_block, Value(columns[0]));

    // The fallback to the last column has nothing to pick here, so the answer is nil.
    auto empty = std::make_shared<appkit::NSTableView>();
    bool ran = false;
    layout->context(Value(empty), [&] { EXPECT_TRUE(layout->say("column", "x", [&] { ran = true; }).is_nil()); });
    EXPECT_FALSE(ran) << "a table without columns runs no block";
}

TEST_F(HelpersTest, LayerTreesAndGradientColours) {
    // Holds the layer beyond its removal, so that its missing superlayer can be checked.
    std::shared_ptr<appkit::CALayer> sub;
    auto layout = hooked<LayerHooked>([&](LayerHooked& l) {
        l.template add<appkit::CALayer>("a", [&l, &sub] { sub = l.template add<appkit::CALayer>("b"); });
    });
    Value root = layout->layer();
    ASSERT_TRUE(runtime::as<appkit::CALayer>(root));
    // Asking again gives the same root, so the layers added by the hook are not built twice.
    EXPECT_EQ(layout->layer(), root);
    auto a = layout->get<appkit::CALayer>("a");
    EXPECT_EQ(a->superlayer(), runtime::as<appkit::CALayer>(root));
    EXPECT_EQ(sub->superlayer(), a);
    layout->remove(sym("b"));
    EXPECT_FALSE(sub->superlayer());

    auto gradient_layout = std::make_shared<DR::CAGradientLayerHelpers>();
    auto gradient = runtime::as<appkit::CAGradientLayer>(gradient_layout->layer());
    ASSERT_TRUE(gradient);
    auto red = appkit::NSColor::named("redColor");
    auto blue = appkit::NSColor::named("blueColor");
    gradient_layout->context(Value(gradient), [&] {
        // Mixes both accepted forms: red is given as an NSColor and has to be converted, while
        // blue is already a CGColor and must pass through unchanged.
        Value given = Value::array({Value(red), Value(blue->CGColor())});
        Value got = gradient_layout->say("colors", given);
        EXPECT_EQ(got, Value::array({Value(red->CGColor()), Value(blue->CGColor())}));
        // The first entry is still the NSColor, so the converted colours went into a new array and
        // the caller's list can be used again.
        EXPECT_EQ(given.at(0), Value(red)) << "the argument is not changed";
        // An empty array is a value to set, not a request to read: the two colours set before are
        // gone when the gradient is checked after the block.
        EXPECT_EQ(gradient_layout->say("colors", Value::array()), Value::array());
    });
    EXPECT_TRUE(gradient->colors().empty());
}

TEST_F(HelpersTest, TabsHoldContentViews) {
    auto layout = hooked<ViewHooked>([](ViewHooked& l) {
        l.template add<appkit::NSTabView>("tabs", [&l] {
            // The frame is given before any tab, so the tab view already has its size when the
            // first content view is made; that view is later compared with contentRect.
            l.say("frame", NSMakeRect(0, 0, 200, 150));
            // Without a block the call answers the tab's content view rather than the tab item.
            Value first = l.say("add_tab", sym("one"), "One");
            EXPECT_TRUE(runtime::as<NSView>(first));
            // The block runs with the content view of this tab as target, so in_tab lands in the
            // second item's view.
            l.say("add_tab", sym("two"), "Two", [&l] { l.template add<NSView>("in_tab"); });
            // Once the tab's block has ended the tab view is current again, so this view becomes
            // its direct subview and belongs to no tab.
            l.template add<NSView>("beside");
        });
    });
    layout->view();
    auto tabs = layout->get<appkit::NSTabView>("tabs");
    ASSERT_EQ(tabs->tabViewItems().size(), 2u);
    EXPECT_EQ(tabs->tabViewItems()[0]->identifier(), sym("one"));
    EXPECT_EQ(tabs->tabViewItems()[0]->label(), "One");
    EXPECT_EQ(tabs->tabViewItems()[0]->view()->frame().size, tabs->contentRect().size);
    EXPECT_EQ(layout->get<NSView>("in_tab")->superview(), tabs->tabViewItems()[1]->view());
    EXPECT_EQ(layout->get<NSView>("beside")->superview(), tabs);
}

// Lists the titles in menu order with a dash for each separator, so one vector comparison checks
// order, count and separators together. The value must hold an NSMenu.
std::vector<std::string> titles(const Value& menu) {
    std::vector<std::string> out;
    for (const auto& item : runtime::as<appkit::NSMenu>(menu)->itemArray()) out.push_back(item->isSeparatorItem() ? "-" : item->title());
    return out;
}

TEST_F(HelpersTest, MenusFromTitlesAndOptions) {
    Value quit;
    Value file_item;
    std::shared_ptr<appkit::NSMenuItem> given = appkit::NSMenuItem::separatorItem();
    auto layout = hooked<MenuHooked>([&](MenuHooked& l) { l.root("Main", Value(), [&] {
        file_item = l.add("Plain");
        // With a block, add answers the new submenu and not the item, and the id names that
        // submenu as well. Without a block, as for Plain, it answers the item.
        Value sub = l.add("File", sym("file_menu"), [&l] {
            l.add("Open");
            // The target inside the block is the submenu, but the current item is the one that
            // owns it, even after Open has been added.
            EXPECT_EQ(runtime::as<appkit::NSMenuItem>(l.menu_item())->title(), "File");
            EXPECT_THROW(l.say("state", 1), std::logic_error) << "routed, the word runs on the menu's helper, which has no item";
        });
        EXPECT_EQ(runtime::as<appkit::NSMenu>(sub)->title(), "File");
        quit = l.add("Quit", DR::dict({{"action", "terminate:"}, {"key", "q"}}));
        // A ready item is appended and returned as the same object; its block would report a
        // failure if it ran.
        EXPECT_EQ(l.add(Value(given), [] { ADD_FAILURE() << "an item's block does not run"; }), Value(given));
        // An item from create is in no menu yet; this add is what puts Sub at the end of the list.
        l.add(l.create("Sub"));
    }); });
    Value menu = layout->menu();
    EXPECT_EQ(runtime::as<appkit::NSMenu>(menu)->title(), "Main");
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Plain", "File", "Quit", "-", "Sub"}));
    auto plain = runtime::as<appkit::NSMenuItem>(file_item);
    // A bare title leaves the action unset, which differs from an empty string, while the key
    // equivalent is an empty string.
    EXPECT_FALSE(plain->action());
    EXPECT_EQ(plain->keyEquivalent(), "");
    EXPECT_FALSE(plain->submenu());
    auto file = layout->get<appkit::NSMenu>("file_menu");
    ASSERT_TRUE(file) << "the submenu carries the id";
    EXPECT_EQ(titles(Value(file)), (std::vector<std::string>{"Open"}));
    auto q = runtime::as<appkit::NSMenuItem>(quit);
    EXPECT_EQ(q->action(), std::optional<std::string>("terminate:"));
    EXPECT_EQ(q->keyEquivalent(), "q");

    // A removed item leaves its own menu, however deep.
    auto open = file->itemAtIndex(0);
    // Open was added without an id, so it needs one before remove can find it.
    layout->name_element(Value(open), sym("open"));
    layout->remove(sym("open"));
    EXPECT_EQ(file->numberOfItems(), 0);

    // One set of item options with the key and modifier mask that should result.
    struct ItemCase {
        Value options;
        const char* key;
        appkit::NSUInteger mask;
    };
    // The long option name wins as soon as it is present, even when it is nil. In the first row
    // keyEquivalent is nil, so key "k" is ignored and the key is empty. In the second, mask 0
    // counts as a real value and replaces the Command default. In the third, the nil long name
    // hides mask 0 and the default stays.
    const ItemCase items[] = {
        {DR::dict({{"keyEquivalent", Value()}, {"key", "k"}}), "", appkit::NSCommandKeyMask},
        {DR::dict({{"mask", 0}}), "", 0},
        {DR::dict({{"keyEquivalentModifierMask", Value()}, {"mask", 0}}), "", appkit::NSCommandKeyMask},
    };
    for (const auto& c : items) {
        auto item = runtime::as<appkit::NSMenuItem>(layout->item("T", c.options));
        EXPECT_EQ(item->keyEquivalent(), c.key) << c.options.describe();
        EXPECT_EQ(item->keyEquivalentModifierMask(), c.mask) << c.options.describe();
    }
    auto symbol_root = hooked<MenuHooked>([](MenuHooked& l) { l.root(sym("main")); });
    auto made = runtime::as<appkit::NSMenu>(symbol_root->menu());
    EXPECT_EQ(made->title(), "main");
    EXPECT_TRUE(symbol_root->get("main").is_nil()) << "a symbol is a title here, not an id";
}

TEST_F(HelpersTest, MenuItemWordsSetTheItemOfTheInnermostAdd) {
    std::shared_ptr<MenuHelpersHooked> layout = hooked<MenuHelpersHooked>([](MenuHelpersHooked& l) {
        // The word throws inside the hook, and the hook continues after the check, so the adds
        // below also show that the failure left the layout usable.
        EXPECT_THROW(l.title("Nowhere"), std::logic_error) << "no item is current at the top level";
        l.add("File", [&l] {
            // Renames both the item and the submenu it opens, so the two never disagree: each
            // reads Edit afterwards. The answer is the value given.
            EXPECT_EQ(l.title("Edit"), Value("Edit"));
            l.state(1);
            // The inner block has its own current item, so 7 goes to Inner and the tag of the
            // outer item stays 0.
            l.add("Inner", [&l] { l.tag(7); });
            // Depends on the outer item being restored when the inner block ends; otherwise the
            // mask would land on Inner.
            l.key_equivalent_modifier_mask(appkit::NSAlternateKeyMask);
        });
    });
    auto menu = runtime::as<appkit::NSMenu>(layout->menu());
    EXPECT_EQ(menu->title(), "") << "the failed word changed nothing";
    auto item = menu->itemAtIndex(0);
    EXPECT_EQ(item->title(), "Edit");
    EXPECT_EQ(item->submenu()->title(), "Edit");
    EXPECT_EQ(item->state(), 1);
    EXPECT_EQ(item->tag(), 0);
    EXPECT_EQ(item->submenu()->itemAtIndex(0)->tag(), 7);
    EXPECT_EQ(item->keyEquivalentModifierMask(), appkit::NSAlternateKeyMask) << "the outer item again after the inner block";
    // Making the menu the target is not enough for an item word: an item is current only while the
    // block of its add runs.
    layout->context(layout->menu(), [&] { EXPECT_THROW(layout->say("state", 1), std::logic_error); });
}

TEST_F(HelpersTest, AttributedTitleWordsTitleTheSubmenuWithTheText) {
    // Both spellings must lead to the same setter, so each gets a layout of its own and
    // SCOPED_TRACE names the one that failed.
    for (const char* word : {"attributed_title", "attributedTitle"}) {
        SCOPED_TRACE(word);
        auto styled = std::make_shared<appkit::NSAttributedString>("Bold");
        Value answered;
        auto layout = hooked<MenuHelpersHooked>([&](MenuHelpersHooked& l) {
            l.add("File", [&] { answered = l.say(word, Value(styled)); });
        });
        auto item = runtime::as<appkit::NSMenu>(layout->menu())->itemAtIndex(0);
        EXPECT_EQ(answered, Value(styled));
        EXPECT_EQ(item->attributedTitle(), styled);
        // A menu title is plain text, so the submenu gets the string Bold while the item keeps the
        // attributed object itself.
        EXPECT_EQ(item->submenu()->title(), "Bold") << "the submenu takes the text";
    }
}

class StandardMenusTest : public HelpersTest {
protected:
    // The bundle is set first because the standard titles take the application name from it, here
    // N. The root menu is then built before a test says any word to the helper.
    void SetUp() override {
        services::NSBundle::set_main_bundle(std::make_shared<services::NSBundle>("/tmp/N.app", DR::dict({{"CFBundleName", "N"}})));
        helpers = std::make_shared<DR::NSMenuHelpers>();
        helpers->menu();
    }
    Value menu(const char* word, const Value& title = Value(), const Value& options = Value()) {
        return helpers->context(helpers->menu(), [&] {}), helpers->say(word, title, options);
    }
    std::shared_ptr<DR::NSMenuHelpers> helpers;
};

TEST_F(StandardMenusTest, MenusWithExclusions) {
    // Turns the keys into symbols and wraps them in the options form that the menu words take, for
    // example an exclude list of new and open.
    auto excluding = [](std::initializer_list<const char*> keys) {
        Value list = Value::array();
        for (const char* k : keys) list.push(sym(k));
        return DR::dict({{"exclude", list}});
    };
    // One menu word, the options passed to it, and the titles expected from the result, with a
    // dash for a separator.
    struct Case {
        const char* word;
        Value options;
        std::vector<std::string> expected;
    };
    // A separator goes when the entries before it are all excluded: without new and open the file
    // menu starts at Close, but without new alone it keeps Open and the separator. One at the end
    // stays, as after Services or Zoom. Exclude takes a list or a single symbol. The keys hide,
    // show and quit remove four titles, since Hide Others goes as well. A key with no entry in the
    // menu, such as zoom in the file menu, changes nothing.
    const Case cases[] = {
        {"app_menu", Value(), {"About N", "-", "Preferences", "-", "Services", "-", "Hide N", "Hide Others", "Show All", "Quit N"}},
        {"app_menu", excluding({"hide", "show", "quit"}), {"About N", "-", "Preferences", "-", "Services", "-"}},
        {"app_menu", DR::dict({{"exclude", sym("about")}}), {"Preferences", "-", "Services", "-", "Hide N", "Hide Others", "Show All", "Quit N"}},
        {"file_menu", excluding({"new", "open"}), {"Close", "Save\xE2\x80\xA6", "Revert to Saved", "-", "Page Setup\xE2\x80\xA6", "Print\xE2\x80\xA6"}},
        {"file_menu", excluding({"new"}), {"Open\xE2\x80\xA6", "-", "Close", "Save\xE2\x80\xA6", "Revert to Saved", "-", "Page Setup\xE2\x80\xA6", "Print\xE2\x80\xA6"}},
        {"file_menu", excluding({"page_setup", "print", "zoom"}), {"New", "Open\xE2\x80\xA6", "-", "Close", "Save\xE2\x80\xA6", "Revert to Saved", "-"}},
        {"window_menu", excluding({"bring_all_to_front"}), {"Minimize", "Zoom", "-"}},
        {"window_menu", excluding({"minimize", "zoom"}), {"Bring All To Front"}},
        {"help_menu", excluding({"help"}), {"N Help"}},
    };
    for (const auto& c : cases) {
        // The options stand in the first position, where a title may also be given, so the word
        // has to tell a dictionary from a string.
        Value made = helpers->say(c.word, c.options);
        EXPECT_EQ(titles(made), c.expected) << c.word << " " << c.options.describe();
        EXPECT_FALSE(runtime::as<appkit::NSMenu>(made)->supermenu()) << "attached nowhere";
    }
    EXPECT_EQ(runtime::as<appkit::NSMenu>(helpers->app_menu())->title(), "N");
    // Options in the title's place must leave the default title alone, so the menu is still called
    // N.
    EXPECT_EQ(runtime::as<appkit::NSMenu>(helpers->app_menu(excluding({"about"})))->title(), "N");
    EXPECT_EQ(runtime::as<appkit::NSMenu>(helpers->file_menu("Files"))->title(), "Files");
}

TEST_F(StandardMenusTest, StandardItems) {
    // One standard item and what it should carry; an action of nullopt means that the item has
    // none.
    struct Case {
        Value item;
        const char* title;
        std::optional<std::string> action;
        const char* key;
        appkit::NSUInteger mask;
    };
    const auto command = appkit::NSCommandKeyMask;
    // The first argument may be a title or a dictionary. As the only argument, a dictionary
    // supplies title and key, giving Q and x. When a second dictionary follows, only the first
    // one's title counts and the key stays q. A string title wins over a title in the options. An
    // empty string is kept as a title, while leaving the argument out gives the default New.
    const Case cases[] = {
        {helpers->about_item("A"), "A", "orderFrontStandardAboutPanel:", "", command},
        {helpers->help_item("H"), "H", "showHelp:", "?", command},
        {helpers->help_item(), "N Help", "showHelp:", "?", command},
        {helpers->quit_item(DR::dict({{"title", "Q"}, {"key", "x"}})), "Q", "terminate:", "x", command},
        {helpers->quit_item(DR::dict({{"title", "Q"}}), DR::dict({{"key", "x"}})), "Q", "terminate:", "q", command},
        {helpers->quit_item("T", DR::dict({{"title", "ignored"}})), "T", "terminate:", "q", command},
        {helpers->new_item(""), "", "newDocument:", "n", command},
        {helpers->new_item(), "New", "newDocument:", "n", command},
        {helpers->hide_others_item(), "Hide Others", "hideOtherApplications:", "h", 1572864},
        {helpers->hide_item(), "Hide N", "hide:", "h", command},
        {helpers->zoom_item(), "Zoom", "performMiniaturize:", "", command},
        {helpers->services_item(), "Services", std::nullopt, "", command},
        {helpers->save_as_item(), "Save as\xE2\x80\xA6", "saveDocumentAs:", "S", command},
    };
    for (const auto& c : cases) {
        auto item = runtime::as<appkit::NSMenuItem>(c.item);
        ASSERT_TRUE(item) << c.title;
        EXPECT_EQ(item->title(), c.title);
        EXPECT_EQ(item->action(), c.action) << c.title;
        EXPECT_EQ(item->keyEquivalent(), c.key) << c.title;
        EXPECT_EQ(item->keyEquivalentModifierMask(), c.mask) << c.title;
    }
    // Each call makes a new separator, which is needed because a menu item can belong to only one
    // menu at a time.
    EXPECT_NE(helpers->separator_item(), helpers->separator_item());
    // The same helper is used after the change, so the name is read when an item is made and not
    // stored. A bundle without a name counts as an empty one, and the space around it remains.
    services::NSBundle::set_main_bundle(std::make_shared<services::NSBundle>("/tmp/X.app", Value::dictionary()));
    EXPECT_EQ(runtime::as<appkit::NSMenuItem>(helpers->about_item())->title(), "About ");
    EXPECT_EQ(runtime::as<appkit::NSMenuItem>(helpers->help_item())->title(), " Help");
}

// ---------------------------------------------------------------- legacy names

class LegacyMenu : public DR::NSMenuLayout {
    TESSALY_RUNTIME_CLASS
public:
    using NSMenuLayout::NSMenuLayout;
};
// Sits two levels below the legacy name, to show that the warning also reaches classes that do not
// extend it directly.
class LegacyMenuBelow : public LegacyMenu {
    TESSALY_RUNTIME_CLASS
public:
    using LegacyMenu::LegacyMenu;
};

// The static limits build to one run per process, and the warning comes with the build, so
// repeated calls log nothing more.
const DR::Class& LegacyMenu::runtime_class() {
    static const DR::Class& cls = ClassBuilder<LegacyMenu>("Test::LegacyMenu", DR::NSMenuLayout::runtime_class()).build();
    return cls;
}
const DR::Class& LegacyMenuBelow::runtime_class() {
    // Evaluating the parent argument builds LegacyMenu first if it does not exist yet, so its
    // warning would come before this one.
    static const DR::Class& cls = ClassBuilder<LegacyMenuBelow>("Test::LegacyMenuBelow", LegacyMenu::runtime_class()).build();
    return cls;
}

// Defines a runtime class below Legacy without a new C++ type. The class is discarded because
// defining it is what logs the warning. Being a plain function, each instantiation fits the
// function pointer in the table, but it has no static, so every call defines the class again.
template <class Legacy>
void define_below(const char* name) {
    ClassBuilder<Legacy>(name, Legacy::runtime_class()).build();
}

TEST_F(HelpersTest, EachLegacyNameWarnsWithItsOwnText) {
    struct Case {
        void (*define)(const char*);
        const char* defined;
        const char* warning;
        const char* registered;  // the helper its element class still gets
    };
    // The order of the rows matters: the element classes further down take their expected helper
    // by index, 0 to 6, so a new or moved row must be matched there.
    const Case cases[] = {
        {define_below<DR::NSWindowLayout>, "Test::FromNSWindowLayout",
         "Sorry!  DezizeRiv changed.  NSWindowLayout is now NSWindowHelpers.  Update Test::FromNSWindowLayout to extend from NSWindowHelpers.",
         "DezizeRiv::NSWindowHelpers"},
        {define_below<DR::NSViewLayout>, "Test::FromNSViewLayout",
         "Sorry!  DezizeRiv changed.  NSViewLayout is now NSViewHelpers.  Update Test::FromNSViewLayout to extend from NSViewHelpers.",
         "DezizeRiv::NSViewHelpers"},
        {define_below<DR::NSTableViewLayout>, "Test::FromNSTableViewLayout",
         "Sorry!  DezizeRiv changed.  NSTableViewLayout is now NSTableViewHelpers.  Update Test::FromNSTableViewLayout to extend from NSTableViewHelpers.",
         "DezizeRiv::NSTableViewHelpers"},
        {define_below<DR::NSTableColumnLayout>, "Test::FromNSTableColumnLayout",
         "Sorry!  DezizeRiv changed.  NSTableColumnLayout is now NSTableColumnHelpers.  Update Test::FromNSTableColumnLayout to extend from NSTableColumnHelpers.",
         "DezizeRiv::NSTableColumnHelpers"},
        {define_below<DR::NSMenuLayout>, "Test::FromNSMenuLayout",
         "Sorry!  DezizeRiv changed.  NSMenuLayout is now NSMenuHelpers.  Update Test::FromNSMenuLayout to extend from NSMenuHelpers.",
         "DezizeRiv::NSMenuHelpers"},
        {define_below<DR::CALayerLayout>, "Test::FromCALayerLayout",
         "Sorry!  DezizeRiv changed.  CALayerLayout is now CALayerHelpers.  Update Test::FromCALayerLayout to extend from CALayerHelpers.",
         "DezizeRiv::CALayerHelpers"},
        {define_below<DR::CAGradientLayerLayout>, "Test::FromCAGradientLayerLayout",
         "Sorry!  DezizeRiv changed.  CAGradientLayerLayout is now CAGradientLayerHelpers.  Update Test::FromCAGradientLayerLayout to extend from CAGradientLayerHelpers.",
         "DezizeRiv::CAGradientLayerHelpers"},
    };
    std::vector<std::string> logged;
    services::set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
    for (const Case& c : cases) {
        // Cleared for each row so that exactly one line is expected. The legacy parent may be
        // built within the same define call, and it must not add a warning of its own.
        logged.clear();
        c.define(c.defined);
        EXPECT_EQ(logged, std::vector<std::string>{c.warning});
    }
    const std::pair<const DR::Class*, const char*> element_classes[] = {
        {&appkit::NSWindow::runtime_class(), cases[0].registered},  {&NSView::runtime_class(), cases[1].registered},
        {&appkit::NSTableView::runtime_class(), cases[2].registered}, {&appkit::NSTableColumn::runtime_class(), cases[3].registered},
        {&appkit::NSMenu::runtime_class(), cases[4].registered},     {&appkit::CALayer::runtime_class(), cases[5].registered},
        {&appkit::CAGradientLayer::runtime_class(), cases[6].registered},
    };
    // Runs after all the definitions, to show that a class below a legacy name does not replace
    // the helper registered for the element class.
    for (const auto& [element, helper] : element_classes)
        EXPECT_EQ(DR::BaseLayout::memoize(DR::Layout::runtime_class(), element)->name(), helper) << element->name();
}

TEST_F(HelpersTest, LegacyNamesWarnOnceForEachClassDefinedBelowThem) {
    std::vector<std::string> logged;
    // The sink must be in place before either legacy class is first built. Their statics build
    // once per process, so a test that touched them earlier would use up the warnings expected
    // here.
    services::set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
    LegacyMenu::runtime_class();
    LegacyMenu::runtime_class();
    LegacyMenuBelow::runtime_class();
    // A class below a current name is defined as a control and must add no line to the log.
    ClassBuilder<DR::NSWindowHelpers>("Test::CurrentName", DR::NSWindowHelpers::runtime_class()).build();
    // Three calls on the legacy classes give two lines. The second names LegacyMenuBelow itself
    // but still points to the legacy name it inherits from, not to its direct parent.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Sorry!  DezizeRiv changed.  NSMenuLayout is now NSMenuHelpers.  Update Test::LegacyMenu to extend from NSMenuHelpers.",
                          "Sorry!  DezizeRiv changed.  NSMenuLayout is now NSMenuHelpers.  Update Test::LegacyMenuBelow to extend from NSMenuHelpers.",
                      }));
    auto legacy = std::make_shared<LegacyMenu>();
    EXPECT_TRUE(legacy->responds_to("app_menu")) << "every word of the current class";
    EXPECT_EQ(DR::BaseLayout::memoize(DR::Layout::runtime_class(), &appkit::NSMenu::runtime_class())->name(),
              "DezizeRiv::NSMenuHelpers");
    // The legacy class itself also remains usable as a layout and builds its window.
    auto window_layout = std::make_shared<DR::NSWindowLayout>();
    EXPECT_TRUE(window_layout->window());
}

}  // namespace
