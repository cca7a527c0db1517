// Tables: a QTableView over a Qt item model that asks the table for its rows and for the cell
// it prepares for each spot (the value from its binding or its data source). The table keeps
// its own selection and edits: clicks, double clicks and typing into a cell go to the table
// as its mouse and editing calls, and the view shows what the table then says.
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <functional>
#include <algorithm>
#include <limits>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSTableColumn;
using appkit::CGPoint;
using appkit::NSRange;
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

    // Selectable, or Qt would not show the table's selection; the view itself selects nothing.
    Qt::ItemFlags flags(const QModelIndex&) const override { return Qt::ItemIsEnabled | Qt::ItemIsSelectable; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!answers(role)) return {};
        auto cell = prepared_cell(index);
        return cell ? role_value(*cell, role) : QVariant();
    }

    // A view asks for all the roles of a cell at once as it draws it: the cell is prepared
    // once for all of them (its value may go through a formatter), not once per role.
    void multiData(const QModelIndex& index, QModelRoleDataSpan roles) const override {
        std::shared_ptr<appkit::NSCell> cell;
        bool prepared = false;
        for (QModelRoleData& data : roles) {
            if (!answers(data.role())) {
                data.clearData();
                continue;
            }
            if (!prepared) {
                cell = prepared_cell(index);
                prepared = true;
            }
            data.setData(cell ? role_value(*cell, data.role()) : QVariant());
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

    static bool answers(int role) {
        return role == Qt::DisplayRole || role == Qt::CheckStateRole || role == Qt::FontRole ||
               role == Qt::TextAlignmentRole || role == Qt::ForegroundRole;
    }

    // The cell the table prepares for the spot, holding its value, as the platform draws it.
    std::shared_ptr<appkit::NSCell> prepared_cell(const QModelIndex& index) const {
        auto table = table_.lock();
        if (!table || index.row() >= rows_ || index.column() >= static_cast<int>(columns_.size())) return nullptr;
        std::shared_ptr<appkit::NSCell> cell;
        guarded("asking a table for a cell", [&] { cell = table->preparedCellAtColumn_row(index.column(), index.row()); });
        return cell;
    }

    static QVariant role_value(const appkit::NSCell& cell, int role) {
        switch (role) {
            case Qt::DisplayRole:
                return is_check_box(cell) ? QVariant() : QVariant(qstring(cell.stringValue()));
            case Qt::CheckStateRole:
                if (!is_check_box(cell)) return {};
                return cell.state() == appkit::NSOnState ? Qt::Checked : Qt::Unchecked;
            case Qt::FontRole:
                return qt_font(*cell.font());
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(qt_alignment(cell.alignment()) | Qt::AlignVCenter);
            default:  // Qt::ForegroundRole
                if (auto* text_cell = dynamic_cast<const appkit::NSTextFieldCell*>(&cell))
                    if (auto color = painted_color(text_cell->textColor())) return *color;
                return {};
        }
    }

    std::shared_ptr<NSTableColumn> column_at(int index) const {
        if (index < 0 || index >= static_cast<int>(columns_.size())) return nullptr;
        return columns_[static_cast<std::size_t>(index)].lock();
    }

};

// The header row as high as the model's.
class HeaderView final : public QHeaderView {
public:
    HeaderView() : QHeaderView(Qt::Horizontal) {}
    QSize sizeHint() const override { return {QHeaderView::sizeHint().width(), static_cast<int>(appkit::kTableHeaderHeight)}; }
};

// Hands the mouse on the rows to the table instead of Qt's own selection handling.
class MouseFilter final : public QObject {
public:
    std::function<void(QMouseEvent&)> on_press;
    std::function<void(QMouseEvent&)> on_double_click;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (on_press) on_press(static_cast<QMouseEvent&>(*event));
                return true;
            case QEvent::MouseButtonDblClick:
                if (on_double_click) on_double_click(static_cast<QMouseEvent&>(*event));
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::MouseMove:
                return static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton || event->type() == QEvent::MouseButtonRelease;
            default:
                return false;
        }
    }
};

// The line a cell is edited in: Return ends the edit, Escape drops it, Tab and Shift-Tab go
// on to the row's next or previous cell.
class CellEditor final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> on_escape;
    std::function<void(bool back)> on_tab;

