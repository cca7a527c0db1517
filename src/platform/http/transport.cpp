#include "platform/http/transport.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/error.h"
#include "platform/http/request_faults.h"

namespace platform::http {

namespace {

using platform::dispatch::RunLoop;
using platform::dispatch::SourceId;

std::mutex& settings_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
TransportSettings& settings_storage() {
    static auto* s = new TransportSettings;
    return *s;
}

std::atomic<std::size_t> g_in_flight{0};
constexpr int kMaxRedirects = 10;

// A header list as libcurl reads it; shared by the transfers that send the same fields.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
};

// An easy handle kept for the next transfer, with the options its last one left set.
struct Idle {
    CURL* easy = nullptr;
    bool primed = false;  // kept after a plain transfer without a reset; only then do the rest hold
    long connect_ms = 0, total_ms = 0;
    curl_off_t max_bytes = 0;
    curl_slist* headers = nullptr;
};

// Its outcome reaches the main queue through the reserved work it is: however short memory is
// by then, a transfer that began is reported.
struct Transfer final : TransferHandle, std::enable_shared_from_this<Transfer>, platform::dispatch::ReservedWork {
    std::shared_ptr<const URLRequest> shared_request;  // shared with the operation that sent it
    const URLRequest& request() const { return *shared_request; }
    TransferHandlers handlers;
    CURL* easy = nullptr;
    std::shared_ptr<const HeaderList> header_list;
    char errbuf[CURL_ERROR_SIZE] = {};
    int socket_error = 0;  // errno of a socket that could not be opened
    std::string body;
    HeaderFields response_headers;
    bool status_seen = false;
    bool too_large = false;
    std::size_t max_bytes = 0;
    std::int64_t last_sent = 0;
    int redirects = 0;  // followed so far (GET and HEAD only)
    bool too_many_redirects = false;
    std::atomic<bool> cancel_requested{false};
    bool finished = false;  // main thread only
    // What one of our callbacks threw while libcurl called it: kept there (no exception may
    // cross libcurl's frames), it ends the transfer with an error saying so.
    std::exception_ptr callback_failure;
    // Set only the options every transfer sets (a GET without a CA file or progress): its
    // handle needs no reset before the next transfer, which sets them all again.
    bool plain = false;
    Idle applied;  // the options set on `easy`, for the handle's next transfer
    // The outcome on its way to the main queue, and the transfer kept for it until it is there.
    TransferResult outcome;
    std::shared_ptr<Transfer> delivering;

    ~Transfer() override {
        if (easy) curl_easy_cleanup(easy);
    }
    void cancel() override;

private:
    void run() override {
        const auto self = std::move(delivering);
        auto completed = std::move(handlers.completed);
        handlers = {};
        --g_in_flight;
        if (completed) completed(std::move(outcome));
    }
};

// Posts the outcome to the main queue, once; the handlers run there, outside libcurl. Takes no
// memory, so nothing keeps a transfer that began from being reported.
void deliver(const std::shared_ptr<Transfer>& t, TransferResult result) noexcept {
    if (t->finished) return;
    t->finished = true;
    t->outcome = std::move(result);
    t->delivering = t;
    detail::StepScope handover(RequestStep::Handover);
    t->post();
}

// Ends `t` with the error `make` builds, or with the spare one should building it fail.
template <typename Make>
void fail(const std::shared_ptr<Transfer>& t, Make&& make) noexcept {
    deliver(t, {nullptr, {}, error_or_spare(ErrorCode::TransferFailed, std::forward<Make>(make))});
}

// The system's reason for a failed connection. libcurl's text names the step ("Failed to connect
// to HOST port N after 0 ms: Couldn't connect to server") but not always why: a socket refused
// for too many open files reads like a server that is down.
std::string system_reason(CURLcode code, const Transfer& t) {
    if (t.socket_error) return std::string("cannot open a socket: ") + std::strerror(t.socket_error);
    if (code != CURLE_COULDNT_CONNECT || !t.easy) return "";
    // Kept from the last connection that failed, so asked only when this one failed to connect.
    long os_error = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error) != CURLE_OK || os_error <= 0) return "";
    return std::strerror(static_cast<int>(os_error));
}

