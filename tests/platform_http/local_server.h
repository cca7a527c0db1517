// Test plumbing for HTTP tests: a real HTTP server on 127.0.0.1 (kernel-chosen port) in a
// thread of the test, loopback addresses that refuse or never answer, and a way to turn the
// main run loop until something happened.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/http/transport.h"
#include "support/main_loop.h"

namespace http_test {

struct SeenRequest {
    std::string method, path, target, body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

// Add routes through server(), then call start().
class LocalServer {
public:
    LocalServer() {
        // One request per connection: no idle keep-alive connection holds up stop().
        server_.set_keep_alive_max_count(1);
        // Replies leave at once instead of waiting on delayed acknowledgements.
        server_.set_tcp_nodelay(true);
    }
    ~LocalServer() { stop(); }

    httplib::Server& server() { return server_; }

    // Route handlers call this first, so the request is on record (body included) before
    // the reply leaves.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.target, req.body, req.headers});
    }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from the bind on; early connections wait in its backlog. A stop
        // before the server thread runs would be lost and leave stop() joining forever.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    SeenRequest last() const {
        std::lock_guard lock(mutex_);
        return seen_.empty() ? SeenRequest{} : seen_.back();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// A loopback port with nothing listening: connections are refused.
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A listening socket that never accepts nor answers: connections complete in the kernel and
// then wait for a reply that never comes.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Counts the server's requests under way, and lets a request wait (at most `bound` seconds)
// until `together` of them have been under way at once, so that a test of how many run side by
// side waits for the overlap itself instead of betting on a sleep. Once the overlap was seen,
// nobody waits any more.
class OverlapGate {
public:
    explicit OverlapGate(int together = 2, double bound = 5) : together_(together), bound_(bound) {}
    void reset(int together) {
        std::lock_guard lock(m_);
        together_ = together;
        most_ = 0;
    }
    // Around a handler's work: entered, then left.
    void enter() {
        std::unique_lock lock(m_);
        most_ = std::max(most_, ++active_);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::duration<double>(bound_), [&] { return most_ >= together_; });
    }
    void leave() {
        std::lock_guard lock(m_);
        --active_;
    }
    int most() const {
        std::lock_guard lock(m_);
        return most_;
    }

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    int active_ = 0, most_ = 0;
    int together_;
    double bound_;
};

// What a request's callbacks were given.
struct Outcome {
    int successes = 0, failures = 0;
    platform::http::ErrorPtr error;
    platform::http::ResponsePtr response;
    platform::Value object;
};

// Turns the main run loop until `done` holds or `limit` seconds of real time passed.
using testsupport::run_main_until;

// Turns the main loop a little longer so that anything wrongly delivered twice shows up.
inline void settle(double seconds = 0.1) { platform::dispatch::RunLoop::main().run_for(seconds); }

// Short time-outs for one test; restores the previous settings.
class ScopedTransport {
public:
    explicit ScopedTransport(platform::http::TransportSettings s) : saved_(platform::http::transport_settings()) {
        platform::http::set_transport_settings(s);
    }
    ~ScopedTransport() { platform::http::set_transport_settings(saved_); }

private:
    platform::http::TransportSettings saved_;
};

}  // namespace http_test
