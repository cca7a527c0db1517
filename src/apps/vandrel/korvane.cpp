#include "vandrel/korvane.h"

#include <algorithm>
#include <cctype>

#include "http_layer/client.h"
#include "http_layer/managers.h"
#include "logkit/log.h"
#include "models/company.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/error.h"
#include "platform/foundation/shaped_text.h"
#include "platform/http/message.h"
#include "platform/http/transport.h"
#include "vandrel/reply_wait.h"
#include "vandrel/stop_signals.h"
#include "vandrel/string_ext.h"

namespace vandrel {

using models::Company;

using platform::Value;

namespace {

std::size_t g_in_flight = 0;
// Of those, the posts: a stop gives them a grace, while a serial list on its way is of no use
// any more.
std::size_t g_posts_in_flight = 0;

// One request of a client and the callback it owes an answer. It counts as under way from
// just before it is issued until its completion runs, or, should it never begin or its
// completion be dropped unrun, until then: counted once, answered once, whichever comes first.
template <typename Callback>
class Issued {
public:
    Issued(bool post, Callback callback) : post_(post), callback_(std::move(callback)) {
        ++g_in_flight;
        if (post_) ++g_posts_in_flight;
    }
    ~Issued() { end(); }
    Issued(const Issued&) = delete;
    Issued& operator=(const Issued&) = delete;

    // Ends the count; true the first time only, for whoever is to answer.
    bool end() noexcept {
        if (ended_) return false;
        ended_ = true;
        --g_in_flight;
        if (post_) --g_posts_in_flight;
        return true;
    }
    Callback& callback() { return callback_; }

private:
    bool post_;
    bool ended_ = false;
    Callback callback_;
};

// Says why a request of `subdomain` never began, as far as memory allows: its callback is
// answered all the same.
void say_unbegun(const char* what, const std::string& subdomain, const std::exception& e) noexcept {
    try {
        Log::warn(std::string("WARNING: ") + what + subdomain + " could not be requested: " + platform::cause_of(e));
    } catch (...) {
    }
}

// Whether `host` is a host name of at most 253 characters of DNS labels (an IPv4 address is
// one), a dot after the last label allowed; an underscore is taken too, as resolvers take it.
bool host_name(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            const std::string_view part = host.substr(label, i - label);
            if (part.empty() || part.size() > 63 || part.front() == '-' || part.back() == '-') return false;
            label = i + 1;
        } else if (!Company::subdomain_character(host[i]) && host[i] != '_') {
            return false;
        }
    }
    return true;
}

// An IPv6 address between brackets, as an address names it.
bool bracketed_address(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

// Whether `c` may stand in an address's path as it is.
bool path_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~!$&'()*+,;=:@/%").find(c) != std::string_view::npos;
}

std::string response_text(const HTTPLayer::HTTPResult& result) {
    if (result.operation() && result.operation()->response()) return result.operation()->response()->describe();
    return "";
}

// Where a redirect answer pointed; an empty text when it named no place.
std::string redirect_target(const HTTPLayer::HTTPResult& result) {
    if (!result.operation() || !result.operation()->response()) return "";
    return result.operation()->response()->value_for_header("Location").value_or("");
}

bool is_redirect(int code) { return code >= 300 && code < 400; }

// A line about a failed request, with libcurl's own words (and the system's reason) for a
// failed transfer in parentheses, and why a reply could not be decoded. After a status line (a
// time-out or a connection cut in the body) the status alone would read as the dashboard's own
// answer.
std::string with_transfer_error(std::string line, const HTTPLayer::HTTPResult& result) {
    if (!result.error()) return line;
    // A reason may quote what the reply held.
    const std::string reason = reply_excerpt(result.error()->message);
    if (result.error()->code == platform::http::ErrorCode::CannotDecodeContent) return line + " (" + reason + ")";
    if (std::string(result.error()->domain()) != "transport") return line;
    if (result.status_code()) return line + " (the reply was not received whole: " + reason + ")";
    return line + " (" + reason + ")";
}

}  // namespace

std::optional<Value> serial_list(const Value& reply, std::size_t* unstorable) {
    if (unstorable) *unstorable = 0;
    if (!reply.is_array()) return std::nullopt;
    Value serials = Value::array();
    for (const auto& item : reply.items()) {
        if (item.is_string()) {
            // Serial numbers are printable ASCII. Anything else is no serial: a control
            // character or malformed UTF-8 would make the record unreadable to other programs,
            // and a line break would be carried into logs and replies.
            const std::string_view text = item.as_string();
            if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
                serials.push(item);
            else if (unstorable)
                ++*unstorable;
        } else if (item.is_number()) {
            serials.push(item.to_text());
        }
    }
    return serials;
}

bool holds_maintenance_notice(const Value& reply) {
    static const std::string notice = "server is down";
    if (reply.is_string()) return reply.as_string().find(notice) != std::string::npos;
    if (reply.is_array()) {
        for (const auto& item : reply.items())
            if (item.is_string() && item.as_string() == notice) return true;
        return false;
    }
    if (reply.is_dictionary()) return reply.contains(notice);
    return false;
}

