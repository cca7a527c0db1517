/*
 * Carries a request from start to callback and limits how many run side by side. start() gives the
 * request to the transport; the reply comes back through transfer_done() and is decoded, then
 * complete() records the outcome once, frees the queue's slot and passes the outcome on to
 * run_callbacks(). An operation that gets no transfer joins the same path at complete(), by way of
 * ending_. Operation and queue each guard their state with their own mutex_ and let go of it
 * before calling into the other or into a callback. A queue owns its operations; an operation
 * refers to its queue weakly.
 */
#include "platform/http/operation.h"

#include <algorithm>

#include "platform/foundation/error.h"
#include "platform/http/decode.h"
#include "platform/http/transport.h"

namespace platform::http {

// ---------------------------------------------------------------- RequestOperation

RequestOperation::RequestOperation(URLRequest request)
    : RequestOperation(std::move(request), ResponseSerializer::serializer()) {}

RequestOperation::RequestOperation(URLRequest request, ResponseSerializerPtr serializer)
    : request_(std::make_shared<const URLRequest>(std::move(request))), serializer_(std::move(serializer)) {}

RequestOperation::~RequestOperation() = default;

// An operation must be owned by a shared_ptr: start() and hand_over() call shared_from_this(),
// which throws on an object built any other way.
std::shared_ptr<RequestOperation> RequestOperation::create(URLRequest request) {
    return std::make_shared<RequestOperation>(std::move(request));
}

std::shared_ptr<RequestOperation> RequestOperation::create(URLRequest request, ResponseSerializerPtr serializer) {
    return std::make_shared<RequestOperation>(std::move(request), std::move(serializer));
}

ResponseSerializerPtr RequestOperation::response_serializer() const {
    std::lock_guard lock(mutex_);
    return serializer_;
}

// transfer_done() reads the serializer when the reply arrives, so a replacement made before then
// still decides how the body is decoded.
void RequestOperation::set_response_serializer(ResponseSerializerPtr serializer) {
    std::lock_guard lock(mutex_);
    serializer_ = std::move(serializer);
}

platform::dispatch::QueuePtr RequestOperation::completion_queue() const {
    std::lock_guard lock(mutex_);
    return completion_queue_;
}

void RequestOperation::set_completion_queue(platform::dispatch::QueuePtr queue) {
    std::lock_guard lock(mutex_);
    completion_queue_ = std::move(queue);
}

// Set these before the operation finishes: complete() looks once whether either is present, and
// with neither there it hands nothing over, so callbacks stored later stay unused.
void RequestOperation::set_completion_block_with_success_failure(Success success, Failure failure) {
    std::lock_guard lock(mutex_);
    success_ = std::move(success);
    failure_ = std::move(failure);
}

void RequestOperation::set_upload_progress_block(UploadProgress progress) {
    std::lock_guard lock(mutex_);
    progress_ = std::move(progress);
}

ResponsePtr RequestOperation::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

std::string RequestOperation::response_data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::optional<std::string> RequestOperation::response_string() const {
    std::lock_guard lock(mutex_);
    if (!response_) return std::nullopt;
    return decode_text(data_, response_.get());
}

Value RequestOperation::response_object() const {
    std::lock_guard lock(mutex_);
    return object_;
}

ErrorPtr RequestOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool RequestOperation::is_executing() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool RequestOperation::is_finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// Tells that cancel() was accepted, not how the operation ended: a reply already being decoded can
// still finish it with success.
bool RequestOperation::is_cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void RequestOperation::start() noexcept {
    bool cancelled;
    {
        // Marking the start and reading cancelled_ under one lock gives a concurrent cancel() a
        // definite place before or after it. An operation cancelled before this point does not
        // become executing.
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        cancelled = cancelled_;
        if (!cancelled) executing_ = true;
    }
    if (cancelled) {
        ending_.unstarted(shared_from_this(), error_or_spare(ErrorCode::Cancelled, [&] { return cancelled_error(*request_); }));
        return;
    }
    try {
        auto self = shared_from_this();
        TransferHandlers handlers;
        // Only a body makes upload progress.
        if (request_->body)
            handlers.upload_progress = [weak = std::weak_ptr<RequestOperation>(self)](
                                           std::int64_t step, std::int64_t sent, std::int64_t expected) {
                // The block is copied under the lock and called without it, so it may use the
                // operation's own methods, which lock the same non-recursive mutex. Reading it at
                // each step also lets it be replaced during the transfer.
                auto op = weak.lock();
                if (!op) return;
                UploadProgress progress;
                {
                    std::lock_guard lock(op->mutex_);
                    progress = op->progress_;
                }
                if (progress) progress(step, sent, expected);
            };
        // This strong reference keeps the operation alive until its reply is in, even when neither
        // caller nor queue holds it; the progress handler above holds it weakly.
        handlers.completed = [self](TransferResult result) { self->transfer_done(std::move(result)); };
        auto handle = start_transfer(request_, std::move(handlers));
        std::lock_guard lock(mutex_);
        // The transfer may complete on another thread before start_transfer() returns. complete()
        // has then already cleared transfer_, and storing the handle now would keep it for as long
        // as the operation lives.
        if (!finished_) transfer_ = std::move(handle);
    } catch (...) {
        // No transfer began (one that begins is reported by the transport, whatever happens).
        const std::exception_ptr failure = std::current_exception();
        ending_.unstarted(shared_from_this(), error_or_spare(ErrorCode::TransferFailed, [&] {
            return make_error(ErrorCode::TransferFailed, "The transfer could not start: " + platform::cause_of(failure),
                              request_->url ? request_->url->absolute_string() : std::string());
        }));
    }
}

void RequestOperation::cancel() {
    std::shared_ptr<TransferHandle> transfer;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || cancelled_) return;
        cancelled_ = true;
        transfer = transfer_;
    }
    if (transfer) transfer->cancel();
}

