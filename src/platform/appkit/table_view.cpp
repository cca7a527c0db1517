/*
 * Lays out a table's columns and rows, supplies cell values, and turns clicks and keys into
 * selection, actions and cell edits. Rows come either from the list that the first bound column
 * observes, kept as a snapshot in bound_, or from the data source when no column is bound. Column
 * setters report through did_change to the owning table, which re-tiles when a width or visibility
 * changes. Reading goes through value_at into a prepared cell, and writing goes through
 * store_value, from a check box click or from commitEditing. At most one edit is open at a time,
 * held in edit_ by row and column number, so code that moves rows or columns must commit, abort or
 * renumber it.
 */
#include "platform/appkit/table_view.h"

#include <algorithm>
#include <stdexcept>

#include "platform/appkit/action.h"
#include "platform/services/log.h"
#include "platform/services/notification_center.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_binding.h"
#include "platform/appkit/text_measure.h"
#include "platform/appkit/window.h"
#include "platform/runtime/binding.h"
#include "platform/runtime/kvo.h"

namespace platform::appkit {

using namespace platform::services;

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSTableColumn

const Class& NSTableColumn::runtime_class() {
    // Built once, on first use. expose_column_bindings answers the class it was given, so the
    // reference kept here is the finished class with its "value" binding.
    static const Class& cls = expose_column_bindings(
        ClassBuilder<NSTableColumn>("NSTableColumn", runtime::Object::runtime_class())
            .method("initWithIdentifier:", &NSTableColumn::initWithIdentifier)
            .property("identifier", &NSTableColumn::identifier, &NSTableColumn::setIdentifier)
            .property("headerCell", &NSTableColumn::headerCell, &NSTableColumn::setHeaderCell)
            .property("dataCell", &NSTableColumn::dataCell, &NSTableColumn::setDataCell)
            .method("dataCellForRow:", &NSTableColumn::dataCellForRow)
            .property("title", &NSTableColumn::title, &NSTableColumn::setTitle)
            .property("width", &NSTableColumn::width, &NSTableColumn::setWidth)
            .property("minWidth", &NSTableColumn::minWidth, &NSTableColumn::setMinWidth)
            .property("maxWidth", &NSTableColumn::maxWidth, &NSTableColumn::setMaxWidth)
            .bool_property("editable", &NSTableColumn::isEditable, &NSTableColumn::setEditable)
            .property("resizingMask", &NSTableColumn::resizingMask, &NSTableColumn::setResizingMask)
            .bool_property("hidden", &NSTableColumn::isHidden, &NSTableColumn::setHidden)
            .property("headerToolTip", &NSTableColumn::headerToolTip, &NSTableColumn::setHeaderToolTip)
            .method("sizeToFit", &NSTableColumn::sizeToFit)
            .method("tableView", &NSTableColumn::tableView)
            .build());
    return cls;
}

NSTableColumn::NSTableColumn() { header_cell_->setStringValue(""); }

// Returns the column itself so that the call can be chained after creation. Unlike setIdentifier
// it announces nothing.
std::shared_ptr<NSTableColumn> NSTableColumn::initWithIdentifier(std::string identifier) {
    identifier_ = std::move(identifier);
    return std::static_pointer_cast<NSTableColumn>(self());
}

// Common tail of the column setters: the column announces its own property, then the table
// announces "tableColumns". Only a change that moves other columns also asks for a new layout. A
// column that is in no table stops after its own announcement.
void NSTableColumn::did_change(std::string_view property, bool affects_layout) {
    changed(property);
    if (auto table = tableView()) {
        table->changed("tableColumns");
        if (affects_layout) table->column_did_change();
    }
}

void NSTableColumn::setIdentifier(std::string identifier) {
    identifier_ = std::move(identifier);
    did_change("identifier", false);
}

void NSTableColumn::setHeaderCell(const std::shared_ptr<NSTableHeaderCell>& cell) {
    if (!cell) throw std::invalid_argument("a column needs a header cell");
    header_cell_ = cell;
    did_change("headerCell", false);
}

void NSTableColumn::setDataCell(const std::shared_ptr<NSCell>& cell) {
    if (!cell) throw std::invalid_argument("a column needs a data cell");
    data_cell_ = cell;
    did_change("dataCell", false);
}

// The title has no field of its own here; it is stored in the header cell, so setHeaderCell
// replaces the title along with the cell.
void NSTableColumn::setTitle(std::string title) {
    header_cell_->setStringValue(std::move(title));
    did_change("title", false);
}

// The clamp needs min_width_ <= max_width_, which setMinWidth and setMaxWidth keep true. The
// comparison comes after the clamp: asking for 500 when the maximum and the current width are both
// 200 changes and announces nothing.
void NSTableColumn::setWidth(CGFloat width) {
    require_finite(width, "column width");
    width = std::clamp(width, min_width_, max_width_);
    if (width == width_) return;
    width_ = width;
    did_change("width", true);
}

// Negative minimums become 0, and a minimum above the maximum pulls the maximum up with it. With
// limits 50 to 100 and width 60, a minimum of 120 gives limits 120 to 120 and then width 120. The
// limits must agree before setWidth clamps against them.
void NSTableColumn::setMinWidth(CGFloat width) {
    require_finite(width, "column minimum width");
    min_width_ = std::max(0.0, width);
    if (max_width_ < min_width_) max_width_ = min_width_;
    did_change("minWidth", false);
    if (width_ < min_width_) setWidth(min_width_);
}

// Mirror of setMinWidth: the newest limit wins. With limits 50 to 100 and width 60, a maximum of
// 40 lowers the minimum to 40 too, and then the width to 40.
void NSTableColumn::setMaxWidth(CGFloat width) {
    require_finite(width, "column maximum width");
    max_width_ = std::max(0.0, width);
    if (min_width_ > max_width_) min_width_ = max_width_;
    did_change("maxWidth", false);
    if (width_ > max_width_) setWidth(max_width_);
}

void NSTableColumn::setEditable(bool editable) {
    editable_ = editable;
    did_change("editable", false);
}

void NSTableColumn::setResizingMask(NSUInteger mask) {
    resizing_mask_ = mask;
    did_change("resizingMask", false);
}

// Affects layout because a hidden column counts for neither width nor spacing in columns_width and
// rectOfColumn.
void NSTableColumn::setHidden(bool hidden) {
    hidden_ = hidden;
    did_change("hidden", true);
}

void NSTableColumn::setHeaderToolTip(std::string tip) {
    header_tool_tip_ = std::move(tip);
    did_change("headerToolTip", false);
}

// Measures the header cell only, not the rows, and the result is still held within the column's
// limits by setWidth.
void NSTableColumn::sizeToFit() { setWidth(header_cell_->cellSize().width); }

// ---------------------------------------------------------------- NSTableHeaderView

const Class& NSTableHeaderView::runtime_class() {
    static const Class& cls = ClassBuilder<NSTableHeaderView>("NSTableHeaderView", NSView::runtime_class())
                                  .property("tableView", &NSTableHeaderView::tableView, &NSTableHeaderView::setTableView)
                                  .build();
    return cls;
}

// Starts with no width; the table's tile supplies it while the header has no superview.
NSTableHeaderView::NSTableHeaderView() : NSView(CGRectMake(0, 0, 0, kTableHeaderHeight)) {}

// ---------------------------------------------------------------- NSTableView

const Class& NSTableView::runtime_class() {
    // Built once, like the column class, with the double-click bindings exposed on it before first
    // use.
    static const Class& cls = expose_table_bindings(
        ClassBuilder<NSTableView>("NSTableView", NSControl::runtime_class())
            .method("tableColumns", &NSTableView::tableColumns)
            .method("numberOfColumns", &NSTableView::numberOfColumns)
            .method("addTableColumn:", &NSTableView::addTableColumn)
            .method("removeTableColumn:", &NSTableView::removeTableColumn)
            .method("moveColumn:toColumn:", &NSTableView::moveColumn_toColumn)
            .method("tableColumnWithIdentifier:", &NSTableView::tableColumnWithIdentifier)
            .method("columnWithIdentifier:", &NSTableView::columnWithIdentifier)
            .method("rectOfColumn:", &NSTableView::rectOfColumn)
            .method("rectOfRow:", &NSTableView::rectOfRow)
            .method("numberOfRows", &NSTableView::numberOfRows)
            .property("rowHeight", &NSTableView::rowHeight, &NSTableView::setRowHeight)
            .property("usesAlternatingRowBackgroundColors", &NSTableView::usesAlternatingRowBackgroundColors,
                      &NSTableView::setUsesAlternatingRowBackgroundColors)
            .property("intercellSpacing", &NSTableView::intercellSpacing, &NSTableView::setIntercellSpacing)
            .property("gridStyleMask", &NSTableView::gridStyleMask, &NSTableView::setGridStyleMask)
            .property("columnAutoresizingStyle", &NSTableView::columnAutoresizingStyle, &NSTableView::setColumnAutoresizingStyle)
            .property("allowsMultipleSelection", &NSTableView::allowsMultipleSelection, &NSTableView::setAllowsMultipleSelection)
            .property("allowsEmptySelection", &NSTableView::allowsEmptySelection, &NSTableView::setAllowsEmptySelection)
            .property("allowsColumnSelection", &NSTableView::allowsColumnSelection, &NSTableView::setAllowsColumnSelection)
            .property("focusRingType", &NSTableView::focusRingType, &NSTableView::setFocusRingType)
            .property("headerView", &NSTableView::headerView, &NSTableView::setHeaderView)
            .property("doubleAction", &NSTableView::doubleAction, &NSTableView::setDoubleAction)
            .property("delegate", &NSTableView::delegate, &NSTableView::setDelegate)
            .property("dataSource", &NSTableView::dataSource, &NSTableView::setDataSource)
            .method("tile", &NSTableView::tile)
            .method("reloadData", &NSTableView::reloadData)
            .method("sizeLastColumnToFit", &NSTableView::sizeLastColumnToFit)
            .method("preparedCellAtColumn:row:", &NSTableView::preparedCellAtColumn_row)
            .method("scrollRowToVisible:", &NSTableView::scrollRowToVisible)
            .method("selectedRow", &NSTableView::selectedRow)
            .method("selectedRowIndexes", &NSTableView::selectedRowIndexes)
            .method("numberOfSelectedRows", &NSTableView::numberOfSelectedRows)
            .method("isRowSelected:", &NSTableView::isRowSelected)
            .method("selectRowIndexes:byExtendingSelection:", &NSTableView::selectRowIndexes_byExtendingSelection)
            .method("deselectRow:", &NSTableView::deselectRow)
            .method("deselectAll:", &NSTableView::deselectAll)
            .method("selectAll:", &NSTableView::selectAll)
            .method("clickedRow", &NSTableView::clickedRow)
            .method("clickedColumn", &NSTableView::clickedColumn)
            .method("editColumn:row:withEvent:select:", &NSTableView::editColumn_row_withEvent_select)
            .method("editedRow", &NSTableView::editedRow)
            .method("editedColumn", &NSTableView::editedColumn)
            .method("abortEditing", &NSTableView::abortEditing)
            .method("commitEditing", &NSTableView::commitEditing)
            .build());
    return cls;
}

NSTableView::NSTableView() = default;

NSTableView::~NSTableView() = default;

// A column belongs to one table at a time: it is taken out of its former table first, and adding
// it again to the same table does nothing, not even reorder it.
void NSTableView::addTableColumn(const std::shared_ptr<NSTableColumn>& column) {
    if (!column) throw std::invalid_argument("addTableColumn: needs a column");
    auto me = std::static_pointer_cast<NSTableView>(self());
    if (auto owner = column->tableView()) {
        if (owner == me) return;
        owner->removeTableColumn(column);
    }
    columns_.push_back(column);
    column->set_table_view(me);
    // The column may have been bound before it joined, when there was no table to react. It has to
    // be in columns_ by now, since column_bindings_changed scans that list.
    if (runtime::binding_named(*column, "value")) column_bindings_changed();
    tile();
    changed("tableColumns");
}

// Does nothing for a column that is not in this table.
void NSTableView::removeTableColumn(const std::shared_ptr<NSTableColumn>& column) {
    auto it = std::find(columns_.begin(), columns_.end(), column);
    if (it == columns_.end()) return;
    NSInteger index = it - columns_.begin();
    // An edit in the departing column is dropped without being stored, because its column number
    // is about to name another column or none.
    if (edit_ && edit_->column == index) abortEditing();
    columns_.erase(it);
    // Keeps an edit to the right of the gap on its own column: editing column 3 while column 1 is
    // removed continues as column 2.
    if (edit_ && edit_->column > index) --edit_->column;
    column->set_table_view(nullptr);
    // If this was the column the bound content came from, the table moves to the next bound
    // column's list, or back to the data source.
    if (runtime::binding_named(*column, "value")) column_bindings_changed();
    tile();
    changed("tableColumns");
}

// The destination is the index the column has afterwards. Moving 0 to 2 in A B C D erases A, then
// inserts it at 2, giving B C A D. Either index out of range throws before anything changes.
void NSTableView::moveColumn_toColumn(NSInteger from, NSInteger to) {
    auto count = static_cast<NSInteger>(columns_.size());
    if (from < 0 || from >= count || to < 0 || to >= count) throw std::out_of_range("column index out of range");
    // An open edit remembers its column by number, so it is stored before the numbers shift.
    commitEditing();
    auto column = columns_[static_cast<std::size_t>(from)];
    columns_.erase(columns_.begin() + from);
    columns_.insert(columns_.begin() + to, column);
    tile();
    changed("tableColumns");
}

std::shared_ptr<NSTableColumn> NSTableView::tableColumnWithIdentifier(const std::string& identifier) const {
    NSInteger i = columnWithIdentifier(identifier);
    return i < 0 ? nullptr : columns_[static_cast<std::size_t>(i)];
}

// The first match wins when identifiers repeat; -1 means that no column has it.
NSInteger NSTableView::columnWithIdentifier(const std::string& identifier) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i]->identifier() == identifier) return static_cast<NSInteger>(i);
    return -1;
}

