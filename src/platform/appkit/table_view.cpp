#include "platform/appkit/table_view.h"

#include <algorithm>
#include <stdexcept>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_measure.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSTableColumn

const Class& NSTableColumn::runtime_class() {
    static const Class& cls =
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
            .build();
    return cls;
}

NSTableColumn::NSTableColumn() { header_cell_->setStringValue(""); }

std::shared_ptr<NSTableColumn> NSTableColumn::initWithIdentifier(std::string identifier) {
    identifier_ = std::move(identifier);
    return std::static_pointer_cast<NSTableColumn>(self());
}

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

void NSTableColumn::setTitle(std::string title) {
    header_cell_->setStringValue(std::move(title));
    did_change("title", false);
}

void NSTableColumn::setWidth(CGFloat width) {
    require_finite(width, "column width");
    width = std::clamp(width, min_width_, max_width_);
    if (width == width_) return;
    width_ = width;
    did_change("width", true);
}

void NSTableColumn::setMinWidth(CGFloat width) {
    require_finite(width, "column minimum width");
    min_width_ = std::max(0.0, width);
    if (max_width_ < min_width_) max_width_ = min_width_;
    did_change("minWidth", false);
    if (width_ < min_width_) setWidth(min_width_);
}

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

void NSTableColumn::setHidden(bool hidden) {
    hidden_ = hidden;
    did_change("hidden", true);
}

void NSTableColumn::setHeaderToolTip(std::string tip) {
    header_tool_tip_ = std::move(tip);
    did_change("headerToolTip", false);
}

void NSTableColumn::sizeToFit() { setWidth(header_cell_->cellSize().width); }

// ---------------------------------------------------------------- NSTableHeaderView

const Class& NSTableHeaderView::runtime_class() {
    static const Class& cls = ClassBuilder<NSTableHeaderView>("NSTableHeaderView", NSView::runtime_class())
                                  .property("tableView", &NSTableHeaderView::tableView, &NSTableHeaderView::setTableView)
                                  .build();
    return cls;
}

NSTableHeaderView::NSTableHeaderView() : NSView(CGRectMake(0, 0, 0, kTableHeaderHeight)) {}

// ---------------------------------------------------------------- NSTableView

const Class& NSTableView::runtime_class() {
    static const Class& cls =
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
            .build();
    return cls;
}

NSTableView::NSTableView() = default;

void NSTableView::addTableColumn(const std::shared_ptr<NSTableColumn>& column) {
    if (!column) throw std::invalid_argument("addTableColumn: needs a column");
    auto me = std::static_pointer_cast<NSTableView>(self());
    if (auto owner = column->tableView()) {
        if (owner == me) return;
        owner->removeTableColumn(column);
    }
    columns_.push_back(column);
    column->set_table_view(me);
    tile();
    changed("tableColumns");
}

void NSTableView::removeTableColumn(const std::shared_ptr<NSTableColumn>& column) {
    auto it = std::find(columns_.begin(), columns_.end(), column);
    if (it == columns_.end()) return;
    columns_.erase(it);
    column->set_table_view(nullptr);
    tile();
    changed("tableColumns");
}

void NSTableView::moveColumn_toColumn(NSInteger from, NSInteger to) {
    auto count = static_cast<NSInteger>(columns_.size());
    if (from < 0 || from >= count || to < 0 || to >= count) throw std::out_of_range("column index out of range");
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

NSInteger NSTableView::columnWithIdentifier(const std::string& identifier) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i]->identifier() == identifier) return static_cast<NSInteger>(i);
    return -1;
}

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

CGRect NSTableView::rectOfRow(NSInteger row) const {
    if (row < 0 || row >= numberOfRows()) return CGRectZero;
    double height = row_height_ + intercell_.height;
    return CGRectMake(0, static_cast<double>(row) * height, frame().size.width, height);
}

