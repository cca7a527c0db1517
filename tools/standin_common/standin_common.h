// Plumbing shared by the dashboard and GSX stand-ins: both are small HTTP(S) servers on
// 127.0.0.1 that answer from a JSON config file (re-read when it changes) and append every
// request they receive to a JSON-lines log, so that tests can script replies and assert on
// what the client sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin {

using json = nlohmann::json;

struct ServerOptions {
    std::string config_path;  // JSON config; empty: built-in defaults only
    std::string log_path;     // JSON-lines request log; empty: no log
    int port = 0;             // 0: the kernel chooses
    std::string cert_path;    // TLS server certificate (PEM); empty: plain HTTP
    std::string key_path;     // its private key (PEM)
    std::string client_ca;    // CA whose client certificates are required; empty: none asked
    bool verbose = false;     // one line per request on standard error
};

// Parses "--config F --log F --port N --cert F --key F --client-ca F -v". Prints the usage
// and exits with status 2 on anything else.
ServerOptions parse_options(int argc, char** argv, const std::string& program, bool tls_required);

// The config file, re-read whenever its identity, size or modification time changes, so a
// test can change the replies of a running server by replacing the file. A file that does
// not parse on a later read leaves the previous config in force (with a warning); on the
// first read it is an error.
class ConfigFile {
public:
    explicit ConfigFile(std::string path);
    // Shared, never copied: a stand-in playing a service of thousands of entries must answer
    // each request as quickly as it answers with a few.
    std::shared_ptr<const json> current();

private:
    struct Stamp {
        std::uintmax_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> stamp() const;
    std::string path_;
    std::mutex mutex_;
    Stamp stamp_{};
    std::shared_ptr<const json> config_ = std::make_shared<const json>(json::object());
};

// Appends one JSON object per line; each line goes out in a single write so that readers
// never see half a record, and it is on disk before the reply is sent.
class RequestLog {
public:
    explicit RequestLog(const std::string& path);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    void append(json record);

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::uint64_t seq_ = 0;
};

// The config file and request log a stand-in works from.
struct ServiceFiles {
    std::unique_ptr<ConfigFile> config;
    std::unique_ptr<RequestLog> log;
};
// Opens both; a stand-in that cannot ends with status 2 and says why.
ServiceFiles open_service_files(const ServerOptions& options, const std::string& program);

// One name/value pair of a form or query; a name without "=" has no value.
using FormPair = std::pair<std::string, std::optional<std::string>>;

std::string percent_decode(std::string_view text, bool plus_is_space);
std::vector<FormPair> decode_form(std::string_view text);
// [["name", "value"], ["flag", null], ...] in wire order.
json pairs_json(const std::vector<FormPair>& pairs);
// Bracketed names as nested containers: "a[b][c]=v" gives {"a":{"b":{"c":"v"}}} and
// "a[]=v" appends to the list "a". Names that clash keep the later value.
json nest_pairs(const std::vector<FormPair>& pairs);

// A field of a reply spec in the config; `fallback` when it is absent or of another type.
int int_field(const json& spec, const char* key, int fallback);
std::string text_field(const json& spec, const char* key, const std::string& fallback);

json headers_json(const httplib::Headers& headers);
std::string query_of(const std::string& target);
std::string path_of(const std::string& target);
std::string now_iso8601();

// Closes the connection that carries this request at once, so the client gets no reply.
void drop_connection(const httplib::Request& req);

// Sleeps for the given time or until the server is told to stop, whichever comes first.
void interruptible_sleep(std::chrono::milliseconds duration);

std::string xml_escape(std::string_view text);

// Binds to 127.0.0.1, prints "port N" on standard output, serves until SIGTERM, SIGINT or
// SIGHUP, and returns the exit status for main.
int serve(httplib::Server& server, const ServerOptions& options);

// A plain HTTP server or, when a certificate is given, a TLS one (asking for client
// certificates from options.client_ca when that is set). Exits with status 2 when the
// certificate files cannot be loaded.
std::unique_ptr<httplib::Server> make_server(const ServerOptions& options, const std::string& program);

}  // namespace standin
