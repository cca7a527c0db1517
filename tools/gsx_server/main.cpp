// gsx-standin: a local stand-in for the GSX SOAP 1.1 service, for end-to-end tests,
// benchmarks and the demo.
//
// HTTPS only, on 127.0.0.1, and only for clients whose certificate is signed by the CA given
// with --client-ca: other clients fail in the TLS handshake, as they do at the real service.
// Serves POST /gsx-ws/services/<region>/asp with the operations Authenticate
// (SOAPAction urn:authenticate) and WarrantyStatus (SOAPAction urn:warrantyStatus).
//
// Config (JSON object, re-read when the file changes):
//   {
//     "namespace": "...",            the global-elements namespace the operations must use
//     "check_soap_action": true,     a SOAPAction that does not name the operation is a fault
//     "check_session": true,         WarrantyStatus needs a session id this server issued
//     "authenticate": {reply},       Authenticate reply for users not listed below
//     "users": {"apple@id": {reply}},
//     "serials": {"SERIAL": {reply}},
//     "default_serial": {reply}      WarrantyStatus reply for serials not listed
//   }
// A reply is an object with "kind" and its fields:
//   session     Authenticate success: "session_id" (else a fresh one); with "sold_to", any
//               other serviceAccountNo gets the fault AUTH.UPL.002
//   warranty    WarrantyStatus success: the seventeen coverage elements with sample values,
//               "detail" overriding them by element name (null drops one, unknown names are
//               added), "consumer_law_info" (absent: sample values; null: no element; an
//               object: exactly those children)
//   no_detail   a WarrantyStatusResponse without warrantyDetailInfo
//   fault       a SOAP fault: "code", "string", "http_status" (500)
//   status      "status" (500) with "body" (a short text)
//   raw         "status" (200) with "body" as it is, "repeat" times (1), "content_type" text/xml
//   close       the connection is dropped without a reply
// and, for every kind, "delay_ms".
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include "standin_common.h"

namespace {

using standin::int_field;
using standin::json;
using standin::text_field;
using standin::xml_escape;

const char* kProgram = "gsx-standin";
const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
// Applies when the config has no "namespace"; it is used both to check requests and to write
// replies.
const std::string kDefaultGlobalNs = "http://gsxws.apple.com/elements/global";
const std::string kXmlType = "text/xml;charset=utf-8";

// The coverage elements of a warranty reply, in the order the service writes them.
const std::vector<std::pair<std::string, std::string>> kSampleDetail = {
    {"warrantyStatus", "Apple Limited Warranty"},
    {"coverageEndDate", "06/01/16"},
    {"coverageStartDate", "06/02/15"},
    {"contractCoverageEndDate", "06/01/18"},
    {"contractCoverageStartDate", "06/02/15"},
    {"daysRemaining", "365"},
    {"estimatedPurchaseDate", "06/02/15"},
    {"globalWarranty", "Y"},
    {"purchaseCountry", "USA"},
    {"registrationDate", "06/05/15"},
    {"productDescription", "MacBook Pro (13-inch, Early 2015)"},
    {"configDescription", "MBP 13.3/2.7/2X4GB/128-FLASH"},
    {"slaGroupDescription", "Carry-In"},
    {"laborCovered", "Y"},
    {"limitedWarranty", "Y"},
    {"partCovered", "Y"},
    {"acPlusFlag", "N"},
};
const std::vector<std::pair<std::string, std::string>> kSampleConsumerLaw = {
    {"serviceType", "Carry-In"},
    {"popMandatory", "N"},
    {"allowedPartType", "Standard"},
};

// The body goes in as it is, so callers pass finished XML with its text already escaped. The
// prefix S declared here is the one that fault codes such as "S:Client" refer to.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope xmlns:S=\"" + kSoapNs + "\"><S:Body>" + body +
           "</S:Body></S:Envelope>";
}