void RequestOperation::transfer_done(TransferResult result) {
    // Kept apart from the result, which may have been moved away by the time the catch block needs
    // the response.
    ResponsePtr response = result.response;
    try {
        ResponseSerializerPtr serializer;
        // Decided while the result is still whole, since the body may be moved out of it below. On
        // the other path the body is copied, because decode_then() takes the result along with it.
        const bool now = detail::decodes_at_once(result);
        {
            std::lock_guard lock(mutex_);
            response_ = result.response;
            serializer = serializer_;
            // Decoded here and now, the body is read where the operation keeps it: it is written
            // once, before, and only read from then on.
            if (now) data_ = std::move(result.body);
            else data_ = result.body;
        }
        if (now) {
            complete(detail::decode(serializer, result.error, result.response, data_));
            return;
        }
        detail::decode_then(serializer, std::move(result),
                            [self = shared_from_this()](Decoded decoded) { self->complete(std::move(decoded)); });
    } catch (...) {
        // Taking the reply in failed (a copy of a large body, say): the operation still ends.
        complete(detail::failed_decode(std::current_exception(), response));
    }
}

// Every outcome ends here, and the first one wins: a later call finds finished_ set and returns,
// so a catch block may call this again without changing the result. The caller must hold a
// reference to the operation, since the queue drops its own on the way and hand_over() still needs
// the object.
void RequestOperation::complete(Decoded decoded) {
    std::weak_ptr<OperationQueue> runner;
    bool any_callback;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        // Written once, here, and only read from then on: the callbacks are given them as
        // they lie, without a copy that could fail.
        object_ = std::move(decoded.object);
        error_ = std::move(decoded.error);
        executing_ = false;
        finished_ = true;
        transfer_.reset();
        progress_ = nullptr;
        runner = std::move(queue_);
        any_callback = success_ || failure_;
    }
    // The slot is freed before the callbacks are handed over, so on a queue with a maximum of 1
    // the next operation can start before this one's callbacks have run.
    if (auto operation_queue = runner.lock()) operation_queue->operation_finished(this);
    if (any_callback) hand_over();
}

// The completion queue is read when the outcome is ready, and again if ending_ has to retry, so a
// change made up to then takes effect.
void RequestOperation::hand_over() {
    platform::dispatch::QueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        queue = completion_queue_ ? completion_queue_ : platform::dispatch::main_queue();
    }
    ending_.hand_over(shared_from_this(), queue, "request callback");
}

