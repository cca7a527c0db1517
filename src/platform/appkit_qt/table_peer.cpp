// Tables: a QTableView over a Qt item model that asks the table's data source, as the
// platform's table asks it, for the number of rows and each cell's value.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <limits>

#include "platform/appkit/table_view.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSTableColumn;
using appkit::NSTableView;

namespace {

bool is_check_box(const appkit::NSCell& cell) {
    auto* button = dynamic_cast<const appkit::NSButtonCell*>(&cell);
    return button && button->is_check_or_radio();
}

// The rows and columns as the table had them when it last told of a change: the item model
// answers Qt from this snapshot, and each cell's value from the data source when drawn.
class TableModel final : public QAbstractTableModel {
public:
    explicit TableModel(std::weak_ptr<NSTableView> table) : table_(std::move(table)) { take_snapshot(); }

    void reload() {
        beginResetModel();
        take_snapshot();
        endResetModel();
    }

    // A change of the columns: only a change of their set or order resets the view (which
    // would end a column drag under the user's hand); titles are told as header changes.
    void columns_changed() {
        auto table = table_.lock();
        const auto& now = table ? table->tableColumns() : std::vector<std::shared_ptr<NSTableColumn>>{};
        bool same = now.size() == columns_.size() &&
                    std::equal(now.begin(), now.end(), columns_.begin(), [](const auto& a, const auto& b) { return a == b.lock(); });
        if (!same) return reload();
        if (!columns_.empty()) headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }

    Qt::ItemFlags flags(const QModelIndex&) const override { return Qt::ItemIsEnabled; }

    QVariant data(const QModelIndex& index, int role) const override {
        auto table = table_.lock();
        auto column = column_at(index.column());
        if (!table || !column || index.row() >= rows_) return {};
        auto cell = column->dataCell();
        switch (role) {
            case Qt::DisplayRole:
                return is_check_box(*cell) ? QVariant() : QVariant(qstring(display_text(value(*table, column, index.row()))));
            case Qt::CheckStateRole:
                if (!is_check_box(*cell)) return {};
                return value(*table, column, index.row()).truthy() ? Qt::Checked : Qt::Unchecked;
            case Qt::FontRole:
                return qt_font(*cell->font());
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(qt_alignment(cell->alignment()) | Qt::AlignVCenter);
            case Qt::ForegroundRole:
                if (auto* text_cell = dynamic_cast<appkit::NSTextFieldCell*>(cell.get()))
                    if (auto color = painted_color(text_cell->textColor())) return *color;
                return {};
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        auto column = orientation == Qt::Horizontal ? column_at(section) : nullptr;
        if (!column) return {};
        switch (role) {
            case Qt::DisplayRole:
                return qstring(column->title());
            case Qt::ToolTipRole:
                return column->headerToolTip().empty() ? QVariant() : QVariant(qstring(column->headerToolTip()));
            case Qt::FontRole:
                return qt_font(*column->headerCell()->font());
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(qt_alignment(column->headerCell()->alignment()) | Qt::AlignVCenter);
            default:
                return {};
        }
    }

private:
    std::weak_ptr<NSTableView> table_;
    int rows_ = 0;
    std::vector<std::weak_ptr<NSTableColumn>> columns_;

    void take_snapshot() {
        rows_ = 0;
        columns_.clear();
        auto table = table_.lock();
        if (!table) return;
        columns_.assign(table->tableColumns().begin(), table->tableColumns().end());
        guarded("counting a table's rows", [&] {
            rows_ = static_cast<int>(std::min<NSInteger>(table->numberOfRows(), std::numeric_limits<int>::max()));
        });
    }

    std::shared_ptr<NSTableColumn> column_at(int index) const {
        if (index < 0 || index >= static_cast<int>(columns_.size())) return nullptr;
        return columns_[static_cast<std::size_t>(index)].lock();
    }

    static Value value(NSTableView& table, const std::shared_ptr<NSTableColumn>& column, int row) {
        Value result;
        auto source = table.dataSource();
        if (!source || !source->responds_to("tableView:objectValueForTableColumn:row:")) return result;
        guarded("asking a table's data source for a value", [&] {
            result = source->send("tableView:objectValueForTableColumn:row:", {Value(table.self()), Value(column), Value(row)});
        });
        return result;
    }

    static std::string display_text(const Value& value) { return value.is_nil() ? std::string() : value.to_text(); }
};

// The header row as high as the model's.
class HeaderView final : public QHeaderView {
public:
    HeaderView() : QHeaderView(Qt::Horizontal) {}
    QSize sizeHint() const override { return {QHeaderView::sizeHint().width(), static_cast<int>(appkit::kTableHeaderHeight)}; }
};

class TablePeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSTableView& table() const { return static_cast<NSTableView&>(view()); }
    QAbstractScrollArea* scroll_area() const override { return static_cast<QTableView*>(widget_.data()); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        auto* widget = new QTableView(parent);
        widget->setHorizontalHeader(new HeaderView);
        model_ = new TableModel(std::static_pointer_cast<NSTableView>(view().self()));
        model_->setParent(widget);
        widget->setModel(model_);
        widget->setFrameStyle(QFrame::NoFrame);
        widget->setSelectionMode(QAbstractItemView::NoSelection);
        widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        widget->setWordWrap(false);
        widget->verticalHeader()->hide();
        widget->verticalHeader()->setMinimumSectionSize(1);
        widget->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        QHeaderView* header = widget->horizontalHeader();
        header->setMinimumSectionSize(1);
        header->setStretchLastSection(false);
        header->setHighlightSections(false);
        std::weak_ptr<PeerBase> peer = shared_from_this();
        QObject::connect(header, &QHeaderView::sectionResized, [peer](int index, int, int size) {
            auto self = std::static_pointer_cast<TablePeer>(peer.lock());
            if (!self || self->showing_) return;
            self->column_resized_by_user(index, size);
        });
        return widget;
    }

