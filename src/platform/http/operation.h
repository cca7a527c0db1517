// Request operations and the queues that run them. An operation carries one request and
// the response serializer that will judge its reply; adding it to a queue starts it once the
// queue has room. Its outcome reaches exactly one of its two callbacks, on its completion
// queue (the main queue unless set).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/http/error.h"
#include "platform/http/message.h"
#include "platform/http/response_serializer.h"

namespace platform::http {

class TransferHandle;
struct TransferResult;
class OperationQueue;
struct Decoded;

namespace detail {

// Whether an outcome for `queue` is handed over at once: completion always runs in a
// main-queue item, long after the request call returned, and when the callbacks belong there
// too they run now rather than one loop turn later.
bool delivers_at_once(const platform::dispatch::QueuePtr& queue);

// How a request operation or a session task (`Owner`) reaches its callbacks whatever memory is
// left: main-queue work made with it ends one whose transfer never began, and hands an outcome
// to its completion queue again should that queue not take it. `Owner` gives
// finish_unstarted(Decoded), run_callbacks() and hand_over(), which calls hand_over() here.
template <typename Owner>
class Ending final : public platform::dispatch::ReservedWork {
public:
    // Ends `owner`, whose transfer never began, with `error`, at the main loop's next turn.
    void unstarted(std::shared_ptr<Owner> owner, ErrorPtr error) noexcept {
        Decoded outcome;
        outcome.error = std::move(error);
        unstarted_.emplace(std::move(outcome));
        owner_ = std::move(owner);
        post();
    }

    // Runs the owner's callbacks on `queue`: now, when that is where they belong; else as an
    // item of `queue`, or, should it take none (memory that runs out), from the main loop's
    // next turn, which hands them over again.
    void hand_over(std::shared_ptr<Owner> owner, const platform::dispatch::QueuePtr& queue, const char* context) {
        if (delivers_at_once(queue)) {
            Owner* now = owner.get();
            platform::dispatch::run_guarded(context, [now] { now->run_callbacks(); });
            return;
        }
        try {
            queue->async([owner] { owner->run_callbacks(); });
        } catch (...) {
            owner_ = std::move(owner);
            post();
        }
    }

private:
    void run() override {
        const auto owner = std::move(owner_);
        if (!unstarted_) {
            owner->hand_over();
            return;
        }
        Decoded outcome = std::move(*unstarted_);
        unstarted_.reset();
        owner->finish_unstarted(std::move(outcome));
    }

    std::shared_ptr<Owner> owner_;        // kept while this work is queued
    std::optional<Decoded> unstarted_;    // the outcome of one that never began
};

}  // namespace detail

class RequestOperation final : public platform::Object, public std::enable_shared_from_this<RequestOperation> {
public:
    using Success = std::function<void(const std::shared_ptr<RequestOperation>&, const Value& response_object)>;
    using Failure = std::function<void(const std::shared_ptr<RequestOperation>&, const ErrorPtr&)>;
    // Bytes sent in the latest step, sent so far, expected in all; on the main queue.
    using UploadProgress = std::function<void(std::int64_t step, std::int64_t sent, std::int64_t expected)>;

    // A new, not started operation with a plain response serializer.
    static std::shared_ptr<RequestOperation> create(URLRequest request);
    // The same with the serializer its manager gives it.
    static std::shared_ptr<RequestOperation> create(URLRequest request, ResponseSerializerPtr serializer);
    explicit RequestOperation(URLRequest request);
    RequestOperation(URLRequest request, ResponseSerializerPtr serializer);
    ~RequestOperation() override;

    const URLRequest& request() const { return *request_; }
    ResponseSerializerPtr response_serializer() const;
    void set_response_serializer(ResponseSerializerPtr serializer);
    platform::dispatch::QueuePtr completion_queue() const;
    void set_completion_queue(platform::dispatch::QueuePtr queue);
    void set_completion_block_with_success_failure(Success success, Failure failure);
    void set_upload_progress_block(UploadProgress progress);

    // What came back; valid once finished (the response as soon as it is known).
    ResponsePtr response() const;
    std::string response_data() const;
    // The body as text in the response's encoding; nullopt without a response or body.
    std::optional<std::string> response_string() const;
    Value response_object() const;
    ErrorPtr error() const;

    // Sends the request (once). An operation cancelled before it starts finishes at once
    // with a cancellation error; one whose transfer cannot begin, with that failure. Either
    // reaches the callbacks from the main queue, as every outcome does: start never throws.
    void start() noexcept;
    void cancel();
    bool is_executing() const;
    bool is_finished() const;
    bool is_cancelled() const;

    std::string class_name() const override { return "RequestOperation"; }

private:
    friend class OperationQueue;
    friend class detail::Ending<RequestOperation>;
    void transfer_done(TransferResult result);
    void complete(Decoded decoded);
    void finish_unstarted(Decoded decoded) { complete(std::move(decoded)); }
    // Hands the outcome to the callbacks on the completion queue (see detail::Ending).
    void hand_over();
    void run_callbacks();

    const std::shared_ptr<const URLRequest> request_;  // never null; shared with its transfer
    mutable std::mutex mutex_;
    ResponseSerializerPtr serializer_;
    platform::dispatch::QueuePtr completion_queue_;
    Success success_;
    Failure failure_;
    UploadProgress progress_;
    std::weak_ptr<OperationQueue> queue_;  // set by the queue that runs it, told when it finishes
    std::shared_ptr<TransferHandle> transfer_;
    ResponsePtr response_;
    std::string data_;
    Value object_;
    ErrorPtr error_;
    bool started_ = false, executing_ = false, finished_ = false, cancelled_ = false;
    detail::Ending<RequestOperation> ending_;
};

using RequestOperationPtr = std::shared_ptr<RequestOperation>;

class OperationQueue final : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1;  // no limit of its own

    static std::shared_ptr<OperationQueue> create(std::string name = {});
    // The queue of the main thread: one operation at a time.
    static std::shared_ptr<OperationQueue> main_queue();
    OperationQueue(std::string name, int max_concurrent);

    const std::string& name() const { return name_; }
    int max_concurrent_operation_count() const;
    void set_max_concurrent_operation_count(int count);
    // Starts `op` as soon as fewer than the maximum are running. Thread-safe.
    void add_operation(RequestOperationPtr op);
    // Operations waiting or running.
    std::vector<RequestOperationPtr> operations() const;
    std::size_t operation_count() const;
    void cancel_all_operations();

private:
    friend class RequestOperation;
    void operation_finished(RequestOperation* op);
    void start_waiting();

    std::string name_;
    mutable std::mutex mutex_;
    int max_;
    // An operation moves from one list to the other without taking memory: once added, it is
    // started, whatever memory is left.
    std::list<RequestOperationPtr> waiting_;
    std::list<RequestOperationPtr> running_;
};

using OperationQueuePtr = std::shared_ptr<OperationQueue>;

}  // namespace platform::http