// Horizontal spacing belongs to the column on its left, and hidden columns take no room. With
// widths 100, hidden and 50 and a spacing of 3, column 2 starts at 103 and is 53 wide. A hidden
// column still has a position, with zero width.
CGRect NSTableView::rectOfColumn(NSInteger column) const {
    if (column < 0 || column >= numberOfColumns()) return CGRectZero;
    double x = 0;
    for (NSInteger i = 0; i < column; ++i) {
        const auto& c = columns_[static_cast<std::size_t>(i)];
        if (!c->isHidden()) x += c->width() + intercell_.width;
    }
    const auto& c = columns_[static_cast<std::size_t>(column)];
    double width = c->isHidden() ? 0 : c->width() + intercell_.width;
    return CGRectMake(x, 0, width, frame().size.height);
}

// Rows share one height plus the vertical spacing, so the position is a plain product: at height
// 17 and spacing 2, row 3 starts at 57.
CGRect NSTableView::rectOfRow(NSInteger row) const {
    if (row < 0 || row >= numberOfRows()) return CGRectZero;
    double height = row_height_ + intercell_.height;
    return CGRectMake(0, static_cast<double>(row) * height, frame().size.width, height);
}

// Bound content takes precedence over the data source. A missing source, one without the method, a
// reply that is not a number, or a negative count all give 0 rows.
NSInteger NSTableView::numberOfRows() const {
    if (bound_) return static_cast<NSInteger>(bound_->rows.size());
    auto source = dataSource();
    if (!source || !source->responds_to("numberOfRowsInTableView:")) return 0;
    // The message argument needs a non-const reference to the table, though this query changes
    // nothing itself.
    auto me = std::const_pointer_cast<runtime::Object>(self());
    Value rows = source->send("numberOfRowsInTableView:", {Value(me)});
    return rows.is_number() ? std::max<NSInteger>(0, static_cast<NSInteger>(rows.as_int())) : 0;
}

