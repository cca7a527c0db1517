#include "standin_common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace standin {

namespace {

// Does not return, so callers need no error path after it. An empty problem, as --help passes,
// prints the usage text alone; the exit status is 2 in that case too.
[[noreturn]] void usage_exit(const std::string& program, bool tls_required, const std::string& problem) {
    if (!problem.empty()) std::cerr << program << ": " << problem << "\n";
    std::cerr << "usage: " << program << " [--config FILE] [--log FILE] [--port N]"
              << (tls_required ? " --cert PEM --key PEM --client-ca PEM" : " [--cert PEM --key PEM]")
              << " [-v]\n"
              << "Serves on 127.0.0.1 and prints \"port N\" as its first line on standard output.\n";
    std::exit(2);
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

}  // namespace

// Reads the arguments left to right, then checks how they fit together, so the order in which
// options are given does not matter. Bad input ends the process through usage_exit; a caller that
// gets a result back has a consistent set of options.
ServerOptions parse_options(int argc, char** argv, const std::string& program, bool tls_required) {
    ServerOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // the value as an option. "--log" as the last word has nothing after it and ends in the
        // usage text.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_exit(program, tls_required, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--config") o.config_path = value();
        else if (arg == "--log") o.log_path = value();
        else if (arg == "--cert") o.cert_path = value();
        else if (arg == "--key") o.key_path = value();
        else if (arg == "--client-ca") o.client_ca = value();
        else if (arg == "-v" || arg == "--verbose") o.verbose = true;
        else if (arg == "--port") {
            std::string v = value();
            char* end = nullptr;
            long port = std::strtol(v.c_str(), &end, 10);
            // The end pointer must have reached the terminator, so "80x" is refused, and the empty
            // test catches "", for which strtol would report 0. A number too large for long comes
            // back as LONG_MAX and fails the range test. 0 is accepted and makes serve() ask for
            // any free port.
            if (v.empty() || *end != '\0' || port < 0 || port > 65535)
                usage_exit(program, tls_required, "bad port: " + v);
            o.port = static_cast<int>(port);
        } else if (arg == "-h" || arg == "--help") {
            usage_exit(program, tls_required, "");
        } else {
            usage_exit(program, tls_required, "unknown argument: " + arg);
        }
    }
    if (o.cert_path.empty() != o.key_path.empty())
        usage_exit(program, tls_required, "--cert and --key go together");
    // The key need not be tested here: the check above has already made sure that it is present
    // whenever the certificate is.
    if (tls_required && (o.cert_path.empty() || o.client_ca.empty()))
        usage_exit(program, tls_required, "a server certificate and a client CA are required");
    if (!o.client_ca.empty() && o.cert_path.empty())
        usage_exit(program, tls_required, "--client-ca needs --cert and --key");
    // The log is left out because RequestLog creates it when it does not exist.
    for (const auto* p : {&o.cert_path, &o.key_path, &o.client_ca, &o.config_path})
        if (!p->empty() && !readable(*p)) usage_exit(program, tls_required, "cannot read " + *p);
    return o;
}

// ---------------------------------------------------------------------------------------------

ConfigFile::ConfigFile(std::string path) : path_(std::move(path)) {
    // With no path there is nothing to load or watch, and current() keeps returning the value
    // config_ started with.
    if (path_.empty()) return;
    // The stamp is taken before the file is read. If the file changes in between, the stored stamp
    // is the older one, so the next current() sees a difference and reads again; the other order
    // could miss that change.
    auto s = stamp();
    if (!s) throw std::runtime_error("cannot read config " + path_);
    std::ifstream in(path_);
    auto first = std::make_shared<const json>(json::parse(in));  // broken at start-up: the caller's error
    if (!first->is_object()) throw std::runtime_error("config " + path_ + " is not a JSON object");
    config_ = std::move(first);
    stamp_ = *s;
}