protected:
    // Tab never reaches keyPressEvent: QWidget::event takes it for Qt's own focus chain.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress && on_tab) {
            auto* key = static_cast<QKeyEvent*>(event);
            bool plain = !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
                on_tab(key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && on_escape) return on_escape();
        QLineEdit::keyPressEvent(event);
    }
};

class TablePeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSTableView& table() const { return static_cast<NSTableView&>(view()); }
    QAbstractScrollArea* scroll_area() const override { return view_widget(); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        auto* widget = new QTableView(parent);
        widget->setHorizontalHeader(new HeaderView);
        model_ = new TableModel(std::static_pointer_cast<NSTableView>(view().self()));
        model_->setParent(widget);
        widget->setModel(model_);
        widget->setFrameStyle(QFrame::NoFrame);
        widget->setFocusPolicy(Qt::ClickFocus);  // Tab goes along the window's key-view loop
        // The selection is the table's: Qt only shows it.
        widget->setSelectionMode(QAbstractItemView::NoSelection);
        widget->setSelectionBehavior(QAbstractItemView::SelectRows);
        widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        widget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        widget->setWordWrap(false);
        widget->verticalHeader()->hide();
        widget->verticalHeader()->setMinimumSectionSize(1);
        widget->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        QHeaderView* header = widget->horizontalHeader();
        header->setMinimumSectionSize(1);
        header->setStretchLastSection(false);
        header->setHighlightSections(false);
        std::weak_ptr<PeerBase> peer = shared_from_this();
        auto peer_of = [peer] { return std::static_pointer_cast<TablePeer>(peer.lock()); };
        QObject::connect(header, &QHeaderView::sectionResized, [peer_of](int index, int, int size) {
            auto self = peer_of();
            if (self && !self->showing_) self->column_resized_by_user(index, size);
        });
        auto* mouse = new MouseFilter;
        mouse->setParent(widget);
        mouse->on_press = [peer_of](QMouseEvent& event) {
            if (auto self = peer_of(); self && event.button() == Qt::LeftButton) self->clicked(event.position().toPoint(), false);
        };
        mouse->on_double_click = [peer_of](QMouseEvent& event) {
            if (auto self = peer_of(); self && event.button() == Qt::LeftButton) self->clicked(event.position().toPoint(), true);
        };
        widget->viewport()->installEventFilter(mouse);
        QObject::connect(widget->verticalScrollBar(), &QScrollBar::valueChanged, [peer_of](int value) {
            if (auto self = peer_of(); self && !self->showing_) self->scrolled_by_user(value);
        });
        return widget;
    }

    void show_property(std::string_view what) override {
        auto* widget = view_widget();
        bool all = what.empty();
        showing_ = true;
        if (all || what == "data" || what == "dataSource") model_->reload();
        if (what == "tableColumns") model_->columns_changed();
        if (all || what == "tableColumns" || what == "rowHeight" || what == "intercellSpacing" || what == "data" ||
            what == "dataSource")
            show_columns();
        if (all || what == "data" || what == "dataSource" || what == "selection") show_selection();
        if (all || what == "data" || what == "editing") show_editing();
        if (all || what == "scroll") show_scroll();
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
    QPointer<CellEditor> editor_;
    bool showing_ = false;

    QTableView* view_widget() const { return static_cast<QTableView*>(widget_.data()); }

    void show_columns() {
        auto* widget = view_widget();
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

    void show_selection() {
        auto* widget = view_widget();
        QItemSelection rows;
        int columns = model_->columnCount({});
        for (NSUInteger row : table().selectedRowIndexes())
            if (static_cast<int>(row) < model_->rowCount({}) && columns > 0)
                rows.select(model_->index(static_cast<int>(row), 0), model_->index(static_cast<int>(row), columns - 1));
        widget->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    }

    // The clip view's visible part, as the table scrolled it (scrollRowToVisible).
    void show_scroll() {
        auto clip = std::dynamic_pointer_cast<appkit::NSClipView>(table().superview());
        if (!clip) return;
        // Rows added a moment ago are not in the scroll bar's range until Qt lays them out.
        view_widget()->doItemsLayout();
        view_widget()->verticalScrollBar()->setValue(static_cast<int>(std::lround(clip->documentVisibleRect().origin.y)));
    }

    void scrolled_by_user(int value) {
        auto clip = std::dynamic_pointer_cast<appkit::NSClipView>(table().superview());
        if (!clip) return;
        guarded("scrolling a table", [&] { clip->scrollToPoint(CGPoint{clip->bounds().origin.x, static_cast<double>(value)}); });
    }

    void clicked(QPoint at, bool twice) {
        auto* widget = view_widget();
        NSInteger row = widget->rowAt(at.y());
        NSInteger column = widget->columnAt(at.x());
        auto table = std::static_pointer_cast<NSTableView>(view().self());
        deliver_input(twice ? "a double click on a table" : "a click on a table", [&] {
            if (twice) table->double_click(row, column);
            else table->click(row, column);
        });
    }

    // An edit in progress gets a line over its cell; its typing goes to the table.
    void show_editing() {
        auto* widget = view_widget();
        NSInteger row = table().editedRow(), column = table().editedColumn();
        if (row < 0 || column < 0) {
            if (editor_) {
                // The keyboard stays with the table, which the edit had it for.
                if (editor_->hasFocus()) retake_focus();
                editor_->hide();
                editor_->deleteLater();
                editor_ = nullptr;
            }
            return;
        }
        if (!editor_) {
            editor_ = new CellEditor(widget->viewport());
            editor_->setProperty(kEditsCellProperty, true);
            std::weak_ptr<PeerBase> peer = shared_from_this();
            auto peer_of = [peer] { return std::static_pointer_cast<TablePeer>(peer.lock()); };
            QObject::connect(editor_, &QLineEdit::textEdited, [peer_of](const QString& text) {
                if (auto self = peer_of()) self->typed(text);
            });
            QObject::connect(editor_, &QLineEdit::returnPressed, [peer_of] {
                if (auto self = peer_of()) self->end_edit(true);
            });
            editor_->on_escape = [peer_of] {
                if (auto self = peer_of()) self->end_edit(false);
            };
            editor_->on_tab = [peer_of](bool back) {
                if (auto self = peer_of()) self->edit_next_cell(back);
            };
        }
        editor_->setFont(widget->font());
        editor_->setGeometry(widget->visualRect(model_->index(static_cast<int>(row), static_cast<int>(column))));
        QString text = qstring(table().edited_text());
        if (editor_->text() != text) editor_->setText(text);
        NSRange selection = table().edited_selection();
        if (selection.length > 0) editor_->setSelection(static_cast<int>(selection.location), static_cast<int>(selection.length));
        else editor_->setCursorPosition(static_cast<int>(selection.location));
        editor_->show();
        editor_->setFocus();
    }

    void typed(const QString& text) {
        auto table = std::static_pointer_cast<NSTableView>(view().self());
        NSRange caret{static_cast<NSUInteger>(editor_->cursorPosition()), 0};
        if (!deliver_input("typing into a cell", [&] { table->set_edited_text(utf8(text), caret); })) show_editing();
    }

    void end_edit(bool keep) {
        auto table = std::static_pointer_cast<NSTableView>(view().self());
        deliver_input(keep ? "ending an edit" : "dropping an edit", [&] {
            if (keep) table->commitEditing();
            else table->abortEditing();
        });
    }

    // Tab in an edited cell: the cell keeps what was typed, and the next cell of the row that
    // can be edited (round to the row's start) is edited, its text selected.
    void edit_next_cell(bool back) {
        auto table = std::static_pointer_cast<NSTableView>(view().self());
        NSInteger row = table->editedRow(), column = table->editedColumn();
        if (row < 0 || column < 0) return;
        NSInteger columns = table->numberOfColumns();
        deliver_input("the tab key in a cell", [&] {
            table->commitEditing();
            if (row >= table->numberOfRows()) return;
            for (NSInteger step = 1; step < columns; ++step) {
                NSInteger next = ((column + (back ? -step : step)) % columns + columns) % columns;
                if (!table->tableColumns()[static_cast<std::size_t>(next)]->isHidden() &&
                    table->editColumn_row_withEvent_select(next, row, Value(), true))
                    return;
            }
        });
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
