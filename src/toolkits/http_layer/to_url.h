// Base URLs may be given as a text or as a URL; `to_url` makes one of either.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/url.h"

namespace HTTPLayer {

using platform::URLPtr;

// The URL for a well-formed URL text; null for anything else (a blank in it, for one).
inline URLPtr to_url(std::string_view text) { return platform::URL::with_string(text); }
// A URL converts to itself: the very same object.
inline const URLPtr& to_url(const URLPtr& url) { return url; }

// An argument that accepts a URL text or a URL.
class URLArg {
public:
    URLArg(const char* text) : text_(text ? text : "") {}
    URLArg(std::string text) : text_(std::move(text)) {}
    URLArg(std::string_view text) : text_(text) {}
    URLArg(URLPtr url) : url_(std::move(url)), is_url_(true) {}

    bool is_url() const { return is_url_; }
    URLPtr to_url() const { return is_url_ ? url_ : HTTPLayer::to_url(text_); }

private:
    std::string text_;
    URLPtr url_;
    bool is_url_ = false;
};

}  // namespace HTTPLayer