NSInteger NSTableView::numberOfRows() const {
    auto source = dataSource();
    if (!source || !source->responds_to("numberOfRowsInTableView:")) return 0;
    auto me = std::const_pointer_cast<runtime::Object>(self());
    Value rows = source->send("numberOfRowsInTableView:", {Value(me)});
    return rows.is_number() ? std::max<NSInteger>(0, static_cast<NSInteger>(rows.as_int())) : 0;
}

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
    if (header_ && header_->tableView().get() == this) header_->setTableView(nullptr);
    header_ = header;
    if (auto scroll = std::dynamic_pointer_cast<NSScrollView>(superview() ? superview()->superview() : nullptr)) scroll->tile();
    tile();
    changed("headerView");
}

void NSTableView::setDelegate(const runtime::Ref& delegate) {
    delegate_ = delegate;
    changed("delegate");
}

void NSTableView::setDataSource(const runtime::Ref& source) {
    data_source_ = source;
    tile();
    changed("dataSource");
}

CGFloat NSTableView::columns_width() const {
    double width = 0;
    for (const auto& c : columns_)
        if (!c->isHidden()) width += c->width() + intercell_.width;
    return width;
}

void NSTableView::fit_columns(CGFloat width) {
    if (autoresizing_style_ == NSTableViewNoColumnAutoresizing) return;
    std::vector<std::shared_ptr<NSTableColumn>> resizable;
    for (const auto& c : columns_)
        if (!c->isHidden() && (c->resizingMask() & NSTableColumnAutoresizingMask)) resizable.push_back(c);
    if (resizable.empty()) return;
    bool from_first = autoresizing_style_ == NSTableViewFirstColumnOnlyAutoresizingStyle ||
                      autoresizing_style_ == NSTableViewReverseSequentialColumnAutoresizingStyle;
    if (!from_first) std::reverse(resizable.begin(), resizable.end());
    if (autoresizing_style_ == NSTableViewLastColumnOnlyAutoresizingStyle ||
        autoresizing_style_ == NSTableViewFirstColumnOnlyAutoresizingStyle)
        resizable.resize(1);
    if (autoresizing_style_ == NSTableViewUniformColumnAutoresizingStyle) {
        // Equal shares; what a column cannot take (at its limit) goes round the others again.
        for (int round = 0; round < 8; ++round) {
            double delta = width - columns_width();
            if (std::abs(delta) < 1e-9) return;
            std::vector<std::shared_ptr<NSTableColumn>> open;
            for (const auto& c : resizable)
                if (delta > 0 ? c->width() < c->maxWidth() : c->width() > c->minWidth()) open.push_back(c);
            if (open.empty()) return;
            double share = delta / static_cast<double>(open.size());
            for (const auto& c : open) c->setWidth(c->width() + share);
        }
        return;
    }
    // One column after the other, each taking what it can.
    for (const auto& c : resizable) {
        double delta = width - columns_width();
        if (std::abs(delta) < 1e-9) return;
        c->setWidth(c->width() + delta);
    }
}

void NSTableView::tile() {
    if (tiling_) return;
    tiling_ = true;
    auto me = std::static_pointer_cast<NSTableView>(self());
    if (header_) header_->setTableView(me);
    if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) {
        CGSize area = clip->frame().size;
        if (area.width > 0) fit_columns(area.width);
        double rows = static_cast<double>(numberOfRows()) * (row_height_ + intercell_.height);
        setFrame(CGRect{frame().origin, {std::max(columns_width(), area.width), std::max(rows, area.height)}});
    }
    if (header_ && !header_->superview()) header_->setFrameSize(CGSize{frame().size.width, kTableHeaderHeight});
    tiling_ = false;
}

void NSTableView::reloadData() {
    tile();
    changed("data");
}

void NSTableView::sizeLastColumnToFit() {
    for (auto it = columns_.rbegin(); it != columns_.rend(); ++it) {
        if ((*it)->isHidden()) continue;
        double room = frame().size.width - columns_width();
        (*it)->setWidth((*it)->width() + room);
        return;
    }
}

void NSTableView::column_did_change() { tile(); }

}  // namespace platform::appkit
