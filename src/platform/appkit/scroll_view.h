// A scroll view: a clip view that shows part of a document view, scrollers along the right
// and bottom edges (kScrollerWidth each, when on), a border, and for a table the table's
// header view above the clip view. The clip view and header are tiled again whenever the
// scroll view's size or settings change.
#pragma once

#include <memory>

#include "platform/appkit/color.h"
#include "platform/appkit/view.h"

namespace platform::appkit {

class NSClipView : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    NSClipView() = default;
    // Flipped when its document view is.
    bool isFlipped() const override;
    std::shared_ptr<NSView> documentView() const { return document_.lock(); }
    // The document view becomes the clip view's one subview (taken from where it was).
    void setDocumentView(const std::shared_ptr<NSView>& view);
    // The part of the document that shows, in the document's coordinates.
    CGRect documentVisibleRect() const;
    CGRect documentRect() const;
    void scrollToPoint(CGPoint point);

protected:
    void frame_size_changed(CGSize old_size) override;

private:
    std::weak_ptr<NSView> document_;
    void fit_document();
};

class NSScrollView : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    NSScrollView();
    explicit NSScrollView(CGRect frame);

    std::shared_ptr<NSClipView> contentView() const;
    void setContentView(const std::shared_ptr<NSClipView>& clip);
    std::shared_ptr<NSView> documentView() const;
    void setDocumentView(const std::shared_ptr<NSView>& view);
    CGRect documentVisibleRect() const;
    // The clip view's size.
    CGSize contentSize() const;

    bool hasVerticalScroller() const { return vertical_; }
    void setHasVerticalScroller(bool has);
    bool hasHorizontalScroller() const { return horizontal_; }
    void setHasHorizontalScroller(bool has);
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool autohides);
    NSUInteger borderType() const { return border_; }
    void setBorderType(NSUInteger type);
    bool drawsBackground() const { return draws_background_; }
    void setDrawsBackground(bool draws);
    std::shared_ptr<NSColor> backgroundColor() const { return background_color_; }
    void setBackgroundColor(const std::shared_ptr<NSColor>& color);

    // Places the header (for a table), the clip view and the scrollers' room.
    void tile();

protected:
    void frame_size_changed(CGSize old_size) override;
    void attach_children() override { tile(); }

private:
    std::shared_ptr<NSClipView> clip_ = std::make_shared<NSClipView>();
    bool vertical_ = false;
    bool horizontal_ = false;
    bool autohides_ = false;
    NSUInteger border_ = NSNoBorder;
    bool draws_background_ = true;
    std::shared_ptr<NSColor> background_color_ = NSColor::named("controlBackgroundColor");
    std::shared_ptr<NSView> header_;  // the document table's header view while it shows here
};

}  // namespace platform::appkit
