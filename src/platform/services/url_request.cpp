/*
 * Holds the settings of a URL request in a base class with getters and a mutable subclass that
 * adds setters; nothing here sends the request. The header and time-out setters check or convert
 * their input before they store it. Header values are kept as text in headers_, and setting the
 * whole collection to nil clears it.
 */
#include "platform/services/url_request.h"

#include <cmath>
#include <stdexcept>

#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

const runtime::Class& NSURLRequest::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSURLRequest>("NSURLRequest", runtime::Object::runtime_class())
            .class_method("requestWithURL:", [](const runtime::Class&, const platform::URLPtr& url) { return requestWithURL(url); })
            .method("URL", &NSURLRequest::URL)
            .method("allHTTPHeaderFields", &NSURLRequest::allHTTPHeaderFields)
            .method("cachePolicy", &NSURLRequest::cachePolicy)
            .method("HTTPShouldUsePipelining", &NSURLRequest::HTTPShouldUsePipelining)
            .method("mainDocumentURL", &NSURLRequest::mainDocumentURL)
            .method("timeoutInterval", &NSURLRequest::timeoutInterval)
            .method("networkServiceType", &NSURLRequest::networkServiceType)
            .build();
    return cls;
}

std::shared_ptr<NSURLRequest> NSURLRequest::requestWithURL(platform::URLPtr url) {
    return std::make_shared<NSURLRequest>(std::move(url));
}

// requestWithURL: is registered again because the parent's entry would make an NSURLRequest,
// without setters. The getters come from the parent class named here.
const runtime::Class& NSMutableURLRequest::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSMutableURLRequest>("NSMutableURLRequest", NSURLRequest::runtime_class())
            .class_method("requestWithURL:", [](const runtime::Class&, const platform::URLPtr& url) { return requestWithURL(url); })
            .method("setURL:", &NSMutableURLRequest::setURL)
            .method("setValue:forHTTPHeaderField:", &NSMutableURLRequest::setValue_forHTTPHeaderField)
            .method("setAllHTTPHeaderFields:", &NSMutableURLRequest::setAllHTTPHeaderFields)
            .method("setCachePolicy:", &NSMutableURLRequest::setCachePolicy)
            .method("setHTTPShouldUsePipelining:", &NSMutableURLRequest::setHTTPShouldUsePipelining)
            .method("setMainDocumentURL:", &NSMutableURLRequest::setMainDocumentURL)
            .method("setTimeoutInterval:", &NSMutableURLRequest::setTimeoutInterval)
            .method("setNetworkServiceType:", &NSMutableURLRequest::setNetworkServiceType)
            .build();
    return cls;
}

std::shared_ptr<NSMutableURLRequest> NSMutableURLRequest::requestWithURL(platform::URLPtr url) {
    return std::make_shared<NSMutableURLRequest>(std::move(url));
}

void NSMutableURLRequest::setValue_forHTTPHeaderField(const Value& value, const std::string& field) {
    if (value.is_nil()) {
        // Removing a field when there is no header dictionary does nothing and does not create
        // one.
        if (headers_.is_dictionary()) headers_.erase(field);
        return;
    }
    if (!headers_.is_dictionary()) headers_ = Value::dictionary();
    headers_.set(field, Value(value.to_text()));
}

void NSMutableURLRequest::setAllHTTPHeaderFields(const Value& headers) {
    if (headers.is_nil()) {
        headers_ = Value();
        return;
    }
    // Tested before anything is changed, so a refused value leaves the old headers in place.
    if (!headers.is_dictionary()) throw std::invalid_argument("header fields must be a dictionary");
    // The new set replaces the old one and is not merged: after fields A and B, setting just B
    // drops A. The fresh dictionary also keeps later changes to the caller's one from showing up
    // here. A nil value inside it is turned into text, not treated as a removal.
    Value copy = Value::dictionary();
    for (const auto& [field, value] : headers.entries()) copy.set(field, Value(value.to_text()));
    headers_ = copy;
}

void NSMutableURLRequest::setTimeoutInterval(double seconds) {
    // NaN compares false with zero, so isfinite has to catch it, along with infinity. A refused
    // value leaves the former time-out in place.
    if (!std::isfinite(seconds) || seconds <= 0) throw std::invalid_argument("a time-out must be a number of seconds above zero");
    timeout_ = seconds;
}

}  // namespace platform::services