// The height is checked before it is stored, so a rejected value leaves the table as it was.
void NSTableView::setRowHeight(CGFloat height) {
    require_finite(height, "row height");
    if (height <= 0) throw std::invalid_argument("row height must be positive");
    row_height_ = height;
    tile();
    changed("rowHeight");
}

void NSTableView::setUsesAlternatingRowBackgroundColors(bool uses) {
    alternating_ = uses;
    changed("usesAlternatingRowBackgroundColors");
}

void NSTableView::setIntercellSpacing(CGSize spacing) {
    require_finite(spacing, "intercell spacing");
    intercell_ = spacing;
    tile();
    changed("intercellSpacing");
}

void NSTableView::setGridStyleMask(NSUInteger mask) {
    grid_ = mask;
    changed("gridStyleMask");
}

void NSTableView::setColumnAutoresizingStyle(NSUInteger style) {
    autoresizing_style_ = style;
    tile();
    changed("columnAutoresizingStyle");
}

void NSTableView::setAllowsMultipleSelection(bool allows) {
    multiple_selection_ = allows;
    changed("allowsMultipleSelection");
}

void NSTableView::setAllowsEmptySelection(bool allows) {
    empty_selection_ = allows;
    changed("allowsEmptySelection");
}

void NSTableView::setAllowsColumnSelection(bool allows) {
    column_selection_ = allows;
    changed("allowsColumnSelection");
}

void NSTableView::setFocusRingType(NSUInteger type) {
    focus_ring_ = type;
    changed("focusRingType");
}

void NSTableView::setHeaderView(const std::shared_ptr<NSTableHeaderView>& header) {
    // Only lets go of a header that still points here; one that another table has since claimed
    // keeps its new table.
    if (header_ && header_->tableView().get() == this) header_->setTableView(nullptr);
    header_ = header;
    // The scroll view sits two levels up, with the clip view between. It lays out first, so that
    // the table's own tile below measures against the clip area left after the header change.
    if (auto scroll = std::dynamic_pointer_cast<NSScrollView>(superview() ? superview()->superview() : nullptr)) scroll->tile();
    tile();
    changed("headerView");
}

void NSTableView::setDelegate(const runtime::Ref& delegate) {
    delegate_ = delegate;
    changed("delegate");
}

// The row count may differ with the new source, so the table's height is worked out again at once.
void NSTableView::setDataSource(const runtime::Ref& source) {
    data_source_ = source;
    tile();
    changed("dataSource");
}

// Includes one spacing for each visible column, the last one too, which matches the widths
// rectOfColumn gives.
CGFloat NSTableView::columns_width() const {
    double width = 0;
    for (const auto& c : columns_)
        if (!c->isHidden()) width += c->width() + intercell_.width;
    return width;
}

