/*
 * Calls a multipart callback with as many inputs as it takes, and feeds upload progress from a
 * session task's key-path notices. The observer reports byte counts until the task's state becomes
 * Completed, then unregisters both key paths and drops its callback.
 */
#include "http_layer/multipart.h"

namespace HTTPLayer {

int MultipartCallback::parameter_count() const {
    // The cases are positions in Variant, not parameter counts: index 4 holds the five-parameter
    // form. Reordering Variant means changing this switch and the one in operator().
    switch (fn_.index()) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 5;
        default: return 0;
    }
}

void MultipartCallback::operator()(MaybeResult result, MultipartFormData* form, Amount step, Amount written,
                                   Amount expected) const {
    switch (fn_.index()) {
        case 1: std::get<One>(fn_)(std::move(result)); break;
        case 2: std::get<Two>(fn_)(std::move(result), form); break;
        case 3: {
            // Stays nullopt unless both counts are known; 512 written of 2048 expected gives 0.25.
            Amount progress;
            // A zero total is passed through: the quotient is then infinite or not a number.
            if (written && expected) progress = *written / *expected;
            std::get<Three>(fn_)(std::move(result), form, progress);
            break;
        }
        case 4: std::get<Five>(fn_)(std::move(result), form, step, written, expected); break;
        default: break;
    }
}

std::shared_ptr<SessionObserver> SessionObserver::create(const platform::http::URLSessionTaskPtr& task,
                                                         UploadProgress callback) {
    auto observer = std::make_shared<SessionObserver>(std::move(callback));
    task->add_observer(observer, "state");
    task->add_observer(observer, "countOfBytesSent");
    return observer;
}

void SessionObserver::observe_value_for_key_path(const std::string& key_path, platform::http::URLSessionTask& task) {
    if (key_path == "countOfBytesSent") {
        auto expected_bytes = task.count_of_bytes_expected_to_send();
        Amount expected;
        // A total of zero or less counts as unknown, so a three-parameter callback then gets no
        // fraction instead of a division by zero.
        if (expected_bytes > 0) expected = static_cast<double>(expected_bytes);
        if (callback_) callback_(std::nullopt, static_cast<double>(task.count_of_bytes_sent()), expected);
    } else if (key_path == "state" && task.state() == platform::http::URLSessionTask::State::Completed) {
        auto self = shared_from_this();  // the task drops its references below
        try {
            task.remove_observer(this, "state");
            task.remove_observer(this, "countOfBytesSent");
            // Releases whatever the callback captured; a later byte notice finds it empty and does
            // nothing.
            callback_ = nullptr;
        } catch (const std::exception&) {
            // A registration that is already gone leaves nothing more to undo.
        }
    }
}

}  // namespace HTTPLayer