// Identifies one state of the file by device, inode, size and modification time in nanoseconds. A
// file renamed into place shows up by its inode, and an edit in place that keeps the size shows up
// by its time. Returns nothing when the file cannot be examined.
std::optional<ConfigFile::Stamp> ConfigFile::stamp() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    return Stamp{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                 static_cast<std::uintmax_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Checks the file at each call and reloads it if its stamp has changed. The shared pointer lets a
// handler keep the config it started with while another thread installs a newer one. If the file
// has disappeared, the last good config stays in use.
std::shared_ptr<const json> ConfigFile::current() {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return config_;
    auto s = stamp();
    if (s && !(*s == stamp_)) {
        try {
            std::ifstream in(path_);
            json fresh = json::parse(in);
            if (!fresh.is_object()) throw std::runtime_error("not a JSON object");
            // Reached only after parsing and the object test have succeeded. The config and its
            // stamp change together; after a failure both stay as they were, which is what makes
            // the next call try again.
            config_ = std::make_shared<const json>(std::move(fresh));
            stamp_ = *s;
        } catch (const std::exception& e) {
            // Probably caught mid-write by a non-atomic writer: keep serving the old config
            // and look again on the next request.
            std::cerr << "config " << path_ << " not reloaded: " << e.what() << "\n";
        }
    }
    return config_;
}

// ---------------------------------------------------------------------------------------------

RequestLog::RequestLog(const std::string& path) {
    // An empty path leaves fd_ without a file, and append() then counts records without writing
    // them.
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open request log " + path + ": " + std::strerror(errno));
}

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

// Takes the record by value, so the sequence number goes into this copy and not the caller's. One
// lock covers both numbering and writing, so lines from different threads do not mix and stand in
// the file in the order of their numbers.
void RequestLog::append(json record) {
    std::lock_guard lock(mutex_);
    record["seq"] = ++seq_;
    if (fd_ < 0) return;
    // Bodies may hold any bytes; a record must still be one valid JSON line.
    std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // write() may accept only part of the line, so the loop goes on from where it stopped: of 100
    // bytes with 60 taken, 40 are left. An interrupted call is repeated; another error is reported
    // and the rest of the line given up, without failing the request.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::cerr << "request log write failed: " << std::strerror(errno) << "\n";
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// ---------------------------------------------------------------------------------------------

std::string percent_decode(std::string_view text, bool plus_is_space) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two more characters and both must be hex digits; otherwise the percent
        // sign is copied as it stands, so "%4" and "%zz" come out unchanged.
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, the letter A. The result goes straight to the
                // output and is not looked at again, so "%2541" becomes "%41", and "%2B" stays a
                // plus sign even when plus means space.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits at '&' and the first '=' before decoding, so an escaped separator stays part of its name
// or value: "a%26b=1" is one pair named "a&b". Order and repeated names are kept. "a=" has an
// empty value, "a" has none, and empty items, as in "a=1&&b=2", are skipped.
std::vector<FormPair> decode_form(std::string_view text) {
    std::vector<FormPair> pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(percent_decode(item, true), std::nullopt);
            else
                pairs.emplace_back(percent_decode(item.substr(0, eq), true),
                                   percent_decode(item.substr(eq + 1), true));
        }
        // When no '&' is left, end is the text's size, so start moves one past it and the loop
        // stops. Empty text takes the same way out after one empty item.
        start = end + 1;
    }
    return pairs;
}

// Keeps the pairs as an array of two-element arrays, since an object would lose their order and
// repeated names: "a=1&a=2&b" becomes [["a","1"],["a","2"],["b",null]].
json pairs_json(const std::vector<FormPair>& pairs) {
    json out = json::array();
    for (const auto& [name, value] : pairs)
        out.push_back(json::array({name, value ? json(*value) : json(nullptr)}));
    return out;
}

namespace {

// "a[b][]" -> {"a", "b", ""}; a name whose brackets do not close stays whole.
std::vector<std::string> split_name(const std::string& name) {
    size_t open = name.find('[');
    // A name without brackets, or one that starts with a bracket, is a single key.
    if (open == std::string::npos || open == 0) return {name};
    std::vector<std::string> keys{name.substr(0, open)};
    size_t pos = open;
    while (pos < name.size()) {
        // Text after a closing bracket must open another one, so "a[b]c" is treated as one plain
        // name.
        if (name[pos] != '[') return {name};
        size_t close = name.find(']', pos);
        if (close == std::string::npos) return {name};
        keys.push_back(name.substr(pos + 1, close - pos - 1));
        pos = close + 1;
    }
    return keys;
}

}  // namespace

