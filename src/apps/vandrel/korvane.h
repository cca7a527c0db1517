// The agent's client of the dashboard service's REST interface, for one subdomain.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace HTTPLayer {
class OperationManager;
class HTTPResult;
}

namespace vandrel {

class Korvane : public std::enable_shared_from_this<Korvane> {
public:
    static constexpr const char* DOMAIN = "korvanemonitoring.com";
    static constexpr const char* API_PATH = "/v2.5/";

    // Receives the list of serial-number texts, or false after any failure (one in handling
    // the reply included); exactly once, on the main queue. A reply that comes after a stop is
    // dropped unread, and the callback is then never called. A request that cannot even begin
    // (memory that runs out while it is built) answers false before the call returns.
    using ComputersCallback = std::function<void(const platform::Value&)>;
    // Receives whether the post was taken; as above, a post that cannot begin was not.
    using PostCallback = std::function<void(bool)>;

    // The longest reporting base and API key a dashboard's requests are made with.
    static constexpr std::size_t MAX_REPORTING_BASE_BYTES = 2048;
    static constexpr std::size_t MAX_API_KEY_BYTES = 4096;

    // A reporting base that is present and not empty replaces the subdomain's default address.
    // Throws std::invalid_argument, building no address, for a subdomain that is no DNS label
    // (without a reporting base), a reporting base or an API key that the problems below refuse.
    static std::shared_ptr<Korvane> create(std::string api_key, std::string subdomain,
                                           std::optional<std::string> reporting_base);

    // Why `base` cannot be a dashboard's reporting base (its "ReportingFQDN"), or nothing when
    // it can: "http://" or "https://", a host name (at most 253 characters of DNS labels, or an
    // IP address, IPv6 in brackets), a port perhaps and a path perhaps, of at most
    // MAX_REPORTING_BASE_BYTES; no user, query or fragment, which "/v2.5/" after it would land in.
    static std::optional<std::string> reporting_base_problem(std::string_view base);
    // Why `key` cannot be a dashboard's API key, or nothing when it can: one longer than
    // MAX_API_KEY_BYTES, or holding a control character or a byte that is not UTF-8. The answer
    // never holds the key.
    static std::optional<std::string> api_key_problem(std::string_view key);

    // Both throw ProcessExit, beginning no request, once a stop was asked for.
    void get_computers(ComputersCallback callback);
    void update_warranty(const platform::Value& result, PostCallback callback = {});

    const std::string& api_key() const { return api_key_; }
    const std::string& subdomain() const { return subdomain_; }
    const std::string& url() const { return url_; }

    // Requests of any client that have begun and not completed yet.
    static std::size_t requests_in_flight();
    // How long a reply may take at most: the request's own time limit, and a grace for its
    // decoding. A reply not there by then will not come.
    static double reply_limit();
    // Runs the main run loop until every request has completed or `timeout` seconds passed;
    // once a stop was asked for, until the posts have, for STOP_GRACE seconds at most.
    static void drain(double timeout);
    // Lets requests under way make progress without waiting for them: one turn of the main
    // run loop, and more while over `limit` requests are still open, so a long run neither
    // piles up connections nor memory.
    static void pump(std::size_t limit);

    Korvane(std::string api_key, std::string subdomain, std::string url);
    ~Korvane();

private:
    // What a fetch's reply comes to: the serial list, or false, with what is to be said of it.
    platform::Value serials_from(const HTTPLayer::HTTPResult& result) const;
    // Whether the dashboard took a post, with what is to be said of its answer.
    bool post_taken(const HTTPLayer::HTTPResult& result) const;

    std::string api_key_, subdomain_, url_;
    std::shared_ptr<HTTPLayer::OperationManager> zrclient_;
};

// Whether a decoded reply holds the maintenance notice: as a list element, a dictionary key or
// part of a text.
bool holds_maintenance_notice(const platform::Value& reply);

// The serial numbers in a decoded fetch reply: texts as they are, numbers as their text; other
// kinds of element carry no serial number. Texts that are not printable ASCII (a line break or
// another control character, anything beyond ASCII, malformed UTF-8) are left out too and
// counted in `unstorable`. Nothing when the reply is no list.
std::optional<platform::Value> serial_list(const platform::Value& reply, std::size_t* unstorable = nullptr);

}  // namespace vandrel