// Only the text is escaped. The name is written unchanged, so a config key used as an element name
// has to be a valid XML name.
std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

// Lets the config give values as strings or as other JSON: "365" and 365 both become 365, and true
// becomes true. A JSON null would become the word null, which is why the coverage code tests for
// null before calling this.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// What the handler needs to answer and log one request. A kind of "close" makes it drop the
// connection, and then status and body are not sent.
struct Reply {
    std::string kind;
    int status = 200;
    std::string body;
    std::string content_type = kXmlType;
    int delay_ms = 0;
    std::string session_id;  // issued by this reply
};

Reply fault(const std::string& code, const std::string& text, int status = 500) {
    Reply r;
    r.kind = "fault";
    r.status = status;
    r.body = envelope("<S:Fault>" + element("faultcode", code) + element("faultstring", text) + "</S:Fault>");
    return r;
}

// --------------------------------------------------------------------------------------------

struct Envelope {
    std::string error;  // empty when the envelope was understood
    std::string envelope_ns;
    std::string operation;
    std::string operation_ns;
    std::map<std::string, std::string> fields;  // first leaf of each name inside the operation
};

// libxml2 keeps the prefix apart from the name, so <a:Body> and <Body> both give "Body". Callers
// that care about the namespace compare ns_of as well.
std::string local_name(xmlNodePtr node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }
std::string ns_of(xmlNodePtr node) {
    return node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

// Skips text, white space and comments between elements. A null parent gives null, so lookups can
// be chained without a test after each step.
xmlNodePtr first_element(xmlNodePtr parent, const std::string& name = "") {
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (name.empty() || local_name(c) == name)) return c;
    return nullptr;
}

// Walks the operation depth first and keeps only elements without child elements, so the wrappers
// around a field do not matter: <userSession><userSessionId>X</userSessionId></userSession> yields
// userSessionId = X. Namespaces are ignored, and text standing beside child elements is dropped.
void collect_leaves(xmlNodePtr node, std::map<std::string, std::string>& out) {
    for (xmlNodePtr c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (first_element(c)) {
            collect_leaves(c, out);
        } else {
            xmlChar* text = xmlNodeGetContent(c);
            // emplace leaves an existing entry alone, which is what makes the first leaf of a name
            // win. The content is a copy allocated by libxml2 and has to be released with xmlFree.
            out.emplace(local_name(c), text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    }
}

// Turns a request body into plain strings, so nothing in the result points into the XML tree.
// Callers must look at error first: when it is set, the other members may be empty or partly
// filled.
Envelope parse_envelope(const std::string& body) {
    Envelope e;
    if (body.empty()) {
        e.error = "Empty request body";
        return e;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        e.error = "Out of memory";
        return e;
    }
    // No network, no entity expansion, no noise on standard error.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, body.data(), static_cast<int>(body.size()), "envelope.xml", "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Malformed XML gives no document, and so ends in the same error as a document without a root.
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root) {
        e.error = "Unable to parse the request envelope";
    } else if (local_name(root) != "Envelope") {
        e.error = "The request is not a SOAP envelope";
    } else {
        // The namespace is only recorded here, not checked. Gsx::handle compares it, so that a
        // wrong one is answered with a VersionMismatch fault instead of a parse error.
        e.envelope_ns = ns_of(root);
        xmlNodePtr soap_body = first_element(root, "Body");
        // The first element inside Body is taken as the operation. A missing Body and an empty one
        // both give null here and share one error.
        xmlNodePtr op = first_element(soap_body);
        if (!op) {
            e.error = "The request envelope has no operation";
        } else {
            e.operation = local_name(op);
            e.operation_ns = ns_of(op);
            collect_leaves(op, e.fields);
        }
    }
    // Freeing the parser context does not free the document it produced, so each needs its own
    // call. All wanted text has been copied by now.
    if (doc) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return e;
}

// For the log only. The result is empty when the connection has no TLS or the client sent no
// certificate. The get1 call takes a reference of its own, hence the X509_free; a subject too long
// for the buffer is cut.
std::string client_subject(const httplib::Request& req) {
    if (!req.ssl) return "";
    X509* cert = SSL_get1_peer_certificate(req.ssl);
    if (!cert) return "";
    char buf[512] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    X509_free(cert);
    return buf;
}

// SOAP 1.1 clients usually send the SOAPAction value in quotes. Taking them off lets
// "urn:authenticate" with quotes and without compare equal in Gsx::handle.
std::string unquote(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == '"')) s.pop_back();
    return s;
}

