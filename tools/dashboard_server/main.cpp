// dashboard-standin: a local stand-in for the monitoring dashboard's REST service, for
// end-to-end tests, benchmarks and the demo.
//
// Serves GET and POST of ".../v2.5/applecare" on 127.0.0.1. Whatever precedes "/v2.5/" in
// the path is taken as the dashboard's name, so one server can play several dashboards:
// a client whose base is "http://127.0.0.1:PORT/acme" reaches dashboard "acme".
//
// Config (JSON object, re-read when the file changes):
//   {
//     "dashboards": [                     first entry whose given fields all match wins
//       {"subdomain": "acme", "api_key": "K1",
//        "get":  ["C02A", "C02B"],        reply to the serial fetch (a list: the serials)
//        "post": {"status": 200, "json": {"success": true}}}
//     ],
//     "default": {"get": ..., "post": ...} for requests that match no entry (401 when absent)
//   }
// A reply is a list of serials or an object with "kind" and its fields:
//   serials      200 with the JSON list "serials"
//   maintenance  200 with ["server is down"] (or "json")
//   json         "status" (200) with the value "json"
//   not_list     200 with an object instead of the list
//   bad_json     200, application/json, with a body that does not parse (or "body")
//   status       "status" (500) with "json", "body" or a small error object
//   raw          "status" (200) with "body" as it is, "content_type" text/plain
//   redirect     "status" (302) with "location" as the Location header and no body
//   truncated    200 announcing the length of "body" (a JSON list by default) but sending only
//                its first "cut" bytes (half), then dropping the connection
//   close        the connection is dropped without a reply
// and, for every kind, "delay_ms", "content_type" and "headers" (object).
#include <algorithm>
#include <iostream>
#include <memory>

#include "standin_common.h"

namespace {

using standin::int_field;
using standin::json;
using standin::text_field;

const char* kProgram = "dashboard-standin";
const std::string kSuffix = "/v2.5/applecare";

std::string reason(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "HTTP " + std::to_string(status);
    }
}

json error_body(int status) { return json{{"error", reason(status)}}; }

struct Match {
    json rule;
    json index;  // position in "dashboards", or "default"
};

Match find_rule(const json& config, const std::string& subdomain, const std::optional<std::string>& api_key) {
    if (auto dashboards = config.find("dashboards"); dashboards != config.end() && dashboards->is_array()) {
        for (size_t i = 0; i < dashboards->size(); ++i) {
            const json& d = (*dashboards)[i];
            if (!d.is_object()) continue;
            if (d.contains("subdomain") && d["subdomain"] != subdomain) continue;
            if (d.contains("api_key") && (!api_key || d["api_key"] != *api_key)) continue;
            return {d, i};
        }
    }
    if (config.contains("default") && config["default"].is_object()) return {config["default"], "default"};
    json unauthorized = {{"kind", "status"}, {"status", 401}, {"json", {{"error", "Invalid API key"}}}};
    return {json{{"get", unauthorized}, {"post", unauthorized}}, "default"};
}

json reply_spec(const Match& match, const std::string& method) {
    const char* key = method == "POST" ? "post" : "get";
    json spec;
    if (match.rule.contains(key)) spec = match.rule[key];
    else if (method == "POST") spec = {{"kind", "json"}, {"json", {{"success", true}}}};
    else spec = json::array();
    if (spec.is_array()) spec = {{"kind", "serials"}, {"serials", spec}};
    if (!spec.is_object()) return {{"kind", "invalid"}};
    if (!spec.contains("kind")) {
        if (spec.contains("serials")) spec["kind"] = "serials";
        else if (spec.contains("json")) spec["kind"] = "json";
        else if (spec.contains("body")) spec["kind"] = "raw";
        else spec["kind"] = "status";
    }
    return spec;
}

