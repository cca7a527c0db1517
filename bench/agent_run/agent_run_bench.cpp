// Whole-run figures of the agent:
//  1. one company, one subdomain, 200 serials: wall time of `vandrel --run --all` against a
//     plain loop that does per serial what the agent cannot avoid: the same GSX curl call,
//     the same pfx export and one write of the record, both files kept whole and durable
//     (side files synced and renamed, the folder synced once); beside it, for information,
//     the same loop without the record write and the syncs; and the agent's peak memory;
//  2. 50 companies x 20 subdomains of 10 serials: time per subdomain at 100 and at 1,000
//     subdomains, which should stay flat;
//  3. pass one over 10, 100 and 1,000 companies of one dashboard each (disabled, so pass two
//     leaves them): time per dashboard, which should stay within 10% as the companies grow;
//     beside it, for information, the file system's part of each save, written by hand in the
//     same folders, and the ratios with that part taken off;
//  4. a company whose record holds, beside its own keys, a shape that costs a reader much for
//     its bytes (many empty or tiny values, many keys, deep nesting, objects shared from many
//     places, markup characters XML writes longer, one large text or data in any of the forms
//     XML gives it, data in a dashboard's entry, attributes, a text a conversion makes ten
//     times longer, keys that collide under a fixed hash; a dashboard's key, its address or the
//     Sold-To number as long as a value may be): the peak memory of a run, the agent's and with
//     its children, at the most the reader once took and at the most it takes now, against a
//     run of the normal record;
//     and the time to read each, per byte, against the normal one. Then eight companies each
//     with the largest: the peak of their run, which should be that of one, and of the status
//     window reading them;
//  5. for each of those shapes, the time to read a record and to write it back, per megabyte,
//     at 1 and at 8 MB, and the ratio of the two, which should stay near 1;
//  6. the conversion of old records (--convert_plists): its time per megabyte at two sizes of
//     a record whose paths grow tenfold, and its peak with one and with eight records each of
//     a text as long as values may be, which should be the same.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "platform_foundation/binary_plist.h"
#include "standin_harness.h"
#include "support_folder.h"
#include "support/record_shapes.h"
#include "support/scratch_folder.h"

using models::Companies;

using nlohmann::json;
using platform::Value;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The build whose programs run: this one, or the one TESSALY_BENCH_BUILD names, so that an
// earlier build is measured on the very records and stand-ins of this benchmark.
const std::string kBuild = [] {
    const char* other = std::getenv("TESSALY_BENCH_BUILD");
    return std::string(other && *other ? other : TESSALY_BUILD_DIR);
}();
const std::string kAgent = kBuild + "/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
const std::string kApp = kBuild + "/Tessaly.app/Contents/MacOS/Tessaly";

// The stand-ins play services that live on other machines: their work is no part of a run's
// cost. When this benchmark is pinned to some processors (taskset) and others are online, a
// stand-in runs on those others, so that it takes no processor time from the agent or the
// floor (the floor's calls go to the same GSX stand-in). Threads it starts later follow it.
void keep_apart(pid_t standin) {
    cpu_set_t ours, theirs;
    CPU_ZERO(&theirs);
    if (standin <= 0 || ::sched_getaffinity(0, sizeof ours, &ours) != 0) return;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
        if (!CPU_ISSET(cpu, &ours)) CPU_SET(cpu, &theirs);
    if (CPU_COUNT(&theirs) == 0) return;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(standin) + "/task", ec))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof theirs, &theirs);
}

double processor_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The Sold-To number of a setup's company `c`.
std::string sold_to_of(int c) {
    char sold_to[16];
    std::snprintf(sold_to, sizeof sold_to, "%010d", 1000 + c);
    return sold_to;
}

// The resident memory of a process and its descendants together, sampled every few
// milliseconds on a thread of its own while they run: the service's memory bound counts them
// all, and the kernel keeps the peak of each process alone.
class TreeSampler {
public:
    explicit TreeSampler(pid_t root) : root_(root), thread_([this] { sample(); }) {}
    ~TreeSampler() { stop(); }
    TreeSampler(const TreeSampler&) = delete;
    TreeSampler& operator=(const TreeSampler&) = delete;

    // The highest sum seen, in kilobytes.
    long stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_kb_;
    }

private:
    pid_t root_;
    std::atomic<bool> done_{false};
    long peak_kb_ = 0;
    std::thread thread_;  // last: it starts once the rest is made

    void sample() {
        const long page_kb = ::sysconf(_SC_PAGESIZE) / 1024;
        std::unordered_map<pid_t, std::pair<pid_t, long>> processes;  // parent and resident pages
        while (!done_) {
            processes.clear();
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename();
                if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
                std::ifstream stat(entry.path() / "stat");
                std::string line;
                if (!std::getline(stat, line)) continue;
                // After the name in parentheses: state, parent, ... and the resident pages 22nd.
                std::istringstream fields(line.substr(line.rfind(')') + 1));
                std::string field;
                std::vector<std::string> after;
                while (after.size() < 22 && fields >> field) after.push_back(field);
                if (after.size() == 22) processes[std::atoi(name.c_str())] = {std::atoi(after[1].c_str()), std::atol(after[21].c_str())};
            }
            long pages = 0;
            const fs::path program = fs::read_symlink("/proc/" + std::to_string(root_) + "/exe", ec);
            for (const auto& [pid, figures] : processes) {
                pid_t p = pid;
                for (int up = 0; p > 1 && p != root_ && up < 16; ++up) {
                    auto parent = processes.find(p);
                    p = parent == processes.end() ? 0 : parent->second.first;
                }
                if (p != root_) continue;
                if (pid == root_) {
                    pages += figures.second;
                    continue;
                }
                // A child not yet past its exec shares the agent's memory: counted once. Its
                // pages are read after its program, lest it pass the exec in between.
                const std::string proc = "/proc/" + std::to_string(pid);
                if (fs::read_symlink(proc + "/exe", ec) == program) continue;
                long size = 0, resident = 0;
                std::ifstream(proc + "/statm") >> size >> resident;
                pages += resident;
            }
            peak_kb_ = std::max(peak_kb_, pages * page_kb);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
};

struct TreeFigures {
    long peak_kb = 0;  // the agent's and its children's, together
    int status = 0;    // the exit status, or 128 and the signal
};

struct Setup {
    testsupport::ScratchFolder tmp{"bench"};
    std::string root = tmp / "root";
    standin::TestPki pki = standin::TestPki::make(tmp / "pki");
    standin::DashboardStandin dashboard{tmp.path(), json{{"dashboards", json::array()}}};
    standin::GsxStandin gsx{tmp.path(), json{{"default_serial", {{"kind", "warranty"}}}}, pki};
    Setup() {
        setenv("TESSALY_ROOT", root.c_str(), 1);
        // Started as root, the agent would give up root for the package's user where it is
        // installed, who cannot reach this scratch folder: named no user, it keeps root.
        setenv("TESSALY_SERVICE_USER", "tessaly-bench-keeps-root", 0);
        keep_apart(dashboard.process().pid());
        keep_apart(gsx.process().pid());
    }

    std::string company_folder(int c) const {
        return root + "/Library/Application Support/Tessaly/companies/" + sold_to_of(c);
    }

