// The package's two request managers as the layer hands them out: with ClientShared mixed
// in, one request helper per HTTP method, and a multipart PUT, which the package lacks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http_layer/client_shared.h"
#include "http_layer/multipart.h"
#include "http_layer/operation.h"
#include "platform/http/operation_manager.h"
#include "platform/http/session.h"

namespace HTTPLayer {

using platform::URLPtr;
using platform::http::URLSessionDataTaskPtr;

// What the layer adds to a package manager `Base`; `Manager` is the class built on it and
// names, in no_parameters(), what a helper called without parameters passes.
template <typename Manager, typename Base>
class LayerManager : public Base, public ClientShared<Manager, typename Base::TaskPtr> {
public:
    using Handle = typename Base::TaskPtr;
    using Base::Base;

    // Per-method helpers.
    Handle get(std::string_view path, ResultCallback callback) { return helper("get", path, std::move(callback)); }
    Handle get(std::string_view path, const platform::Value& parameters, ResultCallback callback) {
        return this->create_operation("get", path, parameters, std::move(callback));
    }
    Handle post(std::string_view path, ResultCallback callback) { return helper("post", path, std::move(callback)); }
    Handle post(std::string_view path, const platform::Value& parameters, ResultCallback callback) {
        return this->create_operation("post", path, parameters, std::move(callback));
    }
    Handle put(std::string_view path, ResultCallback callback) { return helper("put", path, std::move(callback)); }
    Handle put(std::string_view path, const platform::Value& parameters, ResultCallback callback) {
        return this->create_operation("put", path, parameters, std::move(callback));
    }
    Handle delete_(std::string_view path, ResultCallback callback) {
        return helper("delete", path, std::move(callback));
    }
    Handle delete_(std::string_view path, const platform::Value& parameters, ResultCallback callback) {
        return this->create_operation("delete", path, parameters, std::move(callback));
    }
    Handle patch(std::string_view path, ResultCallback callback) { return helper("patch", path, std::move(callback)); }
    Handle patch(std::string_view path, const platform::Value& parameters, ResultCallback callback) {
        return this->create_operation("patch", path, parameters, std::move(callback));
    }
    Handle head(std::string_view path, ResultCallback callback) { return helper("head", path, std::move(callback)); }
    Handle head(std::string_view path, const platform::Value& parameters, ResultCallback callback) {
        return this->create_operation("head", path, parameters, std::move(callback));
    }

    using Base::PUT;
    // Multipart PUT: the URL text resolved against the base URL (std::invalid_argument when
    // it cannot be read), a multipart request from the current request serializer, sent like
    // any other request. A failed transfer reaches `failure` (when given) and never `success`.
    Handle PUT(std::string_view url_string, const MultipartPutOptions& options = {});

    // ClientShared's package calls.
    Handle request_for_method(const std::string& method, std::string_view path, const platform::Value& parameters,
                              SuccessBlock success, FailureBlock failure);
    Handle request_with_result(const std::string& method, std::string_view path, const platform::Value& parameters,
                               ResultCallback callback);
    Handle multipart_post_request(std::string_view path, const platform::Value& parameters,
                                  const platform::http::RequestSerializer::FormFiller& filler, SuccessBlock success,
                                  FailureBlock failure);

private:
    // Every method but HEAD.
    Handle send_by_method(const std::string& method, std::string_view path, const platform::Value& parameters,
                          typename Base::Success success, typename Base::Failure failure);
    Handle helper(std::string_view method, std::string_view path, ResultCallback callback) {
        return this->create_operation(method, path, Manager::no_parameters(), std::move(callback));
    }
};

class OperationManager : public LayerManager<OperationManager, platform::http::RequestOperationManager> {
public:
    static std::shared_ptr<OperationManager> create(URLPtr base_url);
    explicit OperationManager(URLPtr base_url) : LayerManager(std::move(base_url)) {}

    // Helpers without parameters pass none (nil, not an empty dictionary).
    static platform::Value no_parameters() { return platform::Value(); }
    void install_upload_progress(const Handle& op, UploadProgress progress);

    std::string class_name() const override { return "OperationManager"; }
};

class SessionManager : public LayerManager<SessionManager, platform::http::SessionManager> {
public:
    static std::shared_ptr<SessionManager> create(URLPtr base_url,
                                                  platform::http::URLSessionConfigurationPtr configuration);
    SessionManager(URLPtr base_url, platform::http::URLSessionConfigurationPtr configuration)
        : LayerManager(std::move(base_url), std::move(configuration)) {}

    // Helpers without parameters pass an empty dictionary.
    static platform::Value no_parameters() { return platform::Value::dictionary(); }
    void install_upload_progress(const Handle& task, UploadProgress progress);

    std::string class_name() const override { return "SessionManager"; }
};

extern template class LayerManager<OperationManager, platform::http::RequestOperationManager>;
extern template class LayerManager<SessionManager, platform::http::SessionManager>;

}  // namespace HTTPLayer