// --------------------------------------------------------------------------------------------

class Gsx {
public:
    // Checks go from the outside in: envelope namespace, operation and its namespace, SOAPAction,
    // then the operation itself. The first failure decides the fault. The config is an argument
    // and not a member, so a changed config takes effect from the next request while issued
    // sessions stay valid.
    Reply handle(const json& config, const Envelope& env, const std::string& soap_action) {
        const std::string ns = text_field(config, "namespace", kDefaultGlobalNs);
        if (env.envelope_ns != kSoapNs)
            return fault("S:VersionMismatch", "The envelope is not in the SOAP 1.1 namespace");
        if ((env.operation != "Authenticate" && env.operation != "WarrantyStatus") || env.operation_ns != ns)
            return fault("S:Client", "Unknown operation {" + env.operation_ns + "}" + env.operation);
        const std::string expected = env.operation == "Authenticate" ? "urn:authenticate" : "urn:warrantyStatus";
        if (config.value("check_soap_action", true) && soap_action != expected)
            return fault("S:Client", "SOAPAction '" + soap_action + "' does not name the operation " + env.operation);
        return env.operation == "Authenticate" ? authenticate(config, env) : warranty_status(config, env);
    }

private:
    // A field that is absent and one that is empty look the same to callers.
    static std::string field(const Envelope& env, const std::string& name) {
        auto it = env.fields.find(name);
        return it == env.fields.end() ? "" : it->second;
    }

    // Looks for the key in the table, then for the config's fallback entry, then takes the
    // built-in one. The first hit is used whole and nothing is merged: a listed serial with only
    // {"delay_ms": 50} takes no fields from "default_serial".
    static json spec_for(const json& config, const char* table, const std::string& key, const char* fallback_key,
                         const json& fallback) {
        if (auto t = config.find(table); t != config.end() && t->is_object() && t->contains(key)) return (*t)[key];
        if (auto f = config.find(fallback_key); f != config.end()) return *f;
        return fallback;
    }

    // Kinds that both operations understand; nullopt for the operation's own kinds.
    static std::optional<Reply> common(const json& spec, const std::string& kind) {
        // Fills in the parts that do not depend on the operation. delay_ms is left at 0 here; both
        // callers set it afterwards.
        Reply r;
        r.kind = kind;
        if (kind == "fault") {
            r = fault(text_field(spec, "code", "ATH.LOG.20"), text_field(spec, "string", "Unspecified fault."),
                      int_field(spec, "http_status", 500));
        } else if (kind == "status") {
            r.status = int_field(spec, "status", 500);
            r.body = text_field(spec, "body", "HTTP " + std::to_string(r.status));
            r.content_type = text_field(spec, "content_type", "text/plain");
        } else if (kind == "raw") {
            r.status = int_field(spec, "status", 200);
            const std::string body = text_field(spec, "body", "");
            const int repeat = int_field(spec, "repeat", 1);
            // A negative repeat turned into size_t would ask for an enormous buffer, hence the
            // max. The loop then adds nothing, so zero and negative counts both give an empty
            // body, while "ab" with 3 gives "ababab".
            r.body.reserve(body.size() * static_cast<std::size_t>(std::max(repeat, 0)));
            for (int i = 0; i < repeat; ++i) r.body += body;
            r.content_type = text_field(spec, "content_type", kXmlType);
        } else if (kind == "close") {
            // No HTTP status is sent for this kind. The 0 shows up only in the log.
            r.status = 0;
        } else {
            return std::nullopt;
        }
        return r;
    }

