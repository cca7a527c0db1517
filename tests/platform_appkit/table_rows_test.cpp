// Tables in use: rows from a data source or from an array controller through bindings,
// selection, clicks and double clicks, editing a cell, check boxes and scrolling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/array_controller.h"
#include "platform/services/notification_center.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/value_transformer.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using runtime::Class;
using runtime::ClassBuilder;
using ::testing::HasSubstr;

std::shared_ptr<NSTableColumn> add_column(NSTableView& table, const std::string& identifier) {
    auto c = std::make_shared<NSTableColumn>();
    c->initWithIdentifier(identifier);
    table.addTableColumn(c);
    return c;
}

// A data source and delegate that keeps its rows itself and notes what it was asked.
class Source : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> asked_cells;  // "-" for the request without a column
    std::vector<Value> stored;
    std::vector<Value> ended;
    bool allow_edit = true;
};

const Class& Source::runtime_class() {
    static const Class& cls =
        ClassBuilder<Source>("TableTestSource", runtime::Object::runtime_class())
            .method("numberOfRowsInTableView:", [](Source& s, const Value&) { return static_cast<long>(s.rows.size()); })
            .method("tableView:objectValueForTableColumn:row:",
                    [](Source& s, const Value&, const std::shared_ptr<NSTableColumn>& column, long row) {
                        return Value(s.rows.at(static_cast<std::size_t>(row)).at(column->identifier() == "name" ? 0 : 1));
                    })
            .method("tableView:setObjectValue:forTableColumn:row:",
                    [](Source& s, const Value&, const Value& value, const std::shared_ptr<NSTableColumn>& column, long row) {
                        s.stored.push_back(Value::array({value, column->identifier(), row}));
                    })
            .method("tableView:dataCellForTableColumn:row:",
                    [](Source& s, const Value&, const std::shared_ptr<NSTableColumn>& column, long) -> Value {
                        s.asked_cells.push_back(column ? column->identifier() : "-");
                        return Value();
                    })
            .method("tableView:shouldEditTableColumn:row:",
                    [](Source& s, const Value&, const Value&, long) { return s.allow_edit; })
            .method("controlTextDidEndEditing:", [](Source& s, const Value& note) { s.ended.push_back(note); })
            .build();
    return cls;
}

class TableRows : public ModelTest {
protected:
    std::vector<std::string> log;
    void SetUp() override {
        set_log_sink([this](std::string_view line) { log.emplace_back(line); });
    }
};