std::shared_ptr<Korvane> Korvane::create(std::string api_key, std::string subdomain,
                                         std::optional<std::string> reporting_base) {
    if (auto problem = api_key_problem(api_key)) throw std::invalid_argument("not a dashboard API key: " + *problem);
    std::string url;
    if (reporting_base && !reporting_base->empty()) {
        if (auto problem = reporting_base_problem(*reporting_base))
            throw std::invalid_argument("not a dashboard address: " + platform::quoted(*reporting_base) + ": " + *problem);
        url = *reporting_base + API_PATH;
    } else {
        // Scheme, host and path put together, the host from a subdomain that can only be one
        // label under the service's domain: nothing in it can name another host.
        if (!Company::usable_subdomain(subdomain))
            throw std::invalid_argument("not a dashboard subdomain: " + platform::quoted(subdomain));
        url = std::string("https://") + subdomain + "." + DOMAIN + API_PATH;
    }
    return std::make_shared<Korvane>(std::move(api_key), std::move(subdomain), std::move(url));
}

std::optional<std::string> Korvane::reporting_base_problem(std::string_view base) {
    if (base.size() > MAX_REPORTING_BASE_BYTES) return longer_than(base.size(), MAX_REPORTING_BASE_BYTES, "an address may take");
    const auto scheme_is = [&](std::string_view scheme) {
        return base.size() >= scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), base.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    };
    const std::size_t start = scheme_is("https://") ? 8 : scheme_is("http://") ? 7 : 0;
    if (start == 0) return std::string("it does not begin with http:// or https://");
    const std::size_t slash = std::min(base.find('/', start), base.size());
    const std::string_view authority = base.substr(start, slash - start);
    // Not quoted: what stands before the "@" may be a password.
    if (authority.find('@') != std::string_view::npos)
        return std::string("it names a user or a password before its host");
    // The port is what follows the last colon, outside an IPv6 address's brackets.
    const std::size_t colon = authority.rfind(':');
    const bool has_port = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
    const std::string_view host = has_port ? authority.substr(0, colon) : authority;
    if (!host_name(host) && !bracketed_address(host))
        return "its host " + platform::quoted(host) +
               " is not a host name (at most 253 characters of DNS labels) or an IP address";
    if (has_port) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(std::string(port)) > 65535)
            return "its port " + platform::quoted(port) + " is not a port number";
    }
    const std::string_view path = base.substr(slash);
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool escape_ok = path[i] != '%' || (i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                                                  std::isxdigit(static_cast<unsigned char>(path[i + 2])));
        if (!path_character(path[i]) || !escape_ok)
            return "its path holds " + platform::quoted(path.substr(i, 1)) +
                   ", which an address's path cannot (a query or a fragment would take the API's path in)";
    }
    return std::nullopt;
}

std::optional<std::string> Korvane::api_key_problem(std::string_view key) {
    return plain_text_problem(key, MAX_API_KEY_BYTES, "an API key may be");
}

Korvane::Korvane(std::string api_key, std::string subdomain, std::string url)
    : api_key_(std::move(api_key)), subdomain_(std::move(subdomain)), url_(std::move(url)) {
    zrclient_ = HTTPLayer::Client::build(url_, [](HTTPLayer::ClientDSL& c) {
        c.header("Accept", "application/json");
        c.response_serializer("json");
    });
}

Korvane::~Korvane() = default;

void Korvane::get_computers(ComputersCallback callback) {
    // No request begins once a stop was asked for.
    StopSignals::check();
    using Request = Issued<ComputersCallback>;
    std::shared_ptr<Request> issued;
    try {
        issued = std::make_shared<Request>(false, std::move(callback));
        zrclient_->get("applecare", Value::dictionary({{"api_key", api_key_}}),
                       [self = shared_from_this(), issued](HTTPLayer::HTTPResult result) {
                           if (!issued->end()) return;
                           if (StopSignals::received() != 0) {
                               Log::debug("The serial list of " + self->subdomain_ +
                                          " came after the stop; it is dropped unread");
                               return;
                           }
                           Value answer(false);
                           try {
                               answer = self->serials_from(result);
                           } catch (const std::exception& e) {
                               Log::warn("WARNING: The serial list of " + self->subdomain_ +
                                         " could not be handled: " + platform::cause_of(e));
                               answer = Value(false);
                           }
                           issued->callback()(answer);
                       });
    } catch (const std::exception& e) {
        // The request never began (memory that ran out while it was built or handed to the
        // transfer): it is no longer under way, and its fetch failed.
        if (issued && !issued->end()) return;
        say_unbegun("The serial list of ", subdomain_, e);
        (issued ? issued->callback() : callback)(Value(false));
    }
}

