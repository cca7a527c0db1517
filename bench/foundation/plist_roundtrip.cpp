// Property-list round trip of a large company record (200 subdomains) through Value, against
// the bare library reading and writing the same file. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/plist.h"
#include "ratio_reporter.h"

namespace {

// Times two ways of reading a property list from disk and writing it back to the same path, one
// through the platform layer and one through direct library calls. main creates the file before
// either benchmark starts, and both find it through g_path. Each iteration replaces the file it
// has just read, so its output is the input of the next iteration, and of the benchmark that runs
// after it.
std::string g_path;

// Serial numbers stay distinct across subdomains because k stays below the step of 100: subdomain
// 0 gets C020 to C029, subdomain 1 gets C02100 to C02109, 2,000 in all.
platform::Value big_record() {
    using platform::Value;
    Value subdomains = Value::dictionary();
    for (int i = 0; i < 200; ++i) {
        Value serials = Value::array();
        for (int k = 0; k < 10; ++k) serials.push("C02" + std::to_string(i * 100 + k));
        std::string name = "dashboard" + std::to_string(i);
        subdomains.set(name, Value::dictionary({{"Subdomain", name},
                                                {"APIKey", "key-" + std::to_string(i)},
                                                {"Destination", "korvanemonitoring"},
                                                {"Disabled", false},
                                                {"serials", serials},
                                                {"serial_check_complete", true},
                                                {"zr_connection_failure", false},
                                                {"Diagnostics", Value::dictionary({{"LastSuccess", "2026-12-12 06:00:00 +0000"},
                                                                                   {"LastRunTime", "2026-12-12 06:00:00 +0000"}})}}));
    }
    return Value::dictionary({{"SoldTo", "0000123456"}, {"AppleID", "a@example.com"}, {"companies", subdomains}});
}

void ours(benchmark::State& state) {
    for (auto _ : state) {
        auto v = platform::plist::read_dictionary_file(g_path);
        // The test of v comes first so that a failed read is never dereferenced.
        if (!v || !platform::plist::write_file(g_path, *v)) state.SkipWithError("round trip failed");
    }
}

// What the library alone costs for the same work: read, parse, serialise, write atomically.
void bare_library(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(g_path, std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        std::string text = buf.str();
        plist_t root = nullptr;
        plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
        char* xml = nullptr;
        uint32_t len = 0;
        plist_to_xml(root, &xml, &len);
        // The side file sits beside the target, so the rename stays within one filesystem and
        // replaces the old file in one step.
        std::string side = g_path + ".side";
        FILE* f = std::fopen(side.c_str(), "wb");
        std::fwrite(xml, 1, len, f);
        // fflush hands stdio's buffer to the kernel, and only then can fsync push those bytes to
        // the device; both must precede the rename.
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
        std::rename(side.c_str(), g_path.c_str());
        plist_to_xml_free(xml);
        plist_free(root);
    }
}

BENCHMARK(ours)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_library)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps simultaneous runs out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("tessaly-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    g_path = (dir / "record.plist").string();
    if (!platform::plist::write_file(g_path, big_record())) return 1;
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter({{"ours", "bare_library", "ours / bare library", 1.5}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::filesystem::remove_all(dir);
    return 0;
}