TEST_F(TableRows, ADataSourceFeedsTheRowsAndTakesEditedText) {
    auto table = std::make_shared<NSTableView>();
    auto source = std::make_shared<Source>();
    source->rows = {{"Ann", "1"}, {"Bea", "2"}, {"Cy", "3"}};
    add_column(*table, "name");
    add_column(*table, "id")->setEditable(false);
    table->setDataSource(source);
    table->setDelegate(source);

    EXPECT_EQ(table->numberOfRows(), 3);
    EXPECT_EQ(table->value_at(0, 1), Value("Bea"));
    EXPECT_TRUE(table->value_at(0, 3).is_nil());
    auto cell = table->preparedCellAtColumn_row(1, 2);
    EXPECT_EQ(cell->stringValue(), "3");
    // The delegate is asked for a cell spanning the row first, then for the column's.
    EXPECT_EQ(source->asked_cells, (std::vector<std::string>{"-", "id"}));

    // Editing: the text, all of it selected, typed over and written back.
    ASSERT_TRUE(table->send("editColumn:row:withEvent:select:", {0, 1, Value(), true}).as_bool());
    EXPECT_EQ(table->editedRow(), 1);
    EXPECT_EQ(table->editedColumn(), 0);
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_EQ(table->edited_text(), "Bea");
    EXPECT_EQ(table->edited_selection(), NSMakeRange(0, 3));
    table->set_edited_text("Bee");
    EXPECT_EQ(table->edited_selection(), NSMakeRange(3, 0));
    EXPECT_TRUE(table->commitEditing());
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(source->stored, (std::vector<Value>{Value::array({"Bee", "name", 1})}));
    ASSERT_EQ(source->ended.size(), 1u);
    auto note = runtime::as<NSNotification>(source->ended[0]);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->name(), "NSControlTextDidEndEditingNotification");
    EXPECT_EQ(runtime::as_runtime_object(note->object()), table);

    // Selecting another row ends an edit and keeps its text; aborting drops it.
    table->editColumn_row_withEvent_select(0, 0, Value(), false);
    table->set_edited_text("Anne");
    table->selectRowIndexes_byExtendingSelection({2}, false);
    EXPECT_EQ(source->stored.back(), Value::array({"Anne", "name", 0}));
    table->editColumn_row_withEvent_select(0, 2, Value(), false);
    table->abortEditing();
    EXPECT_EQ(source->stored.size(), 2u);

    // Refusals: a column that is not editable, a delegate that says no, a disabled table.
    EXPECT_FALSE(table->editColumn_row_withEvent_select(1, 0, Value(), true));
    source->allow_edit = false;
    EXPECT_FALSE(table->editColumn_row_withEvent_select(0, 0, Value(), true));
    source->allow_edit = true;
    table->setEnabled(false);
    EXPECT_FALSE(table->editColumn_row_withEvent_select(0, 0, Value(), true));
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_THROW(table->editColumn_row_withEvent_select(0, 3, Value(), true), std::out_of_range);
    EXPECT_THROW(table->editColumn_row_withEvent_select(5, 0, Value(), true), std::out_of_range);

    // A reload that loses the edited row drops the edit, saying so.
    table->setEnabled(true);
    table->editColumn_row_withEvent_select(0, 2, Value(), true);
    source->rows.pop_back();
    table->reloadData();
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(table->selectedRowIndexes(), std::vector<NSUInteger>{});
    EXPECT_THAT(log, ::testing::Contains(HasSubstr("the row being edited went away")));
}

TEST_F(TableRows, SelectionClicksAndTheDoubleAction) {
    auto table = std::make_shared<NSTableView>();
    auto source = std::make_shared<Source>();
    source->rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    add_column(*table, "name");
    table->setDataSource(source);
    auto receiver = std::make_shared<ActionReceiver>();
    table->setTarget(receiver);
    table->setDoubleAction("open:");

    table->click(2, 0);
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_EQ(table->clickedRow(), 2);
    // Without multiple selection only the last row asked for is taken.
    table->selectRowIndexes_byExtendingSelection({0, 1}, true);
    EXPECT_EQ(table->selectedRowIndexes(), std::vector<NSUInteger>{1});
    table->setAllowsMultipleSelection(true);
    table->selectRowIndexes_byExtendingSelection({0}, true);
    EXPECT_EQ(table->selectedRowIndexes(), (std::vector<NSUInteger>{0, 1}));
    EXPECT_EQ(table->selectedRow(), 0);  // the most recent
    table->deselectRow(0);
    EXPECT_EQ(table->selectedRow(), 1);

    // A click below the rows clears the selection, unless it must not be empty.
    table->click(-1, 0);
    EXPECT_EQ(table->numberOfSelectedRows(), 0);
    EXPECT_EQ(table->clickedRow(), -1);
    table->click(0, 0);
    table->setAllowsEmptySelection(false);
    table->click(7, 0);
    table->deselectAll();
    EXPECT_EQ(table->selectedRow(), 0);

    table->double_click(1, 0);
    EXPECT_EQ(table->selectedRow(), 1);
    ASSERT_EQ(receiver->senders.size(), 1u);
    EXPECT_EQ(receiver->senders[0], table);
    EXPECT_EQ(table->editedRow(), -1);  // the double action, not an edit

    // Without a double action a double click edits the cell.
    table->setDoubleAction(std::nullopt);
    table->double_click(2, 0);
    EXPECT_EQ(table->editedRow(), 2);
    EXPECT_EQ(table->edited_selection(), NSMakeRange(0, 1));

    table->setEnabled(false);
    table->abortEditing();
    table->double_click(0, 0);
    EXPECT_EQ(table->editedRow(), -1);
    EXPECT_EQ(table->selectedRow(), 2);
}