    void show_property(std::string_view what) override {
        auto* widget = static_cast<QTableView*>(widget_.data());
        bool all = what.empty();
        showing_ = true;
        if (all || what == "data" || what == "dataSource") model_->reload();
        if (what == "tableColumns") model_->columns_changed();
        if (all || what == "tableColumns" || what == "rowHeight" || what == "intercellSpacing" || what == "data" ||
            what == "dataSource")
            show_columns();
        if (all || what == "usesAlternatingRowBackgroundColors")
            widget->setAlternatingRowColors(table().usesAlternatingRowBackgroundColors());
        if (all || what == "gridStyleMask") widget->setShowGrid(table().gridStyleMask() != appkit::NSTableViewGridNone);
        if (all || what == "enabled") widget->setEnabled(table().isEnabled());
        if (all || what == "font") widget->setFont(qt_font(*table().font()));
        if (all || what == "headerView") {
            // Outside a scroll view the model shows no header either.
            widget->horizontalHeader()->setVisible(placed_by() && table().headerView());
            if (!placed_by()) {
                widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
        }
        showing_ = false;
    }

private:
    QPointer<TableModel> model_;
    bool showing_ = false;

    void show_columns() {
        auto* widget = static_cast<QTableView*>(widget_.data());
        CGSize spacing = table().intercellSpacing();
        widget->verticalHeader()->setDefaultSectionSize(static_cast<int>(std::lround(table().rowHeight() + spacing.height)));
        const auto& columns = table().tableColumns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            int section = static_cast<int>(i);
            const auto& column = columns[i];
            widget->setColumnHidden(section, column->isHidden());
            widget->horizontalHeader()->resizeSection(section, static_cast<int>(std::lround(column->width() + spacing.width)));
            widget->horizontalHeader()->setSectionResizeMode(
                section, (column->resizingMask() & appkit::NSTableColumnUserResizingMask) ? QHeaderView::Interactive
                                                                                           : QHeaderView::Fixed);
        }
    }

    // A column dragged wider or narrower by the user: the model's column takes the width.
    void column_resized_by_user(int index, int size) {
        const auto& columns = table().tableColumns();
        if (index < 0 || static_cast<std::size_t>(index) >= columns.size()) return;
        auto column = columns[static_cast<std::size_t>(index)];
        double width = size - table().intercellSpacing().width;
        if (!deliver_input("resizing a column", [&] { column->send("setWidth:", {Value(width)}); })) {
            showing_ = true;
            show_columns();  // the column keeps the model's width
            showing_ = false;
        }
    }
};

}  // namespace

std::shared_ptr<ViewPeer> make_table_peer(PresenterCore& core, appkit::NSView& table) {
    return std::make_shared<TablePeer>(core, table);
}

}  // namespace platform::appkit_qt
