// Replies with many short distinct header fields ("a1:", "a2:", ...), as a dashboard that is
// not ours may send, fetched through HTTPLayer and through a bare libcurl loop in the same run.
//
//   header_fields_bench [fields=32000] [rounds=9]
//
// libcurl refuses a reply whose head passes 300 KB, which holds some 44,000 such fields; the
// default stays below that. Each round fetches one reply of `fields` fields and eight of an
// eighth of them, so that both counts take the same number of fields. Prints the client
// thread's processor time per field at each count and their ratio (target <= 2: a reply's
// fields cost time in proportion to their number, where a cost in the square of their number
// shows 8), beside the same ratio for a bare libcurl loop, and the layer's time per reply
// against libcurl's own at the larger count.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "http_layer/client.h"
#include "platform/dispatch/run_loop.h"

namespace {

using platform::Value;

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// "a" and `i` in base 36: the shortest names, so that the most fields fit in a head.
std::string field_name(int i) {
    std::string digits;
    do {
        digits += "0123456789abcdefghijklmnopqrstuvwxyz"[i % 36];
        i /= 36;
    } while (i > 0);
    return "a" + std::string(digits.rbegin(), digits.rend());
}

// Processor time of one bare libcurl GET, its head handed to a callback that keeps nothing.
double bare_get(const std::string& url) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    double t = thread_seconds();
    CURLcode rc = curl_easy_perform(e);
    t = thread_seconds() - t;
    curl_easy_cleanup(e);
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "bare request failed: %s\n", curl_easy_strerror(rc));
        std::exit(1);
    }
    return t;
}

// Processor time of one GET through the layer, checked to have kept every field.
double layer_get(HTTPLayer::OperationManager& client, int fields) {
    bool done = false;
    double t = thread_seconds();
    client.get("fields/" + std::to_string(fields), Value(), [&](HTTPLayer::HTTPResult r) {
        const auto* response = r.operation() ? r.operation()->response().get() : nullptr;
        if (r.failure() || !response || response->all_header_fields().entries().size() < static_cast<size_t>(fields)) {
            std::fprintf(stderr, "layer request failed: %s\n", r.error() ? r.error()->describe().c_str() : "fields lost");
            std::exit(1);
        }
        done = true;
        platform::dispatch::RunLoop::main().stop();
    });
    while (!done) platform::dispatch::RunLoop::main().run_for(60.0);
    return thread_seconds() - t;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int large = argc > 1 ? std::atoi(argv[1]) : 32000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const int small = std::max(1, large / 8);

    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get(R"(/fields/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::atoi(req.matches[1].str().c_str());
        for (int i = 1; i <= n; ++i) res.set_header(field_name(i), "");
        res.set_content("{}", "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::thread thread([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto client = HTTPLayer::Client::build(base, [](HTTPLayer::ClientDSL& c) { c.response_serializer("json"); });

    layer_get(*client, small);
    bare_get(base + "fields/" + std::to_string(small));

    // The machine drifts between faster and slower states (other processes, frequency): each
    // round times both counts, the first of them alternating, and the figures are medians of
    // the rounds. libcurl's own ratio, over the same replies, is the baseline: what the head's
    // size costs before any of our work.
    std::vector<double> per_field_large, per_field_small, ratios, bare_large, bare_ratios;
    for (int round = 0; round < rounds; ++round) {
        double l = 0, s = 0, bl = 0, bs = 0;
        auto time_large = [&] {
            l = layer_get(*client, large);
            bl = bare_get(base + "fields/" + std::to_string(large));
        };
        auto time_small = [&] {
            for (int i = 0; i < 8; ++i) {
                s += layer_get(*client, small);
                bs += bare_get(base + "fields/" + std::to_string(small));
            }
        };
        if (round % 2 == 0) {
            time_large();
            time_small();
        } else {
            time_small();
            time_large();
        }
        per_field_large.push_back(l / large);
        per_field_small.push_back(s / (8.0 * small));
        ratios.push_back((l / large) / (s / (8.0 * small)));
        bare_large.push_back(bl);
        bare_ratios.push_back((bl / large) / (bs / (8.0 * small)));
    }
    const double r = median(ratios);
    std::printf("replies of %d and %d distinct header fields, client thread's processor time:\n", small, large);
    std::printf("  HTTPLayer per field at %6d : %8.3f us  (%8.3f ms per reply)\n", small,
                median(per_field_small) * 1e6, median(per_field_small) * small * 1e3);
    std::printf("  HTTPLayer per field at %6d : %8.3f us  (%8.3f ms per reply)\n", large,
                median(per_field_large) * 1e6, median(per_field_large) * large * 1e3);
    std::printf("  bare libcurl at %6d        : %8.3f ms per reply  (layer/bare %.2f)\n", large,
                median(bare_large) * 1e3, median(per_field_large) * large / median(bare_large));
    std::printf("  ratio per field large/small : %8.3f  (target <= 2; time in the square of the count shows 8)\n", r);
    std::printf("  libcurl's own ratio         : %8.3f  (the baseline)\n", median(bare_ratios));

    client.reset();
    server.stop();
    thread.join();
    std::printf("%s\n", r <= 2 ? "targets met" : "targets NOT met");
    return 0;
}