    void add_companies(int companies, int subdomains, int serials) {
        json dashboards = json::array();
        for (int c = 0; c < companies; ++c) {
            Value entries = Value::dictionary();
            for (int s = 0; s < subdomains; ++s) {
                std::string name = "d" + std::to_string(c) + "x" + std::to_string(s);
                json list = json::array();
                for (int k = 0; k < serials; ++k) list.push_back("C02" + name + "n" + std::to_string(k));
                dashboards.push_back({{"subdomain", name}, {"get", list}});
                entries.set(name, Value::dictionary({{"Subdomain", name},
                                                     {"APIKey", "K"},
                                                     {"Disabled", false},
                                                     {"ReportingFQDN", dashboard.reporting_fqdn(name)}}));
            }
            Value record = Value::dictionary({{"SoldTo", sold_to_of(c)},
                                              {"AppleID", "bench@example.com"},
                                              {"Key", ""},
                                              {"cert_file", pki.client_cert},
                                              {"key_file", pki.client_key},
                                              {"companies", entries}});
            Companies().create(record, {pki.client_cert, pki.client_key, ""});
        }
        dashboard.set_config({{"dashboards", dashboards}});
        bench::write_out(root);
    }

    // Companies of one disabled dashboard each (of none when `dashboards` is false). The first
    // is made through the store; the others get copies of its certificate files and a record
    // written directly, which is quicker.
    void add_single_dashboard_companies(int companies, bool dashboards_too = true) {
        setenv("TESSALY_ROOT", root.c_str(), 1);  // several setups may be alive at once
        json dashboards = json::array();
        std::string first_folder;
        for (int c = 0; c < companies; ++c) {
            const std::string sold_to = sold_to_of(c);
            const std::string name = "p" + std::to_string(c);
            dashboards.push_back({{"subdomain", name}, {"get", {"C02" + name}}});
            Value record = Value::dictionary(
                {{"SoldTo", sold_to},
                 {"AppleID", "bench@example.com"},
                 {"Key", ""},
                 {"cert_file", pki.client_cert},
                 {"key_file", pki.client_key},
                 {"companies", Value::dictionary()}});
            if (dashboards_too)
                record.get("companies").set(name, Value::dictionary({{"Subdomain", name},
                                                                     {"APIKey", "K"},
                                                                     {"Disabled", true},
                                                                     {"ReportingFQDN", dashboard.reporting_fqdn(name)}}));
            const std::string folder = company_folder(c);
            if (c == 0) {
                Companies().create(record, {pki.client_cert, pki.client_key, ""});
                first_folder = folder;
                continue;
            }
            platform::files::make_directories(folder);
            for (const char* file : {"cert.pem", "raw.key", "clientcert.pem", "clientcert.pfx"})
                platform::files::copy_file(first_folder + "/" + file, folder + "/" + file);
            record.set("cert_file", "pfx");
            record.set("key_file", "pfx");
            platform::plist::write_file(folder + "/" + sold_to + ".plist", record);
        }
        dashboard.set_config({{"dashboards", dashboards}});
    }

    // What an agent run writes on standard error (its log lines, and what it says before its log
    // is open), kept until the next run: a figure from a run that failed is no figure, and why
    // it failed is said nowhere else.
    std::string console = tmp / "agent-console.txt";

    void say_why_the_run_failed(int status) const {
        std::cerr << "agent run failed ("
                  << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)))
                  << ")\n";
        // The lines that tell of trouble: warnings and errors, whatever their level (the agent
        // says a failed lookup's cause at info), without those every run writes.
        const auto routine = [](const std::string& line) {
            for (const char* text : {"Pulling data from", "Finished talking to GSX", "Submitting lookup results"})
                if (line.find(text) != std::string::npos) return true;
            return false;
        };
        std::ifstream said(console);
        for (std::string line; std::getline(said, line);) {
            const auto has = [&](const char* text) { return line.find(text) != std::string::npos; };
            const bool level = has(" INFO ") || has(" WARN ") || has(" DEBUG ");
            if (has("WARNING") || has(" ERROR ") || has("rescue") || (has(" WARN ") && !routine(line)) || !level)
                std::cerr << "  " << line << "\n";
        }
    }

    // Wall seconds and peak resident kilobytes of one agent run; its processor seconds (its
    // own and those of the children it waited for: curl, openssl) into `cpu_seconds`; with
    // `tree`, the peak of the agent and its children together, sampled, and the run's status,
    // where a company's failure (status 1) may be what the caller expects. With `program`,
    // that program runs with `argument` instead, in the same environment.
    std::pair<double, long> run_agent(double* cpu_seconds = nullptr, TreeFigures* tree = nullptr,
                                      const std::string& program = kAgent, const char* argument = nullptr) {
        auto start = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TESSALY_ROOT", root.c_str(), 1);
            setenv("TESSALY_GSX_HOST", gsx.host().c_str(), 1);
            setenv("CURL_CA_BUNDLE", pki.ca_cert.c_str(), 1);
            int devnull = open("/dev/null", O_WRONLY);
            int said = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(devnull, 1);
            dup2(said >= 0 ? said : devnull, 2);
            if (argument)
                execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), "--run", "--all", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        std::unique_ptr<TreeSampler> sampler = tree ? std::make_unique<TreeSampler>(pid) : nullptr;
        wait4(pid, &status, 0, &usage);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (tree) {
            // Samples may fall beside the agent's own peak, which the kernel keeps exactly.
            tree->peak_kb = std::max(sampler->stop(), static_cast<long>(usage.ru_maxrss));
            tree->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // One company's failure is what a refused record makes; anything else is said.
            if (tree->status > 1) say_why_the_run_failed(status);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            say_why_the_run_failed(status);
        }
        if (cpu_seconds) *cpu_seconds = processor_seconds(usage);
        return {seconds, usage.ru_maxrss};
    }
};

// Processor seconds (user and system) of `who`: this process, or the children reaped so far.
double cpu_seconds_of(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return processor_seconds(usage);
}

// A child's exit, or -1 when it could not be started or ended otherwise than by exit.
int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts `argv` from PATH with nothing on standard input and standard error, and standard
// output to `out` (/dev/null when negative).
pid_t spawn(const std::vector<std::string>& argv, int out) {
    std::vector<char*> words;
    for (const auto& a : argv) words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// What can be read from `fd` up to its end; `fd` is closed.
std::string read_to_end(int fd) {
    std::string out;
    char chunk[16384];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            out.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fd);
    return out;
}

// What `argv` writes on standard output, and whether it exited with 0.
bool output_of(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = spawn(argv, fds[1]);
    ::close(fds[1]);
    output = read_to_end(fds[0]);
    return pid > 0 && wait_exit(pid) == 0;
}

bool fsync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The record written as a program that must keep it whole across a crash writes it: to a side
// file, synced, then renamed over the old one (the folder's sync is the caller's).
bool write_record(const std::string& side, const std::string& path, const std::string& text) {
    const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool synced = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    return synced && ::rename(side.c_str(), path.c_str()) == 0;
}

