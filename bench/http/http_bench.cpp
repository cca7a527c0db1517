// Sequential and concurrent GETs of a small JSON reply from a loopback server: the layer
// against a bare libcurl easy-handle loop doing the same requests in the same run.
//
//   http_bench [sequential-count=1000] [batch-count=200]
//
// Prints the per-request times, the ratio layer/bare (target <= 1.2) and the batch time
// against the same requests made one after another (target: batch < sequential / 3).
// The sequential comparison uses a reply made at once, so that the client's own cost shows;
// the batch uses a reply that takes the server 1 ms to make, as a real service does, since
// on loopback a reply made at once leaves nothing for concurrency to overlap.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_layer/client.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/default_headers.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Value;

const char* kReply = R"({"serials":["C02XK0AAJGH5","C02XK0AAJGH6","C02XK0AAJGH7"]})";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The baseline: one easy handle, reused, sending the same headers.
double bare_curl(const std::string& url, int count) {
    CURL* e = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json");
    headers = curl_slist_append(headers, ("Accept-Language: " + platform::http::default_accept_language()).c_str());
    headers = curl_slist_append(headers, ("User-Agent: " + platform::http::default_user_agent()).c_str());
    std::string body;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        body.clear();
        std::string u = url + "?api_key=K" + std::to_string(i);
        curl_easy_setopt(e, CURLOPT_URL, u.c_str());
        if (curl_easy_perform(e) != CURLE_OK || body.empty()) {
            std::fprintf(stderr, "bare request failed\n");
            std::exit(1);
        }
    }
    double t = seconds_since(start);
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    return t;
}

std::shared_ptr<HTTPLayer::OperationManager> dashboard_client(const std::string& base) {
    return HTTPLayer::Client::build(base, [](HTTPLayer::ClientDSL& c) {
        c.header("Accept", "application/json");
        c.response_serializer("json");
    });
}

// Each completion stops the main loop's current run, so the wait ends as soon as the count
// is reached rather than at a deadline.
void wait_for(const int& done, int target) {
    while (done < target) platform::dispatch::RunLoop::main().run_for(5.0);
}

void completed(int& done) {
    ++done;
    platform::dispatch::RunLoop::main().stop();
}

void check(const HTTPLayer::HTTPResult& r) {
    if (r.failure() || !r.object().is_dictionary()) {
        std::fprintf(stderr, "layer request failed: %s\n", r.error() ? r.error()->describe().c_str() : "no object");
        std::exit(1);
    }
}

double layer_sequential(HTTPLayer::OperationManager& client, int count, const char* path = "applecare") {
    int done = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        client.get(path, Value::dictionary({{"api_key", "K" + std::to_string(i)}}), [&](HTTPLayer::HTTPResult r) {
            check(r);
            completed(done);
        });
        wait_for(done, i + 1);
    }
    return seconds_since(start);
}

double layer_batch(HTTPLayer::OperationManager& client, int count, const char* path) {
    int done = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        client.get(path, Value::dictionary({{"api_key", "K" + std::to_string(i)}}), [&](HTTPLayer::HTTPResult r) {
            check(r);
            completed(done);
        });
    wait_for(done, count);
    return seconds_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int sequential = argc > 1 ? std::atoi(argv[1]) : 1000;
    int batch = argc > 2 ? std::atoi(argv[2]) : 200;

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(1);
    server.Get("/v2.5/applecare", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kReply, "application/json");
    });
    server.Get("/v2.5/service", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        res.set_content(kReply, "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v2.5/";
    auto client = dashboard_client(base);

    // Warm up both paths (connections, allocators, lazy statics).
    bare_curl(base + "applecare", 50);
    layer_sequential(*client, 50);

    // Interleaved rounds; the medians resist what other processes do to the machine meanwhile.
    std::vector<double> bare, layer;
    for (int round = 0; round < 5; ++round) {
        bare.push_back(bare_curl(base + "applecare", sequential));
        layer.push_back(layer_sequential(*client, sequential));
    }
    double b = median(bare), l = median(layer);
    std::printf("sequential GETs: %d\n", sequential);
    std::printf("  bare libcurl loop : %8.3f s  (%6.1f us/request)\n", b, b / sequential * 1e6);
    std::printf("  HTTPLayer         : %8.3f s  (%6.1f us/request)\n", l, l / sequential * 1e6);
    std::printf("  ratio layer/bare  : %8.3f  (target <= 1.2)\n", l / b);

    std::vector<double> seq, at_once;
    for (int round = 0; round < 3; ++round) {
        seq.push_back(layer_sequential(*client, batch, "service"));
        at_once.push_back(layer_batch(*client, batch, "service"));
    }
    double s = median(seq), a = median(at_once);
    std::printf("%d GETs through HTTPLayer (the server takes 1 ms per reply):\n", batch);
    std::printf("  one after another : %8.3f s\n", s);
    std::printf("  issued at once    : %8.3f s  (all %d completed)\n", a, batch);
    std::printf("  batch/sequential  : %8.3f  (target < 0.333)\n", a / s);

    client.reset();
    server.stop();
    thread.join();
    bool ok = l / b <= 1.2 && a < s / 3;
    std::printf("%s\n", ok ? "targets met" : "targets NOT met");
    return 0;
}
