/*
 * Checks how table columns keep their widths within limits, how a table finds and holds its
 * columns, and how the columns share the width a scroll view leaves them. The first test drives
 * one column alone, the second moves columns between tables, and the third resizes a scroll view
 * with a table in it. Some calls go through send with a selector name and others straight to the
 * C++ method, so both routes act on the same objects. The steps within a test build on one
 * another, each starting from the state the last one left.
 */
#include <gtest/gtest.h>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {
namespace {

// The identifier doubles as the header title; widths and limits stay at their defaults.
std::shared_ptr<NSTableColumn> column(const std::string& identifier) {
    auto c = std::make_shared<NSTableColumn>();
    c->initWithIdentifier(identifier);
    c->headerCell()->setStringValue(identifier);
    return c;
}

// The limit set last wins: it drags a conflicting opposite limit along, and the width is then
// brought inside the two.
TEST(TableColumn, WidthStaysWithinItsMinimumAndMaximum) {
    struct Row {
        const char* what;
        std::function<void(NSTableColumn&)> change;
        double width, min, max;
    };
    // The rows run in order on one column, so moving a row changes what the later ones expect. The
    // minimum of 220 from the second row is why a width of 50 stops at 220, and the maximum of 150
    // then pulls both down to 150.
    const Row rows[] = {
        {"defaults", [](NSTableColumn&) {}, kTableColumnDefaultWidth, kTableColumnDefaultMinWidth, kTableColumnDefaultMaxWidth},
        {"a minimum above the width widens it", [](NSTableColumn& c) { c.setMinWidth(220); }, 220, 220, kTableColumnDefaultMaxWidth},
        {"a width below the minimum stops at it", [](NSTableColumn& c) { c.setWidth(50); }, 220, 220, kTableColumnDefaultMaxWidth},
        {"a maximum below the minimum lowers both", [](NSTableColumn& c) { c.setMaxWidth(150); }, 150, 150, 150},
        {"a width above the maximum stops at it", [](NSTableColumn& c) { c.setWidth(400); }, 150, 150, 150},
        {"a minimum above the maximum raises it", [](NSTableColumn& c) { c.setMinWidth(180); }, 180, 180, 180},
        {"a negative minimum counts as none", [](NSTableColumn& c) { c.setMinWidth(-5); }, 180, 0, 180},
    };
    auto c = column("apple_id");
    for (const Row& row : rows) {
        row.change(*c);
        EXPECT_EQ(c->width(), row.width) << row.what;
        EXPECT_EQ(c->minWidth(), row.min) << row.what;
        EXPECT_EQ(c->maxWidth(), row.max) << row.what;
        EXPECT_GE(c->width(), c->minWidth()) << row.what;
    }
    // NaN compares false with both limits, so no clamping could place it; it is refused and the
    // width stays as it was.
    EXPECT_THROW(c->setWidth(NAN), std::invalid_argument);
    EXPECT_EQ(c->width(), 180);
}

TEST(TableView, FindsColumnsByIdentifierAndKeepsEachInOneTable) {
    auto table = std::make_shared<NSTableView>();
    for (const char* id : {"apple_id", "sold_to", "last_success"}) table->send("addTableColumn:", {Value(column(id))});
    ASSERT_EQ(table->numberOfColumns(), 3);
    EXPECT_EQ(table->tableColumnWithIdentifier("sold_to"), table->tableColumns()[1]);
    // A lookup by index reports a missing column as -1, a lookup for the column itself as null.
    EXPECT_EQ(table->send("columnWithIdentifier:", {"last_success"}).as_int(), 2);
    EXPECT_EQ(table->columnWithIdentifier("missing"), -1);
    EXPECT_EQ(table->tableColumnWithIdentifier("missing"), nullptr);
    EXPECT_EQ(table->tableColumns()[1]->tableView(), table);

    // A column added again stays where it is; added to another table, it moves there.
    auto sold_to = table->tableColumns()[1];
    table->addTableColumn(sold_to);
    EXPECT_EQ(table->numberOfColumns(), 3);
    auto other = std::make_shared<NSTableView>();
    other->addTableColumn(sold_to);
    EXPECT_EQ(table->numberOfColumns(), 2);
    EXPECT_EQ(sold_to->tableView(), other);

    // A row needs some height, so zero throws.
    EXPECT_THROW(table->setRowHeight(0), std::invalid_argument);
    table->send("setRowHeight:", {20});
    EXPECT_EQ(table->rowHeight(), 20);
}

// The main window's table: a 650 × 185 scroll view with a vertical scroller, three columns.
struct MainTable {
    std::shared_ptr<NSScrollView> scroll = std::make_shared<NSScrollView>();
    std::shared_ptr<NSTableView> table = std::make_shared<NSTableView>();
    MainTable() {
        scroll->setFrame(NSMakeRect(20, 160, 650, 185));
        scroll->addSubview(table);
        // Identifier, minimum, width. A width of 0 means none is set: apple_id then gets its 220
        // from the minimum, which lifts the default width.
        const std::tuple<const char*, double, double> columns[] = {{"apple_id", 220, 0}, {"sold_to", 90, 90}, {"last_success", 180, 0}};
        for (auto [id, min, width] : columns) {
            auto c = column(id);
            table->addTableColumn(c);
            c->setMinWidth(min);
            if (width > 0) c->setWidth(width);
            c->setResizingMask(NSTableColumnAutoresizingMask);
        }
        scroll->setDocumentView(table);
        scroll->setHasVerticalScroller(true);
    }
    double width(int i) const { return table->tableColumns()[static_cast<std::size_t>(i)]->width(); }
};

TEST(TableView, ColumnsTakeUpTheClipViewsWidthAsTheAutoresizingStyleSays) {
    MainTable m;
    // Each column takes one intercell width beside its own, and the vertical scroller takes its
    // strip from the 650.
    const double spacing = 3 * kTableIntercellWidth, clip = 650 - kScrollerWidth;
    // The last column takes all the room the others leave.
    EXPECT_EQ(m.width(0), 220);
    EXPECT_EQ(m.width(1), 90);
    EXPECT_EQ(m.width(2), clip - spacing - 220 - 90);
    EXPECT_EQ(m.table->frame().size.width, clip);
    // The rectangle starts after two columns with their spacing, includes the column's own spacing
    // and leaves out the header's height.
    EXPECT_EQ(m.table->rectOfColumn(2), NSMakeRect(220 + 90 + 2 * kTableIntercellWidth, 0, m.width(2) + kTableIntercellWidth,
                                                   185 - kTableHeaderHeight));

    // Narrower than the columns' minimums: the last column stops at its minimum and the table
    // stays as wide as its columns.
    m.scroll->setFrameSize(NSMakeSize(300, 185));
    // The minimums 220, 90 and 180 already come to 490, more than the 300 on offer.
    EXPECT_EQ(m.width(2), 180);
    EXPECT_EQ(m.table->frame().size.width, 220 + 90 + 180 + spacing);

    // Uniform: the room is shared out, a column at its limit leaving its share to the others.
    m.table->tableColumns()[1]->setMaxWidth(100);
    m.table->setColumnAutoresizingStyle(NSTableViewUniformColumnAutoresizingStyle);
    // Growth starts from 220, 90 and 180: sold_to can take only 10 before its maximum, and the
    // other two split the rest evenly.
    m.scroll->setFrameSize(NSMakeSize(650, 185));
    EXPECT_EQ(m.width(1), 100);
    EXPECT_DOUBLE_EQ(m.width(0) + m.width(1) + m.width(2) + spacing, clip);
    EXPECT_DOUBLE_EQ(m.width(0) - 220, m.width(2) - 180);

    // A column without the autoresizing mask keeps its width; none at all, nothing moves.
    m.table->setColumnAutoresizingStyle(NSTableViewNoColumnAutoresizing);
    double before = m.width(0);
    m.scroll->setFrameSize(NSMakeSize(900, 185));
    EXPECT_EQ(m.width(0), before);
}

}  // namespace
}  // namespace platform::appkit
