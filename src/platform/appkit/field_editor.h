// The field editor: the text view that edits a text field while the field has its window's
// focus. Typing, pasting and deleting change the field only through it: each change is first
// put to the field (the editor's delegate) as textView:shouldChangeTextInRange:replacementString:,
// so a field that restricts its input refuses a change before it happens, and an accepted
// change reaches the field's value at once. The Edit menu's actions reach it through the
// focused field.
#pragma once

#include <memory>

#include "platform/appkit/text_view.h"

namespace platform::appkit {

class NSTextField;

class FieldEditor : public NSTextView {
    TESSALY_RUNTIME_CLASS
public:
    // Plain text, undo on.
    FieldEditor();

    // Starts editing the field: its text, all of it selected, its editable and selectable
    // flags; the field becomes the delegate.
    void begin(const std::shared_ptr<NSTextField>& field);
    std::shared_ptr<NSTextField> field() const { return field_.lock(); }
    // Takes the field's value and flags again when code changed them during the editing (the
    // steps for undo are forgotten then).
    void follow_field();

protected:
    void did_edit() override;

private:
    std::weak_ptr<NSTextField> field_;
};

}  // namespace platform::appkit
