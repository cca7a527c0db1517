// Attributed strings: a text with attribute dictionaries over its ranges (fonts, colours,
// links), ranges counted in UTF-16 code units as the platform counts them. A text view's
// text storage is a mutable attributed string that tells its view about every change.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/range.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

// Attribute names, with the platform's values.
inline constexpr const char* NSFontAttributeName = "NSFont";
inline constexpr const char* NSForegroundColorAttributeName = "NSColor";
inline constexpr const char* NSBackgroundColorAttributeName = "NSBackgroundColor";
inline constexpr const char* NSLinkAttributeName = "NSLink";
inline constexpr const char* NSParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr const char* NSUnderlineStyleAttributeName = "NSUnderline";
inline constexpr const char* NSToolTipAttributeName = "NSToolTip";

class NSAttributedString : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSAttributedString() = default;
    explicit NSAttributedString(std::string_view text, const Value& attributes = Value());
    std::shared_ptr<NSAttributedString> initWithString(std::string text);
    std::shared_ptr<NSAttributedString> initWithString_attributes(std::string text, const Value& attributes);

    std::string string() const;
    const std::u16string& utf16() const { return text_; }
    NSUInteger length() const { return text_.size(); }
    // The attributes at a character (a new dictionary) and the run of characters that share
    // them. An index at or past the end raises std::out_of_range.
    Value attributesAtIndex_effectiveRange(NSUInteger index, NSRange* effective = nullptr) const;
    Value attribute_atIndex_effectiveRange(std::string_view name, NSUInteger index, NSRange* effective = nullptr) const;
    // Every range over which the attribute has one value, with that value, in text order.
    std::vector<std::pair<NSRange, Value>> ranges_of(std::string_view attribute) const;
    bool isEqualToAttributedString(const std::shared_ptr<NSAttributedString>& other) const;
    std::string describe() const override;

protected:
    friend class NSMutableAttributedString;
    struct Run {
        NSUInteger length;
        Value attributes;  // a dictionary, never shared with another run
    };
    std::u16string text_;
    std::vector<Run> runs_;

    void check_range(NSRange range) const;
    // Splits the runs so that a run boundary falls at `index`; returns the first run at or after it.
    std::size_t split_at(NSUInteger index);
    void merge_runs();
};

class NSMutableAttributedString : public NSAttributedString {
    TESSALY_RUNTIME_CLASS
public:
    using NSAttributedString::NSAttributedString;

    void setAttributes_range(const Value& attributes, NSRange range);
    void addAttribute_value_range(const std::string& name, const Value& value, NSRange range);
    void addAttributes_range(const Value& attributes, NSRange range);
    void removeAttribute_range(const std::string& name, NSRange range);
    // The new characters take the attributes of the first replaced character, or of the one
    // before an empty range (the first character's when there is none before).
    void replaceCharactersInRange_withString(NSRange range, std::string_view text);
    void replaceCharactersInRange_withAttributedString(NSRange range, const NSAttributedString& text);
    void deleteCharactersInRange(NSRange range);
    void appendAttributedString(const NSAttributedString& text);
    void insertAttributedString_atIndex(const NSAttributedString& text, NSUInteger index);
    void setAttributedString(const NSAttributedString& text);
    void beginEditing();
    void endEditing();

protected:
    // Called after every change, once the outermost beginEditing/endEditing pair has ended.
    virtual void edited() {}

private:
    int editing_ = 0;
    bool pending_ = false;
    void did_change();
    void replace(NSRange range, std::u16string text, std::vector<Run> runs);
};

}  // namespace platform::appkit
