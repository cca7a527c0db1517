/*
 * Drives NSArrayController through its public calls and checks three results: the rows it holds,
 * the selection each change leaves behind, and what observers and bound controls get to hear. Rows
 * are dictionary values shared by reference, so some checks compare by identity and others by
 * equality. Changes build on each other within a test, and the expected selections and change
 * lists depend on that order. The last test ties the selection and the editable flag to two
 * buttons through bindings, then cuts the bindings.
 */
#include "platform/appkit/array_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/appkit/control.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/kvo.h"

namespace platform::appkit {
namespace {

using runtime::NSRaisesForNotApplicableKeysBindingOption;
using ::testing::HasSubstr;

// Rows differ in SoldTo alone, so that field is what tells them apart when selections or change
// dictionaries are compared.
Value company(const char* sold_to) { return Value::dictionary({{"SoldTo", sold_to}, {"AppleID", "admin@example.com"}}); }

std::vector<NSUInteger> sel(const NSArrayController& c) { return c.selectionIndexes(); }

TEST(ArrayController, RowsAreTheCallersOwnDictionaries) {
    auto controller = std::make_shared<NSArrayController>();
    Value first = company("0000000001");
    controller->addObject(first);
    // The second row goes in by method name, so the later count of 2 covers the direct call and
    // the named one.
    controller->send("addObject:", {company("0000000002")});

    // Changing a row through the controller changes the caller's dictionary.
    controller->arrangedObjects().at(0).set("AppleID", "changed@example.com");
    EXPECT_EQ(first.get("AppleID"), Value("changed@example.com"));
    // The list handed out is the controller's view at that moment, not a way into it.
    controller->arrangedObjects().push(company("0000000009"));
    EXPECT_EQ(controller->arranged_count(), 2u);

    // Removal by the very dictionary, even when another one is equal to it.
    Value twin = first.deep_copy();
    controller->addObject(twin);
    controller->removeObject(twin);
    // Before the removal the rows were first, 0000000002, twin. Removal by equality would have
    // taken index 0 and left the twin, still giving a count of 2, so the identity check on row 0
    // is what decides.
    ASSERT_EQ(controller->arranged_count(), 2u);
    EXPECT_TRUE(controller->arranged_object(0).identical(first));
    controller->removeObject(company("9999999999"));  // not held: nothing
    EXPECT_EQ(controller->arranged_count(), 2u);

    // Everything out at once, as a refresh empties the table.
    controller->removeObjects(controller->arrangedObjects());
    EXPECT_EQ(controller->arranged_count(), 0u);
    // An empty selection is reported as NSNotFound, not as an error. The cast gives both sides the
    // same unsigned type.
    EXPECT_EQ(controller->selectionIndex(), static_cast<NSUInteger>(NSNotFound));

    controller->setContent(Value::array({first}));
    // A null value counts as an empty list and clears the row set just before, while a value that
    // is no list, such as 3, is refused with an exception.
    controller->setContent(Value());
    EXPECT_EQ(controller->arranged_count(), 0u);
    EXPECT_THROW(controller->setContent(Value(3)), std::invalid_argument);
    try {
        // The controller is empty here, so even index 0 is out of range. A try block is used
        // because the message is checked as well as the type.
        controller->removeObjectAtArrangedObjectIndex(0);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_THAT(e.what(), HasSubstr("index 0 beyond bounds"));
    }
}

TEST(ArrayController, SelectionFollowsInsertionsAndRemovals) {
    auto c = std::make_shared<NSArrayController>();
    Value a = company("a"), b = company("b"), d = company("d"), x = company("x"), y = company("y");
    // One change and the state expected after it. Steps share one controller and each starts where
    // the previous one ended, so moving or dropping a step changes what the later ones should
    // expect.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<NSUInteger> selection;
        std::size_t count;
    };
    const Step steps[] = {
        {"an added object is selected", [&] { c->addObject(a); }, {0}, 1},
        {"and the next one", [&] { c->addObjects(Value::array({b, d})); }, {1, 2}, 3},
        {"an explicit selection", [&] { c->setSelectionIndex(2); }, {2}, 3},
        {"without selecting inserted objects the selection moves along",
         [&] {
             // The rows are a, b, d with d selected at 2. Putting x in front gives x, a, b, d, and
             // the selection goes to 3 to stay on d.
             c->setSelectsInsertedObjects(false);
             c->insertObject_atArrangedObjectIndex(x, 0);
         },
         {3}, 4},
        {"removing a row above the selection moves it back", [&] { c->removeObjectAtArrangedObjectIndex(0); }, {2}, 3},
        {"removing the selected last row selects the new last", [&] { c->removeObject(d); }, {1}, 2},
        {"removing a selected row selects the one taking its place",
         [&] {
             // Adding y selects it at index 2, so the selection is set back to row 0 before a is
             // removed. Without that call the removal would only shift the selection from 2 to 1.
             // As it is, b and y remain and b takes over index 0.
             c->setSelectsInsertedObjects(true);
             c->addObject(y);
             c->setSelectionIndex(0);
             c->removeObjectAtArrangedObjectIndex(0);
         },
         {0}, 2},
        {"an empty selection may be asked for", [&] { c->setSelectionIndexes({}); }, {}, 2},
        {"out-of-range indexes are dropped", [&] { EXPECT_FALSE(c->setSelectionIndexes({1, 7})); }, {1}, 2},
        {"a new content keeps the selected objects it holds", [&] { c->setContent(Value::array({x, y, b})); }, {1}, 3},
        {"else it selects its first object", [&] { c->setContent(Value::array({a, d})); }, {0}, 2},
        {"emptied, nothing is selected", [&] { c->removeObjects(c->arrangedObjects()); }, {}, 0},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(sel(*c), step.selection) << step.what;
        EXPECT_EQ(c->arranged_count(), step.count) << step.what;
    }
    EXPECT_EQ(c->selectionIndex(), static_cast<NSUInteger>(NSNotFound));
    EXPECT_EQ(c->send("selectedObjects"), Value::array());
}

// Records the change dictionaries of one key path.
class ChangeLog : public runtime::Object, public runtime::KeyValueObserver {
public:
    std::vector<Value> changes;
    // Only the change dictionary is kept. The key path is dropped, so each observed key needs a
    // log of its own.
    void observeValueForKeyPath(const std::string&, const Value&, const Value& change, const Value&) override {
        changes.push_back(change);
    }
};

TEST(ArrayController, AnnouncesToManyChangesAndTheSelection) {
    auto c = std::make_shared<NSArrayController>();
    Value a = company("a"), b = company("b");
    auto arranged = std::make_shared<ChangeLog>();
    auto selected = std::make_shared<ChangeLog>();
    auto can_remove = std::make_shared<ChangeLog>();
    // Old and new values are both requested because the expected dictionaries hold both. The
    // initial value is not requested, so the logs stay empty until the first change.
    const unsigned both = runtime::NSKeyValueObservingOptionNew | runtime::NSKeyValueObservingOptionOld;
    runtime::addObserver_forKeyPath_options_context(*c, arranged, "arrangedObjects", both);
    runtime::addObserver_forKeyPath_options_context(*c, selected, "selectedObjects", both);
    runtime::addObserver_forKeyPath_options_context(*c, can_remove, "canRemove", both);

    c->addObject(a);
    c->addObject(b);
    c->removeObjectAtArrangedObjectIndex(0);
    c->setContent(Value::array({a}));

    // An insertion is kind 2 with only new objects, a removal kind 3 with only old ones, and a
    // replaced content kind 1 with both. The indexes give the position at the time of the change:
    // b went in at 1, a came out at 0.
    EXPECT_EQ(arranged->changes,
              (std::vector<Value>{
                  Value::dictionary({{"kind", 2}, {"indexes", Value::array({0})}, {"new", Value::array({a})}}),
                  Value::dictionary({{"kind", 2}, {"indexes", Value::array({1})}, {"new", Value::array({b})}}),
                  Value::dictionary({{"kind", 3}, {"indexes", Value::array({0})}, {"old", Value::array({a})}}),
                  Value::dictionary({{"kind", 1}, {"old", Value::array({b})}, {"new", Value::array({a})}}),
              }));
    ASSERT_EQ(selected->changes.size(), 3u);  // the removal of a left b selected: no change
    EXPECT_EQ(selected->changes[0].get("new"), Value::array({a}));
    EXPECT_EQ(selected->changes[1].get("new"), Value::array({b}));
    // The new content does not hold the selected b, so the selection falls back to the first
    // object, a.
    EXPECT_EQ(selected->changes[2].get("new"), Value::array({a}));
    // canRemove turned true once; it stayed true since.
    EXPECT_EQ(can_remove->changes, (std::vector<Value>{Value::dictionary({{"kind", 1}, {"old", false}, {"new", true}})}));
}

TEST(ArrayController, ButtonsFollowCanAddAndCanRemoveWhileBound) {
    auto c = std::make_shared<NSArrayController>();
    auto add = std::make_shared<NSButton>();
    auto remove = std::make_shared<NSButton>();
    // This option makes a key path that does not apply raise an error, which the misspelled
    // canAddd at the end relies on.
    const Value options = Value::dictionary({{NSRaisesForNotApplicableKeysBindingOption, true}});
    add->send("bind:toObject:withKeyPath:options:", {"enabled", Value(c), "canAdd", options});
    remove->send("bind:toObject:withKeyPath:options:", {"enabled", Value(c), "canRemove", options});
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(remove->isEnabled());  // nothing selected

    c->addObject(company("a"));
    EXPECT_TRUE(remove->isEnabled());
    c->setSelectionIndexes({});
    EXPECT_FALSE(remove->isEnabled());
    c->setSelectionIndex(0);
    EXPECT_TRUE(remove->isEnabled());
    // Row 0 is still selected, so the remove button goes off because of the editable flag alone.
    // The add button depends on the same flag.
    c->setEditable(false);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    c->setEditable(true);
    EXPECT_TRUE(add->isEnabled());

    // Unbound, the buttons keep the state they were given.
    add->send("unbind:", {"enabled"});
    remove->send("unbind:", {"enabled"});
    // canAdd and canRemove both stay true in the controller from here on, so buttons that stay off
    // show that they no longer follow it.
    add->setEnabled(false);
    remove->setEnabled(false);
    c->addObject(company("b"));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(remove->isEnabled());

    // A key the controller does not have is refused at the bind call.
    EXPECT_THROW(add->send("bind:toObject:withKeyPath:options:", {"enabled", Value(c), "canAddd", options}),
                 runtime::UndefinedKeyError);
}

}  // namespace
}  // namespace platform::appkit