    // Picks the reply by userId. Without a "kind" the login succeeds, so an empty config accepts
    // every user.
    Reply authenticate(const json& config, const Envelope& env) {
        json spec = spec_for(config, "users", field(env, "userId"), "authenticate", json::object());
        // The field lookups below need an object; an entry of another type is treated as one
        // without settings.
        if (!spec.is_object()) spec = json::object();
        const std::string kind = text_field(spec, "kind", "session");
        auto r = common(spec, kind);
        if (!r && kind == "session") {
            // Compared as text, so leading zeros count: "0000100001" has to be a string in the
            // config, as the number 100001 would not match it. A request without an account number
            // fails this test too.
            if (spec.contains("sold_to") && text_of(spec["sold_to"]) != field(env, "serviceAccountNo")) {
                r = fault("AUTH.UPL.002", "The Sold-To account number does not belong to this user.");
            } else {
                r = Reply{};
                r->kind = kind;
                r->session_id = text_field(spec, "session_id", "");
                {
                    // The inner block releases the lock before operation_id is called below. That
                    // method takes the same mutex, which is not recursive, so holding it any
                    // longer would deadlock.
                    std::lock_guard lock(mutex_);
                    // The first id made by a process with pid 4242 is SESSION-1-4242. A session id
                    // fixed in the config does not use up a number.
                    if (r->session_id.empty()) r->session_id = "SESSION-" + std::to_string(++counter_) + "-" + salt_;
                    // The one place that adds to the set, and nothing removes from it: a session
                    // stays valid until the server ends. WarrantyStatus looks ids up here.
                    sessions_.insert(r->session_id);
                }
                r->body = envelope("<ns2:AuthenticateResponse xmlns:ns2=\"" + xml_escape(ns_of_config(config)) +
                                   "\"><AuthenticateResponse>" + element("userSessionId", r->session_id) +
                                   element("operationId", operation_id()) +
                                   "</AuthenticateResponse></ns2:AuthenticateResponse>");
            }
        }
        // Reached for a kind this operation does not have, for example "warranty" on a user. The
        // fault names the kind, so a config mistake shows up at the client.
        if (!r) r = fault("S:Server", "stand-in config has no Authenticate reply kind '" + kind + "'");
        r->delay_ms = int_field(spec, "delay_ms", 0);
        return *r;
    }

    // The session is checked before the config entry for the serial is read. An expired-session
    // fault therefore comes without that entry's delay_ms and whatever the serial is.
    Reply warranty_status(const json& config, const Envelope& env) {
        if (config.value("check_session", true)) {
            // Held only to the end of this block, because operation_id locks the same mutex
            // further down.
            std::lock_guard lock(mutex_);
            if (!sessions_.count(field(env, "userSessionId")))
                return fault("ATH.LOG.20", "Your session has expired. Please log in again.");
        }
        // Used only when the serial is not listed and there is no "default_serial". It has no
        // "http_status", so it goes out with 500.
        json builtin = {{"kind", "fault"},
                        {"code", "RPR.CIN.002"},
                        {"string", "The serial number entered is not recognized."}};
        json spec = spec_for(config, "serials", field(env, "serialNumber"), "default_serial", builtin);
        if (!spec.is_object()) spec = json::object();
        const std::string kind = text_field(spec, "kind", "warranty");
        auto r = common(spec, kind);
        // The operation id is drawn before the kind is known, so faults and dropped connections
        // use up a number as well and the ids in successful replies can have gaps.
        const std::string open = "<ns2:WarrantyStatusResponse xmlns:ns2=\"" + xml_escape(ns_of_config(config)) +
                                 "\"><WarrantyStatusResponse>" + element("operationId", operation_id());
        const std::string close = "</WarrantyStatusResponse></ns2:WarrantyStatusResponse>";
        if (!r && kind == "warranty") {
            r = Reply{};
            r->kind = kind;
            // The serial number is echoed from the request, so one default entry can answer for
            // many serials.
            r->body = envelope(open + "<warrantyDetailInfo>" + element("serialNumber", field(env, "serialNumber")) +
                               detail_elements(spec) + "</warrantyDetailInfo>" + close);
        } else if (!r && kind == "no_detail") {
            r = Reply{};
            r->kind = kind;
            r->body = envelope(open + close);
        }
        if (!r) r = fault("S:Server", "stand-in config has no WarrantyStatus reply kind '" + kind + "'");
        r->delay_ms = int_field(spec, "delay_ms", 0);
        return *r;
    }