// The work of a run that no program doing its job can leave out, written plainly with the
// system's calls: per serial one curl call to GSX (its answer read) and one pfx export, and,
// when `durable`, one write of the company's record and the pfx made durable as a careful
// program makes them: the record to a side file, synced, renamed; the pfx exported aside,
// synced, renamed; then one sync of the folder for both. The files are the floor's own, in
// the company's folder, so that the syncs wait on the same disk and folder as the agent's.
// Wall seconds; its processor seconds and those of curl and openssl into `cpu_seconds`.
double floor_run(Setup& s, int serials, bool durable, double* cpu_seconds = nullptr) {
    const std::string folder = s.company_folder(0);
    const std::string record_path = folder + "/floor.plist", record_side = folder + "/.floor.plist.tmp";
    const std::string pfx_path = folder + "/floor.pfx", pfx_side = folder + "/.floor.pfx.tmp";
    // The company's own record as the agent left it, written once per serial as the agent does.
    const auto read = platform::files::read(folder + "/0000001000.plist");
    const std::string record = read ? read.value() : std::string();
    const std::string envelope =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:asp=\"http://gsxws.apple.com/elements/global\"> <soapenv:Header/> <soapenv:Body> <asp:WarrantyStatus> "
        "<WarrantyStatusRequest> <userSession> <userSessionId>none</userSessionId> </userSession> <unitDetail> "
        "<serialNumber>C02X</serialNumber> <shipTo>0000001000</shipTo> </unitDetail> </WarrantyStatusRequest> "
        "</asp:WarrantyStatus> </soapenv:Body> </soapenv:Envelope>";
    const std::string pass = "Vt7kLmZp4RwXa9c";
    const std::vector<std::string> curl{"curl",
                                        "-w",
                                        "%{http_code}",
                                        "-s",
                                        "-X",
                                        "POST",
                                        "-E",
                                        folder + "/clientcert.pfx:" + pass,
                                        "--cert-type",
                                        "P12",
                                        "-H",
                                        "Content-Type: text/xml; charset=utf-8",
                                        "-H",
                                        "SOAPAction:urn:warrantyStatus",
                                        "--data",
                                        envelope,
                                        s.gsx.endpoint()};
    const std::vector<std::string> export_pfx{"openssl", "pkcs12", "-export", "-in", folder + "/cert.pem", "-inkey",
                                              folder + "/raw.key", "-passin", "pass:" + pass, "-passout",
                                              "pass:" + pass, "-out", durable ? pfx_side : pfx_path};
    setenv("CURL_CA_BUNDLE", s.pki.ca_cert.c_str(), 1);
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string answer, failed;
    const double cpu_before = cpu_seconds_of(RUSAGE_CHILDREN) + cpu_seconds_of(RUSAGE_SELF);
    auto start = Clock::now();
    for (int i = 0; i < serials; ++i) {
        if (!output_of(curl, answer) || !answer.ends_with("200")) failed = "the GSX call answered " + answer;
        const pid_t exporter = spawn(export_pfx, -1);
        if (exporter < 0 || wait_exit(exporter) != 0) failed = "the export failed";
        if (!durable) continue;
        if (!write_record(record_side, record_path, record)) failed = "the record's write failed";
        if (!fsync_path(pfx_side, O_RDONLY) || ::rename(pfx_side.c_str(), pfx_path.c_str()) != 0)
            failed = "the pfx's placement failed";
        if (::fsync(folder_fd) != 0) failed = "the folder's sync failed";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpu_seconds) *cpu_seconds = cpu_seconds_of(RUSAGE_CHILDREN) + cpu_seconds_of(RUSAGE_SELF) - cpu_before;
    if (folder_fd >= 0) ::close(folder_fd);
    if (record.empty()) failed = "the company's record was not found";
    if (!failed.empty()) std::cerr << "the floor's run: " << failed << "\n";
    return seconds;
}

// The file system's part of a dashboard's save in pass one, written plainly: in each company
// folder of a setup, a record and a pfx as large as the company's own, each written to a side
// file, synced and renamed, then the folder synced. What this costs per folder grows with the
// number of folders whoever does it, so it shows how much of pass one's growth is the file
// system's.
class FileSystemPart {
public:
    FileSystemPart(const Setup& s, int companies) {
        for (int c = 0; c < companies; ++c) folders_.push_back(s.company_folder(c));
        const auto record = platform::files::read(folders_[0] + "/" + sold_to_of(0) + ".plist");
        const auto pfx = platform::files::read(folders_[0] + "/clientcert.pfx");
        if (record && pfx) {
            record_ = record.value();
            pfx_ = pfx.value();
        } else {
            std::cerr << "the file system's part: the first company's files were not found\n";
            folders_.clear();
        }
    }

    // Wall and processor seconds per folder of one pass over the folders.
    std::pair<double, double> measure() const {
        if (folders_.empty()) return {0, 0};
        bool failed = false;
        const double cpu_before = cpu_seconds_of(RUSAGE_SELF);
        const auto start = Clock::now();
        for (const std::string& folder : folders_) {
            failed |= !write_record(folder + "/.floor.plist.tmp", folder + "/floor.plist", record_);
            failed |= !write_record(folder + "/.floor.pfx.tmp", folder + "/floor.pfx", pfx_);
            failed |= !fsync_path(folder, O_RDONLY | O_DIRECTORY);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpu_seconds_of(RUSAGE_SELF) - cpu_before;
        if (failed) std::cerr << "the file system's part: a write failed\n";
        const double n = static_cast<double>(folders_.size());
        return {seconds / n, cpu / n};
    }

private:
    std::vector<std::string> folders_;
    std::string record_, pfx_;
};

// Of an even count, the mean of the middle two: the upper one alone leans to the slower runs.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t half = v.size() / 2;
    return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// ---- records of the worst shapes the reader takes

// A record as a binary property list, made object by object: the normal record's values, and
// a shape's objects beside them. References take four bytes.
class BinaryRecord {
public:
    BinaryRecord() : objects_(1) {}  // the first is the top, made last

    static std::string reference(std::uint64_t object) { return binary_plist::big_endian(object, 4); }

    // An object of these bytes, whose references are in them already; its number.
    std::uint64_t raw(std::string bytes) {
        objects_.push_back(std::move(bytes));
        return objects_.size() - 1;
    }
    // The file of `top`, a dictionary, with one more entry: "Notes", naming the object `notes`.
    std::string file(const Value& top, std::uint64_t notes) {
        std::string keys, values;
        for (const auto& [key, item] : top.entries()) {
            keys += reference(add(Value(key)));
            values += reference(add(item));
        }
        keys += reference(add(Value("Notes")));
        values += reference(notes);
        objects_[0] = binary_plist::marker(0xD, top.size() + 1) + keys + values;
        return binary_plist::file(objects_, 4);
    }

private:
    std::vector<std::string> objects_;

