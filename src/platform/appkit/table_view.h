// Tables: columns found by identifier, each as wide as its width, never narrower than its
// minimum width nor wider than its maximum; a header view above the rows; rows of one
// height, optionally in alternating colours. Inside a scroll view the table spans its clip
// view and its header view sits above the clip view; the columns take up a change of width
// as the column autoresizing style says.
//
// Rows come from a binding or from the data source. When a column's "value" is bound to a
// key path "arrangedObjects.Key" of an array controller (table_binding.h), the table shows
// the controller's arranged objects, one row each, the column showing each row's "Key", and
// shares the controller's selection; otherwise the data source answers
// numberOfRowsInTableView: and tableView:objectValueForTableColumn:row:.
//
// What a person does reaches the table as the calls below, from the presenter as from tests:
// click and double_click for the mouse, and an edit session for typing into a cell
// (editColumn:row:withEvent:select: begins it, set_edited_text follows the typing,
// commitEditing writes the text back through the binding or the data source, abortEditing
// drops it). Peers are told "data" (rows or values), "selection", "editing" and "scroll".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/cell.h"
#include "platform/appkit/control.h"
#include "platform/appkit/range.h"

namespace platform::runtime {
class Observation;
}

namespace platform::appkit {

class NSTableView;
class TableColumnValueBinding;

class NSTableColumn : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSTableColumn();
    std::shared_ptr<NSTableColumn> initWithIdentifier(std::string identifier);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier);
    std::shared_ptr<NSTableHeaderCell> headerCell() const { return header_cell_; }
    void setHeaderCell(const std::shared_ptr<NSTableHeaderCell>& cell);
    std::shared_ptr<NSCell> dataCell() const { return data_cell_; }
    void setDataCell(const std::shared_ptr<NSCell>& cell);
    std::shared_ptr<NSCell> dataCellForRow(NSInteger) const { return data_cell_; }
    // The header's text.
    std::string title() const { return header_cell_->stringValue(); }
    void setTitle(std::string title);

    CGFloat width() const { return width_; }
    // Clamped to the minimum and maximum widths.
    void setWidth(CGFloat width);
    CGFloat minWidth() const { return min_width_; }
    // Widens the column when it is narrower (and raises the maximum when it is lower).
    void setMinWidth(CGFloat width);
    CGFloat maxWidth() const { return max_width_; }
    // Narrows the column when it is wider (and lowers the minimum when it is higher).
    void setMaxWidth(CGFloat width);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    NSUInteger resizingMask() const { return resizing_mask_; }
    void setResizingMask(NSUInteger mask);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::string& headerToolTip() const { return header_tool_tip_; }
    void setHeaderToolTip(std::string tip);
    // As wide as the header's text needs (within the limits).
    void sizeToFit();

    std::shared_ptr<NSTableView> tableView() const { return table_.lock(); }
    void set_table_view(const std::shared_ptr<NSTableView>& table) { table_ = table; }

private:
    std::string identifier_;
    std::shared_ptr<NSTableHeaderCell> header_cell_ = std::make_shared<NSTableHeaderCell>();
    std::shared_ptr<NSCell> data_cell_ = std::make_shared<NSTextFieldCell>();
    CGFloat width_ = kTableColumnDefaultWidth;
    CGFloat min_width_ = kTableColumnDefaultMinWidth;
    CGFloat max_width_ = kTableColumnDefaultMaxWidth;
    bool editable_ = true;
    NSUInteger resizing_mask_ = NSTableColumnAutoresizingMask | NSTableColumnUserResizingMask;
    bool hidden_ = false;
    std::string header_tool_tip_;
    std::weak_ptr<NSTableView> table_;
    void did_change(std::string_view property, bool affects_layout);
};

class NSTableHeaderView : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    NSTableHeaderView();
    bool isFlipped() const override { return true; }
    std::shared_ptr<NSTableView> tableView() const { return table_.lock(); }
    void setTableView(const std::shared_ptr<NSTableView>& table) { table_ = table; }

private:
    std::weak_ptr<NSTableView> table_;
};

class NSTableView : public NSControl {
    TESSALY_RUNTIME_CLASS
public:
    NSTableView();
    ~NSTableView() override;
    bool isFlipped() const override { return true; }
    // Takes the keyboard while enabled.
    bool acceptsFirstResponder() const override { return isEnabled(); }
    // Giving the keyboard up ends an edit in progress, keeping what was typed.
    bool resignFirstResponder() override;
    // Keys while the table has the keyboard (an edit in progress takes its own): the arrows,
    // Page Up, Page Down, Home and End move the selection and bring it into view; Return opens
    // the selected row as a double click does when the table has a double-click target or
    // action, and otherwise, as F2 does, edits the row's first editable text cell; Space
    // clicks the selected row's first editable check box. Any other key is not the table's.
    bool key_down(const std::string& key, NSUInteger modifiers) override;

