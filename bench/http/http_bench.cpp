// Sequential and concurrent GETs of a small JSON reply from a loopback server: the layer
// against a bare libcurl easy-handle loop doing the same requests in the same run.
//
//   http_bench [sequential-count=1000] [batch-count=200]
//
// Each side makes sequential-count GETs in each of five rounds. Prints the per-request times,
// the ratio layer/bare (target <= 1.2) and the batch time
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
#include <ctime>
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

// Processor time of the calling thread: the client's own work, without the server's or the
// waits for it.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The baseline: one easy handle, reused for every request (and so its connection), sending
// the same headers.
class BareCurl {
public:
    BareCurl() : e_(curl_easy_init()) {
        headers_ = curl_slist_append(headers_, "Accept: application/json");
        headers_ = curl_slist_append(headers_,
                                     ("Accept-Language: " + platform::http::default_accept_language()).c_str());
        headers_ = curl_slist_append(headers_, ("User-Agent: " + platform::http::default_user_agent()).c_str());
        curl_easy_setopt(e_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(e_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(e_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(e_, CURLOPT_NOSIGNAL, 1L);
    }
    ~BareCurl() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(e_);
    }
    BareCurl(const BareCurl&) = delete;
    BareCurl& operator=(const BareCurl&) = delete;

    double run(const std::string& url, int count) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            body_.clear();
            std::string u = url + "?api_key=K" + std::to_string(i);
            curl_easy_setopt(e_, CURLOPT_URL, u.c_str());
            if (curl_easy_perform(e_) != CURLE_OK || body_.empty()) {
                std::fprintf(stderr, "bare request failed\n");
                std::exit(1);
            }
        }
        return seconds_since(start);
    }

private:
    CURL* e_;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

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
    BareCurl bare_client;
    bare_client.run(base + "applecare", 50);
    layer_sequential(*client, 50);

    // The machine drifts between faster and slower states that last some milliseconds (other
    // processes, frequency, the scheduler), so both sides are timed in short slices taken in
    // turns, the side that goes first alternating (the second finds caches and server warmer).
    // The ratio is the median of the slices' own ratios: each compares the two sides in one
    // state. The times are the medians of whole rounds.
    constexpr int kRounds = 5, kSlices = 10;
    const int slice = std::max(1, sequential / kSlices);
    std::vector<double> bare, layer, ratios, own_ratios;
    for (int round = 0; round < kRounds; ++round) {
        double round_bare = 0, round_layer = 0;
        for (int i = 0; i < kSlices; ++i) {
            double b, l, b_own, l_own;
            auto time_bare = [&] {
                double t = thread_seconds();
                b = bare_client.run(base + "applecare", slice);
                b_own = thread_seconds() - t;
            };
            auto time_layer = [&] {
                double t = thread_seconds();
                l = layer_sequential(*client, slice);
                l_own = thread_seconds() - t;
            };
            if ((round * kSlices + i) % 2 == 0) {
                time_bare();
                time_layer();
            } else {
                time_layer();
                time_bare();
            }
            round_bare += b;
            round_layer += l;
            ratios.push_back(l / b);
            own_ratios.push_back(l_own / b_own);
        }
        bare.push_back(round_bare);
        layer.push_back(round_layer);
    }
    const int measured = slice * kSlices;
    double b = median(bare), l = median(layer), r = median(ratios);
    std::sort(ratios.begin(), ratios.end());
    std::printf("sequential GETs: %d\n", measured);
    std::printf("  bare libcurl loop : %8.3f s  (%6.1f us/request)\n", b, b / measured * 1e6);
    std::printf("  HTTPLayer         : %8.3f s  (%6.1f us/request)\n", l, l / measured * 1e6);
    std::printf("  ratio layer/bare  : %8.3f  (target <= 1.2; middle half of the slices %.3f-%.3f)\n", r,
                ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
    // The same for the client thread's processor time alone: less moved by the rest of the
    // machine, for comparing changes of the layer (the target is the time above).
    std::printf("  client thread only: %8.3f  (layer/bare processor time of the requesting thread)\n",
                median(own_ratios));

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
    bool ok = r <= 1.2 && a < s / 3;
    std::printf("%s\n", ok ? "targets met" : "targets NOT met");
    return 0;
}