    // `v` and all it holds; its number.
    std::uint64_t add(const Value& v) {
        namespace bp = binary_plist;
        switch (v.type()) {
            case Value::Type::Boolean: return raw(v.as_bool() ? "\x09" : "\x08");
            case Value::Type::Integer: return raw("\x13" + bp::big_endian(static_cast<std::uint64_t>(v.as_int()), 8));
            case Value::Type::String: return raw(bp::ascii(v.as_string()));
            case Value::Type::Array: {
                std::string refs;
                for (const Value& item : v.items()) refs += reference(add(item));
                return raw(bp::marker(0xA, v.size()) + refs);
            }
            case Value::Type::Dictionary: {
                std::string keys, values;
                for (const auto& [key, item] : v.entries()) {
                    keys += reference(add(Value(key)));
                    values += reference(add(item));
                }
                return raw(bp::marker(0xD, v.size()) + keys + values);
            }
            default:
                std::cerr << "the benchmark's record holds a " << v.type_name() << "\n";
                std::exit(1);
        }
    }
};

// A record of a shape that costs a reader much for its bytes, `n` of its pieces in the normal
// record's "Notes".
struct Shape {
    const char* name;
    // How many pieces the reader took before it bounded what it builds: as many as the
    // document's bytes hold, or (binary) as many as its expanded objects hold, at eight bytes
    // a node and a text's own bytes.
    std::size_t old_limit;
    std::function<std::string(std::size_t n)> record;
};

std::vector<Shape> worst_shapes(const std::string& base_xml, const Value& base) {
    // XML: the pieces inside the root dictionary, as its first entry.
    const std::size_t head = base_xml.find("<dict>") + 6;
    const std::size_t room = platform::plist::kMaxDocumentBytes - base_xml.size() - 64;
    auto xml = [=](std::string open, std::string piece, std::string close) {
        return [=](std::size_t n) {
            return base_xml.substr(0, head) + "<key>Notes</key>" + testsupport::repeated(open, piece, n, close) +
                   base_xml.substr(head);
        };
    };
    auto short_keys = [=](std::size_t n) {
        return base_xml.substr(0, head) + "<key>Notes</key>" + testsupport::short_keys(n) + base_xml.substr(head);
    };
    auto colliding_keys = [=](std::size_t n) {
        return base_xml.substr(0, head) + "<key>Notes</key>" + testsupport::colliding_keys(n) + base_xml.substr(head);
    };
    // Binary: `leaf` in `n` places of one array, below `levels` arrays of one item each.
    auto shared = [=](std::string leaf, int levels) {
        return [=](std::size_t n) {
            BinaryRecord r;
            const std::uint64_t one = r.raw(leaf);
            std::string refs;
            refs.reserve(n * 4);
            for (std::size_t i = 0; i < n; ++i) refs += BinaryRecord::reference(one);
            std::uint64_t notes = r.raw(binary_plist::marker(0xA, n) + refs);
            for (int l = 0; l < levels; ++l) notes = r.raw(binary_plist::marker(0xA, 1) + BinaryRecord::reference(notes));
            return r.file(base, notes);
        };
    };
    // A dashboard's own list of serial numbers, of the usual 12 characters, in place of the
    // list the record holds: the shape of a real record, only larger.
    const std::size_t serials = base_xml.find("<array>", base_xml.find("<key>serials</key>"));
    const std::size_t serials_end = base_xml.find("</array>", serials) + 8;
    auto serial_list = [=](std::size_t n) {
        return base_xml.substr(0, serials) + testsupport::numbered("<array>", "<string>C02%09zu</string>", n, "</array>") +
               base_xml.substr(serials_end);
    };
    // Data in a dashboard's own entry, which the agent reads and saves again for every step it
    // takes: four characters of base64 for three bytes, and two spaces after them.
    const std::size_t subdomains = base_xml.find("<dict>", base_xml.find("<key>companies</key>"));
    const std::size_t entry = base_xml.find("<dict>", subdomains + 6) + 6;
    auto entry_data = [=](std::size_t n) {
        return base_xml.substr(0, entry) + "<key>Notes</key>" + testsupport::repeated("<data>", "QUJD  ", n, "</data>") +
               base_xml.substr(entry);
    };
    auto markup_text = [=](std::size_t n) {
        BinaryRecord r;
        return r.file(base, r.raw(binary_plist::ascii(std::string(n, '<'))));
    };
    // A text of `n` characters, then a comment in it that fills the rest of the document: the
    // largest text a record may hold in a document of the largest size.
    auto text_and_comment = [=](std::size_t n) {
        const std::size_t fill = room > n + 64 ? room - n - 64 : 0;
        return base_xml.substr(0, head) + "<key>Notes</key><string>" + std::string(n, 'a') + "<!-- " +
               std::string(fill, 'c') + " --></string>" + base_xml.substr(head);
    };
    const std::string deep_open = testsupport::repeated("", "<array>", 250, "");
    const std::string deep_close = testsupport::repeated("", "</array>", 250, "");
    const std::size_t expanded = platform::plist::kMaxDocumentBytes / 8 - 4096;
    std::vector<Shape> shapes = {
        {"XML array of <true/>", room / 7, xml("<array>", "<true/>", "</array>")},
        {"XML dictionary of short keys", room / 26, short_keys},
        // Keys that a table hashing them without a secret puts in one run of slots, each found
        // by walking past all the earlier ones.
        {"XML dictionary of keys that collide under a fixed hash", room / 218, colliding_keys},
        {"XML array of 16-byte strings", room / 33, xml("<array>", "<string>0123456789abcdef</string>", "</array>")},
        {"XML serial list of a dashboard", room / 29, serial_list},
        {"XML data of base64 padded with spaces, in a dashboard's entry", room / 6, entry_data},
        {"XML array of empty arrays", room / 8, xml("<array>", "<array/>", "</array>")},
        {"XML array of empty dictionaries", room / 7, xml("<array>", "<dict/>", "</array>")},
        {"XML array of empty data", room / 7, xml("<array>", "<data/>", "</array>")},
        {"XML, 250 levels deep, of <true/>", (room - 4000) / 7, xml("<array>" + deep_open, "<true/>", deep_close + "</array>")},
        // Four characters of base64 for three bytes, and two spaces after them.
        {"XML data of base64 padded with spaces", room / 6, xml("<data>", "QUJD  ", "</data>")},
        {"XML text of character references", room / 9, xml("<string>", "&#x1F600;", "</string>")},
        {"XML text and a comment filling the document", room - 64, text_and_comment},
        {"binary array of references to one true", expanded, shared("\x09", 0)},
        {"binary array of references to one empty array", expanded, shared("\xA0", 0)},
        {"binary array of references to one empty dictionary", expanded, shared("\xD0", 0)},
        {"binary, 250 levels deep, of references to one true", expanded, shared("\x09", 250)},
        {"binary text of '<'", platform::plist::kMaxDocumentBytes - (1 << 20), markup_text},
        // The reader once compared each attribute's name with every earlier one: 150,000 of them
        // (a record of 1.95 MB) took it a minute.
        {"XML root dictionary of many attributes", 150000,
         [=](std::size_t n) { return testsupport::with_root_attributes(base_xml, n); }},
        // What a conversion from a folder named "a" makes ten times longer.
        {"XML cert_file full of a one-letter folder name", room - 64,
         [=](std::size_t n) { return testsupport::with_long_cert_file(base_xml, 'a', n); }},
    };
    // Values that messages and addresses are made of, each as long as a record may hold it: a
    // message or an address made of the whole value would hold it twice and more.
    for (const auto& value : testsupport::long_values())
        shapes.push_back({value.name, room - 64, [=, make = value.record](std::size_t n) { return make(base_xml, n); }});
    return shapes;
}

// The most pieces of `shape` a record may hold and still be read, up to its old limit.
std::size_t largest_accepted(const Shape& shape) {
    auto accepted = [&](std::size_t n) { return platform::plist::parse(shape.record(n)).ok(); };
    if (accepted(shape.old_limit)) return shape.old_limit;
    std::size_t yes = 0, no = shape.old_limit;
    while (no - yes > std::max<std::size_t>(1, no / 1000)) {
        const std::size_t mid = yes + (no - yes) / 2;
        (accepted(mid) ? yes : no) = mid;
    }
    return yes;
}

// Milliseconds to read the file, the median of `rounds`.
double read_ms(const std::string& path, int rounds) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const bool read = platform::plist::read_file(path).ok();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!read) std::cerr << path << " did not read\n";
    }
    return median(ms);
}