    // ---- columns
    const std::vector<std::shared_ptr<NSTableColumn>>& tableColumns() const { return columns_; }
    NSInteger numberOfColumns() const { return static_cast<NSInteger>(columns_.size()); }
    // Appends the column, taking it from another table first; a column already here stays.
    void addTableColumn(const std::shared_ptr<NSTableColumn>& column);
    void removeTableColumn(const std::shared_ptr<NSTableColumn>& column);
    void moveColumn_toColumn(NSInteger from, NSInteger to);
    // The first column with the identifier, or nullptr.
    std::shared_ptr<NSTableColumn> tableColumnWithIdentifier(const std::string& identifier) const;
    // Its index, or -1.
    NSInteger columnWithIdentifier(const std::string& identifier) const;
    // Where a column or a row lies in the table's own (flipped) coordinates.
    CGRect rectOfColumn(NSInteger column) const;
    CGRect rectOfRow(NSInteger row) const;

    // ---- rows
    // The bound content's count, else the data source's numberOfRowsInTableView:, else 0.
    virtual NSInteger numberOfRows() const;
    // What the cell at a column and row shows: the column's binding's value for the row, else
    // the data source's tableView:objectValueForTableColumn:row:; nil out of range.
    Value value_at(NSInteger column, NSInteger row) const;
    // The cell that shows a column and row, holding its value. The delegate is first asked
    // tableView:dataCellForTableColumn:row: with no column (a cell then spans the whole row,
    // and is answered for every column), then with the column; without an answer the column's
    // own data cell is used. Nil for a row or column out of range.
    std::shared_ptr<NSCell> preparedCellAtColumn_row(NSInteger column, NSInteger row);
    // Brings the row into the visible part of the enclosing clip view, scrolling as little as
    // needed; nothing outside a clip view or for a row out of range.
    void scrollRowToVisible(NSInteger row);
    CGFloat rowHeight() const { return row_height_; }
    // Must be a positive finite number (std::invalid_argument otherwise).
    void setRowHeight(CGFloat height);
    bool usesAlternatingRowBackgroundColors() const { return alternating_; }
    void setUsesAlternatingRowBackgroundColors(bool uses);
    CGSize intercellSpacing() const { return intercell_; }
    void setIntercellSpacing(CGSize spacing);
    NSUInteger gridStyleMask() const { return grid_; }
    void setGridStyleMask(NSUInteger mask);
    NSUInteger columnAutoresizingStyle() const { return autoresizing_style_; }
    void setColumnAutoresizingStyle(NSUInteger style);
    bool allowsMultipleSelection() const { return multiple_selection_; }
    void setAllowsMultipleSelection(bool allows);
    bool allowsEmptySelection() const { return empty_selection_; }
    void setAllowsEmptySelection(bool allows);
    bool allowsColumnSelection() const { return column_selection_; }
    void setAllowsColumnSelection(bool allows);
    NSUInteger focusRingType() const { return focus_ring_; }
    void setFocusRingType(NSUInteger type);
    std::shared_ptr<NSTableHeaderView> headerView() const { return header_; }
    void setHeaderView(const std::shared_ptr<NSTableHeaderView>& header);
    std::optional<std::string> doubleAction() const { return double_action_; }
    void setDoubleAction(const std::optional<std::string>& action) { double_action_ = action; }

    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate);
    runtime::Ref dataSource() const { return data_source_.lock(); }
    void setDataSource(const runtime::Ref& source);

    // Lays the columns and the frame out again: inside a clip view the table spans it, and
    // the autoresizing columns take up the difference between their widths and the table's.
    void tile();
    // Reads the rows again (the bound content, or the data source's count).
    void reloadData();
    void sizeLastColumnToFit();
    // Called by a column whose width or visibility changed.
    void column_did_change();

    // ---- selection (shared with the array controller while the table is bound to one)
    // The most recently selected row that is still selected; -1 without a selection.
    NSInteger selectedRow() const;
    // Ascending.
    std::vector<NSUInteger> selectedRowIndexes() const;
    NSInteger numberOfSelectedRows() const { return static_cast<NSInteger>(selectedRowIndexes().size()); }
    bool isRowSelected(NSInteger row) const;
    // Rows out of range are dropped; without multiple selection only the last row asked for
    // is taken. Ends an edit in progress first.
    void selectRowIndexes_byExtendingSelection(std::vector<NSUInteger> rows, bool extend);
    void deselectRow(NSInteger row);
    // Nothing when empty selection is not allowed.
    void deselectAll(const Value& sender = Value());
    void selectAll(const Value& sender = Value());
    // The row and column of the last click (or double click); -1 when it was outside the rows.
    NSInteger clickedRow() const { return clicked_row_; }
    NSInteger clickedColumn() const { return clicked_column_; }

    // ---- the mouse
    // A click on a row (-1 or past the last row: the empty part below the rows) in a column
    // (-1: none). The row becomes the selection (the empty part clears it when empty
    // selection is allowed). A click on a check box in an editable column then toggles it,
    // sends the check box cell's action to its target with the table as sender, and writes
    // the box's new state, as true or false, through the column's binding or the data
    // source. Last, the table's own action goes out. Nothing while the table is disabled.
    void click(NSInteger row, NSInteger column);
    // The second click of a double click: the selection is as the first click left it,
    // then a bound double-click target gets its selector with the bound argument, else the
    // double action goes out, else an editable text cell starts being edited.
    void double_click(NSInteger row, NSInteger column);

    // ---- editing a cell
    // Starts editing the text of a cell and selects its row, ending an edit in progress
    // first; the table takes the keyboard of its window for it. With `select` the whole text is selected, else the caret stands at its end. False
    // (and no edit) when the column is not editable, its cell is no text cell, the delegate's
    // tableView:shouldEditTableColumn:row: answers false, the binding cannot write back, or
    // the table is disabled. std::out_of_range for a row or column out of range.
    bool editColumn_row_withEvent_select(NSInteger column, NSInteger row, const Value& event, bool select);
    // The cell being edited; -1 when none.
    NSInteger editedRow() const;
    NSInteger editedColumn() const;
    // The text typed so far, and its selection in UTF-16 units.
    std::string edited_text() const;
    NSRange edited_selection() const;
    // What the person has typed; ignored when nothing is being edited.
    void set_edited_text(std::string text, std::optional<NSRange> selection = std::nullopt);
    // Ends the edit and writes its text back (through the binding, else the data source's
    // tableView:setObjectValue:forTableColumn:row:), then tells the delegate
    // controlTextDidEndEditing:. True when nothing was being edited or the text was stored;
    // false, with a log line saying why, when the write was refused. A bound row is found by
    // its object, so rows that moved meanwhile do not take the text; a row that went away
    // drops it.
    bool commitEditing();
    // Ends the edit without writing.
    void abortEditing();

    // Called by a column binding that started or ended.
    void column_bindings_changed();

