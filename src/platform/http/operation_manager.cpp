/*
 * Makes operations for the requests its base class builds and puts them on the operation queue.
 */
#include "platform/http/operation_manager.h"

namespace platform::http {

RequestOperationManager::RequestOperationManager(URLPtr base_url)
    : RequestManager(std::move(base_url), "request operations") {}

RequestOperationManager::~RequestOperationManager() = default;

std::shared_ptr<RequestOperationManager> RequestOperationManager::manager() { return create(nullptr); }

std::shared_ptr<RequestOperationManager> RequestOperationManager::create(URLPtr base_url) {
    return std::make_shared<RequestOperationManager>(std::move(base_url));
}

// The response serializer and completion queue are read now, so later changes to the manager leave
// this operation as it is.
RequestOperationPtr RequestOperationManager::http_request_operation_with_request(URLRequest request, Success success,
                                                                                 Failure failure) {
    auto op = RequestOperation::create(std::move(request), response_serializer());
    op->set_completion_queue(completion_queue());
    op->set_completion_block_with_success_failure(std::move(success), std::move(failure));
    return op;
}

// Without a queue the operation starts right here and no maximum applies. The operation must not
// be null, as that branch dereferences it.
void RequestOperationManager::enqueue(const RequestOperationPtr& op) const {
    if (auto queue = operation_queue()) queue->add_operation(op);
    else op->start();
}

// The base class calls this once a request is built. The returned operation may already be
// running.
RequestOperationPtr RequestOperationManager::send(URLRequest request, Success success, Failure failure) {
    auto op = http_request_operation_with_request(std::move(request), std::move(success), std::move(failure));
    enqueue(op);
    return op;
}

}  // namespace platform::http
