// The package's two request managers as the layer hands them out: with ClientShared mixed
// in, one request helper per HTTP method, and a multipart PUT, which the package lacks.
#pragma once

#include <memory>
#include <string_view>

#include "http_layer/client_shared.h"
#include "http_layer/multipart.h"
#include "http_layer/operation.h"
#include "platform/http/operation_manager.h"
#include "platform/http/session.h"

namespace HTTPLayer {

using platform::http::URLPtr;
using platform::http::URLSessionDataTaskPtr;

class OperationManager : public platform::http::RequestOperationManager,
                         public ClientShared<OperationManager, RequestOperationPtr> {
public:
    using Handle = RequestOperationPtr;

    static std::shared_ptr<OperationManager> create(URLPtr base_url);
    explicit OperationManager(URLPtr base_url) : RequestOperationManager(std::move(base_url)) {}

    // Per-method helpers: without parameters none are passed (nil, not an empty dictionary).
    Handle get(std::string_view path, ResultCallback callback);
    Handle get(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle post(std::string_view path, ResultCallback callback);
    Handle post(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle put(std::string_view path, ResultCallback callback);
    Handle put(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle delete_(std::string_view path, ResultCallback callback);
    Handle delete_(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle patch(std::string_view path, ResultCallback callback);
    Handle patch(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle head(std::string_view path, ResultCallback callback);
    Handle head(std::string_view path, const platform::Value& parameters, ResultCallback callback);

    using RequestOperationManager::PUT;
    // Multipart PUT: the URL text resolved against the base URL (std::invalid_argument when
    // it cannot be read), a multipart request from the current request serializer, queued.
    Handle PUT(std::string_view url_string, const MultipartPutOptions& options = {});

    // ClientShared's package calls.
    Handle request_for_method(const std::string& method, std::string_view path, const platform::Value& parameters,
                              SuccessBlock success, FailureBlock failure);
    Handle multipart_post_request(std::string_view path, const platform::Value& parameters,
                                  const platform::http::RequestSerializer::FormFiller& filler, SuccessBlock success,
                                  FailureBlock failure);
    void install_upload_progress(const Handle& op, UploadProgress progress);

    std::string class_name() const override { return "OperationManager"; }
};

class SessionManager : public platform::http::SessionManager,
                       public ClientShared<SessionManager, URLSessionDataTaskPtr> {
public:
    using Handle = URLSessionDataTaskPtr;

    static std::shared_ptr<SessionManager> create(URLPtr base_url,
                                                  platform::http::URLSessionConfigurationPtr configuration);
    SessionManager(URLPtr base_url, platform::http::URLSessionConfigurationPtr configuration)
        : platform::http::SessionManager(std::move(base_url), std::move(configuration)) {}

    // Per-method helpers: without parameters an empty dictionary is passed.
    Handle get(std::string_view path, ResultCallback callback);
    Handle get(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle post(std::string_view path, ResultCallback callback);
    Handle post(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle put(std::string_view path, ResultCallback callback);
    Handle put(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle delete_(std::string_view path, ResultCallback callback);
    Handle delete_(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle patch(std::string_view path, ResultCallback callback);
    Handle patch(std::string_view path, const platform::Value& parameters, ResultCallback callback);
    Handle head(std::string_view path, ResultCallback callback);
    Handle head(std::string_view path, const platform::Value& parameters, ResultCallback callback);

    using platform::http::SessionManager::PUT;
    // Multipart PUT as a started data task. A failed transfer reaches `failure` (when given)
    // and never `success`.
    Handle PUT(std::string_view url_string, const MultipartPutOptions& options = {});

    Handle request_for_method(const std::string& method, std::string_view path, const platform::Value& parameters,
                              SuccessBlock success, FailureBlock failure);
    Handle multipart_post_request(std::string_view path, const platform::Value& parameters,
                                  const platform::http::RequestSerializer::FormFiller& filler, SuccessBlock success,
                                  FailureBlock failure);
    void install_upload_progress(const Handle& task, UploadProgress progress);

    std::string class_name() const override { return "SessionManager"; }
};

}  // namespace HTTPLayer