    static std::string ns_of_config(const json& config) { return text_field(config, "namespace", kDefaultGlobalNs); }

    // Sample values overridden by the reply's "detail"; null removes an element.
    static std::string merged(const std::vector<std::pair<std::string, std::string>>& sample, const json& overrides) {
        std::string out;
        for (const auto& [name, value] : sample) {
            // Known names keep their place in the sample order, whatever the order in the config.
            // With {"daysRemaining": 0, "acPlusFlag": null, "extra": "x"}, daysRemaining is
            // written as 0 in its usual place, acPlusFlag is left out and extra comes last.
            if (overrides.is_object() && overrides.contains(name)) {
                if (!overrides[name].is_null()) out += element(name, text_of(overrides[name]));
            } else {
                out += element(name, value);
            }
        }
        if (overrides.is_object()) {
            for (const auto& [name, value] : overrides.items()) {
                // Names from the sample were dealt with above, including those set to null;
                // without this test they would be written twice.
                bool known = std::any_of(sample.begin(), sample.end(), [&](const auto& p) { return p.first == name; });
                if (!known && !value.is_null()) out += element(name, text_of(value));
            }
        }
        return out;
    }

    static std::string detail_elements(const json& spec) {
        std::string out = merged(kSampleDetail, spec.value("detail", json::object()));
        auto law = spec.find("consumer_law_info");
        // true means the same as leaving the key out. null, false and other values that are not
        // objects match neither branch, so the element is not written.
        if (law == spec.end() || (law->is_boolean() && law->get<bool>())) {
            out += "<consumerLawInfo>" + merged(kSampleConsumerLaw, json::object()) + "</consumerLawInfo>";
        } else if (law->is_object()) {
            std::string inner;
            // merged cannot be used here, as it would fill the missing names with sample values.
            // The sample list only gives the order: its names come first, then the remaining ones
            // from the config.
            for (const auto& [name, sample] : kSampleConsumerLaw)
                if (law->contains(name) && !(*law)[name].is_null()) inner += element(name, text_of((*law)[name]));
            for (const auto& [name, value] : law->items()) {
                bool known = std::any_of(kSampleConsumerLaw.begin(), kSampleConsumerLaw.end(),
                                         [&](const auto& p) { return p.first == name; });
                if (!known && !value.is_null()) inner += element(name, text_of(value));
            }
            out += "<consumerLawInfo>" + inner + "</consumerLawInfo>";
        }
        return out;
    }

    // Takes the lock itself, so it must not be called while mutex_ is held.
    std::string operation_id() {
        std::lock_guard lock(mutex_);
        return "OP" + std::to_string(++operations_);
    }

    // Guards sessions_, counter_ and operations_, since the server may handle requests on several
    // threads at once. salt_ is not changed after construction and is read without need of it.
    std::mutex mutex_;
    std::set<std::string> sessions_;
    std::uint64_t counter_ = 0;
    std::uint64_t operations_ = 0;
    // Session ids of one server run do not repeat those of an earlier run.
    std::string salt_ = std::to_string(::getpid());
};

}  // namespace