// Builds nested JSON by walking down from the root once per pair, creating containers on the way.
// "a[b]=1&a[c]=2" gives {"a":{"b":"1","c":"2"}}, and "a[]=1&a[]=2" gives {"a":["1","2"]}. When
// names disagree about a value's shape the later pair wins: after "a=1", "a[b]=2" replaces the
// text with an object.
json nest_pairs(const std::vector<FormPair>& pairs) {
    json root = json::object();
    for (const auto& [name, value] : pairs) {
        json leaf = value ? json(*value) : json(nullptr);
        auto keys = split_name(name);
        json* cur = &root;
        for (size_t i = 0; i < keys.size(); ++i) {
            bool last = i + 1 == keys.size();
            const std::string& key = keys[i];
            // Empty brackets append a new element each time they occur, so "a[][b]=1&a[][c]=2"
            // yields two elements, {"b":"1"} and {"c":"2"}, and not one with both. An empty first
            // key is an ordinary object key, because the root has to stay an object.
            if (i > 0 && key.empty()) {
                if (!cur->is_array()) *cur = json::array();
                cur->push_back(last ? leaf : json::object());
                cur = &cur->back();
            } else {
                if (!cur->is_object()) *cur = json::object();
                json& next = (*cur)[key];
                // The last key overwrites what an earlier pair stored there. On the way down, an
                // existing object or array is kept so that pairs can add to it, and a plain value
                // gives way to an object.
                if (last) next = leaf;
                else if (!next.is_structured()) next = json::object();
                cur = &next;
            }
        }
    }
    return root;
}

// A missing key and a value of another type both give the fallback; the text "5" and the number
// 5.0 do not count as integers here.
int int_field(const json& spec, const char* key, int fallback) {
    auto it = spec.find(key);
    return it != spec.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

std::string text_field(const json& spec, const char* key, const std::string& fallback) {
    auto it = spec.find(key);
    return it != spec.end() && it->is_string() ? it->get<std::string>() : fallback;
}

json headers_json(const httplib::Headers& headers) {
    json out = json::object();
    for (const auto& [name, value] : headers) {
        // Connection details that the HTTP library files among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // A repeated header is joined into one value, so "a" and "b" under the same name become
        // "a, b". JSON keys are case-sensitive, so names that differ in case stay separate
        // entries.
        if (out.contains(name)) out[name] = out[name].get<std::string>() + ", " + value;
        else out[name] = value;
    }
    return out;
}

// Cuts at the first question mark, so "/a?b?c" has the query "b?c". The text is returned still
// encoded, ready for decode_form.
std::string query_of(const std::string& target) {
    size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::string path_of(const std::string& target) {
    // Without a question mark find() returns npos, and substr then takes the whole target.
    return target.substr(0, target.find('?'));
}

std::string now_iso8601() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the two parts cannot disagree: 1700000000123
    // ms since the epoch leaves 123.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// Replaces each character once and does not rescan the result, so the ampersand of an inserted
// entity is not escaped again. Quotes are covered too, which lets the result stand inside an
// attribute value.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Ports are stored in network byte order and converted here. Other address families give -1, which
// matches no real port, so Unix sockets drop out of the searches below.
int port_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// The process's open descriptors.
std::vector<int> open_fds() {
    // The list can include the descriptor used to read the directory itself, which is closed by
    // the time callers see it. They therefore have to expect numbers that no longer work, and skip
    // those on which a socket call fails.
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        try {
            fds.push_back(std::stoi(entry.path().filename().string()));
        } catch (...) {
        }
    }
    return fds;
}

// The HTTP library does not hand the socket to handlers; on loopback the pair of ports
// names the connection exactly.
int find_connection_fd(int local_port, int remote_port) {
    for (int fd : open_fds()) {
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (port_of(local) == local_port && port_of(peer) == remote_port) return fd;
    }
    return -1;
}

// The HTTP library listens with a backlog of 5; a client that opens many connections at once
// (posts issued without waiting) would see SYNs dropped and one-second retransmits.
void widen_backlog(int port) {
    for (int fd : open_fds()) {
        int listening = 0;
        socklen_t len = sizeof listening;
        sockaddr_storage local{};
        socklen_t ll = sizeof local;
        // Accepted connections share the server's local port, so the port alone would not single
        // out the listening socket.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || port_of(local) != port) continue;
        ::listen(fd, SOMAXCONN);
    }
}

// Shared by all sleeping handlers and the signal waiter. Once stopping is true it stays true, so
// later sleeps return at once.
std::mutex sleep_mutex;
std::condition_variable sleep_cv;
bool stopping = false;

void stop_sleeping() {
    {
        std::lock_guard lock(sleep_mutex);
        stopping = true;
    }
    sleep_cv.notify_all();
}

}  // namespace

// A TLS request carries its own descriptor; a plain one is looked up by its ports. If neither way
// finds it, the connection is left alone and a message is printed. The descriptor is not closed
// here, because the HTTP library still owns it.
void drop_connection(const httplib::Request& req) {
    int fd = -1;
    if (req.ssl) fd = SSL_get_fd(req.ssl);
    if (fd < 0) fd = find_connection_fd(req.local_port, req.remote_port);
    if (fd < 0) {
        std::cerr << "cannot find the connection to drop (port " << req.remote_port << ")\n";
        return;
    }
    // RST rather than FIN: the client sees the connection fail, not an orderly end of reply.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::shutdown(fd, SHUT_RDWR);
}