ErrorPtr error_for(CURLcode code, const Transfer& t) {
    const std::string url = t.request().url ? t.request().url->absolute_string() : "";
    std::string detail = t.errbuf[0] ? std::string(": ") + t.errbuf : std::string(": ") + curl_easy_strerror(code);
    if (std::string reason = system_reason(code, t); !reason.empty() && detail.find(reason) == std::string::npos)
        detail += ": " + reason;
    ErrorCode kind;
    std::string what;
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            kind = ErrorCode::UnsupportedURL;
            what = "Unsupported URL";
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            kind = ErrorCode::CannotFindHost;
            what = "A server with the specified hostname could not be found";
            break;
        case CURLE_COULDNT_CONNECT:
            kind = ErrorCode::CannotConnectToHost;
            what = "Could not connect to the server";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            kind = ErrorCode::TimedOut;
            what = "The request timed out";
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            kind = ErrorCode::NetworkConnectionLost;
            what = "The network connection was lost";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            kind = ErrorCode::SecureConnectionFailed;
            what = "A secure connection to the server could not be made";
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            kind = ErrorCode::TooManyRedirects;
            what = "Too many redirects";
            break;
        case CURLE_FILESIZE_EXCEEDED:
            kind = ErrorCode::ResponseTooLarge;
            what = "The response is too large";
            detail.clear();
            break;
        default:
            kind = ErrorCode::TransferFailed;
            what = "The transfer failed";
            break;
    }
    return make_error(kind, what + detail, url);
}

// Opens each connection's socket as libcurl would, close-on-exec so that no child program
// inherits it, and keeps the reason when that fails.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) static_cast<Transfer*>(user)->socket_error = errno;
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// libcurl calls the functions below from its own frames: whatever they throw is kept with the
// transfer, which their answer then ends (a count short of what was given, or an abort).
size_t on_header(char* buffer, size_t size, size_t count, void* user) noexcept try {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(buffer, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim reply or a redirect came before; keep the last head.
        t->response_headers = HeaderFields();
        t->response_headers.reserve(8);
        t->status_seen = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        t->response_headers.add(line.substr(0, colon), std::string(value));
    }
    return size * count;
} catch (...) {
    static_cast<Transfer*>(user)->callback_failure = std::current_exception();
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept try {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->body.size() + n > t->max_bytes) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.append(data, n);
    return n;
} catch (...) {
    static_cast<Transfer*>(user)->callback_failure = std::current_exception();
    return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) noexcept try {
    auto* t = static_cast<Transfer*>(user);
    if (ulnow > t->last_sent && t->handlers.upload_progress) {
        std::int64_t step = ulnow - t->last_sent;
        t->last_sent = ulnow;
        std::int64_t expected = t->request().body ? static_cast<std::int64_t>(t->request().body->size()) : 0;
        platform::dispatch::main_queue()->async([self = t->shared_from_this(), step, sent = std::int64_t(ulnow),
                                                 expected] {
            if (self->handlers.upload_progress) self->handlers.upload_progress(step, sent, expected);
        });
    }
    return 0;
} catch (...) {
    static_cast<Transfer*>(user)->callback_failure = std::current_exception();
    return 1;
}