void RequestOperation::run_callbacks() {
    Success success;
    Failure failure;
    {
        std::lock_guard lock(mutex_);
        // Taking the callbacks out makes a second run find nothing to call, and frees what they
        // captured when this call ends, even a reference to the operation itself. The explicit
        // nulls are needed because a moved-from std::function has an unspecified value.
        success = std::move(success_);
        failure = std::move(failure_);
        success_ = nullptr;
        failure_ = nullptr;
    }
    // The operation stays alive until its callback has run, also when no caller kept it.
    const auto self = shared_from_this();
    if (error_) {
        if (failure) failure(self, error_);
    } else if (success) {
        success(self, object_);
    }
}

// ---------------------------------------------------------------- OperationQueue

OperationQueue::OperationQueue(std::string name, int max_concurrent) : name_(std::move(name)), max_(max_concurrent) {}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name) {
    return std::make_shared<OperationQueue>(std::move(name), DefaultMaxConcurrentOperationCount);
}

std::shared_ptr<OperationQueue> OperationQueue::main_queue() {
    // The pointer is not deleted, so static destruction at exit leaves the queue usable for
    // operations that are still finishing.
    static auto* queue = new std::shared_ptr<OperationQueue>(std::make_shared<OperationQueue>("main", 1));
    return *queue;
}

int OperationQueue::max_concurrent_operation_count() const {
    std::lock_guard lock(mutex_);
    return max_;
}

// A negative count means no limit, and 0 holds back whatever is waiting. Lowering the count stops
// nothing that runs: with 3 running and a new maximum of 2, the next start comes after two have
// finished.
void OperationQueue::set_max_concurrent_operation_count(int count) {
    {
        std::lock_guard lock(mutex_);
        max_ = count;
    }
    start_waiting();
}

void OperationQueue::add_operation(RequestOperationPtr op) {
    if (!op) return;
    {
        std::lock_guard lock(op->mutex_);
        if (op->started_) return;  // an operation runs once, on one queue
        // Set before the operation is listed, so that however soon it finishes, complete() knows
        // which queue to tell.
        op->queue_ = weak_from_this();
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(op));
    }
    start_waiting();
}

void OperationQueue::start_waiting() {
    // One at a time, each started outside the lock: starting never finishes an operation
    // there and then (outcomes are posted), so no start comes back in here.
    for (;;) {
        RequestOperationPtr op;
        {
            // The room check and the move share one lock, so concurrent callers cannot exceed the
            // maximum together. With max_ 2, one running and three waiting, 1 >= 2 is false and
            // the oldest moves over; then 2 >= 2 ends the loop.
            std::lock_guard lock(mutex_);
            if (waiting_.empty() || (max_ >= 0 && static_cast<int>(running_.size()) >= max_)) return;
            running_.splice(running_.end(), waiting_, waiting_.begin());
            op = running_.back();
        }
        op->start();
    }
}

// The pointer serves just to find the entry. An operation can still be in waiting_ if its owner
// called start() directly; removing it there keeps it from taking a slot later.
void OperationQueue::operation_finished(RequestOperation* op) {
    RequestOperationPtr finished;  // let go of outside the lock
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(running_.begin(), running_.end(), [&](const auto& p) { return p.get() == op; });
        if (it != running_.end()) {
            finished = std::move(*it);
            running_.erase(it);
        } else {
            auto w = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& p) { return p.get() == op; });
            if (w != waiting_.end()) {
                finished = std::move(*w);
                waiting_.erase(w);
            }
        }
    }
    start_waiting();
}

std::vector<RequestOperationPtr> OperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<RequestOperationPtr> out(waiting_.begin(), waiting_.end());
    out.insert(out.begin(), running_.begin(), running_.end());
    return out;
}

std::size_t OperationQueue::operation_count() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + running_.size();
}

void OperationQueue::cancel_all_operations() {
    // Works on a snapshot, so the queue's lock is free while each operation is cancelled and may
    // report back to operation_finished().
    for (auto& op : operations()) op->cancel();
    // Cancelled operations that were still waiting finish as soon as they are started.
    start_waiting();
}

}  // namespace platform::http
