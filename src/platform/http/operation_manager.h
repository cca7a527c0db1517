// The operation-based request manager: each request method builds its request with the
// current request serializer, makes an operation that carries the current response
// serializer, adds it to the operation queue (where it starts) and returns it. A request that
// cannot be built returns null and reports its error to the failure callback,
// asynchronously, like any failure.
#pragma once

#include <memory>
#include <string>

#include "platform/http/operation.h"
#include "platform/http/request_manager.h"

namespace platform::http {

extern template class RequestManager<RequestOperation>;

class RequestOperationManager : public RequestManager<RequestOperation>,
                                public std::enable_shared_from_this<RequestOperationManager> {
public:
    // A manager without base URL.
    static std::shared_ptr<RequestOperationManager> manager();
    static std::shared_ptr<RequestOperationManager> create(URLPtr base_url);
    // Holds the base URL (see with_directory_path), a form request serializer, a JSON
    // response serializer and an operation queue of its own.
    explicit RequestOperationManager(URLPtr base_url);
    ~RequestOperationManager() override;

    // An operation for a ready request with the current response serializer; not started.
    RequestOperationPtr http_request_operation_with_request(URLRequest request, Success success, Failure failure);
    // Adds an operation to the operation queue (or starts it when there is none).
    void enqueue(const RequestOperationPtr& op) const;

    std::string class_name() const override { return "RequestOperationManager"; }

private:
    RequestOperationPtr send(URLRequest request, Success success, Failure failure) override;
};

using RequestOperationManagerPtr = std::shared_ptr<RequestOperationManager>;

}  // namespace platform::http