void interruptible_sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(sleep_mutex);
    // The condition is tested before waiting as well as after each wake-up, so a stop that came
    // earlier is not missed and a spurious wake-up does not shorten the delay.
    sleep_cv.wait_for(lock, duration, [] { return stopping; });
}

namespace {

// One thread per connection. A fixed pool stalls clients that hold more keep-alive
// connections than it has workers, and slow replies would tie up workers besides.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            // Counted before the thread starts; otherwise shutdown() could see zero while a
            // connection was still on its way to its thread.
            ++active_;
        }
        // Held through a shared pointer so that the task survives a failed thread start and the
        // handler below can still run it.
        auto task = std::make_shared<std::function<void()>>(std::move(fn));
        try {
            std::thread([this, task] {
                (*task)();
                std::lock_guard lock(mutex_);
                if (--active_ == 0) idle_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // Out of threads: serve this connection on the accepting thread rather than leak it.
            (*task)();
            std::lock_guard lock(mutex_);
            if (--active_ == 0) idle_.notify_all();
        }
    }
    void shutdown() override {
        std::unique_lock lock(mutex_);
        // The threads are detached and cannot be joined, so this count is how the queue knows that
        // none of them still uses it.
        idle_.wait(lock, [this] { return active_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t active_ = 0;
};

}  // namespace

// Reports a config or log that cannot be opened and exits with status 2, so the server does not
// start with half of its files.
ServiceFiles open_service_files(const ServerOptions& options, const std::string& program) {
    try {
        return {std::make_unique<ConfigFile>(options.config_path), std::make_unique<RequestLog>(options.log_path)};
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        std::exit(2);
    }
}

std::unique_ptr<httplib::Server> make_server(const ServerOptions& o, const std::string& program) {
    std::unique_ptr<httplib::Server> server;
    if (o.cert_path.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        // A null CA path means that clients are not asked for a certificate.
        auto tls = std::make_unique<httplib::SSLServer>(o.cert_path.c_str(), o.key_path.c_str(),
                                                        o.client_ca.empty() ? nullptr : o.client_ca.c_str());
        if (!tls->is_valid()) {
            std::cerr << program << ": cannot load the certificate " << o.cert_path << " with key " << o.key_path
                      << "\n";
            std::exit(2);
        }
        server = std::move(tls);
    }
    // The library takes ownership of the queue and deletes it when listening ends.
    server->new_task_queue = [] { return new ThreadPerConnection; };
    // Small replies would otherwise wait for delayed acknowledgements, some 40 ms each.
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(16 * 1024 * 1024);
    // An idle connection holds a whole thread, so it is let go after two seconds.
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(10);
    // Turns an exception that escapes a handler into a 500 reply carrying its message, so the
    // client still gets an answer.
    server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content("internal error: " + what + "\n", "text/plain");
    });
    if (o.verbose) {
        server->set_logger([program](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << program << ": " << req.method << " " << req.target << " -> " << res.status << "\n";
        });
    }
    return server;
}

// Call this before starting threads of your own: a thread inherits the signal mask of its creator,
// and one started earlier would not have these signals blocked. Returns 0 after a normal end or a
// requested stop, and 1 when binding or listening fails.
int serve(httplib::Server& server, const ServerOptions& o) {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Blocked before any worker thread exists, so only the waiter below ever takes them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int port = o.port;
    if (port == 0) port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port)) port = -1;
    if (port <= 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << o.port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Done before the port is printed, so a client that waits for that line meets the wider
    // backlog from its first connection.
    widen_backlog(port);
    std::printf("port %d\n", port);
    std::fflush(stdout);

    // Static, so the detached thread can still read it after this function has returned. It is not
    // reset, which limits a process to one run of serve().
    static std::atomic<bool> listen_done{false};
    std::thread([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        // Sleeping handlers are woken first, because the listen loop cannot finish until the task
        // queue has seen every connection's thread end; a long sleep would hold up the exit.
        stop_sleeping();
        // stop() does nothing until the listen loop runs; repeat until it has ended.
        while (!listen_done) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }).detach();

    bool ok = server.listen_after_bind();
    listen_done = true;
    // The flag is written by the waiter thread, so it is read under the same mutex. A requested
    // stop counts as success whatever the listen call returned.
    std::lock_guard lock(sleep_mutex);
    return ok || stopping ? 0 : 1;
}

}  // namespace standin