// What `work` answers, done in a child process: the memory it takes goes with the child. An
// agent started by this process would otherwise count what this process holds as its own peak
// (its copy before the exec).
std::string in_child(const std::function<std::string()>& work) {
    std::fflush(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string answer = work();
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string answer = read_to_end(fds[0]);
    if (pid < 0 || wait_exit(pid) != 0) std::cerr << "a child of the benchmark failed\n";
    return answer;
}

// One company of one dashboard with two serials, whose record holds each worst shape in turn:
// at the old limit, and at the largest the reader takes now. The peaks of the agent, and of
// the agent with its children, against a run of the normal record; the time to read each
// largest record against the time to read the normal one, per byte. Then the largest in each
// of eight companies: what a run holds must not add up its records, and neither must what the
// status window holds (Tessaly --describe-windows reads the companies as its table does).
// Records are made, and read in this process's own time, in children of it, so that it stays
// as small as it starts.
void record_shapes(const std::string& only) {
    Setup s;
    s.add_companies(1, 1, 2);
    s.gsx.set_config({{"default_serial", {{"kind", "warranty"}}}});
    s.run_agent();  // the first run settles the company's folder and record
    const std::string path = s.company_folder(0) + "/" + sold_to_of(0) + ".plist";
    const std::string base_xml = platform::files::read(path).value();
    const Value base = platform::plist::parse(base_xml).value();
    const double normal_ms = read_ms(path, 51);
    const double normal_rate = base_xml.size() / 1e3 / normal_ms;  // MB/s
    auto put = [](const std::string& at, const std::string& bytes) {
        if (!platform::files::write_atomic(at, bytes)) std::cerr << "cannot write " << at << "\n";
    };
    // Companies of the same record but for their numbers and dashboards' names, which are as
    // long as the first company's: a shape takes as many pieces in each of them.
    constexpr int kMany = 8;
    Setup many;
    many.add_companies(kMany, 1, 2);
    many.gsx.set_config({{"default_serial", {{"kind", "warranty"}}}});
    many.run_agent();
    std::vector<std::string> many_paths, many_xml;
    for (int c = 0; c < kMany; ++c) {
        many_paths.push_back(many.company_folder(c) + "/" + sold_to_of(c) + ".plist");
        many_xml.push_back(platform::files::read(many_paths.back()).value());
    }
    // A run of `setup`'s agent (or of `program` with `argument`) with the records in place.
    auto run = [](Setup& setup, const std::string& record, const std::string& program = kAgent,
                  const char* argument = nullptr) {
        TreeFigures tree;
        auto [seconds, agent_kb] = setup.run_agent(nullptr, &tree, program, argument);
        // The reader's reason, said after the file's name: "<path>: <reason>" or "<path> is ...".
        std::string said;
        std::ifstream console(setup.console);
        for (std::string line; std::getline(console, line);) {
            const std::size_t at = line.find("WARNING: " + record);
            if (said.empty() && at != std::string::npos)
                said = line.substr(line.find_first_not_of(": ", at + 9 + record.size()), 160);
        }
        char text[512];
        std::snprintf(text, sizeof text, "status %d, %s %.1f MB, with its children %.1f MB, %.1f s%s%s", tree.status,
                      argument ? "the program" : "agent", agent_kb / 1024.0, tree.peak_kb / 1024.0, seconds,
                      said.empty() ? "" : "; refused: ", said.c_str());
        return std::string(text);
    };
    put(path, base_xml);
    std::printf("records: a normal record (%.1f KB) reads in %.3f ms (%.1f MB/s); its run: %s\n", base_xml.size() / 1e3,
                normal_ms, normal_rate, run(s, path).c_str());
    const std::vector<Shape> shapes = worst_shapes(base_xml, base);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape& shape = shapes[i];
        if (!only.empty() && std::string(shape.name).find(only) == std::string::npos) continue;
        std::printf("%s:\n", shape.name);
        const std::string old_size = in_child([&] {
            const std::string bytes = shape.record(shape.old_limit);
            put(path, bytes);
            return std::to_string(bytes.size());
        });
        std::printf("  at the old limit, %zu (%.1f MB): %s\n", shape.old_limit, std::atof(old_size.c_str()) / 1e6,
                    run(s, path).c_str());
        std::size_t largest = 0;
        double size = 0, ms = 0;
        std::istringstream(in_child([&] {
            const std::size_t n = largest_accepted(shape);
            const std::string bytes = shape.record(n);
            put(path, bytes);
            return std::to_string(n) + " " + std::to_string(bytes.size()) + " " + std::to_string(read_ms(path, 3));
        })) >> largest >> size >> ms;
        const double rate = size / 1e3 / ms;
        std::printf("  the largest read, %zu (%.1f MB): read in %.0f ms (%.1f MB/s, %.2f times the normal record's time "
                    "per byte)\n",
                    largest, size / 1e6, ms, rate, normal_rate / rate);
        if (largest != shape.old_limit) std::printf("  its run: %s\n", run(s, path).c_str());
        std::fflush(stdout);
        // Put in place for each run: the agent's run replaces what a record holds of the
        // agent's own keys (a serial list).
        const auto put_largest = [&] {
            in_child([&] {
                for (int c = 0; c < kMany; ++c) {
                    const Value record = platform::plist::parse(many_xml[c]).value();
                    put(many_paths[c], worst_shapes(many_xml[c], record)[i].record(largest));
                }
                return std::string();
            });
        };
        put_largest();
        std::printf("  the largest read in each of %d companies: its run: %s\n", kMany, run(many, many_paths[0]).c_str());
        put_largest();
        std::printf("  the status window over them: %s\n", run(many, many_paths[0], kApp, "--describe-windows").c_str());
        std::fflush(stdout);
        for (int c = 0; c < kMany; ++c) put(many_paths[c], many_xml[c]);
    }
    put(path, base_xml);
}

// ---- read and write time per megabyte, at two sizes

