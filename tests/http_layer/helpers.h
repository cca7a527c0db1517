// Shared by the layer's tests: a scriptable loopback server and a result collector.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_layer/http_result.h"
#include "http_layer/operation.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform_http/local_server.h"

namespace layer_test {

struct Reply {
    int status = 200;
    std::string content_type = "application/json";  // empty: no Content-Type header
    std::string body = "[]";
};

// Answers every method on every path with the scripted reply.
class ScriptedServer : public http_test::LocalServer {
public:
    ScriptedServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            Reply r = reply();
            res.status = r.status;
            if (!r.content_type.empty() || !r.body.empty()) res.set_content(r.body, r.content_type.c_str());
            if (r.content_type.empty()) res.headers.erase("Content-Type");
        };
        const char* pattern = R"(/.*)";
        server().Get(pattern, handler);
        server().Post(pattern, handler);
        server().Put(pattern, handler);
        server().Patch(pattern, handler);
        server().Delete(pattern, handler);
        start();
    }
    void set_reply(Reply r) {
        std::lock_guard lock(m_);
        reply_ = std::move(r);
    }
    Reply reply() {
        std::lock_guard lock(m_);
        return reply_;
    }

private:
    std::mutex m_;
    Reply reply_;
};

// Collects results and checks they arrive on the main queue.
struct Collector {
    std::vector<HTTPLayer::HTTPResult> results;
    bool off_main = false;

    HTTPLayer::ResultCallback callback() {
        return [this](HTTPLayer::HTTPResult r) {
            if (!platform::dispatch::RunLoop::is_main_thread() || !platform::dispatch::current_queue()->is_main())
                off_main = true;
            results.push_back(std::move(r));
        };
    }
    bool wait(std::size_t n = 1, double limit = 10) {
        bool ok = http_test::run_main_until([&] { return results.size() >= n; }, limit);
        http_test::settle(0.05);  // anything delivered twice shows up now
        return ok;
    }
    const HTTPLayer::HTTPResult& only() const { return results.at(0); }
};

}  // namespace layer_test