private:
    std::vector<std::shared_ptr<NSTableColumn>> columns_;
    CGFloat row_height_ = kTableDefaultRowHeight;
    bool alternating_ = false;
    CGSize intercell_{kTableIntercellWidth, kTableIntercellHeight};
    NSUInteger grid_ = NSTableViewGridNone;
    NSUInteger autoresizing_style_ = NSTableViewLastColumnOnlyAutoresizingStyle;
    bool multiple_selection_ = false;
    bool empty_selection_ = true;
    bool column_selection_ = false;
    NSUInteger focus_ring_ = NSFocusRingTypeDefault;
    std::shared_ptr<NSTableHeaderView> header_ = std::make_shared<NSTableHeaderView>();
    std::optional<std::string> double_action_;
    runtime::WeakRef delegate_;
    runtime::WeakRef data_source_;
    bool tiling_ = false;

    // The content of the first column bound to a list (see the header comment).
    struct BoundContent {
        runtime::WeakRef observed;
        std::string key;
        Value rows = Value::array();
        bool shares_selection = false;
        std::shared_ptr<runtime::Observation> content_observation;
        std::shared_ptr<runtime::Observation> selection_observation;
    };
    std::unique_ptr<BoundContent> bound_;
    std::vector<NSUInteger> selection_;  // when the selection is not shared
    NSInteger last_selected_ = -1;
    NSInteger clicked_row_ = -1;
    NSInteger clicked_column_ = -1;
    struct Edit {
        NSInteger row = -1;
        NSInteger column = -1;
        Value row_object;  // the bound row being edited
        std::string text;
        NSRange selection;
    };
    std::optional<Edit> edit_;

    CGFloat columns_width() const;
    void fit_columns(CGFloat width);
    std::shared_ptr<TableColumnValueBinding> value_binding(NSInteger column) const;
    void read_bound_rows();
    void bound_content_changed();
    void set_selection(std::vector<NSUInteger> rows);
    // Drops selected rows past the last row (when the table keeps its own selection).
    void drop_missing_rows();
    // Writes a cell's new value back; throws what the binding or data source throws.
    void store_value(NSInteger column, NSInteger row, const Value& row_object, const Value& value);
    bool text_cell_editable(NSInteger column, NSInteger row);
    // Sends the bound double-click selector; false when no target is bound.
    bool send_bound_double_click();
    // Records where a click landed (a column out of range becomes -1); whether it is on a row.
    bool note_click(NSInteger row, NSInteger& column);
    bool has_double_click() const;
    // The selection moved by a key; false when the key does not move it.
    bool move_selection_by_key(const std::string& key);
    // Edits the row's first editable text cell; false when it has none.
    bool edit_first_cell(NSInteger row);
    // Clicks the row's first editable check box; false when it has none.
    bool click_first_check_box(NSInteger row);
};

}  // namespace platform::appkit