// Processor milliseconds per megabyte to read each of `documents`, and to write back as XML
// what they read as: the least of rounds that go through the documents in turn, some 1 s of
// them in all. Processor time of this thread alone, and the least of it, as the machine is
// shared: what others do there (their use of the caches, of the memory bus) can only add to it.
// Written is nothing when refused.
struct PerMegabyte {
    double megabytes = 0, read_ms = 0, written_ms = 0;
    std::string refused;
};
std::vector<PerMegabyte> per_megabyte(const std::vector<std::string>& documents) {
    const auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    std::vector<PerMegabyte> out(documents.size());
    std::vector<std::vector<double>> read(documents.size()), written(documents.size());
    const auto until = Clock::now() + std::chrono::seconds(1);
    for (int round = 0; round < 5 || (round < 100 && Clock::now() < until); ++round) {
        for (std::size_t d = 0; d < documents.size(); ++d) {
            const double start = now();
            auto value = platform::plist::parse(documents[d]);
            const double parsed = now();
            read[d].push_back(parsed - start);
            if (!value) {
                out[d].refused = value.error();
                continue;
            }
            auto xml = platform::plist::to_xml(*value);
            written[d].push_back(now() - parsed);
            if (!xml) out[d].refused = "not written: " + xml.error();
        }
    }
    for (std::size_t d = 0; d < documents.size(); ++d) {
        out[d].megabytes = documents[d].size() / 1e6;
        out[d].read_ms = *std::min_element(read[d].begin(), read[d].end()) / out[d].megabytes;
        if (!written[d].empty()) out[d].written_ms = *std::min_element(written[d].begin(), written[d].end()) / out[d].megabytes;
    }
    return out;
}

// For every shape: the time to read a record of it and to write it back, per megabyte, at 1 MB
// and at 8 MB, and the ratio of the two, which a step whose time grows with the square of the
// size makes 8. A shape whose records are refused from a smaller size on is measured at the
// largest read and at an eighth of it; one refused from a few pieces on (more attributes than
// an element may have) is measured refused, at 1 and 8 MB.
void per_megabyte_of_shapes(const std::string& only) {
    Setup s;
    s.add_companies(1, 1, 2);
    s.run_agent();
    const std::string path = s.company_folder(0) + "/" + sold_to_of(0) + ".plist";
    const std::string base_xml = platform::files::read(path).value();
    const Value base = platform::plist::parse(base_xml).value();
    std::printf("read and write time per MB at two sizes 8 times apart: their ratio stays near 1, a little above it "
                "where the larger outgrows the processor's caches (many keys, many containers); a step whose time "
                "grows with the square of the size makes it 8\n");
    for (const Shape& shape : worst_shapes(base_xml, base)) {
        if (!only.empty() && std::string(shape.name).find(only) == std::string::npos) continue;
        // Made and read in a child, so that this process stays as small as it starts.
        in_child([&] {
            // The allocator keeps all it is given and hands it out again, at both sizes alike: the
            // rounds after the first then measure the reader's and the writer's own work. It would
            // otherwise keep the blocks of the smaller size only (those up to 32 MB), and the
            // larger would pay each round for the system's first touch of every page.
            ::mallopt(M_MMAP_MAX, 0);
            ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
            const double empty = static_cast<double>(shape.record(0).size());
            const std::size_t sample = 4096;
            const double per_piece = (static_cast<double>(shape.record(sample).size()) - empty) / sample;
            // A shape whose document is as large whatever it holds (a text beside a comment that
            // fills the rest) is measured by the bytes of its pieces, at the document's size.
            const auto pieces = [&](double bytes) {
                if (per_piece < 1) return static_cast<std::size_t>(bytes);
                return static_cast<std::size_t>(std::max(1.0, (bytes - empty) / per_piece));
            };
            const auto read = [&](std::size_t n) { return platform::plist::parse(shape.record(n)).ok(); };
            std::size_t large = pieces(8e6);
            if (!read(large)) {
                std::size_t yes = 0, no = large;
                while (no - yes > std::max<std::size_t>(1, no / 1000)) {
                    const std::size_t mid = yes + (no - yes) / 2;
                    (read(mid) ? yes : no) = mid;
                }
                if (static_cast<double>(shape.record(yes).size()) >= 1e6) large = yes;
            }
            const std::size_t small = per_piece < 1 ? large / 8 : pieces(static_cast<double>(shape.record(large).size()) / 8);
            auto figures = per_megabyte({shape.record(small), shape.record(large)});
            PerMegabyte &a = figures[0], &b = figures[1];
            const char* per = "";
            if (per_piece < 1) {
                // Per megabyte of its pieces, the document's size being the same.
                per = " of its own";
                for (auto [f, n] : {std::pair{&a, small}, std::pair{&b, large}}) {
                    const double scale = f->megabytes / (n / 1e6);
                    f->read_ms *= scale, f->written_ms *= scale, f->megabytes = n / 1e6;
                }
            }
            std::printf("%s:\n", shape.name);
            if (!a.refused.empty() || !b.refused.empty())
                std::printf("  refused (%s)\n", (b.refused.empty() ? a.refused : b.refused).substr(0, 120).c_str());
            std::printf("  read: %.2f ms of processor per MB%s at %.2f MB, %.2f at %.2f MB: ratio %.3f (target <= 2)\n",
                        a.read_ms, per, a.megabytes, b.read_ms, b.megabytes, b.read_ms / a.read_ms);
            if (a.written_ms > 0 && b.written_ms > 0)
                std::printf("  written: %.2f ms of processor per MB%s at %.2f MB, %.2f at %.2f MB: ratio %.3f (target <= "
                            "2)\n",
                            a.written_ms, per, a.megabytes, b.written_ms, b.megabytes, b.written_ms / a.written_ms);
            return std::string();
        });
    }
}

// ---- the conversion of old records (--convert_plists)

// A record of the old form, its one dashboard's settings at its top level, to be found in a
// folder named otherwise than by its Sold-To number.
std::string old_form_record(const std::string& sold_to, const std::string& subdomain) {
    return platform::plist::to_xml(Value::dictionary({{"SoldTo", sold_to},
                                                      {"AppleID", "bench@example.com"},
                                                      {"Subdomain", subdomain},
                                                      {"APIKey", "K"},
                                                      {"Region", "emea"},
                                                      {"Disabled", false},
                                                      {"cert_file", "pfx"},
                                                      {"key_file", "pfx"},
                                                      {"Diagnostics", Value::dictionary({{"LastSuccess", ""}})}}))
        .value();
}