bool unsafe_header_text(std::string_view s) {
    // A plain loop: the library's search for any of a set looks the set up for every byte.
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string no_proxy_list() {
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"})
        if (const char* v = std::getenv(name); v && *v) {
            list = v;
            break;
        }
    if (list == "*") return list;
    // Local stand-ins are never reached through a proxy.
    return list + (list.empty() ? "" : ",") + "127.0.0.1,localhost,::1";
}

class Engine {
public:
    static Engine& get() {
        static Engine* engine = new Engine;  // never destroyed: transfers may outlive statics
        return *engine;
    }

    void add(const std::shared_ptr<Transfer>& t) noexcept {
        if (t->cancel_requested) {
            fail(t, [&] { return cancelled_error(t->request()); });
            return;
        }
        try {
            start(t);
        } catch (...) {
            // Whatever it got to, the transfer ends here, with the reason.
            const std::exception_ptr failure = std::current_exception();
            if (t->easy && active_.erase(t->easy) > 0) batch([&] { curl_multi_remove_handle(multi_, t->easy); });
            release_easy(*t);
            fail(t, [&] {
                return make_error(ErrorCode::TransferFailed, "The transfer could not start: " + cause_of(failure),
                                  t->request().url->absolute_string());
            });
        }
    }

    void cancel(const std::shared_ptr<Transfer>& t) noexcept {
        auto it = t->easy ? active_.find(t->easy) : active_.end();
        if (it == active_.end()) return;  // not started yet (add() checks the flag) or done
        active_.erase(it);
        // libcurl names its next time-out on the removal; the loop timer follows it outside.
        batch([&] { curl_multi_remove_handle(multi_, t->easy); });
        release_easy(*t);
        fail(t, [&] { return cancelled_error(t->request()); });
    }

    // Easy handles are kept for the next transfers: making one costs more than a small request.
    // Their room is taken when the engine is made, so that giving one back takes no memory.
    void release_easy(Transfer& t) noexcept {
        if (!t.easy) return;
        if (idle_.size() < kMaxIdle) {
            Idle idle{t.easy};
            if (t.plain) {
                // An idle handle keeps no pointer libcurl writes through: the error buffer
                // dies with the transfer. The callbacks' data and the header list are read
                // only while a transfer runs, and the next one sets them before it starts.
                curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, nullptr);
                idle = t.applied;
                idle.easy = t.easy;
            } else {
                curl_easy_reset(t.easy);
            }
            idle_.push_back(idle);
        } else {
            curl_easy_cleanup(t.easy);
        }
        t.easy = nullptr;
    }

private:
    // add()'s work once the transfer is not cancelled; what it throws, add() reports.
    void start(const std::shared_ptr<Transfer>& t) {
        TransportSettings s = transport_settings();
        if (s.max_connections_per_host != max_host_connections_) {
            max_host_connections_ = s.max_connections_per_host;
            curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, max_host_connections_);
        }
        if (auto error = configure(*t, s)) {
            release_easy(*t);
            deliver(t, {nullptr, {}, error});
            return;
        }
        CURLMcode rc = CURLM_OK;
        // Known before libcurl is: a socket it opens for the transfer is the transfer's.
        active_.emplace(t->easy, t);
        // One batch for the addition and the first action: the time-out libcurl asks for on
        // the addition (now) is served by that action, so the loop timer is only set for the
        // one it names after it.
        batch([&] {
            rc = curl_multi_add_handle(multi_, t->easy);
            if (rc != CURLM_OK) return;
            // Send now rather than one loop turn later. Safe: we are never inside libcurl here
            // (no handler runs inside it), and outcomes are still only posted. A loop timer
            // that is due now is served by this action too: left armed, it would cost the loop
            // a turn that finds nothing to do.
            if (timer_ && timer_deadline_ <= platform::dispatch::now()) {
                RunLoop::main().cancel_timer(timer_);
                timer_ = 0;
            }
            on_timeout();
        });
        if (rc != CURLM_OK) {
            active_.erase(t->easy);
            release_easy(*t);
            fail(t, [&] {
                return make_error(ErrorCode::TransferFailed,
                                  std::string("The transfer could not start: ") + curl_multi_strerror(rc),
                                  t->request().url->absolute_string());
            });
        }
    }

    struct SocketWatch {
        SourceId id = 0;
    };

    Engine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket_change);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer_change);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        no_proxy_ = no_proxy_list();
        idle_.reserve(kMaxIdle);
    }

    static constexpr std::size_t kMaxIdle = 32;

    ErrorPtr configure(Transfer& t, const TransportSettings& s) {
        const URLRequest& r = t.request();
        const std::string& url = r.url->absolute_string();
        // A handle kept without a reset still holds the options that never change, and those
        // of its last transfer: an option set to the value it holds is not set again.
        Idle held{};
        if (!idle_.empty()) {
            held = idle_.back();
            idle_.pop_back();
            t.easy = held.easy;
        } else {
            t.easy = curl_easy_init();
        }
        if (!t.easy) return make_error(ErrorCode::TransferFailed, "The transfer could not be set up", url);
        const bool primed = held.primed;
        CURL* e = t.easy;
        t.max_bytes = s.max_response_bytes;
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        if (!primed) {
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
            // Redirects are followed by finish(), which knows which ones are safe to follow.
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy_.c_str());
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
            curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        }
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
        Idle& applied = t.applied;
        applied.connect_ms = static_cast<long>(s.connect_timeout * 1000);
        if (!primed || held.connect_ms != applied.connect_ms)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, applied.connect_ms);
        double total = r.timeout_interval > 0 ? r.timeout_interval : s.total_timeout;
        applied.total_ms = static_cast<long>(total * 1000);
        if (!primed || held.total_ms != applied.total_ms) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, applied.total_ms);
        applied.max_bytes = static_cast<curl_off_t>(s.max_response_bytes);
        if (!primed || held.max_bytes != applied.max_bytes)
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, applied.max_bytes);
        if (!s.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, s.ca_file.c_str());
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
        // Only a body makes progress to report; without one libcurl need not call back at all.
        const bool progress = t.handlers.upload_progress && r.body;
        if (progress) {
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        }

        // A client sends the same fields with every request: their list is made, and their
        // text checked, once.
        if (!last_header_list_ || last_headers_ != r.headers.entries()) {
            for (const auto& [name, value] : r.headers.entries())
                if (name.empty() || unsafe_header_text(name) || unsafe_header_text(value) ||
                    name.find(':') != std::string::npos)
                    return make_error(ErrorCode::CannotBuildRequest,
                                      "The header field \"" + name + "\" holds a line break or is malformed", url);
            auto list = std::make_shared<HeaderList>();
            for (const auto& [name, value] : r.headers.entries()) {
                std::string line = value.empty() ? name + ";" : name + ": " + value;
                list->list = curl_slist_append(list->list, line.c_str());
            }
            // Bodies go out at once, without waiting for an interim "100 Continue".
            list->list = curl_slist_append(list->list, "Expect:");
            last_header_list_ = std::move(list);
            last_headers_ = r.headers.entries();
        }
        t.header_list = last_header_list_;
        applied.headers = t.header_list->list;
        if (!primed || held.headers != applied.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, applied.headers);

        const std::string& m = r.method;
        if (m.empty() || std::any_of(m.begin(), m.end(), [](char c) { return !std::isupper(static_cast<unsigned char>(c)); }))
            return make_error(ErrorCode::CannotBuildRequest, "Not a valid HTTP method: \"" + m + "\"", url);
        if (m == "GET") {
            // A primed handle carried a plain GET last and still sends one.
            if (!primed) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            t.plain = s.ca_file.empty() && !progress;
            applied.primed = t.plain;
        } else if (m == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
            static const char empty[] = "";
            const char* data = r.body ? r.body->data() : empty;
            curl_off_t size = r.body ? static_cast<curl_off_t>(r.body->size()) : 0;
            if (m == "POST" || r.body) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
            }
        }
        return nullptr;
    }

    // A socket that cannot be watched is its transfer's failure alone: it is ended once
    // libcurl has returned (an error answered to libcurl would fail every transfer).
    static int on_socket_change(CURL* easy, curl_socket_t s, int what, void* user, void* socketp) noexcept {
        auto* self = static_cast<Engine*>(user);
        auto* watch = static_cast<SocketWatch*>(socketp);
        RunLoop& loop = RunLoop::main();
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                curl_multi_assign(self->multi_, s, nullptr);
                // The loop drops a descriptor it finds closed should this fail.
                try {
                    loop.remove_fd(watch->id);
                } catch (...) {
                }
                delete watch;
            }
            return 0;
        }
        short events = static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
        try {
            if (!watch) {
                auto made = std::make_unique<SocketWatch>();
                made->id = loop.add_fd(s, events, [self, s](short revents) { self->on_ready(s, revents); });
                curl_multi_assign(self->multi_, s, made.release());
            } else {
                loop.modify_fd(watch->id, events);
            }
        } catch (...) {
            if (auto it = self->active_.find(easy); it != self->active_.end()) {
                it->second->callback_failure = std::current_exception();
                self->failed_in_callback_ = true;
            }
        }
        return 0;
    }

    static int on_timer_change(CURLM*, long timeout_ms, void* user) noexcept {
        auto* self = static_cast<Engine*>(user);
        self->wants_timer_ = timeout_ms >= 0;
        if (self->wants_timer_)
            self->wanted_ = platform::dispatch::deadline_in(static_cast<double>(timeout_ms) / 1000.0);
        // Every call into libcurl is made in a batch, which sets the loop timer once it is out.
        return 0;
    }

    // libcurl moves its time-out several times per request; the loop timer follows only when
    // it must fire earlier than it would. A timer that fires early costs one idle
    // socket-action call, after which libcurl names its next time-out again.
    void apply_timer() {
        if (!wants_timer_ || (timer_ && timer_deadline_ <= wanted_)) return;
        RunLoop& loop = RunLoop::main();
        if (timer_) loop.cancel_timer(timer_);
        timer_deadline_ = wanted_;
        timer_ = loop.add_timer(wanted_, [this] {
            timer_ = 0;
            // Spent. After a time-out action libcurl names its next time-out whenever it has
            // one, but says nothing when it has none: re-arming the spent deadline would fire
            // it again at every turn of the loop, ahead of every other timer.
            wants_timer_ = false;
            on_timeout();
        });
    }

    // Runs one step of libcurl work, settling the loop timer once at its end. The transfers
    // that one of our callbacks failed meanwhile end here, out of libcurl's frames. A loop
    // timer that cannot be set fails every transfer: none of them could time out any more.
    template <typename Step>
    void batch(Step step) {
        if (deferring_) {
            step();
            return;
        }
        deferring_ = true;
        struct Outer {
            bool& deferring;
            ~Outer() { deferring = false; }
        } outer{deferring_};
        step();
        for (;;) {
            end_failed_transfers();
            deferring_ = false;
            try {
                apply_timer();
                return;
            } catch (...) {
                if (active_.empty()) return;
                for (auto& entry : active_)
                    if (!entry.second->callback_failure) entry.second->callback_failure = std::current_exception();
                failed_in_callback_ = true;
                deferring_ = true;
            }
        }
    }

    // Inside a batch: ends each transfer that a callback failed and libcurl still runs.
    void end_failed_transfers() {
        if (!failed_in_callback_) return;
        failed_in_callback_ = false;
        for (auto it = active_.begin(); it != active_.end();) {
            if (!it->second->callback_failure) {
                ++it;
                continue;
            }
            auto t = it->second;
            it = active_.erase(it);
            curl_multi_remove_handle(multi_, t->easy);
            finish(t, CURLE_ABORTED_BY_CALLBACK);
        }
    }

    void on_ready(curl_socket_t s, short revents) {
        int flags = 0;
        if (revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
        if (revents & POLLOUT) flags |= CURL_CSELECT_OUT;
        if (revents & (POLLERR | POLLNVAL)) flags |= CURL_CSELECT_ERR;
        socket_action(s, flags);
    }

    void on_timeout() { socket_action(CURL_SOCKET_TIMEOUT, 0); }

    void socket_action(curl_socket_t s, int flags) {
        batch([&] {
            int running = 0;
            curl_multi_socket_action(multi_, s, flags, &running);
            collect_finished();
        });
    }

    void collect_finished() {
        int pending = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &pending)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* e = msg->easy_handle;
            CURLcode code = msg->data.result;
            auto it = active_.find(e);
            if (it == active_.end()) continue;
            auto t = it->second;
            active_.erase(it);
            curl_multi_remove_handle(multi_, e);
            finish(t, code);
        }
    }

    // A GET or HEAD answered by a redirect to the same scheme, host and port is sent again
    // there. Any other redirect is the reply itself: a body sent once is never sent on to a
    // place the caller did not name, and a secure request never continues in the clear.
    bool follow_redirect(const std::shared_ptr<Transfer>& t, long status) {
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
        char* target = nullptr;
        char* current = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &target);
        curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
        if (!target || !current || !redirect_followed(t->request().method, current, target)) return false;
        if (t->redirects >= kMaxRedirects) {
            t->too_many_redirects = true;
            return false;
        }
        ++t->redirects;
        const std::string next = target;  // libcurl's copy goes with the next setopt
        t->body.clear();
        t->response_headers = HeaderFields();
        t->status_seen = false;
        curl_easy_setopt(t->easy, CURLOPT_URL, next.c_str());
        // Known to the table before libcurl takes the handle again, as when it first started:
        // a table that could not take it leaves libcurl without it.
        const auto entry = active_.emplace(t->easy, t).first;
        if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
            active_.erase(entry);
            return false;
        }
        return true;
    }

    // Reports a transfer that libcurl is done with. Whatever throws while its outcome is made
    // (memory that runs out for the response or the error), it is reported, as that failure.
    void finish(const std::shared_ptr<Transfer>& t, CURLcode code) noexcept {
        detail::StepScope making(RequestStep::Outcome);
        TransferResult result;
        try {
            if (outcome(t, code, result)) return;  // sent on to where a redirect points
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            result = TransferResult{};
            result.error = error_or_spare(ErrorCode::TransferFailed, [&] {
                return make_error(ErrorCode::TransferFailed, "The transfer failed: " + cause_of(failure),
                                  t->request().url->absolute_string());
            });
        }
        t->body.clear();
        release_easy(*t);
        deliver(t, std::move(result));
    }

    // The outcome of a transfer that libcurl is done with; true, making none, when the
    // transfer was sent on to where its redirect points.
    bool outcome(const std::shared_ptr<Transfer>& t, CURLcode code, TransferResult& result) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_OK && !t->too_large && follow_redirect(t, status)) return true;
        if (t->status_seen && status > 0) {
            char* effective = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
            result.response = std::make_shared<const HTTPURLResponse>(
                effective ? effective : t->request().url->absolute_string(), static_cast<int>(status),
                std::move(t->response_headers));
        }
        if (t->callback_failure) {
            result.error = make_error(ErrorCode::TransferFailed, "The transfer failed: " + cause_of(t->callback_failure),
                                      t->request().url->absolute_string(), result.response);
        } else if (t->too_large || code == CURLE_FILESIZE_EXCEEDED) {
            result.error = make_error(ErrorCode::ResponseTooLarge,
                                      "The response is larger than " + std::to_string(t->max_bytes) + " bytes",
                                      t->request().url->absolute_string(), result.response);
        } else if (t->too_many_redirects) {
            result.error = make_error(ErrorCode::TooManyRedirects,
                                      "Too many redirects: more than " + std::to_string(kMaxRedirects),
                                      t->request().url->absolute_string(), result.response);
        } else if (code != CURLE_OK) {
            auto e = error_for(code, *t);
            result.error = result.response ? make_error(e->code, e->message, e->failing_url, result.response) : e;
        } else {
            result.body = std::move(t->body);
        }
        return false;
    }

    CURLM* multi_ = nullptr;
    long max_host_connections_ = -1;  // as last given to libcurl; -1: never
    std::string no_proxy_;
    std::vector<std::pair<std::string, std::string>> last_headers_;
    std::shared_ptr<const HeaderList> last_header_list_;
    std::vector<Idle> idle_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    SourceId timer_ = 0;
    platform::dispatch::TimePoint timer_deadline_{}, wanted_{};
    bool wants_timer_ = false, deferring_ = false;
    bool failed_in_callback_ = false;  // a transfer's socket could not be watched
};

