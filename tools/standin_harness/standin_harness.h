// Helpers for tests that run against the local service stand-ins (dashboard-standin,
// gsx-standin): each stand-in runs as a child process on 127.0.0.1 with a port chosen by the
// kernel, answers from a JSON config and records every request as a JSON line.
//
//   standin::TempDir tmp;
//   auto pki = standin::TestPki::make(tmp.file("pki"));
//   standin::DashboardStandin dash(tmp.path(), {{"dashboards", {{{"api_key", "K"}, {"get", {"C02A"}}}}}});
//   standin::GsxStandin gsx(tmp.path(), {}, pki);
//   // point the agent at dash.reporting_fqdn() and TESSALY_GSX_HOST=gsx.host(), run it, then
//   auto posts = dash.wait_for_requests(2);
//
// Children get SIGTERM when the thread that started them ends, so a crashed test leaves no
// server behind. Failures to start throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using namespace std::chrono_literals;

struct ProgramResult {
    int exit_code = -1;     // -1 when the program did not exit normally
    int term_signal = 0;    // the signal that ended it, if any
    bool timed_out = false; // killed after the time limit
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs a program with an argument vector (argv[0] is looked up in PATH when it has no "/"),
// never through a shell. env holds "NAME=VALUE" entries added to (or replacing in) the
// current environment; "NAME" alone removes a variable. Standard input is stdin_text.
ProgramResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          std::chrono::milliseconds timeout = 60s, const std::string& stdin_text = "");

// A program running in the background (environment as for run_program), its standard output
// and standard error going to files, for tests that act on it while it runs. The destructor
// kills and reaps it when it is still running.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& output_path);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Waits up to `timeout` for the program to end; then (or when it ended earlier) answers
    // what it did, with standard error read back from its file. A program still running at
    // the time-out is killed and reported as timed out.
    ProgramResult wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::string output_path_;
    bool reaped_ = false;
    ProgramResult result_;
};

// The processes whose command line (arguments joined by spaces) contains `part`, as pid and
// command line; zombies have none and are left out.
std::vector<std::pair<pid_t, std::string>> processes_with(const std::string& part);

// A test CA with a server certificate for 127.0.0.1/localhost and a client certificate and
// RSA key, made by make-test-pki; client_pfx holds the client pair under pfx_pass.
struct TestPki {
    std::string dir, ca_cert, ca_key, server_cert, server_key, client_cert, client_key, client_pfx, pfx_pass;
    static TestPki make(const std::string& dir, const std::string& pfx_pass = "test");
};

// One stand-in child process. The first line it prints must be "port N".
class StandinProcess {
public:
    StandinProcess() = default;  // no process
    explicit StandinProcess(const std::vector<std::string>& argv, std::chrono::milliseconds startup_timeout = 10s);
    ~StandinProcess();
    StandinProcess(StandinProcess&& other) noexcept;
    StandinProcess& operator=(StandinProcess&& other) noexcept;
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL after the grace time; reaps the child. Returns its exit status,
    // or minus the signal that ended it. Further calls return the same.
    int stop(std::chrono::milliseconds grace = 3s);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = 0;
};

// Reads a JSON-lines file; a last line not yet ended by a line feed is left out.
std::vector<nlohmann::json> read_json_lines(const std::string& path);

// Where the stand-ins and make-test-pki are in this build.
std::string dashboard_standin_path();
std::string gsx_standin_path();
std::string make_test_pki_path();

// Common part of the two service wrappers: the config file, the request log and the child.
class ServiceStandin {
public:
    int port() const { return process_.port(); }
    const std::string& config_path() const { return config_path_; }
    const std::string& log_path() const { return log_path_; }
    StandinProcess& process() { return process_; }

    // Replaces the config; the server uses it from its next request on.
    void set_config(const nlohmann::json& config);
    std::vector<nlohmann::json> requests() const;
    // Polls the log until it holds at least count records or the time is up; returns what is there.
    std::vector<nlohmann::json> wait_for_requests(size_t count, std::chrono::milliseconds timeout = 5s) const;

protected:
    ServiceStandin(const std::string& dir, const std::string& name, const nlohmann::json& config);
    void start(std::vector<std::string> argv);
    std::string config_path_;
    std::string log_path_;
    StandinProcess process_;
};

class DashboardStandin : public ServiceStandin {
public:
    // Plain HTTP, or HTTPS with the PKI's server certificate when tls is given.
    DashboardStandin(const std::string& dir, const nlohmann::json& config, const TestPki* tls = nullptr);
    // "http://127.0.0.1:PORT", or with "/dashboard" appended: a value for "ReportingFQDN"
    // that makes the server answer as that dashboard (the config's "subdomain").
    std::string reporting_fqdn(const std::string& dashboard = "") const;
    std::string applecare_url(const std::string& dashboard = "") const {
        return reporting_fqdn(dashboard) + "/v2.5/applecare";
    }

private:
    bool tls_ = false;
};

class GsxStandin : public ServiceStandin {
public:
    GsxStandin(const std::string& dir, const nlohmann::json& config, const TestPki& pki);
    // The value for TESSALY_GSX_HOST.
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string endpoint(const std::string& region = "am") const {
        return "https://" + host() + "/gsx-ws/services/" + region + "/asp";
    }
};

}  // namespace standin