// The conversion's time per megabyte of an old record whose "cert_file" is full of the name of
// its one-letter folder, which it replaces by the ten digits of the Sold-To number, at two
// sizes 8 times apart (a converted record of 3.75 MB and of 30 MB, within what a record may
// hold); the time of a conversion of no record is taken off. Then one that would grow past what
// a record may hold, which is refused (not with a build that takes minutes for the larger of
// the two). Then the peak of a conversion of one and of eight old records, each holding a text
// as long as values may be (33.5 MB, beside a comment that fills the rest of the largest
// document), which should be the same.
void conversions() {
    Setup s;
    const std::string companies = s.root + "/Library/Application Support/Tessaly/companies";
    const auto put = [&](const std::string& folder, const std::string& bytes) {
        platform::files::make_directories(companies + "/" + folder);
        if (!platform::files::write_atomic(companies + "/" + folder + "/" + folder + ".plist", bytes))
            std::cerr << "cannot write the record of " << folder << "\n";
    };
    struct Figures {
        double cpu = 0, wall = 0;  // the median run's
        long peak_kb = 0;          // the highest of the runs
        int status = 0;
    };
    // A conversion of what `place` puts in an empty companies folder: the median of up to three
    // runs (one when it takes more than ten seconds of processor). The records are made in a
    // child, so that this process stays as small as it starts.
    const auto convert = [&](const std::function<void()>& place) {
        std::vector<double> cpu, wall;
        Figures out;
        for (int round = 0; round < 3; ++round) {
            in_child([&] {
                fs::remove_all(companies);
                platform::files::make_directories(companies);
                place();
                bench::write_out(companies);
                return std::string();
            });
            double seconds = 0;
            TreeFigures tree;
            wall.push_back(s.run_agent(&seconds, &tree, kAgent, "--convert_plists").first);
            cpu.push_back(seconds);
            out.peak_kb = std::max(out.peak_kb, tree.peak_kb);
            out.status = tree.status;
            if (seconds > 10) break;
        }
        out.cpu = median(cpu);
        out.wall = median(wall);
        return out;
    };
    const auto converted = [&](int c) { return fs::exists(companies + "/" + sold_to_of(c) + "/" + sold_to_of(c) + ".plist"); };
    const Figures none = convert([] {});
    std::printf("conversion of no record: %.3f s of processor, peak %.1f MB\n", none.cpu, none.peak_kb / 1024.0);
    std::vector<double> per_mb;
    double last_cpu = 0;
    for (const std::size_t letters : {std::size_t(375000), std::size_t(3000000), std::size_t(8000000)}) {
        if (last_cpu > 10) break;
        const std::string record = testsupport::with_long_cert_file(old_form_record(sold_to_of(0), "a"), 'a', letters);
        const Figures f = convert([&] { put("a", record); });
        const double megabytes = record.size() / 1e6;
        if (letters <= 3000000) per_mb.push_back((f.cpu - none.cpu) * 1000 / megabytes);
        last_cpu = f.cpu;
        std::printf("conversion of a record of %.2f MB whose cert_file is %zu times its folder's name: %.2f s of "
                    "processor (%.1f ms per MB beyond a conversion of none), %.2f s, peak %.1f MB, status %d, %s\n",
                    megabytes, letters, f.cpu, (f.cpu - none.cpu) * 1000 / megabytes, f.wall, f.peak_kb / 1024.0,
                    f.status, converted(0) ? "converted" : "left as it was");
        std::fflush(stdout);
    }
    std::printf("ratio of the conversion's time per MB, 3 MB against 0.375 MB of cert_file: %.3f (target <= 2)\n",
                per_mb[1] / per_mb[0]);
    // A text as long as values may be, less what the conversion adds, and a comment filling the
    // document to its largest.
    const std::size_t text = platform::plist::kMaxValueBytes - (64 << 10);
    const auto bulky = [&](int c) {
        const std::string folder = "old" + std::to_string(c);
        const std::string record = old_form_record(sold_to_of(c), folder);
        const std::size_t head = record.find("<dict>") + 6;
        const std::size_t fill = platform::plist::kMaxDocumentBytes - record.size() - text - 64;
        put(folder, record.substr(0, head) + "<key>Notes</key><string>" + std::string(text, 'x') + "<!-- " +
                        std::string(fill, 'c') + " --></string>" + record.substr(head));
    };
    for (const int records : {1, 8}) {
        const Figures f = convert([&] {
            for (int c = 0; c < records; ++c) bulky(c);
        });
        int done = 0;
        for (int c = 0; c < records; ++c) done += converted(c);
        std::printf("conversion of %d old record%s of a %.1f MB text each: peak %.1f MB, %.2f s, status %d, %d "
                    "converted\n",
                    records, records > 1 ? "s" : "", text / 1e6, f.peak_kb / 1024.0, f.wall, f.status, done);
        std::fflush(stdout);
    }
    fs::remove_all(companies);
}

}  // namespace