void Transfer::cancel() {
    cancel_requested = true;
    auto self = shared_from_this();
    // Even on the main thread the engine may be inside libcurl now (a handler further up).
    RunLoop::main().post([self] { Engine::get().cancel(self); });
}

}  // namespace

TransportSettings transport_settings() {
    std::lock_guard lock(settings_mutex());
    return settings_storage();
}

void set_transport_settings(const TransportSettings& settings) {
    std::lock_guard lock(settings_mutex());
    settings_storage() = settings;
}

bool redirect_followed(const std::string& method, const std::string& from, const std::string& to) {
    if (method != "GET" && method != "HEAD") return false;
    auto part = [](CURLU* u, CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(u, which, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) out = text;
        curl_free(text);
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    CURLU* a = curl_url();
    CURLU* b = curl_url();
    bool same = a && b && curl_url_set(a, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
                curl_url_set(b, CURLUPART_URL, to.c_str(), 0) == CURLUE_OK && !part(a, CURLUPART_HOST).empty() &&
                part(a, CURLUPART_SCHEME) == part(b, CURLUPART_SCHEME) &&
                part(a, CURLUPART_HOST) == part(b, CURLUPART_HOST) && part(a, CURLUPART_PORT) == part(b, CURLUPART_PORT);
    curl_url_cleanup(a);
    curl_url_cleanup(b);
    return same;
}

ErrorPtr cancelled_error(const URLRequest& request) {
    return make_error(ErrorCode::Cancelled, "The request was cancelled",
                      request.url ? request.url->absolute_string() : "");
}

std::shared_ptr<TransferHandle> start_transfer(URLRequest request, TransferHandlers handlers) {
    return start_transfer(std::make_shared<const URLRequest>(std::move(request)), std::move(handlers));
}

namespace {

// Hands `t` to the engine, which reports it whatever comes of it; an engine that cannot be
// made ends it with that failure.
void begin(const std::shared_ptr<Transfer>& t) noexcept {
    Engine* engine = nullptr;
    try {
        engine = &Engine::get();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        fail(t, [&] {
            return make_error(ErrorCode::TransferFailed, "The transfer could not start: " + cause_of(failure),
                              t->request().url->absolute_string());
        });
        return;
    }
    engine->add(t);
}

}  // namespace

std::shared_ptr<TransferHandle> start_transfer(std::shared_ptr<const URLRequest> request, TransferHandlers handlers) {
    // Until it is counted, a throw means that nothing began: the caller is told by it alone.
    auto t = std::make_shared<Transfer>();
    t->shared_request = std::move(request);
    t->handlers = std::move(handlers);
    const URLPtr& url = t->request().url;
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
        auto error = make_error(ErrorCode::UnsupportedURL, "Unsupported URL", url ? url->absolute_string() : "");
        ++g_in_flight;
        deliver(t, {nullptr, {}, std::move(error)});
        return t;
    }
    ++g_in_flight;
    if (RunLoop::is_main_thread()) {
        begin(t);
        return t;
    }
    try {
        RunLoop::main().post([t] { begin(t); });
    } catch (...) {
        --g_in_flight;
        throw;
    }
    return t;
}

std::size_t transfers_in_flight() { return g_in_flight.load(); }

}  // namespace platform::http