// ---------------------------------------------------------------- bound to an array controller

// Shows a stored time stamp as "shown <stamp>"; one way, as a date display is.
class StampTransformer : public runtime::NSValueTransformer {
    TESSALY_RUNTIME_CLASS
public:
    Value transformedValue(const Value& value) override {
        return value.is_string() && !value.as_string().empty() ? Value("shown " + value.to_text()) : Value();
    }
};

const Class& StampTransformer::runtime_class() {
    static const Class& cls = ClassBuilder<StampTransformer>("TableTestStampTransformer", runtime::NSValueTransformer::runtime_class())
                                  .class_method("allowsReverseTransformation", [](const Class&) { return false; })
                                  .build();
    return cls;
}

// What a window controller is to its table: the target of double clicks, and the delegate
// that makes a check box for the "disabled" column on every request.
class Owner : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<Value> inspected;
    std::shared_ptr<NSArrayController> rows;
    std::shared_ptr<NSTableView> table;
};

const Class& Owner::runtime_class() {
    static const Class& cls =
        ClassBuilder<Owner>("TableTestOwner", runtime::Object::runtime_class())
            .method("inspect:", [](Owner& o, const Value& selected) { o.inspected.push_back(selected); })
            .method("tableView:dataCellForTableColumn:row:",
                    [](Owner& o, const Value&, const std::shared_ptr<NSTableColumn>& column, long) -> Value {
                        if (!column) return Value();
                        if (column->identifier() != "disabled") return Value(column->dataCell());
                        auto box = std::make_shared<NSButtonCell>();
                        box->setButtonType(NSSwitchButton);
                        box->setTitle("");
                        box->setTarget(o.self());
                        box->setAction("select_or_deselect:");
                        return Value(box);
                    })
            // Flips "Disabled" of the selected row, as the editor's check-box action does.
            .method("select_or_deselect:",
                    [](Owner& o, const Value&) {
                        Value row = o.rows->arranged_object(static_cast<std::size_t>(o.table->selectedRow()));
                        bool flipped = !row.get("Disabled").truthy();
                        row.set("Disabled", flipped);
                        return flipped;
                    })
            .build();
    return cls;
}

void bind_column(NSTableView& table, const std::string& identifier, const std::shared_ptr<NSArrayController>& rows,
                 const std::string& path, const Value& options = Value()) {
    table.tableColumnWithIdentifier(identifier)->send("bind:toObject:withKeyPath:options:",
                                                       {"value", Value(rows), path, options});
}