int main(int argc, char** argv) {
    // --ratio: only the 200-serial comparison; --rounds N: its number of rounds (5); --scale
    // N...: only the scale runs, N companies each; --pass-one N...: only the pass-one runs, N
    // companies each; --records [TEXT]: only the runs of records of the worst shapes, those
    // whose name holds TEXT when given; --per-mb [TEXT]: only the read and write time per
    // megabyte of those shapes; --convert: only the conversions of old records.
    int rounds = 5;
    std::vector<int> scale = {5, 50};
    std::vector<int> pass_one = {10, 100, 1000};
    bool ratio = true, records = true, per_mb = true, convert = true;
    std::string shapes, per_mb_shapes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto numbers = [&] {
            std::vector<int> out;
            while (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) out.push_back(std::atoi(argv[++i]));
            return out;
        };
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        if (a == "--ratio") {
            scale.clear();
            pass_one.clear();
            records = per_mb = convert = false;
        }
        if (a == "--scale") {
            ratio = records = per_mb = convert = false;
            pass_one.clear();
            scale = numbers();
        }
        if (a == "--pass-one") {
            ratio = records = per_mb = convert = false;
            scale.clear();
            pass_one = numbers();
        }
        if (a == "--records") {
            ratio = per_mb = convert = false;
            scale.clear();
            pass_one.clear();
            if (i + 1 < argc && argv[i + 1][0] != '-') shapes = argv[++i];
        }
        if (a == "--per-mb") {
            ratio = records = convert = false;
            scale.clear();
            pass_one.clear();
            if (i + 1 < argc && argv[i + 1][0] != '-') per_mb_shapes = argv[++i];
        }
        if (a == "--convert") {
            ratio = records = per_mb = false;
            scale.clear();
            pass_one.clear();
        }
    }
    if (ratio) {
        // Whole runs on a shared machine: each round runs the agent, the durable floor, the
        // bare floor, the durable floor and the agent again. The agent's two runs and the
        // floor's two stand about the same middle, so that a machine that slows down or speeds
        // up during a round weighs on both sides of its ratio alike; each round gives a ratio,
        // and the median of those leaves out the rounds a neighbour spoiled.
        Setup s;
        s.add_companies(1, 1, 200);
        // The floor's calls carry no session of their own (the agent's run signs in once); they
        // get the same warranty answer as the agent's.
        s.gsx.set_config({{"default_serial", {{"kind", "warranty"}}}, {"check_session", false}});
        s.run_agent();  // the first run settles the company's folder and record
        floor_run(s, 200, true);
        std::vector<double> durable_ratio, bare_ratio, cpu_ratio;
        std::vector<double> agent_wall, durable_wall, bare_wall;
        long peak_kb = 0;
        for (int round = 0; round < rounds; ++round) {
            double agent_seconds = 0, agent_cpu = 0, durable_seconds = 0, durable_cpu = 0;
            auto agent = [&] {
                double cpu = 0;
                auto [seconds, peak] = s.run_agent(&cpu);
                agent_seconds += seconds / 2;
                agent_cpu += cpu / 2;
                peak_kb = std::max(peak_kb, peak);
            };
            auto durable = [&] {
                double cpu = 0;
                durable_seconds += floor_run(s, 200, true, &cpu) / 2;
                durable_cpu += cpu / 2;
            };
            agent();
            durable();
            const double bare_seconds = floor_run(s, 200, false);
            durable();
            agent();
            agent_wall.push_back(agent_seconds);
            durable_wall.push_back(durable_seconds);
            bare_wall.push_back(bare_seconds);
            durable_ratio.push_back(agent_seconds / durable_seconds);
            bare_ratio.push_back(agent_seconds / bare_seconds);
            cpu_ratio.push_back(agent_cpu / durable_cpu);
        }
        auto spread = [](const std::vector<double>& v) {
            char text[48];
            std::snprintf(text, sizeof text, "[%.3f-%.3f]", *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        std::printf("200 serials, median of %d rounds: agent %.2f s, durable floor %.2f s (curl, export, record "
                    "write; side files synced and renamed, one folder sync), ratio %.3f %s (target <= 1.05)\n",
                    rounds, median(agent_wall), median(durable_wall), median(durable_ratio),
                    spread(durable_ratio).c_str());
        std::printf("200 serials, against curl and export alone (no record write, no sync): floor %.2f s, ratio "
                    "%.3f %s\n",
                    median(bare_wall), median(bare_ratio), spread(bare_ratio).c_str());
        // Processor time leaves out the waits on the disk (the syncs of each save) and on the
        // peers, and most of what other work on the machine does to the wall time.
        std::printf("200 serials, processor time with the children's against the durable floor: ratio %.3f %s\n",
                    median(cpu_ratio), spread(cpu_ratio).c_str());
        std::printf("agent peak memory: %.1f MB (target < 30 MB)\n", peak_kb / 1024.0);
    }
    for (int companies : scale) {
        Setup s;
        s.add_companies(companies, 20, 10);
        s.gsx.set_config({{"default_serial", {{"kind", "warranty"}}}});
        auto [seconds, peak_kb] = s.run_agent();
        int subdomains = companies * 20;
        std::printf("%d subdomains x 10 serials: %.2f s, %.1f ms per subdomain, peak %.1f MB\n", subdomains, seconds,
                    seconds * 1000 / subdomains, peak_kb / 1024.0);
    }
    // Processor time as well as wall time: on a machine shared with other work the wall time
    // of a long run takes in whatever else ran meanwhile. The speed of a shared machine drifts
    // over seconds, so every size gets about as many seconds of runs as two of the largest, in
    // an order that goes up the sizes and back down: each size's runs then stand around the same
    // middle. A size's time per dashboard is taken from the total of its runs, as a long run's
    // own is: a median of short runs would leave out the slow moments that a long run cannot.
    // A run of one dashboard gives what a run costs whatever its companies (start, permission
    // steps, and the last save's export, which nothing follows that it could go on beside, and
    // end), which is taken off the others, so that their time per dashboard beyond the first is
    // that of the dashboards alone.
    if (!pass_one.empty()) {
        std::vector<int> sizes = {1};
        sizes.insert(sizes.end(), pass_one.begin(), pass_one.end());
        std::vector<std::unique_ptr<Setup>> setups;
        std::vector<std::unique_ptr<FileSystemPart>> disk_parts;
        for (int companies : sizes) {
            setups.push_back(std::make_unique<Setup>());
            setups.back()->add_single_dashboard_companies(companies, /*dashboards_too=*/true);
            // Untimed: the first run over new folders settles the permissions of every file the
            // setup copied, which no later run does again. Then everything is written out.
            setups.back()->run_agent();
            bench::write_out(setups.back()->root);
            disk_parts.push_back(setups.size() > 1 ? std::make_unique<FileSystemPart>(*setups.back(), companies) : nullptr);
        }
        // About 15 ms per dashboard; the run of one dashboard is bounded in number (it is only
        // taken off the others).
        auto estimate = [](int companies) { return 0.02 + 0.015 * companies; };
        const double span = 2 * estimate(*std::max_element(sizes.begin(), sizes.end()));
        std::vector<int> order;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int runs = std::clamp(static_cast<int>(span / estimate(sizes[i]) + 0.5), 1, 400);
            order.insert(order.end(), static_cast<std::size_t>(runs), static_cast<int>(i));
        }
        order.insert(order.end(), order.rbegin(), order.rend());
        std::vector<std::vector<double>> wall(setups.size()), cpu(setups.size());
        std::vector<std::vector<double>> disk_wall(setups.size()), disk_cpu(setups.size());
        std::vector<long> peak(setups.size(), 0);
        for (int i : order) {
            double processor = 0;
            auto [seconds, peak_kb] = setups[i]->run_agent(&processor);
            wall[i].push_back(seconds);
            cpu[i].push_back(processor);
            peak[i] = std::max(peak[i], peak_kb);
            if (!disk_parts[i]) continue;
            auto [disk_seconds, disk_processor] = disk_parts[i]->measure();
            disk_wall[i].push_back(disk_seconds);
            disk_cpu[i].push_back(disk_processor);
        }
        auto mean = [](const std::vector<double>& v) {
            double total = 0;
            for (double x : v) total += x;
            return total / static_cast<double>(v.size());
        };
        std::printf("pass one, a run of one dashboard: %.3f s, %.3f s of processor (mean of %zu)\n", mean(wall[0]),
                    mean(cpu[0]), wall[0].size());
        // Wall and processor milliseconds per dashboard: from the runs' total, from the median run.
        std::vector<std::pair<double, double>> per_dashboard, by_median;
        for (std::size_t i = 1; i < setups.size(); ++i) {
            const double companies = sizes[i] - sizes[0];
            per_dashboard.emplace_back((mean(wall[i]) - mean(wall[0])) * 1000 / companies,
                                       (mean(cpu[i]) - mean(cpu[0])) * 1000 / companies);
            by_median.emplace_back((median(wall[i]) - median(wall[0])) * 1000 / companies,
                                   (median(cpu[i]) - median(cpu[0])) * 1000 / companies);
            std::printf("pass one, %d companies of one dashboard: %.2f s a run, per dashboard %.2f ms (%.2f ms of "
                        "processor) beyond the first, peak %.1f MB (mean of %zu; median run %.2f s)\n",
                        sizes[i], mean(wall[i]), per_dashboard.back().first, per_dashboard.back().second,
                        peak[i] / 1024.0, wall[i].size(), median(wall[i]));
        }
        auto ratios = [&](const std::vector<std::pair<double, double>>& figures, const char* what, const char* note) {
            for (std::size_t i = 1; i < figures.size(); ++i)
                std::printf("ratio per dashboard%s, %d against %d companies: %.3f wall, %.3f processor (%s)\n", what,
                            pass_one[i], pass_one[0], figures[i].first / figures[0].first,
                            figures[i].second / figures[0].second, note);
        };
        ratios(per_dashboard, "", "target within 10% of 1");
        ratios(by_median, " from the median runs", "for information");
        // For information: the same figures with the file system's part of each save taken off.
        std::vector<std::pair<double, double>> own;
        for (std::size_t i = 1; i < setups.size(); ++i) {
            const double w = mean(disk_wall[i]) * 1000, c = mean(disk_cpu[i]) * 1000;
            own.emplace_back(per_dashboard[i - 1].first - w, per_dashboard[i - 1].second - c);
            std::printf("the file system's part, %d folders, written by hand: %.2f ms per folder (%.2f ms of "
                        "processor)\n",
                        sizes[i], w, c);
        }
        ratios(own, " without it", "for information");
    }
    if (records) record_shapes(shapes);
    if (per_mb) per_megabyte_of_shapes(per_mb_shapes);
    if (convert) conversions();
    return 0;
}