// Stretches or shrinks columns so that columns_width meets the given width, as far as the column
// limits and the autoresizing style allow. Called from tile, whose tiling_ flag keeps the setWidth
// calls here from starting further layouts.
void NSTableView::fit_columns(CGFloat width) {
    if (autoresizing_style_ == NSTableViewNoColumnAutoresizing) return;
    std::vector<std::shared_ptr<NSTableColumn>> resizable;
    // Hidden columns and those without the autoresizing bit keep their width, but the visible ones
    // among them still count in columns_width.
    for (const auto& c : columns_)
        if (!c->isHidden() && (c->resizingMask() & NSTableColumnAutoresizingMask)) resizable.push_back(c);
    if (resizable.empty()) return;
    // The list is put in the order in which columns absorb the difference: table order for the
    // styles that start at the first column, reversed for the others.
    bool from_first = autoresizing_style_ == NSTableViewFirstColumnOnlyAutoresizingStyle ||
                      autoresizing_style_ == NSTableViewReverseSequentialColumnAutoresizingStyle;
    if (!from_first) std::reverse(resizable.begin(), resizable.end());
    // After the ordering above, the front entry is the first or the last resizable column,
    // whichever the style asks for, so keeping one entry serves both styles.
    if (autoresizing_style_ == NSTableViewLastColumnOnlyAutoresizingStyle ||
        autoresizing_style_ == NSTableViewFirstColumnOnlyAutoresizingStyle)
        resizable.resize(1);
    if (autoresizing_style_ == NSTableViewUniformColumnAutoresizingStyle) {
        // Equal shares; what a column cannot take (at its limit) goes round the others again.
        for (int round = 0; round < 8; ++round) {
            double delta = width - columns_width();
            // Widths are floating point, so a tiny remainder counts as a fit instead of causing
            // more rounds.
            if (std::abs(delta) < 1e-9) return;
            std::vector<std::shared_ptr<NSTableColumn>> open;
            // Only columns that can still move in the needed direction take a share; when none are
            // left the difference stays.
            for (const auto& c : resizable)
                if (delta > 0 ? c->width() < c->maxWidth() : c->width() > c->minWidth()) open.push_back(c);
            if (open.empty()) return;
            // For example, with no spacing, three columns of 80 in a width of 300 and one of them
            // limited to 90: the first share is 20, giving 100, 100 and 90. The remaining 10 is
            // split as 5 and 5, giving 105, 105 and 90.
            double share = delta / static_cast<double>(open.size());
            for (const auto& c : open) c->setWidth(c->width() + share);
        }
        return;
    }
    // One column after the other, each taking what it can.
    for (const auto& c : resizable) {
        // Measured again for each column, so what one could not take passes on. If 30 is needed
        // and the first column can grow by only 10, the next one is offered 20.
        double delta = width - columns_width();
        if (std::abs(delta) < 1e-9) return;
        c->setWidth(c->width() + delta);
    }
}

// Fits the columns to the clip view and sizes the table to its content. The tiling_ flag stops
// recursion: fit_columns calls setWidth, which comes back here through did_change and
// column_did_change.
void NSTableView::tile() {
    if (tiling_) return;
    tiling_ = true;
    auto me = std::static_pointer_cast<NSTableView>(self());
    if (header_) header_->setTableView(me);
    // Outside a clip view there is no area to fit, so the table keeps the frame it was given.
    if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) {
        CGSize area = clip->frame().size;
        if (area.width > 0) fit_columns(area.width);
        double rows = static_cast<double>(numberOfRows()) * (row_height_ + intercell_.height);
        // The frame never gets smaller than the clip area, so the table also covers the empty
        // space. Ten rows of 19 need 190, but in a clip 300 high the table is 300 high. The
        // columns are fitted first because their total enters this width.
        setFrame(CGRect{frame().origin, {std::max(columns_width(), area.width), std::max(rows, area.height)}});
    }
    // A header that already has a superview is left alone here.
    if (header_ && !header_->superview()) header_->setFrameSize(CGSize{frame().size.width, kTableHeaderHeight});
    tiling_ = false;
}

// With bound content this reads the list again. Otherwise rows are known only by number, so an
// edit survives as long as its row number still exists, whatever the source now shows there.
void NSTableView::reloadData() {
    if (bound_) return bound_content_changed();
    if (edit_ && edit_->row >= numberOfRows()) {
        NSLog("table: the row being edited went away; its text is dropped");
        abortEditing();
    }
    drop_missing_rows();
    tile();
    changed("data");
}

// Relies on selection_ being sorted, as set_selection leaves it, so the missing rows form its
// tail: {1, 4, 7} with 5 rows becomes {1, 4}. A selection kept by the observed object is not
// touched.
void NSTableView::drop_missing_rows() {
    const auto count = static_cast<NSUInteger>(numberOfRows());
    auto first_missing = std::lower_bound(selection_.begin(), selection_.end(), count);
    if (first_missing == selection_.end()) return;
    selection_.erase(first_missing, selection_.end());
    changed("selection");
}

// The last visible column takes the whole difference, growing or shrinking, within its limits. The
// columns before it keep their widths.
void NSTableView::sizeLastColumnToFit() {
    for (auto it = columns_.rbegin(); it != columns_.rend(); ++it) {
        if ((*it)->isHidden()) continue;
        double room = frame().size.width - columns_width();
        (*it)->setWidth((*it)->width() + room);
        return;
    }
}

void NSTableView::column_did_change() { tile(); }

// ---------------------------------------------------------------- bound content

namespace {

// Used for log lines about failed stores, where the column may be gone by the time the message is
// written; then its number stands in for the identifier.
std::string describe_cell(const NSTableView& table, NSInteger column, NSInteger row) {
    std::string id = column >= 0 && column < table.numberOfColumns()
                         ? table.tableColumns()[static_cast<std::size_t>(column)]->identifier()
                         : std::to_string(column);
    return "row " + std::to_string(row) + " of column \"" + id + "\"";
}

}  // namespace

// Null for an index out of range, an unbound column, or a "value" binding of another kind.
std::shared_ptr<TableColumnValueBinding> NSTableView::value_binding(NSInteger column) const {
    if (column < 0 || column >= numberOfColumns()) return nullptr;
    return std::dynamic_pointer_cast<TableColumnValueBinding>(
        runtime::binding_named(*columns_[static_cast<std::size_t>(column)], "value"));
}