TEST_F(TableRows, BoundColumnsShowTheArrangedObjectsAndShareTheSelection) {
    StampTransformer::runtime_class();
    auto table = std::make_shared<NSTableView>();
    for (const char* id : {"apple_id", "sold_to", "last_success"}) add_column(*table, id);
    auto rows = std::make_shared<NSArrayController>();
    Value acme = Value::dictionary({{"AppleID", "a@acme.test"}, {"SoldTo", "0000000001"},
                                    {"Diagnostics", Value::dictionary({{"LastSuccess", "2015-06-01 14:05:09 -0500"}})}});
    Value fresh = Value::dictionary({{"AppleID", "b@fresh.test"}, {"SoldTo", "0000000002"}});  // never ran
    rows->addObject(acme);
    rows->addObject(fresh);
    bind_column(*table, "apple_id", rows, "arrangedObjects.AppleID");
    bind_column(*table, "sold_to", rows, "arrangedObjects.SoldTo");
    bind_column(*table, "last_success", rows, "arrangedObjects.Diagnostics.LastSuccess",
                Value::dictionary({{runtime::NSValueTransformerNameBindingOption, "TableTestStampTransformer"}}));

    EXPECT_EQ(table->numberOfRows(), 2);
    EXPECT_EQ(table->value_at(1, 0), Value("0000000001"));
    EXPECT_EQ(table->value_at(2, 0), Value("shown 2015-06-01 14:05:09 -0500"));
    EXPECT_TRUE(table->value_at(2, 1).is_nil());  // no diagnostics: an empty cell
    EXPECT_EQ(table->preparedCellAtColumn_row(2, 1)->stringValue(), "");

    // Rows follow the controller without a reload; the selection is the controller's.
    rows->addObject(Value::dictionary({{"AppleID", "c@third.test"}}));
    EXPECT_EQ(table->numberOfRows(), 3);
    EXPECT_EQ(table->selectedRow(), 2);  // the controller selected what it inserted
    table->click(0, 0);
    EXPECT_EQ(rows->selectionIndex(), 0u);
    rows->setSelectionIndex(1);
    EXPECT_EQ(table->selectedRow(), 1);
    table->deselectAll();
    EXPECT_EQ(rows->selectionIndex(), static_cast<NSUInteger>(NSNotFound));

    // A double click sends inspect: with the selected dictionaries themselves.
    auto owner = std::make_shared<Owner>();
    const Value options = Value::dictionary({{runtime::NSSelectorNameBindingOption, "inspect:"},
                                             {runtime::NSConditionallySetsHiddenBindingOption, true},
                                             {runtime::NSRaisesForNotApplicableKeysBindingOption, true}});
    table->send("bind:toObject:withKeyPath:options:", {"doubleClickArgument", Value(rows), "selectedObjects", options});
    table->send("bind:toObject:withKeyPath:options:", {"doubleClickTarget", Value(owner), "self", options});
    EXPECT_FALSE(table->isHidden());
    table->double_click(1, 0);
    ASSERT_EQ(owner->inspected.size(), 1u);
    ASSERT_EQ(owner->inspected[0].size(), 1u);
    EXPECT_TRUE(owner->inspected[0].at(0).identical(fresh));
    // Empty space below the rows: the selection is empty, and so is the list.
    table->double_click(-1, 0);
    EXPECT_EQ(owner->inspected.back(), Value::array());
    EXPECT_THROW(table->send("bind:toObject:withKeyPath:options:", {"doubleClickTarget", Value(owner), "self", Value()}),
                 runtime::BindingError);  // no selector to send
    // A target path that names no object hides the table, when the options say so.
    table->send("bind:toObject:withKeyPath:options:", {"doubleClickTarget", Value(rows), "selectedObjects", options});
    EXPECT_TRUE(table->isHidden());
    table->double_click(0, 0);
    EXPECT_EQ(owner->inspected.size(), 2u);
    table->send("bind:toObject:withKeyPath:options:", {"doubleClickTarget", Value(owner), "self", options});
    EXPECT_FALSE(table->isHidden());

    // The date column shows a one-way transformation: it cannot be edited.
    table->tableColumns()[2]->setEditable(true);
    EXPECT_FALSE(table->editColumn_row_withEvent_select(2, 0, Value(), true));

    // Unbinding the columns hands the rows back to the (absent) data source.
    for (const auto& column : table->tableColumns()) column->send("unbind:", {"value"});
    EXPECT_EQ(table->numberOfRows(), 0);
    rows->addObject(Value::dictionary());
    EXPECT_EQ(table->numberOfRows(), 0);
    EXPECT_EQ(runtime::observationCount(*rows), 0u);
}

