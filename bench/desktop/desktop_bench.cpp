// The application on a display with 1,000 companies (BENCH_COMPANIES=10000 for the large
// fleet), against the same status window written by hand with Qt Widgets, libplist and ICU:
//  1. the time to the first painted status window, counted as the processor time the process
//     took until then (on a machine that others share, the wall time says as much about them;
//     it stands beside it). Target: at most 1.15 times the hand-written program's (1.25 at
//     10,000 companies), as the median of the ratios of 45 rounds of one start each;
//  2. the resident memory at that moment. Target: the same.
// A bare Qt program that shows an empty window and reads the companies through our store is
// measured beside them, for information. All draw on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support_folder.h"

namespace {

int companies() {
    const char* n = std::getenv("BENCH_COMPANIES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}
double target() { return companies() >= 10000 ? 1.25 : 1.15; }

bench::SupportFolder& folder() {
    static bench::SupportFolder f(companies(), "tessaly-desktop-bench");
    return f;
}

struct FirstPaint {
    double processor_seconds = 0;
    double wall_seconds = 0;
    double resident_bytes = 0;
};

// Starts the program, reads what it reports at its first paint, and ends it; nullopt when it
// said nothing within a minute.
std::optional<FirstPaint> first_paint(const char* program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(fds[1], 1);
        ::dup2(devnull, 2);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    pollfd wait{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 60'000) > 0) {
        char buffer[128];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto painted = std::chrono::steady_clock::now();
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    FirstPaint result;
    long long resident = 0;
    if (std::sscanf(line.c_str(), "%lf %lld", &result.processor_seconds, &resident) != 2) return std::nullopt;
    result.resident_bytes = static_cast<double>(resident);
    result.wall_seconds = std::chrono::duration<double>(painted - start).count();
    return result;
}

// The three programs, in the order of a round's figures.
constexpr int kStatus = 0, kHandwritten = 1, kBare = 2;
const char* const kPrograms[] = {DESKTOP_PROGRAM, HANDWRITTEN_PROGRAM, BARE_PROGRAM};

using Round = std::array<FirstPaint, 3>;

std::vector<Round>& rounds() {
    static std::vector<Round> all;
    return all;
}

// Each round starts the three programs once, in an order of its own. A start's processor time
// swings by a third on a machine that others share, in spells that last longer than a round:
// the ratio of two starts of the same round is much steadier than either, and the median of
// those ratios leaves out the rounds that a spell began or ended in. (Blocks of starts of one
// program also measured mostly starts that follow a start of the same program, which find the
// caches warm with what it touches; that favoured the smaller hand-written program.)
void BM_FirstPaintRounds(benchmark::State& state) {
    folder();
    std::mt19937 shuffler(std::random_device{}());
    for (auto _ : state) {
        std::array<int, 3> order{kStatus, kHandwritten, kBare};
        std::shuffle(order.begin(), order.end(), shuffler);
        Round round;
        double seconds = 0;
        for (int program : order) {
            auto paint = first_paint(kPrograms[program]);
            if (!paint) {
                state.SkipWithError((std::string(kPrograms[program]) + " painted nothing").c_str());
                return;
            }
            round[program] = *paint;
            seconds += paint->processor_seconds;
        }
        state.SetIterationTime(seconds);
        rounds().push_back(round);
    }
}
BENCHMARK(BM_FirstPaintRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(45);

// The median of `figure` over the rounds, and its lower and upper quartiles.
struct Spread {
    double median, low, high;
};
Spread spread(const std::function<double(const Round&)>& figure) {
    std::vector<double> v;
    for (const Round& r : rounds()) v.push_back(figure(r));
    std::sort(v.begin(), v.end());
    if (v.empty()) return {0, 0, 0};
    return {v[v.size() / 2], v[v.size() / 4], v[(3 * v.size()) / 4]};
}

void report() {
    if (rounds().empty()) return;
    // The median of one program's figure, in the unit `scale` makes of it.
    auto median = [](int program, double FirstPaint::*figure, double scale) {
        return spread([=](const Round& r) { return r[program].*figure * scale; }).median;
    };
    auto ms = [&](int program) { return median(program, &FirstPaint::processor_seconds, 1e3); };
    auto wall = [&](int program) { return median(program, &FirstPaint::wall_seconds, 1e3); };
    auto mb = [&](int program) { return median(program, &FirstPaint::resident_bytes, 1e-6); };
    std::printf("first paint, median of %zu rounds, processor time: status window %.1f ms, hand-written %.1f ms, "
                "bare %.1f ms (wall %.1f, %.1f, %.1f ms)\n",
                rounds().size(), ms(kStatus), ms(kHandwritten), ms(kBare), wall(kStatus), wall(kHandwritten),
                wall(kBare));
    auto time_ratio = [](int baseline) {
        return spread([baseline](const Round& r) {
            return r[kStatus].processor_seconds / std::max(r[baseline].processor_seconds, 1e-9);
        });
    };
    const Spread handwritten = time_ratio(kHandwritten), bare = time_ratio(kBare);
    std::printf("ratio first painted status window / hand-written Qt status window, %d companies: %.2f "
                "[quartiles %.2f-%.2f] (target <= %g)\n",
                companies(), handwritten.median, handwritten.low, handwritten.high, target());
    std::printf("ratio first painted status window / bare Qt window and Companies#all (information): %.2f "
                "[quartiles %.2f-%.2f]\n",
                bare.median, bare.low, bare.high);
    std::printf("ratio resident memory after start-up / hand-written Qt status window: %.2f (target <= %g)  "
                "[%.1f MB / %.1f MB]\n",
                mb(kStatus) / mb(kHandwritten), target(), mb(kStatus), mb(kHandwritten));
    std::printf("ratio resident memory after start-up / bare Qt window and Companies#all (information): %.2f  "
                "[%.1f MB / %.1f MB]\n",
                mb(kStatus) / mb(kBare), mb(kStatus), mb(kBare));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_FONT_DPI", "96", 1);
    char runtime[] = "/tmp/tessaly-desktop-bench-run-XXXXXX";  // 0700
    if (::mkdtemp(runtime)) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
}
