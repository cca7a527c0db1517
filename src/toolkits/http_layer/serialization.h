// Serialization: switches that replace the request serializer, the response serializer, or
// both, of a request manager (or the response serializer of a request operation) with new
// ones of a kind, and answer the target so calls can be chained:
//     Serialization::xml(Serialization::json(manager))
// New serializers start from the package's defaults: header fields, authorization and
// reading options of the replaced ones are not carried over. A request operation has no
// request serializer, so only with_response_serializer, xml and image accept one.
#pragma once

#include <concepts>
#include <memory>

#include "platform/http/operation.h"
#include "platform/http/operation_manager.h"
#include "platform/http/request_serializer.h"
#include "platform/http/response_serializer.h"

namespace HTTPLayer::Serialization {

template <typename T>
concept RequestTarget = std::derived_from<T, platform::http::RequestOperationManager>;
template <typename T>
concept ResponseTarget =
    std::derived_from<T, platform::http::RequestOperationManager> || std::derived_from<T, platform::http::RequestOperation>;

template <RequestTarget T>
std::shared_ptr<T> with_request_serializer(std::shared_ptr<T> target, const platform::http::RequestSerializerKind& kind) {
    target->set_request_serializer(kind.make());
    return target;
}

template <ResponseTarget T>
std::shared_ptr<T> with_response_serializer(std::shared_ptr<T> target,
                                            const platform::http::ResponseSerializerKind& kind) {
    target->set_response_serializer(kind.make());
    return target;
}

// Form request serializer, plain response serializer (the body as Data).
template <RequestTarget T>
std::shared_ptr<T> http(std::shared_ptr<T> target) {
    return with_response_serializer(with_request_serializer(std::move(target), platform::http::RequestSerializer::kind()),
                                    platform::http::ResponseSerializer::kind());
}

// JSON both ways; the response serializer keeps the default reading options.
template <RequestTarget T>
std::shared_ptr<T> json(std::shared_ptr<T> target) {
    return with_response_serializer(
        with_request_serializer(std::move(target), platform::http::JSONRequestSerializer::kind()),
        platform::http::JSONResponseSerializer::kind());
}

// Property lists both ways.
template <RequestTarget T>
std::shared_ptr<T> plist(std::shared_ptr<T> target) {
    return with_response_serializer(
        with_request_serializer(std::move(target), platform::http::PropertyListRequestSerializer::kind()),
        platform::http::PropertyListResponseSerializer::kind());
}

// An XML parser response serializer; the request serializer stays.
template <ResponseTarget T>
std::shared_ptr<T> xml(std::shared_ptr<T> target) {
    return with_response_serializer(std::move(target), platform::http::XMLParserResponseSerializer::kind());
}

// An image response serializer; the request serializer stays.
template <ResponseTarget T>
std::shared_ptr<T> image(std::shared_ptr<T> target) {
    return with_response_serializer(std::move(target), platform::http::ImageResponseSerializer::kind());
}

}  // namespace HTTPLayer::Serialization