// The editor's subdomain table: "+" adds a row and edits it, cells write into the shared
// dictionaries, and a check box changes its row once per click.
struct SubdomainTable {
    std::shared_ptr<NSScrollView> scroll = std::make_shared<NSScrollView>();
    std::shared_ptr<NSTableView> table = std::make_shared<NSTableView>();
    std::shared_ptr<NSArrayController> rows = std::make_shared<NSArrayController>();
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    Value first = Value::dictionary({{"Subdomain", "north"}, {"APIKey", "k1"}, {"Disabled", false}});
    Value second = Value::dictionary({{"Subdomain", "south"}, {"APIKey", "k2"}});

    SubdomainTable() {
        scroll->setFrame(NSMakeRect(0, 0, 400, 150));
        scroll->setDocumentView(table);
        table->setRowHeight(20);
        for (const char* id : {"subdomain", "api_key", "disabled"}) add_column(*table, id);
        owner->rows = rows;
        owner->table = table;
        table->setDelegate(owner);
        rows->addObject(first);
        rows->addObject(second);
        bind_column(*table, "subdomain", rows, "arrangedObjects.Subdomain");
        bind_column(*table, "api_key", rows, "arrangedObjects.APIKey");
        bind_column(*table, "disabled", rows, "arrangedObjects.Disabled");
    }
};

TEST_F(TableRows, AddingARowStartsEditingItAndEditsReachTheSharedDictionaries) {
    SubdomainTable t;
    // "+": a row with defaults at the end, scrolled into view, its subdomain being edited.
    t.rows->addObject(Value::dictionary({{"Subdomain", "subdomain"}, {"APIKey", "key"}, {"Disabled", false}}));
    t.table->reloadData();
    NSInteger n = t.table->numberOfRows();
    t.table->scrollRowToVisible(n - 1);
    ASSERT_TRUE(t.table->editColumn_row_withEvent_select(0, n - 1, Value(), true));
    EXPECT_EQ(t.table->editedRow(), 2);
    EXPECT_EQ(t.table->edited_selection(), NSMakeRange(0, 9));
    t.table->set_edited_text(" east ");
    t.table->deselectAll();  // as OK does: the edit ends and is kept
    EXPECT_EQ(t.rows->arranged_object(2).get("Subdomain"), Value(" east "));

    // An edit of an existing row changes the caller's dictionary at once.
    t.table->editColumn_row_withEvent_select(1, 0, Value(), true);
    t.table->set_edited_text("k1-new");
    EXPECT_TRUE(t.table->commitEditing());
    EXPECT_EQ(t.first.get("APIKey"), Value("k1-new"));

    // A row that moves during the edit still takes the text; one that goes drops it.
    t.table->editColumn_row_withEvent_select(0, 1, Value(), true);
    t.table->set_edited_text("south-2");
    t.rows->insertObject_atArrangedObjectIndex(Value::dictionary({{"Subdomain", "new"}}), 0);
    EXPECT_EQ(t.table->editedRow(), 2);
    t.table->commitEditing();
    EXPECT_EQ(t.second.get("Subdomain"), Value("south-2"));
    t.table->editColumn_row_withEvent_select(0, 2, Value(), true);
    t.rows->removeObject(t.second);
    EXPECT_EQ(t.table->editedRow(), -1);
    EXPECT_THAT(log, ::testing::Contains(HasSubstr("the row being edited went away")));
}

