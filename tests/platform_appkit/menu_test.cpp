/*
 * Drives NSMenu and NSMenuItem both through typed C++ calls and through selector names passed to
 * the runtime, and checks that either route leaves the same state. The tests build menus in
 * memory, then read back item properties, the links between menus, items and submenus, and the
 * result of performing an action. Ownership matters throughout: an item or submenu must be
 * released by its present owner before another can take it, so the order of the add, remove and
 * set calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/menu.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {
namespace {

using MenuModel = ModelTest;

std::shared_ptr<NSMenu> menu(const std::string& title) {
    auto m = std::make_shared<NSMenu>();
    m->initWithTitle(title);
    return m;
}

TEST_F(MenuModel, ItemsMadeByNameCarryTheirActionsKeysAndMasks) {
    // As a menu bar is built: items made by the menu from a title, an action and a key.
    auto edit = menu("Edit");
    // Wraps the same menu object, so items added by name through m are visible to the typed calls
    // on edit below.
    Value m(edit);
    struct Row {
        const char* title;
        Value action;
        const char* key;
        // Empty means the mask setter is not sent at all, so the row checks the mask an item
        // starts with, NSCommandKeyMask.
        std::optional<NSUInteger> mask;
    };
    const Row rows[] = {
        {"Undo", "undo:", "z", std::nullopt},
        {"Redo", "redo:", "Z", std::nullopt},
        {"Paste and Match Style", "pasteAsPlainText:", "V", NSCommandKeyMask | NSAlternateKeyMask},
        {"Delete", Value::symbol("delete:"), "", std::nullopt},
        {"Check for updates\u2026", Value(), "", std::nullopt},
    };
    for (const Row& row : rows) {
        Value item = runtime::send(m, "addItemWithTitle:action:keyEquivalent:", {row.title, row.action, row.key});
        if (row.mask) runtime::send(item, "setKeyEquivalentModifierMask:", {*row.mask});
    }
    // Stops the test on a wrong count, because the loop below indexes the menu by row number.
    ASSERT_EQ(edit->numberOfItems(), 5);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto item = edit->itemAtIndex(static_cast<NSInteger>(i));
        EXPECT_EQ(item->title(), rows[i].title);
        // An action reads back in string form even when it was given as a symbol, so the Delete
        // row expects "delete:". The row with an empty Value expects an empty one back.
        EXPECT_EQ(runtime::to_value(item->action()), rows[i].action.is_symbol() ? Value("delete:") : rows[i].action) << rows[i].title;
        EXPECT_EQ(item->keyEquivalent(), rows[i].key);
        EXPECT_EQ(item->keyEquivalentModifierMask(), rows[i].mask.value_or(NSCommandKeyMask)) << rows[i].title;
        EXPECT_EQ(item->menu(), edit);
        EXPECT_FALSE(item->isSeparatorItem());
    }
    EXPECT_EQ(runtime::send(m, "itemWithTitle:", {"Redo"}).as_object(), edit->itemAtIndex(1));
    EXPECT_EQ(edit->indexOfItemWithTitle("missing"), -1);
}

TEST_F(MenuModel, SeparatorsSubmenusAndOwnerLinks) {
    auto bar = menu("");
    auto app = menu("Tessaly");
    auto item = std::make_shared<NSMenuItem>();
    item->initWithTitle_action_keyEquivalent("Tessaly", std::nullopt, "");
    item->send("setSubmenu:", {Value(app)});
    // The submenu was attached before its item joined the bar, so app's supermenu has to come out
    // right in that order too.
    bar->addItem(item);
    auto about = app->addItemWithTitle_action_keyEquivalent("About Tessaly", "orderFrontStandardAboutPanel:", "");
    auto sep1 = runtime::as<NSMenuItem>(runtime::send(NSMenuItem::runtime_class().value(), "separatorItem"));
    auto sep2 = NSMenuItem::separatorItem();
    app->addItem(sep1);
    app->addItem(sep2);
    // Each request must give a new separator, since one shared item could not be added to a menu
    // twice.
    EXPECT_NE(sep1, sep2);
    EXPECT_TRUE(sep1->isSeparatorItem());
    EXPECT_FALSE(sep1->isEnabled());

    EXPECT_TRUE(item->hasSubmenu());
    EXPECT_EQ(app->supermenu(), bar);
    EXPECT_EQ(about->parentItem(), item);
    EXPECT_EQ(bar->indexOfItemWithSubmenu(app), 0);
    EXPECT_EQ(bar->supermenu(), nullptr);

    // One owner at a time: an item in a menu, a menu under an item.
    EXPECT_THROW(bar->addItem(about), std::invalid_argument);
    // Adding again to the menu that already holds the item is refused as well, not ignored.
    EXPECT_THROW(app->addItem(about), std::invalid_argument);
    auto second = std::make_shared<NSMenuItem>();
    EXPECT_THROW(second->setSubmenu(app), std::invalid_argument);

    // Removing gives the item back; an item of another menu is left alone.
    bar->removeItem(about);
    EXPECT_EQ(about->menu(), app);
    app->removeItem(sep2);
    EXPECT_EQ(sep2->menu(), nullptr);
    // app held about, sep1 and sep2, so two remain; bar then goes from one item to two when it
    // takes the freed sep2.
    EXPECT_EQ(app->numberOfItems(), 2);
    bar->addItem(sep2);
    EXPECT_EQ(bar->numberOfItems(), 2);
    // Clearing the submenu frees app, so the setSubmenu call on second that threw earlier now
    // succeeds.
    item->setSubmenu(nullptr);
    EXPECT_EQ(app->supermenu(), nullptr);
    second->setSubmenu(app);
    EXPECT_EQ(app->parent_item(), second);
}

TEST_F(MenuModel, AttributedTitlesAndActionsReachTheirTargets) {
    auto item = std::make_shared<NSMenuItem>();
    auto title = std::make_shared<NSAttributedString>("Bold", Value::dictionary({{"NSFont", "bold"}}));
    item->send("setAttributedTitle:", {Value(title)});
    EXPECT_EQ(item->title(), "Bold");
    EXPECT_EQ(item->attributedTitle(), title);

    // The action of the second item goes to its target; the first has none and nothing answers.
    auto receiver = std::make_shared<ActionReceiver>();
    auto file = menu("File");
    file->addItemWithTitle_action_keyEquivalent("Nothing", "nobodyAnswers:", "");
    auto open = file->addItemWithTitle_action_keyEquivalent("Open", "open:", "o");
    open->setTarget(receiver);
    EXPECT_FALSE(file->performActionForItemAtIndex(0));
    EXPECT_TRUE(file->performActionForItemAtIndex(1));
    // An item that code disables stays so only where validation does not decide.
    file->setAutoenablesItems(false);
    open->setEnabled(false);
    EXPECT_FALSE(file->performActionForItemAtIndex(1));
    // One entry: the successful call at index 1 passed the item itself as sender, and the later
    // call on the disabled item added nothing.
    EXPECT_EQ(receiver->senders, std::vector<runtime::Ref>{open});
}

}  // namespace
}  // namespace platform::appkit
