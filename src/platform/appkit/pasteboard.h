// The general pasteboard: the text that cut, copy and paste move. It holds text only, and
// keeps it on the presenter's side (presenter.h), so that on screen it is the system
// clipboard and headless a text in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

inline constexpr const char NSPasteboardTypeString[] = "public.utf8-plain-text";
// The older name of the same type.
inline constexpr const char NSStringPboardType[] = "NSStringPboardType";

class NSPasteboard : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSPasteboard() = default;
    static std::shared_ptr<NSPasteboard> generalPasteboard();

    // Empties the pasteboard; answers the new change count.
    NSInteger clearContents();
    // Puts text on the pasteboard; a type other than text is refused (false).
    bool setString_forType(const std::string& text, const std::string& type);
    // The text on the pasteboard; nullopt when it holds none (or an empty text), or for a type
    // other than text.
    std::optional<std::string> stringForType(const std::string& type) const;
    // The types it holds now: the text type, or none.
    std::vector<std::string> types() const;
    // Grows with every change made through this object.
    NSInteger changeCount() const { return change_count_; }

private:
    NSInteger change_count_ = 0;
};

}  // namespace platform::appkit