TEST_F(TableRows, ACheckBoxClickChangesItsRowOnce) {
    SubdomainTable t;
    // The delegate makes a new check box for every request.
    auto one = t.table->preparedCellAtColumn_row(2, 0);
    auto two = t.table->preparedCellAtColumn_row(2, 0);
    EXPECT_NE(one, two);
    EXPECT_EQ(one->state(), NSOffState);

    struct Click {
        NSInteger row;
        Value first_disabled, second_disabled;
    };
    const Click clicks[] = {
        {0, true, Value()},  // the row without the key is untouched
        {1, true, true},     // a missing "Disabled" counts as false
        {0, false, true},
    };
    for (const auto& c : clicks) {
        t.table->click(c.row, 2);
        EXPECT_EQ(t.first.get("Disabled"), c.first_disabled) << "row " << c.row;
        EXPECT_EQ(t.second.get("Disabled"), c.second_disabled) << "row " << c.row;
        EXPECT_EQ(t.table->preparedCellAtColumn_row(2, c.row)->state(),
                  t.rows->arranged_object(static_cast<std::size_t>(c.row)).get("Disabled").truthy() ? NSOnState : NSOffState);
    }
    EXPECT_TRUE(t.first.get("Disabled").is_bool());  // stored as a truth value, not a number

    // A check box in a column that cannot be edited does not change.
    t.table->tableColumnWithIdentifier("disabled")->setEditable(false);
    t.table->click(0, 2);
    EXPECT_EQ(t.first.get("Disabled"), Value(false));
}

TEST_F(TableRows, WritesThroughAMissingValueAreRefusedAndLogged) {
    SubdomainTable t;
    bind_column(*t.table, "api_key", t.rows, "arrangedObjects.Diagnostics.LastSuccess");
    Value before = t.first.deep_copy();
    ASSERT_TRUE(t.table->editColumn_row_withEvent_select(1, 0, Value(), true));
    EXPECT_EQ(t.table->edited_text(), "");
    t.table->set_edited_text("today");
    EXPECT_FALSE(t.table->commitEditing());
    EXPECT_EQ(t.first, before);
    EXPECT_EQ(t.table->editedRow(), -1);
    EXPECT_THAT(log, ::testing::Contains(AllOf(HasSubstr("row 0 of column \"api_key\" was not stored"),
                                               HasSubstr("Diagnostics"))));
}

TEST_F(TableRows, ScrollingARowIntoViewMovesAsLittleAsNeeded) {
    SubdomainTable t;
    for (int i = 0; i < 20; ++i) t.rows->addObject(Value::dictionary({{"Subdomain", "s" + std::to_string(i)}}));
    auto clip = t.scroll->contentView();
    const double row = 20 + kTableIntercellHeight, height = clip->bounds().size.height;
    auto top = [&] { return clip->documentVisibleRect().origin.y; };
    EXPECT_EQ(top(), 0);
    t.table->scrollRowToVisible(15);
    EXPECT_DOUBLE_EQ(top(), 16 * row - height);  // its bottom edge at the bottom
    t.table->scrollRowToVisible(14);             // already visible: nothing moves
    EXPECT_DOUBLE_EQ(top(), 16 * row - height);
    t.table->scrollRowToVisible(1);
    EXPECT_DOUBLE_EQ(top(), row);                // its top edge at the top
    t.table->scrollRowToVisible(99);
    EXPECT_DOUBLE_EQ(top(), row);
}