// Chooses where the rows come from. The first bound column decides the list for the whole table,
// and with it the row count. Calling this again when nothing relevant changed costs only the scan.
void NSTableView::column_bindings_changed() {
    std::shared_ptr<TableColumnValueBinding> first;
    for (NSInteger i = 0; i < numberOfColumns() && !first; ++i) first = value_binding(i);
    runtime::Ref observed = first ? first->observed() : nullptr;
    // No column is bound to a living object any more, so the table falls back to its data source.
    // The edit is dropped because it may refer to a row object of the old list.
    if (!observed) {
        if (!bound_) return;
        abortEditing();
        bound_.reset();
        tile();
        changed("data");
        changed("selection");
        return;
    }
    // Same object and same list: the existing observations stay, and an open edit is not
    // disturbed.
    if (bound_ && bound_->observed.lock() == observed && bound_->key == first->content_key()) return;

    abortEditing();
    auto content = std::make_unique<BoundContent>();
    content->observed = observed;
    content->key = first->content_key();
    // The selection is shared only when the observed object can both report and accept it;
    // otherwise the table keeps its own in selection_.
    content->shares_selection = observed->responds_to("selectionIndexes") && observed->responds_to("setSelectionIndexes:");
    // The table owns these observations, so a callback holding it strongly would keep the table
    // alive through itself.
    std::weak_ptr<NSTableView> weak = std::static_pointer_cast<NSTableView>(self());
    content->content_observation = runtime::observe(*observed, content->key, 0, [weak](const Value&) {
        if (auto table = weak.lock()) table->bound_content_changed();
    });
    if (content->shares_selection)
        content->selection_observation = runtime::observe(*observed, "selectionIndexes", 0, [weak](const Value&) {
            if (auto table = weak.lock()) table->changed("selection");
        });
    // Has to be in place before the next call, which reads the rows through bound_.
    bound_ = std::move(content);
    bound_content_changed();
    changed("selection");
}

// Needs bound_ to be set. Takes a fresh snapshot of the list; an object that has gone or a key
// that holds no list gives an empty array, so that callers can ask for its size and items without
// checking.
void NSTableView::read_bound_rows() {
    runtime::Ref observed = bound_->observed.lock();
    Value rows = observed ? runtime::valueForKey(Value(observed), bound_->key) : Value();
    bound_->rows = rows.is_array() ? rows : Value::array();
}

// Runs when the observed list announces a change and on reloadData. The rows are read first
// because the edit, the selection and the layout below are all checked against the new list.
void NSTableView::bound_content_changed() {
    read_bound_rows();
    // Only edits in bound columns carry a row object. An edit without one keeps its row number.
    if (edit_ && !edit_->row_object.is_nil()) {
        const auto& rows = bound_->rows.items();
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Value& row) { return row.identical(edit_->row_object); });
        if (it == rows.end()) {
            NSLog("table: the row being edited went away; its text is dropped");
            abortEditing();
        } else {
            // The edit follows its object, not its number: if the edited row was at 2 and a row is
            // inserted at 0, the edit goes on at 3 with its typed text intact.
            edit_->row = it - rows.begin();
        }
    }
    drop_missing_rows();
    tile();
    changed("data");
}

// ---------------------------------------------------------------- values and cells

Value NSTableView::value_at(NSInteger column, NSInteger row) const {
    // Out-of-range cells read as an empty value instead of throwing, unlike in store_value.
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows()) return Value();
    const auto& c = columns_[static_cast<std::size_t>(column)];
    if (auto binding = value_binding(column)) {
        // Columns bound to the table's own list read the snapshot, so they agree with
        // numberOfRows. A column bound to another list asks its binding for that list's current
        // rows.
        bool same_rows = bound_ && bound_->observed.lock() == binding->observed() && bound_->key == binding->content_key();
        Value rows = same_rows ? bound_->rows : binding->rows();
        // Another list can be shorter than the one that sets the row count; its missing cells are
        // empty.
        if (static_cast<std::size_t>(row) >= rows.size()) return Value();
        return binding->value_for_row(rows.at(static_cast<std::size_t>(row)));
    }
    // An unbound column asks the data source even when other columns are bound, so both kinds can
    // stand in one table.
    auto source = dataSource();
    if (!source || !source->responds_to("tableView:objectValueForTableColumn:row:")) return Value();
    auto me = std::const_pointer_cast<runtime::Object>(self());
    return source->send("tableView:objectValueForTableColumn:row:", {Value(me), Value(c), Value(row)});
}

// Finds the cell in three steps: the delegate's cell for the whole row, the delegate's cell for
// this column, then the column's own. Null means that the row or column is out of range.
std::shared_ptr<NSCell> NSTableView::preparedCellAtColumn_row(NSInteger column, NSInteger row) {
    if (column < 0 || column >= numberOfColumns() || row < 0 || row >= numberOfRows()) return nullptr;
    const auto& c = columns_[static_cast<std::size_t>(column)];
    std::shared_ptr<NSCell> cell;
    auto delegate = this->delegate();
    constexpr std::string_view kAsk = "tableView:dataCellForTableColumn:row:";
    if (delegate && delegate->responds_to(kAsk)) {
        // An empty column argument asks for a cell that covers the whole row. Such a cell is
        // returned as the delegate made it, without the value of this column being set on it.
        if (auto whole = runtime::as<NSCell>(delegate->send(kAsk, {Value(self()), Value(), Value(row)}))) return whole;
        cell = runtime::as<NSCell>(delegate->send(kAsk, {Value(self()), Value(c), Value(row)}));
    }
    if (!cell) cell = c->dataCellForRow(row);
    cell->setObjectValue(value_at(column, row));
    return cell;
}

