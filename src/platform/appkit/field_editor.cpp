/*
 * Text moves both ways between a text field and its editor: begin copies the field's font, text
 * and flags in, did_edit writes each edit back, and follow_field takes up later changes made on
 * the field. The field is held weakly, so both later steps do nothing once it is gone.
 */
#include "platform/appkit/field_editor.h"

#include "platform/appkit/control.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

const runtime::Class& FieldEditor::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<FieldEditor>("FieldEditor", NSTextView::runtime_class()).method("field", &FieldEditor::field).build();
    return cls;
}

FieldEditor::FieldEditor() {
    setRichText(false);
    setAllowsUndo(true);
}

void FieldEditor::begin(const std::shared_ptr<NSTextField>& field) {
    field_ = field;
    setDelegate(field);
    // A null field still clears the stored field and the delegate, but leaves the old text and
    // flags.
    if (!field) return;
    setFont(field->font());
    setString(field->stringValue());
    setSelectable(field->isSelectable());
    setEditable(field->isEditable());
    selectAll();
}

void FieldEditor::follow_field() {
    auto field = field_.lock();
    if (!field) return;
    if (field->isEditable() != isEditable()) setEditable(field->isEditable());
    if (field->isSelectable() != isSelectable()) setSelectable(field->isSelectable());
    // Replacing the text forgets the undo steps, so it happens only when the strings differ.
    if (std::string value = field->stringValue(); value != string()) setString(value);
}

void FieldEditor::did_edit() {
    if (auto field = field_.lock()) field->setStringValue(string());
}

}  // namespace platform::appkit
