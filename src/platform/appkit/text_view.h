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
    // attributes it keeps) and puts the insertion point after it, through edit_text.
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

    // A link followed (a click, or the keyboard below): the delegate decides when it answers
    // textView:clickedOnLink:atIndex:; otherwise a web address opens with the desktop's
    // handler (NSWorkspace) and any other link does nothing. Answers whether it was handled.
    bool clickedOnLink_atIndex(const Value& link, NSUInteger index);

    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }
    bool acceptsFirstResponder() const override { return selectable_; }

    // ---- the keyboard: each web link is a stop of the key-view loop
    // Coming in by Tab selects the first web link (by Shift-Tab the last); Tab and Shift-Tab
    // then go from link to link before they leave the view, unless the selection was moved
    // off the links meanwhile.
    void key_view_entered(bool forward) override;
    bool select_next_stop(bool forward) override;
    // Return or Space while a whole web link is selected follows it; other keys type.
    bool key_down(const std::string& key, NSUInteger modifiers) override;

    // ---- editing as a person edits: typing, deleting and the Edit menu's actions
    // The one path of every change a person makes. Asks the delegate first
    // (textView:shouldChangeTextInRange:replacementString:, with this view, the range and the
    // new text); when it agrees, replaces the range (clamped to the text), records the step
    // for undo and puts the insertion point after the new text. A view that is not editable,
    // or a refused change, leaves the text and the selection exactly as they were. Answers
    // whether the change was made.
    bool edit_text(NSRange range, std::string_view replacement);
    // The delegate's answer for a change; true without a delegate that answers.
    bool shouldChangeTextInRange_replacementString(NSRange range, const std::string& replacement);
    // Backspace and Delete: the selection, else the character before (after) the insertion point.
    void deleteBackward(const Value& sender = Value());
    void deleteForward(const Value& sender = Value());
    // The selected text to the pasteboard (cut also removes it); nothing without a selection.
    void cut(const Value& sender = Value());
    void copy(const Value& sender = Value());
    // The pasteboard's text in place of the selection, as one change the delegate decides.
    void paste(const Value& sender = Value());
    void pasteAsPlainText(const Value& sender = Value()) { paste(sender); }
    // Removes the selection ("delete:").
    void delete_(const Value& sender = Value());
    void selectAll(const Value& sender = Value());
    // Steps back (and forward again) through the changes a person made; a change made in code
    // (setString:, the text storage) forgets them. Typing at the insertion point counts as one
    // step until something else happens.
    void undo(const Value& sender = Value());
    void redo(const Value& sender = Value());
    bool allowsUndo() const { return allows_undo_; }
    void setAllowsUndo(bool allows);
    bool canUndo() const { return allows_undo_ && !undo_.empty(); }
    bool canRedo() const { return allows_undo_ && !redo_.empty(); }
    // Whether the action of an Edit menu item applies now (validateMenuItem:): cut and delete
    // need an editable view and a selection, copy a selection, paste text on the pasteboard,
    // undo and redo a step to take. Other actions are left enabled.
    bool validate_action(const std::string& action) const;

    // Called by the text storage after every change.
    void text_did_change();

protected:
    // After each change a person made (edits, undo, redo).
    virtual void did_edit() {}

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

    // The links to web addresses, in text order.
    std::vector<std::pair<NSRange, Value>> web_links() const;

    // One change for undo: `inserted` replaced `removed` at `location` (UTF-16 offsets).
    struct Step {
        NSUInteger location = 0;
        std::u16string removed;
        std::u16string inserted;
        bool typing = false;
    };
    bool allows_undo_ = false;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    std::u16string undo_base_;  // the text the steps lead to; any other text forgets them
    bool in_edit_ = false;

    bool replace_as_edit(NSRange range, const NSAttributedString& text, bool typing);
    void apply_step(NSUInteger location, NSUInteger length, const std::u16string& text);
    Value typing_attributes() const;
    void apply_to_all(const char* attribute, const Value& value);
};

}  // namespace platform::appkit