void answer(const json& spec, const httplib::Request& req, httplib::Response& res) {
    int delay = int_field(spec, "delay_ms", 0);
    if (delay > 0) standin::interruptible_sleep(std::chrono::milliseconds(delay));

    const std::string kind = spec.value("kind", "");
    if (kind == "close") {
        standin::drop_connection(req);
        return;
    }
    std::string content_type = text_field(spec, "content_type", kind == "raw" ? "text/plain" : "application/json");
    int status = 200;
    std::string body;
    if (kind == "serials") {
        body = spec.value("serials", json::array()).dump();
    } else if (kind == "maintenance") {
        body = spec.contains("json") ? spec["json"].dump() : json::array({"server is down"}).dump();
    } else if (kind == "json") {
        status = int_field(spec, "status", 200);
        body = spec.value("json", json()).dump();
    } else if (kind == "not_list") {
        body = json{{"computers", spec.value("serials", json::array())}}.dump();
    } else if (kind == "bad_json") {
        body = text_field(spec, "body", "[\"C02TRUNCATED\", ");
    } else if (kind == "status") {
        status = int_field(spec, "status", 500);
        if (spec.contains("json")) body = spec["json"].dump();
        else body = spec.contains("body") ? text_field(spec, "body", "") : error_body(status).dump();
    } else if (kind == "raw") {
        status = int_field(spec, "status", 200);
        body = text_field(spec, "body", "");
    } else if (kind == "redirect") {
        status = int_field(spec, "status", 302);
        res.set_header("Location", text_field(spec, "location", "/"));
    } else if (kind == "truncated") {
        auto whole = std::make_shared<std::string>(text_field(spec, "body", "[\"C02TRUNCATED1\", \"C02TRUNCATED2\"]"));
        const auto cut = static_cast<std::size_t>(
            std::clamp<int>(int_field(spec, "cut", static_cast<int>(whole->size() / 2)), 0, static_cast<int>(whole->size())));
        res.status = 200;
        res.set_content_provider(whole->size(), content_type, [whole, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(whole->data() + offset, cut - offset);
            return offset < cut;  // false: the reply ends here, short of its announced length
        });
        return;
    } else {
        status = 500;
        body = json{{"error", "stand-in config has no reply kind \"" + kind + "\""}}.dump();
        content_type = "application/json";
    }
    if (auto h = spec.find("headers"); h != spec.end() && h->is_object())
        for (const auto& [name, value] : h->items())
            res.set_header(name, value.is_string() ? value.get<std::string>() : value.dump());
    res.status = status;
    res.set_content(body, content_type);
}

std::optional<std::string> find_value(const std::vector<standin::FormPair>& pairs, const std::string& name) {
    for (const auto& [n, v] : pairs)
        if (n == name) return v ? v : std::optional<std::string>("");
    return std::nullopt;
}

bool is_form(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type.rfind("application/x-www-form-urlencoded", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = standin::parse_options(argc, argv, kProgram, false);
    auto [config, log] = standin::open_service_files(options, kProgram);
    auto server = standin::make_server(options, kProgram);

    auto handle = [&](const httplib::Request& req, httplib::Response& res) {
        const std::string raw_query = standin::query_of(req.target);
        const auto query = standin::decode_form(raw_query);
        json record = {{"time", standin::now_iso8601()},
                       {"method", req.method},
                       {"target", req.target},
                       {"path", req.path},
                       {"query_string", raw_query},
                       {"query", standin::pairs_json(query)},
                       {"headers", standin::headers_json(req.headers)},
                       {"body", req.body}};

        if (req.path.size() < kSuffix.size() ||
            req.path.compare(req.path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
            record["reply"] = "not_found";
            log->append(record);
            res.status = 404;
            res.set_content(error_body(404).dump(), "application/json");
            return;
        }
        std::string subdomain = req.path.substr(0, req.path.size() - kSuffix.size());
        while (!subdomain.empty() && subdomain.front() == '/') subdomain.erase(subdomain.begin());
        while (!subdomain.empty() && subdomain.back() == '/') subdomain.pop_back();
        record["subdomain"] = subdomain;

        if (req.method != "GET" && req.method != "POST") {
            record["reply"] = "method_not_allowed";
            log->append(record);
            res.status = 405;
            res.set_header("Allow", "GET, POST");
            res.set_content(error_body(405).dump(), "application/json");
            return;
        }

        std::vector<standin::FormPair> form;
        if (req.method == "POST" && is_form(req)) form = standin::decode_form(req.body);
        record["form"] = req.method == "POST" && is_form(req) ? standin::pairs_json(form) : json(nullptr);
        std::vector<standin::FormPair> all = query;
        all.insert(all.end(), form.begin(), form.end());
        record["params"] = standin::nest_pairs(all);

        auto api_key = find_value(form, "api_key");
        if (!api_key) api_key = find_value(query, "api_key");
        record["api_key"] = api_key ? json(*api_key) : json(nullptr);

        Match match = find_rule(*config->current(), subdomain, api_key);
        json spec = reply_spec(match, req.method);
        record["dashboard"] = match.index;
        record["reply"] = spec.value("kind", "");
        log->append(record);
        answer(spec, req, res);
    };
    server->Get(".*", handle);
    server->Post(".*", handle);
    server->Put(".*", handle);
    server->Delete(".*", handle);
    server->Patch(".*", handle);
    server->Options(".*", handle);
    return standin::serve(*server, options);
}