// Writes one value back, through the column's binding or to the data source. It reports a vanished
// row or column by throwing; click and commitEditing catch that and log it.
void NSTableView::store_value(NSInteger column, NSInteger row, const Value& row_object, const Value& value) {
    if (column < 0 || column >= numberOfColumns()) throw std::out_of_range("the column is no longer in the table");
    if (auto binding = value_binding(column)) {
        // A row object captured earlier is preferred, so the value reaches the right row even if
        // the list was reordered in the meantime. The row number is used only when no object was
        // captured.
        Value object = row_object;
        if (object.is_nil()) {
            Value rows = binding->rows();
            if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) throw std::out_of_range("the row went away");
            object = rows.at(static_cast<std::size_t>(row));
        }
        binding->set_value_for_row(object, value);
        return;
    }
    if (row < 0 || row >= numberOfRows()) throw std::out_of_range("the row went away");
    auto source = dataSource();
    constexpr std::string_view kStore = "tableView:setObjectValue:forTableColumn:row:";
    // A source that does not take values leaves the value unstored, and this counts as success.
    if (source && source->responds_to(kStore))
        source->send(kStore, {Value(self()), value, Value(columns_[static_cast<std::size_t>(column)]), Value(row)});
}

// Scrolls by the least amount that shows the row. With 200 points visible from 100, a row spanning
// 285 to 304 ends below 300, so the top moves to 104. A row already in view causes neither
// scrolling nor an announcement.
void NSTableView::scrollRowToVisible(NSInteger row) {
    if (row < 0 || row >= numberOfRows()) return;
    auto clip = std::dynamic_pointer_cast<NSClipView>(superview());
    if (!clip) return;
    CGRect wanted = rectOfRow(row);
    CGRect visible = clip->documentVisibleRect();
    double height = clip->bounds().size.height;
    double top = visible.origin.y;
    if (wanted.origin.y < top) top = wanted.origin.y;
    else if (CGRectGetMaxY(wanted) > top + height) top = CGRectGetMaxY(wanted) - height;
    if (top == visible.origin.y) return;
    // The new top is in the table's coordinates. The difference between the clip's origin and the
    // visible origin turns it into the clip's own, and the horizontal position is kept.
    clip->scrollToPoint(CGPoint{clip->bounds().origin.x, top + (clip->bounds().origin.y - visible.origin.y)});
    changed("scroll");
}

// ---------------------------------------------------------------- selection

std::vector<NSUInteger> NSTableView::selectedRowIndexes() const {
    // A shared selection is asked for each time instead of being copied, so the observed object is
    // its one holder. Once that object is gone, nothing is selected.
    if (bound_ && bound_->shares_selection) {
        runtime::Ref observed = bound_->observed.lock();
        if (!observed) return {};
        return runtime::from_value<std::vector<NSUInteger>>(observed->send("selectionIndexes"));
    }
    return selection_;
}

// With several rows selected, answers the one selected most recently if it still is, otherwise the
// highest. Selecting 5 and then extending with 2 gives {2, 5} and answers 2. With no selection it
// is -1.
NSInteger NSTableView::selectedRow() const {
    auto rows = selectedRowIndexes();
    if (rows.empty()) return -1;
    if (last_selected_ >= 0 && std::binary_search(rows.begin(), rows.end(), static_cast<NSUInteger>(last_selected_)))
        return last_selected_;
    return static_cast<NSInteger>(rows.back());
}

bool NSTableView::isRowSelected(NSInteger row) const {
    if (row < 0) return false;
    auto rows = selectedRowIndexes();
    return std::binary_search(rows.begin(), rows.end(), static_cast<NSUInteger>(row));
}

// The way in for selection changes made by the table. Sorting and removing duplicates, as in {4,
// 1, 4} to {1, 4}, is what the binary searches and drop_missing_rows depend on.
void NSTableView::set_selection(std::vector<NSUInteger> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (bound_ && bound_->shares_selection) {
        // The controller tells the table (and every other observer) through its announcement.
        if (runtime::Ref observed = bound_->observed.lock()) observed->send("setSelectionIndexes:", {runtime::to_value(rows)});
        // Returns without announcing here: the observation set up in column_bindings_changed does
        // that, and a second call would announce the change twice.
        return;
    }
    if (rows == selection_) return;
    selection_ = std::move(rows);
    changed("selection");
}

void NSTableView::selectRowIndexes_byExtendingSelection(std::vector<NSUInteger> rows, bool extend) {
    // Committed before the rows are counted, since storing the text can change the list.
    commitEditing();
    const auto count = static_cast<NSUInteger>(numberOfRows());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](NSUInteger r) { return r >= count; }), rows.end());
    // In single selection the last requested row wins and extending is ignored: {3, 7} selects 7
    // alone.
    if (!multiple_selection_ && !rows.empty()) {
        rows = {rows.back()};
        extend = false;
    }
    // Taken before the old selection is merged in, so it names a newly requested row. An empty
    // request keeps the earlier one.
    if (!rows.empty()) last_selected_ = static_cast<NSInteger>(rows.back());
    if (extend) {
        auto current = selectedRowIndexes();
        rows.insert(rows.end(), current.begin(), current.end());
    }
    set_selection(std::move(rows));
}

void NSTableView::deselectRow(NSInteger row) {
    if (!isRowSelected(row)) return;
    auto rows = selectedRowIndexes();
    rows.erase(std::find(rows.begin(), rows.end(), static_cast<NSUInteger>(row)));
    // The last selected row stays selected when an empty selection is not allowed.
    if (rows.empty() && !empty_selection_) return;
    commitEditing();
    set_selection(std::move(rows));
}

void NSTableView::deselectAll(const Value&) {
    if (!empty_selection_) return;
    commitEditing();
    set_selection({});
}

void NSTableView::selectAll(const Value&) {
    if (!multiple_selection_) return;
    commitEditing();
    std::vector<NSUInteger> rows(static_cast<std::size_t>(numberOfRows()));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    set_selection(std::move(rows));
}

// ---------------------------------------------------------------- the mouse

bool NSTableView::note_click(NSInteger row, NSInteger& column) {
    // Records the click for clickedRow and clickedColumn. The column is passed by reference and
    // becomes -1 when out of range, so callers can test it against 0 before indexing columns_.
    const bool on_row = row >= 0 && row < numberOfRows();
    if (column < 0 || column >= numberOfColumns()) column = -1;
    clicked_row_ = on_row ? row : -1;
    clicked_column_ = column;
    return on_row;
}