// The keys of a table that has the keyboard: the arrows, the page keys, Home and End move the
// selection and keep it in sight; Return and F2 edit the selected row's first text cell (or
// Return opens it, in a table with a double-click target); Space clicks its check box.
TEST_F(TableRows, KeysMoveTheSelectionAndActOnTheSelectedRow) {
    SubdomainTable t;
    for (int i = 0; i < 20; ++i) t.rows->addObject(Value::dictionary({{"Subdomain", "s" + std::to_string(i)}}));
    t.table->deselectAll();
    auto clip = t.scroll->contentView();
    const double pitch = 20 + kTableIntercellHeight;
    const NSInteger page = static_cast<NSInteger>(clip->documentVisibleRect().size.height / pitch) - 1;
    ASSERT_GT(page, 1);
    struct Case {
        char16_t key;
        NSInteger selected;  // afterwards
    };
    const Case walk[] = {
        {NSDownArrowFunctionKey, 0},  {NSDownArrowFunctionKey, 1},  {NSPageDownFunctionKey, 1 + page},
        {NSEndFunctionKey, 21},       {NSDownArrowFunctionKey, 21}, {NSUpArrowFunctionKey, 20},
        {NSPageUpFunctionKey, 20 - page}, {NSHomeFunctionKey, 0}, {NSUpArrowFunctionKey, 0},
    };
    for (const auto& c : walk) {
        EXPECT_TRUE(t.table->key_down(function_key(c.key), 0)) << std::hex << int(c.key);
        EXPECT_EQ(t.table->selectedRow(), c.selected) << std::hex << int(c.key);
        const CGRect row = t.table->rectOfRow(c.selected), seen = clip->documentVisibleRect();
        EXPECT_TRUE(row.origin.y >= seen.origin.y && CGRectGetMaxY(row) <= CGRectGetMaxY(seen)) << std::hex << int(c.key);
    }
    t.table->deselectAll();
    EXPECT_TRUE(t.table->key_down(function_key(NSUpArrowFunctionKey), 0));
    EXPECT_EQ(t.table->selectedRow(), 21) << "up from no selection: the last row";
    EXPECT_FALSE(t.table->key_down(function_key(NSDownArrowFunctionKey), NSCommandKeyMask));

    // Space: the selected row's check box, once.
    t.table->selectRowIndexes_byExtendingSelection({0}, false);
    EXPECT_TRUE(t.table->key_down(" ", 0));
    EXPECT_EQ(t.first.get("Disabled"), Value(true));
    // Return and F2: the first cell, its text selected, to be typed over; the edit has the keys.
    for (char16_t f2 : {char16_t(0), char16_t(NSF1FunctionKey + 1)}) {
        const NSUInteger length = t.first.get("Subdomain").to_text().size();
        EXPECT_TRUE(t.table->key_down(f2 ? function_key(f2) : "\r", 0));
        EXPECT_EQ(t.table->editedRow(), 0);
        EXPECT_EQ(t.table->editedColumn(), 0);
        EXPECT_EQ(t.table->edited_selection(), NSMakeRange(0, length));
        EXPECT_FALSE(t.table->key_down(function_key(NSDownArrowFunctionKey), 0));
        t.table->set_edited_text(f2 ? "west" : "east");
        t.table->commitEditing();
    }
    EXPECT_EQ(t.first.get("Subdomain"), Value("west"));
    t.table->deselectAll();
    EXPECT_FALSE(t.table->key_down("\r", 0)) << "nothing selected: the window's default button has Return";

    // With a double-click target, Return opens the selected row instead.
    t.table->send("bind:toObject:withKeyPath:options:",
                  {"doubleClickTarget", Value(t.owner), "self",
                   Value::dictionary({{runtime::NSSelectorNameBindingOption, "inspect:"}})});
    t.table->selectRowIndexes_byExtendingSelection({1}, false);
    EXPECT_TRUE(t.table->key_down("\r", 0));
    EXPECT_EQ(t.owner->inspected.size(), 1u);
    EXPECT_EQ(t.table->editedRow(), -1);
}

// An edit takes the window's keyboard for the table, and the keyboard going elsewhere ends it,
// keeping what was typed.
TEST_F(TableRows, AnEditHasTheKeyboardAndEndsWhenItGoes) {
    SubdomainTable t;
    auto w = window(NSMakeRect(0, 0, 400, 200));
    auto field = std::make_shared<NSTextField>();
    w->contentView()->addSubview(t.scroll);
    w->contentView()->addSubview(field);
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(field);
    ASSERT_TRUE(t.table->editColumn_row_withEvent_select(1, 1, Value(), true));
    EXPECT_EQ(w->firstResponder(), t.table);
    t.table->set_edited_text("k2-new");
    w->makeFirstResponder(field);
    EXPECT_EQ(t.table->editedRow(), -1);
    EXPECT_EQ(t.second.get("APIKey"), Value("k2-new"));
}

}  // namespace
}  // namespace platform::appkit
