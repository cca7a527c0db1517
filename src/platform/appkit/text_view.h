// A text view: a multi-line text with its attributes (the text storage), a selection, a
// font, and automatic link and data detection. checkTextInDocument: marks the web addresses
// (and, with data detection, the dates) of the whole text as links, which a presenter shows
// as clickable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/view.h"

namespace platform::appkit {

class NSTextView;

// A text view's text: every change reaches the view that owns it.
class NSTextStorage : public NSMutableAttributedString {
    TESSALY_RUNTIME_CLASS
public:
    NSTextStorage() = default;
    void set_owner(NSTextView* owner) { owner_ = owner; }
    NSTextView* owner() const { return owner_; }

protected:
    void edited() override;

private:
    NSTextView* owner_ = nullptr;  // cleared by the view when it goes
};

class NSTextView : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    // Editable, selectable, rich text, drawing its background, in the user font.
    NSTextView();
    explicit NSTextView(CGRect frame);
    ~NSTextView() override;

    std::shared_ptr<NSTextStorage> textStorage() const { return storage_; }
    std::string string() const { return storage_->string(); }
    // The whole text, with the view's font, colour and alignment.
    void setString(std::string_view text);
    // Typing: replaces the selection with the text (a string, or an attributed string whose
    // attributes it keeps) and puts the insertion point after it. A view that is not editable
    // takes nothing, as the platform refuses the change.
    void insertText(const Value& text);
    NSRange selectedRange() const { return selected_; }
    // Clamped to the text.
    void setSelectedRange(NSRange range);

    std::shared_ptr<NSFont> font() const { return font_; }
    // Applies to the whole text and to what is typed next.
    void setFont(const std::shared_ptr<NSFont>& font);
    std::shared_ptr<NSColor> textColor() const { return text_color_; }
    void setTextColor(const std::shared_ptr<NSColor>& color);
    NSInteger alignment() const { return alignment_; }
    void setAlignment(NSInteger alignment);
    std::shared_ptr<NSColor> backgroundColor() const { return background_color_; }
    void setBackgroundColor(const std::shared_ptr<NSColor>& color);
    bool drawsBackground() const { return draws_background_; }
    void setDrawsBackground(bool draws);
    // Editable implies selectable; not selectable implies not editable.
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable);
    bool isRichText() const { return rich_text_; }
    void setRichText(bool rich);
    bool isAutomaticLinkDetectionEnabled() const { return link_detection_; }
    void setAutomaticLinkDetectionEnabled(bool enabled);
    bool isAutomaticDataDetectionEnabled() const { return data_detection_; }
    void setAutomaticDataDetectionEnabled(bool enabled);

    // Runs the enabled detections over the whole text: each web address found becomes a link
    // to its address, each date a link to its moment (a Date value); text already linked is
    // left as it is.
    void checkTextInDocument(const Value& sender = Value());
    // The linked ranges in text order, with what each links to.
    std::vector<std::pair<NSRange, Value>> links() const;

    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }
    bool acceptsFirstResponder() const override { return selectable_; }

    // Called by the text storage after every change.
    void text_did_change();

private:
    std::shared_ptr<NSTextStorage> storage_ = std::make_shared<NSTextStorage>();
    NSRange selected_{};
    std::shared_ptr<NSFont> font_ = NSFont::userFontOfSize(0);
    std::shared_ptr<NSColor> text_color_ = NSColor::named("textColor");
    NSInteger alignment_ = NSNaturalTextAlignment;
    std::shared_ptr<NSColor> background_color_ = NSColor::named("textBackgroundColor");
    bool draws_background_ = true;
    bool editable_ = true;
    bool selectable_ = true;
    bool rich_text_ = true;
    bool link_detection_ = false;
    bool data_detection_ = false;
    runtime::WeakRef delegate_;

    Value typing_attributes() const;
    void apply_to_all(const char* attribute, const Value& value);
};

}  // namespace platform::appkit
