/*
 * Passes text between callers and the presenter's clipboard, keeping nothing here but a change
 * counter. Writes go straight to the presenter and raise the counter; reads ask it again each
 * time, so text put there by others is seen although the counter has not moved.
 */
#include "platform/appkit/pasteboard.h"

#include "platform/appkit/presenter.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

namespace {

bool is_text_type(const std::string& type) { return type == NSPasteboardTypeString || type == NSStringPboardType; }

}  // namespace

const runtime::Class& NSPasteboard::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<NSPasteboard>("NSPasteboard", runtime::Object::runtime_class())
            .class_method("generalPasteboard", [](const runtime::Class&) { return generalPasteboard(); })
            .method("clearContents", &NSPasteboard::clearContents)
            .method("setString:forType:", &NSPasteboard::setString_forType)
            .method("stringForType:", &NSPasteboard::stringForType)
            .method("types", &NSPasteboard::types)
            .method("changeCount", &NSPasteboard::changeCount)
            .build();
    return cls;
}

std::shared_ptr<NSPasteboard> NSPasteboard::generalPasteboard() {
    // Allocated once and never deleted, so the shared board is still usable while other static
    // objects are being destroyed at exit.
    static auto* board = new std::shared_ptr<NSPasteboard>(std::make_shared<NSPasteboard>());
    return *board;
}

NSInteger NSPasteboard::clearContents() {
    // Clearing stores an empty text, which stringForType reports as no text at all.
    presenter().set_clipboard_text("");
    return ++change_count_;
}

bool NSPasteboard::setString_forType(const std::string& text, const std::string& type) {
    // A refused type returns before the clipboard or the counter is touched.
    if (!is_text_type(type)) return false;
    presenter().set_clipboard_text(text);
    ++change_count_;
    return true;
}

std::optional<std::string> NSPasteboard::stringForType(const std::string& type) const {
    if (!is_text_type(type)) return std::nullopt;
    auto text = presenter().clipboard_text();
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::vector<std::string> NSPasteboard::types() const {
    // Both type names are accepted, but only NSPasteboardTypeString is reported here.
    if (stringForType(NSPasteboardTypeString)) return {NSPasteboardTypeString};
    return {};
}

}  // namespace platform::appkit