int main(int argc, char** argv) {
    auto options = standin::parse_options(argc, argv, kProgram, true);
    // libxml2 wants its global state set up on the main thread before other threads start parsing.
    xmlInitParser();
    auto [config, log] = standin::open_service_files(options, kProgram);
    auto server = standin::make_server(options, kProgram);
    // One object for all requests, so a session issued on one connection is valid on another.
    Gsx gsx;
    // The region is exactly one path segment: /gsx-ws/services/emea/asp gives "emea", while a
    // further slash inside it leads to 404.
    static const std::regex endpoint("^/gsx-ws/services/([^/]+)/asp$");

    // Each request adds one record to the log on whichever way it leaves, including those answered
    // with 404 or 405.
    auto handle = [&](const httplib::Request& req, httplib::Response& res) {
        json record = {{"time", standin::now_iso8601()},
                       {"method", req.method},
                       {"target", req.target},
                       {"path", req.path},
                       {"headers", standin::headers_json(req.headers)},
                       {"client_subject", client_subject(req)},
                       {"envelope", req.body}};
        std::smatch m;
        if (!std::regex_match(req.path, m, endpoint)) {
            record["reply"] = "not_found";
            log->append(record);
            res.status = 404;
            res.set_content("Not Found\n", "text/plain");
            return;
        }
        record["region"] = m[1].str();
        if (req.method != "POST") {
            record["reply"] = "method_not_allowed";
            log->append(record);
            res.status = 405;
            res.set_header("Allow", "POST");
            res.set_content("Method Not Allowed\n", "text/plain");
            return;
        }
        const std::string soap_action = unquote(req.get_header_value("SOAPAction"));
        record["soap_action"] = soap_action;

        Envelope env = parse_envelope(req.body);
        Reply reply;
        if (!env.error.empty()) {
            reply = fault("S:Client", env.error);
            // Changes only what the log says; the client still gets an ordinary S:Client fault.
            // Tests can thus tell an unreadable envelope from a configured fault.
            reply.kind = "bad_envelope";
        } else {
            record["operation"] = env.operation;
            record["operation_namespace"] = env.operation_ns;
            record["fields"] = env.fields;
            // Copies these fields to the top level of the record, where a reader such as the demo
            // can take "serialNumber" directly. Fields the request lacks are left out.
            for (const char* name : {"userId", "serviceAccountNo", "languageCode", "userTimeZone", "userSessionId",
                                     "serialNumber", "shipTo"})
                if (auto it = env.fields.find(name); it != env.fields.end()) record[name] = it->second;
            // The config is asked for anew on each request, which is how an edited file takes
            // effect without a restart.
            reply = gsx.handle(*config->current(), env, soap_action);
        }
        record["reply"] = reply.kind;
        record["status"] = reply.status;
        if (!reply.session_id.empty()) record["issued_session_id"] = reply.session_id;
        // Logged before the delay and the answer, so a client that has its reply can count on the
        // record, and a dropped connection leaves one too.
        log->append(record);

        // Runs after Gsx has released its lock, so a slow reply does not hold up requests on other
        // threads.
        if (reply.delay_ms > 0) standin::interruptible_sleep(std::chrono::milliseconds(reply.delay_ms));
        // Tested after the delay, so a config can make the server wait first and then hang up.
        if (reply.kind == "close") {
            standin::drop_connection(req);
            return;
        }
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type);
    };
    // The other methods are routed here as well, so that they are logged and get the 404 or 405
    // from the handler.
    server->Get(".*", handle);
    server->Post(".*", handle);
    server->Put(".*", handle);
    server->Delete(".*", handle);
    server->Patch(".*", handle);
    server->Options(".*", handle);
    int status = standin::serve(*server, options);
    // Releases libxml2's global state, so it has to wait until serve has returned and no handler
    // parses any more.
    xmlCleanupParser();
    return status;
}