// Handles a single click in order: selection, then a check box if one was hit, then the table's
// own action, which is also sent for a click outside the rows.
void NSTableView::click(NSInteger row, NSInteger column) {
    if (!isEnabled()) return;
    const bool on_row = note_click(row, column);
    if (!on_row) {
        deselectAll();
        // Still needed after deselectAll, which returns early without committing when an empty
        // selection is not allowed.
        commitEditing();
    } else if (!(edit_ && edit_->row == row && edit_->column == column)) {
        // Reached for any cell but the one being edited, so a click inside the edited cell leaves
        // its text open. Selecting commits an edit elsewhere.
        selectRowIndexes_byExtendingSelection({static_cast<NSUInteger>(row)}, false);
    }
    if (on_row && column >= 0 && columns_[static_cast<std::size_t>(column)]->isEditable()) {
        auto box = std::dynamic_pointer_cast<NSButtonCell>(preparedCellAtColumn_row(column, row));
        if (box && box->is_check_or_radio() && box->isEnabled()) {
            // Captured before the box's action runs, because the action may reorder or replace the
            // rows; the state then goes to the object that was clicked.
            Value row_object = bound_ ? bound_->rows.at(static_cast<std::size_t>(row)) : Value();
            box->setNextState();
            // The cell's action first, then the stored value: an action that reads or sets the
            // row's value sees it before the box's state lands, and the state has the last word.
            if (auto action = box->action()) send_action(*action, box->target(), self());
            // A failed store is logged and goes no further, so the table's action below is still
            // sent.
            try {
                store_value(column, row, row_object, Value(box->state() == NSOnState));
            } catch (const std::exception& e) {
                NSLog("table: the check box of " + describe_cell(*this, column, row) + " was not stored: " + e.what());
            }
            changed("data");
        }
    }
    if (auto action = this->action()) send_action(*action, target(), self());
}

bool NSTableView::has_double_click() const {
    return double_action_ || runtime::binding_named(*this, "doubleClickTarget");
}

// Answers whether the binding has taken charge of the double click, not whether anything was sent.
// An existing binding returns true even with no target or an unsuitable one, so double_click does
// not go on to doubleAction or editing.
bool NSTableView::send_bound_double_click() {
    auto target_binding = std::dynamic_pointer_cast<TableDoubleClickTargetBinding>(runtime::binding_named(*this, "doubleClickTarget"));
    if (!target_binding) return false;
    runtime::Ref target = runtime::as_runtime_object(target_binding->value());
    if (!target) return true;
    const std::string& selector = target_binding->selector();
    if (!target->responds_to(selector)) {
        NSLog("table: the double-click target " + target->describe() + " does not answer " + selector);
        return true;
    }
    runtime::Args arguments;
    if (auto argument = runtime::binding_named(*this, "doubleClickArgument")) arguments.push_back(argument->value());
    // The argument count is made to match the colons in the selector: "open:" receives the bound
    // argument, "refresh" drops it, and places beyond the first are filled with empty values.
    arguments.resize(static_cast<std::size_t>(std::count(selector.begin(), selector.end(), ':')));
    target->send(selector, arguments);
    return true;
}

// Tries three outcomes in order and takes the first that applies: the bound target, doubleAction,
// then editing the cell.
void NSTableView::double_click(NSInteger row, NSInteger column) {
    if (!isEnabled()) return;
    const bool on_row = note_click(row, column);
    // A row that is already selected is not selected again, so a double click inside a multiple
    // selection keeps it whole for the action.
    if (!on_row) deselectAll();
    else if (!isRowSelected(row)) selectRowIndexes_byExtendingSelection({static_cast<NSUInteger>(row)}, false);
    if (send_bound_double_click()) return;
    if (double_action_) {
        send_action(*double_action_, target(), self());
        return;
    }
    if (on_row && column >= 0) editColumn_row_withEvent_select(column, row, Value(), true);
}

// ---------------------------------------------------------------- editing a cell

bool NSTableView::text_cell_editable(NSInteger column, NSInteger row) {
    // The column must be in range; callers check that. The checks run from the table and column
    // settings to the cell, the delegate's veto and finally the binding.
    if (!isEnabled() || !columns_[static_cast<std::size_t>(column)]->isEditable()) return false;
    auto cell = preparedCellAtColumn_row(column, row);
    // Buttons, check boxes included, are operated by clicks and have no text to edit.
    if (!cell || std::dynamic_pointer_cast<NSButtonCell>(cell)) return false;
    auto delegate = this->delegate();
    constexpr std::string_view kShould = "tableView:shouldEditTableColumn:row:";
    // A delegate without this method raises no objection.
    if (delegate && delegate->responds_to(kShould) &&
        !runtime::from_value<bool>(
            delegate->send(kShould, {Value(self()), Value(columns_[static_cast<std::size_t>(column)]), Value(row)})))
        return false;
    auto binding = value_binding(column);
    return !binding || binding->writable();
}

// Opens an edit, or only resets the selection when this cell is already being edited, keeping what
// was typed. A bad index throws, while a cell that may not be edited answers false.
bool NSTableView::editColumn_row_withEvent_select(NSInteger column, NSInteger row, const Value&, bool select) {
    if (column < 0 || column >= numberOfColumns())
        throw std::out_of_range("editColumn:row:withEvent:select: column " + std::to_string(column) + " is out of range");
    if (row < 0 || row >= numberOfRows())
        throw std::out_of_range("editColumn:row:withEvent:select: row " + std::to_string(row) + " is out of range (" +
                                std::to_string(numberOfRows()) + " rows)");
    if (!(edit_ && edit_->row == row && edit_->column == column)) {
        commitEditing();
        if (!text_cell_editable(column, row)) return false;
        if (auto shown_in = window(); shown_in && shown_in->firstResponder().get() != this)
            shown_in->makeFirstResponder(std::static_pointer_cast<NSView>(self()));
        // Selected before edit_ is filled: selecting commits the open edit, which would close the
        // new one at once.
        if (!isRowSelected(row)) selectRowIndexes_byExtendingSelection({static_cast<NSUInteger>(row)}, false);
        Edit edit;
        edit.row = row;
        edit.column = column;
        // Remembered so that the edit can follow its row through list changes and store into the
        // same object.
        if (bound_ && value_binding(column)) edit.row_object = bound_->rows.at(static_cast<std::size_t>(row));
        edit.text = preparedCellAtColumn_row(column, row)->stringValue();
        edit_ = std::move(edit);
    }
    // Ranges count UTF-16 units, not bytes or characters: a letter followed by an emoji outside
    // the basic plane has length 3. With select the range is {0, 3}, without it the caret sits at
    // {3, 0}.
    const NSUInteger length = to_utf16(edit_->text).size();
    edit_->selection = select ? NSRange{0, length} : NSRange{length, 0};
    changed("editing");
    return true;
}

