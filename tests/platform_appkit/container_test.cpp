// Views that lay out children of their own: boxes, scroll views and tab views.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/box.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"

namespace platform::appkit {
namespace {

TEST(Box, TilesItsContentViewBelowTheTitleAndTakesItsSubviews) {
    auto box = std::make_shared<NSBox>();
    box->setFrame(NSMakeRect(10, 10, 400, 105));
    auto content = box->contentView();
    ASSERT_TRUE(content);
    EXPECT_EQ(box->subviews(), std::vector<NSView::Ref>{content});
    EXPECT_EQ(content->superview(), box);

    // Each row changes the same box further, so the 300 by 200 size from the second row holds for
    // all later ones.
    struct Row {
        const char* what;
        std::function<void()> change;
        CGRect content;
    };
    // The content starts at the margins, and y counts from the bottom, so the title takes height
    // off the top without moving the origin. At 300 by 200 with margins 10 and 4, this leaves 280
    // by 200 - t - 8.
    const double m = kBoxContentMargin, t = kBoxTitleHeight;
    // Title height is given up only for a title that is not empty and sits at the top. With an
    // empty title, or one at the bottom, the content gets the full height less its margins.
    const Row rows[] = {
        {"titled", [] {}, NSMakeRect(m, m, 400 - 2 * m, 105 - t - 2 * m)},
        {"resized", [&] { box->setFrameSize(NSMakeSize(300, 200)); }, NSMakeRect(m, m, 300 - 2 * m, 200 - t - 2 * m)},
        {"without a title", [&] { box->setTitle(""); }, NSMakeRect(m, m, 300 - 2 * m, 200 - 2 * m)},
        {"title at the bottom", [&] { box->setTitle("GSX Settings"); box->setTitlePosition(NSAtBottom); },
         NSMakeRect(m, m, 300 - 2 * m, 200 - 2 * m)},
        {"title at the top again, margins 10 × 4",
         [&] {
             box->setTitlePosition(NSAtTop);
             box->setContentViewMargins(NSMakeSize(10, 4));
         },
         NSMakeRect(10, 4, 280, 200 - t - 8)},
    };
    for (const Row& row : rows) {
        row.change();
        EXPECT_EQ(content->frame(), row.content) << row.what;
    }

    // Views added to the box, by C++ or by name, land in the content view.
    auto label = std::make_shared<NSView>(NSMakeRect(10, 10, 50, 20));
    box->addSubview(label);
    auto field = std::make_shared<NSView>(NSMakeRect(70, 10, 50, 20));
    box->send("addSubview:", {Value(field)});
    EXPECT_EQ(content->subviews(), (std::vector<NSView::Ref>{label, field}));
    EXPECT_EQ(box->subviews(), std::vector<NSView::Ref>{content});
    // The label sits at (10, 10) in a content view whose own origin is (10, 4), which makes (20,
    // 14) in the box.
    EXPECT_EQ(label->convertPoint_toView(NSMakePoint(0, 0), box.get()), NSMakePoint(20, 14));

    // A replaced content view leaves, taking its subviews with it; the new one is tiled.
    auto other = std::make_shared<NSView>();
    box->setContentView(other);
    // The local reference keeps the old content view alive, so it can still be asked for its
    // superview.
    EXPECT_EQ(content->superview(), nullptr);
    EXPECT_EQ(box->subviews(), std::vector<NSView::Ref>{other});
    EXPECT_EQ(other->frame(), NSMakeRect(10, 4, 280, 200 - t - 8));
}

TEST(ScrollView, TilesItsClipViewHeaderAndScrollers) {
    auto root = std::make_shared<FlippedView>(NSMakeRect(0, 0, 691, 428));
    auto scroll = std::make_shared<NSScrollView>();
    root->addSubview(scroll);
    scroll->setFrame(NSMakeRect(20, 160, 650, 185));
    auto clip = scroll->contentView();
    EXPECT_EQ(clip->superview(), scroll);
    EXPECT_EQ(clip->frame(), NSMakeRect(0, 0, 650, 185));

    // As the layouts do it: the table is added to the scroll view, then made its document.
    auto table = std::make_shared<NSTableView>();
    // For a moment the table is a direct child of the scroll view. Making it the document must
    // move it into the clip view, so the scroll view ends with two children, the clip view and the
    // header, and not three.
    scroll->addSubview(table);
    scroll->send("setDocumentView:", {Value(table)});
    EXPECT_EQ(table->superview(), clip);
    EXPECT_EQ(scroll->documentView(), table);
    EXPECT_TRUE(clip->isFlipped());
    auto header = table->headerView();
    EXPECT_EQ(header->superview(), scroll);
    EXPECT_EQ(scroll->subviews().size(), 2u);

    struct Row {
        const char* what;
        std::function<void()> change;
        CGRect clip, header;
    };
    const double h = kTableHeaderHeight, s = kScrollerWidth, b = kScrollViewBorderWidth;
    // Rows add up: every one keeps the scrollers set before it. The header is as wide as the clip
    // view and rests on its top edge. In the last row the clip view ends at b + s + (185 - h - s -
    // 2b) = 185 - h - b, which is the header's y. The horizontal scroller therefore raises the
    // clip view but leaves the header in place.
    const Row rows[] = {
        {"no scrollers", [] {}, NSMakeRect(0, 0, 650, 185 - h), NSMakeRect(0, 185 - h, 650, h)},
        {"vertical scroller", [&] { scroll->setHasVerticalScroller(true); }, NSMakeRect(0, 0, 650 - s, 185 - h),
         NSMakeRect(0, 185 - h, 650 - s, h)},
        {"both scrollers", [&] { scroll->setHasHorizontalScroller(true); }, NSMakeRect(0, s, 650 - s, 185 - h - s),
         NSMakeRect(0, 185 - h, 650 - s, h)},
        {"and a bezel", [&] { scroll->setBorderType(NSBezelBorder); }, NSMakeRect(b, b + s, 650 - s - 2 * b, 185 - h - s - 2 * b),
         NSMakeRect(b, 185 - h - b, 650 - s - 2 * b, h)},
    };
    for (const Row& row : rows) {
        row.change();
        EXPECT_EQ(clip->frame(), row.clip) << row.what;
        EXPECT_EQ(header->frame(), row.header) << row.what;
        EXPECT_EQ(table->frame().size, row.clip.size) << row.what << ": the table spans its clip view";
    }
    EXPECT_EQ(scroll->documentVisibleRect(), (CGRect{{0, 0}, clip->frame().size}));

    // Another document replaces the table and its header.
    auto plain = std::make_shared<NSView>(NSMakeRect(0, 0, 1000, 1000));
    scroll->setDocumentView(plain);
    EXPECT_EQ(table->superview(), nullptr);
    EXPECT_EQ(header->superview(), nullptr);
    EXPECT_EQ(clip->subviews(), std::vector<NSView::Ref>{plain});
    // A plain view keeps its own size as a document, while the table was stretched to the clip
    // view. That leaves room to scroll, and the visible rectangle then starts at the point
    // scrolled to.
    EXPECT_EQ(plain->frame(), NSMakeRect(0, 0, 1000, 1000));
    clip->scrollToPoint(NSMakePoint(0, 100));
    EXPECT_EQ(scroll->documentVisibleRect().origin.y, 100);
}

TEST(TabView, ShowsTheSelectedItemsViewInItsContentRectangle) {
    auto tabs = std::make_shared<NSTabView>();
    tabs->setFrame(NSMakeRect(0, 0, 300, 200));
    EXPECT_EQ(tabs->contentRect(), NSMakeRect(0, 0, 300, 200 - kTabStripHeight));

    std::vector<std::shared_ptr<NSTabViewItem>> items;
    for (const char* id : {"general", "advanced"}) {
        auto item = std::make_shared<NSTabViewItem>();
        item->initWithIdentifier(Value::symbol(id));
        item->setLabel(id);
        tabs->send("addTabViewItem:", {Value(item)});
        // The view is set after the item was added. The first item is already selected by then, so
        // giving it a view must also put that view on show.
        item->setView(std::make_shared<NSView>(tabs->contentRect()));
        items.push_back(item);
    }
    EXPECT_EQ(tabs->selectedTabViewItem(), items[0]);
    EXPECT_EQ(tabs->subviews(), std::vector<NSView::Ref>{items[0]->view()});

    tabs->selectTabViewItemWithIdentifier(Value::symbol("advanced"));
    // Only the selected item's view is a child of the tab view, so choosing another item takes the
    // former view out.
    EXPECT_EQ(tabs->subviews(), std::vector<NSView::Ref>{items[1]->view()});
    EXPECT_EQ(items[0]->view()->superview(), nullptr);
    // The new size has to reach the view on show: 400 wide, and 300 high less the tab strip.
    tabs->setFrameSize(NSMakeSize(400, 300));
    EXPECT_EQ(items[1]->view()->frame(), NSMakeRect(0, 0, 400, 300 - kTabStripHeight));

    EXPECT_EQ(tabs->indexOfTabViewItemWithIdentifier(Value("advanced")), NSNotFound);  // a string is no symbol
    // Looking up an unknown identifier gives NSNotFound, but selecting an index past the last item
    // throws. With two items, 2 is the first such index.
    EXPECT_THROW(tabs->selectTabViewItemAtIndex(2), std::out_of_range);
    // Removing the selected item selects the one that remains and shows its view. The removed item
    // lives on in the list above and no longer knows a tab view.
    tabs->removeTabViewItem(items[1]);
    EXPECT_EQ(tabs->selectedTabViewItem(), items[0]);
    EXPECT_EQ(tabs->subviews(), std::vector<NSView::Ref>{items[0]->view()});
    EXPECT_EQ(items[1]->tabView(), nullptr);
}

}  // namespace
}  // namespace platform::appkit