Value Korvane::serials_from(const HTTPLayer::HTTPResult& result) const {
    Log::warn("Pulling data from " + url_ + "applecare");
    if (result.success()) {
        if (holds_maintenance_notice(result.object())) {
            Log::info("The Dashboard is undergoing maintenance, please check back later.");
            return Value(false);
        }
        std::size_t unstorable = 0;
        auto serials = serial_list(result.object(), &unstorable);
        if (unstorable > 0)
            Log::warn("WARNING: Left out " + std::to_string(unstorable) + " serial number" +
                      (unstorable == 1 ? "" : "s") + " of " + subdomain_ +
                      " holding characters that a company record cannot store");
        if (!serials) {
            // Without a list there is nothing to store; treating it as an empty list would
            // report the dashboard's Macs as done.
            Log::info("The serial list for " + subdomain_ + " was not a list: " + platform::printed(result.object()));
            return Value(false);
        }
        Log::info("Processing API response data for " + subdomain_);
        return *serials;
    }
    if (auto code = result.status_code()) {
        Log::info(with_transfer_error("Problem checking " + subdomain_ + " with error " + std::to_string(*code) +
                                          ", are the subdomain and API keys correct?",
                                      result));
        if (is_redirect(*code))
            Log::info("The serial list of " + subdomain_ + " was redirected to " + platform::quoted(redirect_target(result)) +
                      "; only redirects to the same scheme and host are followed");
        Log::warn(response_text(result));
        return Value(false);
    }
    Log::info(with_transfer_error(
        "Could not connect to Korvane Monitoring, no status code sent in return for " + subdomain_, result));
    return Value(false);
}

void Korvane::update_warranty(const Value& result_dictionary, PostCallback callback) {
    // No request begins once a stop was asked for, however late the lookup answered.
    StopSignals::check();
    using Request = Issued<PostCallback>;
    std::shared_ptr<Request> issued;
    try {
        if (Log::is_logging("debug")) Log::debug("Raw data being sent to ZR: " + platform::printed(result_dictionary));
        issued = std::make_shared<Request>(true, std::move(callback));
        zrclient_->post("applecare", Value::dictionary({{"api_key", api_key_}, {"apple_response", result_dictionary}}),
                        [self = shared_from_this(), issued](HTTPLayer::HTTPResult result) {
                            if (!issued->end()) return;
                            bool outcome = false;
                            try {
                                outcome = self->post_taken(result);
                            } catch (const std::exception& e) {
                                Log::warn("WARNING: The dashboard's answer to a post for " + self->subdomain_ +
                                          " could not be handled: " + platform::cause_of(e));
                            }
                            if (issued->callback()) issued->callback()(outcome);
                        });
    } catch (const std::exception& e) {
        // The post never began: it is no longer under way, and it was not taken.
        if (issued && !issued->end()) return;
        say_unbegun("The post of lookup results for ", subdomain_, e);
        PostCallback& answer = issued ? issued->callback() : callback;
        if (answer) answer(false);
    }
}

bool Korvane::post_taken(const HTTPLayer::HTTPResult& result) const {
    Log::warn("Submitting lookup results to " + url_ + "applecare");
    if (result.success()) {
        if (holds_maintenance_notice(result.object())) {
            Log::info("The Dashboard is undergoing maintenance, lookup will be attempted again.");
            return false;
        }
        Log::info("Successfully posted serial number data for " + subdomain_);
        return true;
    }
    if (auto code = result.status_code()) {
        Log::info(with_transfer_error("Failed to update warranty data with Korvane Monitoring for " + subdomain_ +
                                          ". Code: " + std::to_string(*code) + "  Response: " +
                                          (result.object().is_nil() ? std::string() : platform::printed(result.object())),
                                      result));
        // A redirected post would hand the data and the API key to another place, or lose the
        // body on the way: it counts as not posted.
        if (is_redirect(*code))
            Log::info("The post for " + subdomain_ + " was answered with a redirect (" + std::to_string(*code) +
                      ") to " + platform::quoted(redirect_target(result)) +
                      "; posts are never redirected, so the data was not posted");
        return false;
    }
    Log::info(with_transfer_error(
        "Could not connect to Korvane Monitoring to post serial number data for " + subdomain_ + ".", result));
    return false;
}

std::size_t Korvane::requests_in_flight() { return g_in_flight; }

double Korvane::reply_limit() { return platform::http::transport_settings().total_timeout + 30; }

void Korvane::drain(double timeout) {
    auto deadline = platform::dispatch::deadline_in(timeout);
    bool shortened = false;
    const auto drained = [] { return g_in_flight == 0 || (StopSignals::received() != 0 && g_posts_in_flight == 0); };
    while (!drained() && platform::dispatch::now() < deadline) {
        // A stop asked for meanwhile leaves the posts its own short grace only.
        if (!shortened && StopSignals::received() != 0) {
            shortened = true;
            deadline = std::min(deadline, platform::dispatch::deadline_in(StopSignals::STOP_GRACE));
        }
        serve_main_loop(drained, deadline, /*until_stop=*/!shortened);
    }
}

void Korvane::pump(std::size_t limit) {
    StopSignals::check();
    platform::dispatch::RunLoop::main().run_until(platform::dispatch::now());
    while (g_in_flight > limit) {
        serve_main_loop([limit] { return g_in_flight <= limit; }, platform::dispatch::TimePoint::max());
        StopSignals::check();
    }
}

}  // namespace vandrel
