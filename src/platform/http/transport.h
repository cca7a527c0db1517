// The transfer engine under every request of the package: one libcurl multi handle driven by
// the main run loop's fd and timer sources. Transfers run side by side without threads;
// every handler is called on the main thread, from a main-queue item (never from inside
// libcurl, and never before start_transfer has returned), so a handler may start new
// transfers or run the run loop itself. The main thread must keep its run loop turning.
//
// The timers follow the dispatch clock; a test that installs a manual clock must advance it
// for time-outs to fire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/error.h"
#include "platform/http/message.h"

namespace platform::http {

struct TransportSettings {
    double connect_timeout = 60;        // seconds to set up a connection
    double total_timeout = 60;          // seconds for a whole request (URLRequest may lower it)
    std::size_t max_response_bytes = 64u << 20;  // a longer body fails the request
    long max_connections_per_host = 6;  // further requests to a host wait for a free one
    std::string ca_file;                // PEM bundle of trusted CAs; empty: the system's
};

TransportSettings transport_settings();
// Applies to transfers started afterwards. Thread-safe.
void set_transport_settings(const TransportSettings& settings);

struct TransferResult {
    ResponsePtr response;  // null when no status line arrived
    std::string body;
    ErrorPtr error;        // transport errors only; the status code is not judged here
};

struct TransferHandlers {
    // Bytes of the body sent in the latest step, sent so far, and expected in all.
    std::function<void(std::int64_t step, std::int64_t sent, std::int64_t expected)> upload_progress;
    // Called exactly once per transfer.
    std::function<void(TransferResult)> completed;
};

class TransferHandle {
public:
    virtual ~TransferHandle() = default;
    // Ends the transfer; `completed` then reports ErrorCode::Cancelled (unless it already
    // finished). Thread-safe.
    virtual void cancel() = 0;
};

// Whether a redirect from `from` to `to` (absolute URLs) is followed for a request of `method`:
// only a GET or HEAD, and only to the same scheme, host and port. Any other redirect is the
// reply itself, so that a body is never sent on to a place its sender did not name and a
// secure request never goes on in the clear.
bool redirect_followed(const std::string& method, const std::string& from, const std::string& to);

// What a request cancelled before it finished reports.
ErrorPtr cancelled_error(const URLRequest& request);

// Starts a transfer; callable from any thread (off the main thread it begins at the main
// loop's next turn). Only http and https URLs are fetched.
std::shared_ptr<TransferHandle> start_transfer(URLRequest request, TransferHandlers handlers);
// The same for a request its sender keeps as it is.
std::shared_ptr<TransferHandle> start_transfer(std::shared_ptr<const URLRequest> request, TransferHandlers handlers);

// Transfers started and not yet reported (for tests that check nothing is left behind).
std::size_t transfers_in_flight();

}  // namespace platform::http