NSInteger NSTableView::editedRow() const { return edit_ ? edit_->row : -1; }

NSInteger NSTableView::editedColumn() const { return edit_ ? edit_->column : -1; }

std::string NSTableView::edited_text() const { return edit_ ? edit_->text : std::string(); }

NSRange NSTableView::edited_selection() const { return edit_ ? edit_->selection : NSRange{}; }

// Ignored when nothing is being edited. Without a given selection the caret goes to the end of the
// new text.
void NSTableView::set_edited_text(std::string text, std::optional<NSRange> selection) {
    if (!edit_) return;
    const NSUInteger length = to_utf16(text).size();
    edit_->text = std::move(text);
    // A selection past the text is pulled back onto it.
    edit_->selection = clamped_range(selection.value_or(NSRange{length, 0}), length);
    changed("editing");
}

// Ends the edit and stores its text. True means stored or nothing to store; on false the edit is
// closed all the same and the typed text is not kept.
bool NSTableView::commitEditing() {
    if (!edit_) return true;
    // Moved out and cleared before storing, because the store can set off list changes or further
    // commits that come back to this table; they find no edit and do not store it twice.
    Edit edit = std::move(*edit_);
    edit_.reset();
    changed("editing");
    bool stored = true;
    try {
        store_value(edit.column, edit.row, edit.row_object, Value(edit.text));
    } catch (const std::exception& e) {
        NSLog("table: the text typed into " + describe_cell(*this, edit.column, edit.row) + " was not stored: " + e.what());
        stored = false;
    }
    // The delegate hears of the end of editing whether or not the store succeeded, but after it,
    // so it can read the new value.
    if (auto delegate = this->delegate(); delegate && delegate->responds_to("controlTextDidEndEditing:")) {
        auto note = NSNotification::notificationWithName_object_userInfo("NSControlTextDidEndEditingNotification",
                                                                         Value(self()), Value());
        delegate->send("controlTextDidEndEditing:", {Value(note)});
    }
    changed("data");
    return stored;
}

// Drops the typed text: nothing is stored and the delegate is not told.
void NSTableView::abortEditing() {
    if (!edit_) return;
    edit_.reset();
    changed("editing");
}

// ---------------------------------------------------------------- the keyboard

bool NSTableView::resignFirstResponder() {
    // The result is not used, so text that could not be stored does not hold the focus in the
    // table.
    commitEditing();
    return true;
}

// Answers whether the key is a movement key, not whether the selection moved; in an empty table
// such keys are still consumed.
bool NSTableView::move_selection_by_key(const std::string& key) {
    const NSInteger rows = numberOfRows(), selected = selectedRow();
    // A page is the rows the clip view shows, less one that stays in sight.
    NSInteger page = 1;
    // For example, a clip 200 high with rows of 19 shows 10 whole rows, so a page is 9. It is at
    // least 1, so that paging still moves in a very low view.
    if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview()))
        page = std::max<NSInteger>(
            1, static_cast<NSInteger>(clip->documentVisibleRect().size.height / (row_height_ + intercell_.height)) - 1);
    NSInteger target;
    // With nothing selected, Up starts at the last row. Down then gives -1 + 1, the first row.
    if (key == function_key(NSUpArrowFunctionKey)) target = selected < 0 ? rows - 1 : selected - 1;
    else if (key == function_key(NSDownArrowFunctionKey)) target = selected + 1;
    else if (key == function_key(NSPageUpFunctionKey)) target = selected < 0 ? 0 : selected - page;
    else if (key == function_key(NSPageDownFunctionKey)) target = selected + page;
    else if (key == function_key(NSHomeFunctionKey)) target = 0;
    else if (key == function_key(NSEndFunctionKey)) target = rows - 1;
    else return false;
    // Must come before the clamp, whose upper bound would be -1 in an empty table, below the lower
    // one.
    if (rows <= 0) return true;
    target = std::clamp<NSInteger>(target, 0, rows - 1);
    selectRowIndexes_byExtendingSelection({static_cast<NSUInteger>(target)}, false);
    scrollRowToVisible(target);
    return true;
}

// Edits the first visible column, from the left, whose cell accepts text; false when the row has
// none.
bool NSTableView::edit_first_cell(NSInteger row) {
    for (NSInteger column = 0; column < numberOfColumns(); ++column)
        if (!columns_[static_cast<std::size_t>(column)]->isHidden() && text_cell_editable(column, row))
            return editColumn_row_withEvent_select(column, row, Value(), true);
    return false;
}

// Goes through click, so the keyboard also selects the row, runs the box's action, stores the
// state and sends the table's action.
bool NSTableView::click_first_check_box(NSInteger row) {
    for (NSInteger column = 0; column < numberOfColumns(); ++column) {
        const auto& shown = columns_[static_cast<std::size_t>(column)];
        if (shown->isHidden() || !shown->isEditable()) continue;
        auto box = std::dynamic_pointer_cast<NSButtonCell>(preparedCellAtColumn_row(column, row));
        if (!box || !box->is_check_or_radio() || !box->isEnabled()) continue;
        click(row, column);
        return true;
    }
    return false;
}

// False hands the key back as unused. While a cell is being edited keys are left to the text, and
// combinations with Command, Control or Alternate are not taken.
bool NSTableView::key_down(const std::string& key, NSUInteger modifiers) {
    if (!isEnabled() || edit_ || (modifiers & (NSCommandKeyMask | NSControlKeyMask | NSAlternateKeyMask))) return false;
    if (move_selection_by_key(key)) return true;
    const NSInteger selected = selectedRow();
    if (selected < 0) return false;
    // Return acts as a double click when one is set up, and otherwise edits. Column -1 names no
    // cell, so double_click cannot end in an edit from here.
    if (key == "\r") {
        if (!has_double_click()) return edit_first_cell(selected);
        double_click(selected, -1);
        return true;
    }
    // F2 edits even when a double click is set up, and counts as handled even if the row has no
    // editable text.
    if (key == function_key(NSF1FunctionKey + 1)) {
        edit_first_cell(selected);
        return true;
    }
    if (key == " ") return click_first_check_box(selected);
    return false;
}

}  // namespace platform::appkit
