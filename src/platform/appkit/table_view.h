// Tables: columns found by identifier, each as wide as its width, never narrower than its
// minimum width nor wider than its maximum; a header view above the rows; rows of one
// height, optionally in alternating colours. Inside a scroll view the table spans its clip
// view and its header view sits above the clip view; the columns take up a change of width
// as the column autoresizing style says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/cell.h"
#include "platform/appkit/control.h"

namespace platform::appkit {

class NSTableView;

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
    bool isFlipped() const override { return true; }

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
    // The data source's numberOfRowsInTableView:, or 0 without one.
    virtual NSInteger numberOfRows() const;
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
    void reloadData();
    void sizeLastColumnToFit();
    // Called by a column whose width or visibility changed.
    void column_did_change();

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

    CGFloat columns_width() const;
    void fit_columns(CGFloat width);
};

}  // namespace platform::appkit
