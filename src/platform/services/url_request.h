// NSURLRequest / NSMutableURLRequest as a plain record of a request's settings, with the
// platform's defaults. The HTTP layer has its own request type; this one is what desktop code
// hands around and prints.
#pragma once

#include <memory>

#include "platform/services/types.h"
#include "platform/foundation/url.h"
#include "platform/runtime/object.h"

namespace platform::services {

enum NSURLRequestCachePolicy : NSUInteger {
    NSURLRequestUseProtocolCachePolicy = 0,
    NSURLRequestReloadIgnoringLocalCacheData = 1,
    NSURLRequestReturnCacheDataElseLoad = 2,
    NSURLRequestReturnCacheDataDontLoad = 3,
};

enum NSURLRequestNetworkServiceType : NSUInteger {
    NSURLNetworkServiceTypeDefault = 0,
    NSURLNetworkServiceTypeVoIP = 1,
    NSURLNetworkServiceTypeVideo = 2,
    NSURLNetworkServiceTypeBackground = 3,
    NSURLNetworkServiceTypeVoice = 4,
};

class NSURLRequest : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSURLRequest() = default;
    explicit NSURLRequest(platform::URLPtr url) : url_(std::move(url)) {}
    static std::shared_ptr<NSURLRequest> requestWithURL(platform::URLPtr url);

    const platform::URLPtr& URL() const { return url_; }
    // The header dictionary; nil when no header was set.
    const Value& allHTTPHeaderFields() const { return headers_; }
    NSURLRequestCachePolicy cachePolicy() const { return cache_policy_; }
    bool HTTPShouldUsePipelining() const { return pipelining_; }
    const platform::URLPtr& mainDocumentURL() const { return main_document_url_; }
    double timeoutInterval() const { return timeout_; }
    NSURLRequestNetworkServiceType networkServiceType() const { return service_type_; }

protected:
    platform::URLPtr url_;
    Value headers_;
    NSURLRequestCachePolicy cache_policy_ = NSURLRequestUseProtocolCachePolicy;
    bool pipelining_ = false;
    platform::URLPtr main_document_url_;
    double timeout_ = 60.0;
    NSURLRequestNetworkServiceType service_type_ = NSURLNetworkServiceTypeDefault;
};

class NSMutableURLRequest : public NSURLRequest {
    TESSALY_RUNTIME_CLASS
public:
    using NSURLRequest::NSURLRequest;
    static std::shared_ptr<NSMutableURLRequest> requestWithURL(platform::URLPtr url);

    void setURL(platform::URLPtr url) { url_ = std::move(url); }
    // A nil value removes the header.
    void setValue_forHTTPHeaderField(const Value& value, const std::string& field);
    void setAllHTTPHeaderFields(const Value& headers);
    void setCachePolicy(NSURLRequestCachePolicy policy) { cache_policy_ = policy; }
    void setHTTPShouldUsePipelining(bool on) { pipelining_ = on; }
    void setMainDocumentURL(platform::URLPtr url) { main_document_url_ = std::move(url); }
    // A time-out must be a finite number above zero (std::invalid_argument).
    void setTimeoutInterval(double seconds);
    void setNetworkServiceType(NSURLRequestNetworkServiceType type) { service_type_ = type; }
};

}  // namespace platform::services
