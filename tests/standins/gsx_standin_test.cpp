#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "standin_harness.h"
#include "support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Elements are told apart by these URIs, not by prefix: the two envelopes bind the first one to
// different prefixes, glob and asp.
const std::string kGlobalNs = "http://gsxws.apple.com/elements/global";
const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The envelopes as the update agent writes them: one line, one space between tags.
std::string auth_envelope(const std::string& user, const std::string& sold_to, const std::string& ns = kGlobalNs) {
    // Values are inserted without XML escaping, so callers must pass text free of & and <. The
    // namespace is a parameter so that a test can send the right element names under a wrong URI.
    return "<soapenv:Envelope xmlns:soapenv=\"" + kSoapNs + "\" xmlns:glob=\"" + ns +
           "\"> <soapenv:Header/> <soapenv:Body> <glob:Authenticate> <AuthenticateRequest> <userId>" + user +
           "</userId> <languageCode>en</languageCode> <userTimeZone>CST</userTimeZone> <serviceAccountNo>" +
           sold_to + "</serviceAccountNo> </AuthenticateRequest> </glob:Authenticate> </soapenv:Body> "
                     "</soapenv:Envelope>";
}

// The empty elements and the comments between them are part of what the server has to read past to
// reach the serial number. The same call with the same arguments gives the same text, which lets a
// test compare the recorded envelope with it.
std::string warranty_envelope(const std::string& session, const std::string& serial, const std::string& ship_to) {
    return "<soapenv:Envelope xmlns:soapenv=\"" + kSoapNs + "\" xmlns:asp=\"" + kGlobalNs +
           "\"> <soapenv:Header/> <soapenv:Body> <asp:WarrantyStatus> <WarrantyStatusRequest> <userSession> "
           "<userSessionId>" + session + "</userSessionId> </userSession> <unitDetail> <!--Zero or more "
           "repetitions:--> <partNumbers> <partNumber></partNumber> <!--Optional:--> <comptiaCode></comptiaCode> "
           "</partNumbers> <serialNumber>" + serial + "</serialNumber> <!--Optional:--> <shipTo>" + ship_to +
           "</shipTo> <!--Optional:--> <unitReceivedDate></unitReceivedDate> </unitDetail> "
           "</WarrantyStatusRequest> </asp:WarrantyStatus> </soapenv:Body> </soapenv:Envelope>";
}

struct SoapReply {
    int curl_exit = -1;
    std::string status;  // the last three characters of curl's output, as the agent reads them
    std::string body;
};

// Filled by position with braces at the call sites, so the order of the fields must not change
// without changing those.
struct CurlCall {
    std::string envelope;
    std::string action;
    std::string cert;  // PKCS#12 file; empty: no client certificate
    std::string pass;
    std::string url;
};

// curl's options as the agent passes them: status after the body, certificate with its pass
// phrase, the two headers, the envelope as data. The test CA comes from CURL_CA_BUNDLE.
SoapReply call(const CurlCall& c, const std::string& ca) {
    // The write-out has no separator, so the code directly follows the body: "<a/>" with status
    // 200 arrives as "<a/>200".
    std::vector<std::string> argv = {"curl", "-w", "%{http_code}", "-s", "-X", "POST"};
    // Without a certificate the option is left out entirely, so curl offers none in the handshake.
    if (!c.cert.empty()) argv.insert(argv.end(), {"-E", c.cert + ":" + c.pass, "--cert-type", "P12"});
    // With an empty action the header is "SOAPAction:" with nothing after it, which curl takes as
    // an order to send no such header.
    argv.insert(argv.end(), {"-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction:" + c.action,
                             "--data", c.envelope, c.url});
    auto r = standin::run_program(argv, {"CURL_CA_BUNDLE=" + ca}, 30s);
    SoapReply reply;
    reply.curl_exit = r.exit_code;
    // Trailing white space is removed first so that the last three characters are the status code.
    std::string out = r.out;
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    // Shorter output cannot hold a code; status and body then stay empty and the caller's status
    // check fails.
    if (out.size() >= 3) {
        reply.status = out.substr(out.size() - 3);
        reply.body = out.substr(0, out.size() - 3);
    }
    return reply;
}

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Text that is not well-formed gives a null document, which path accepts. The parser is kept off
// the network and prints no errors, since some replies are broken on purpose.
Doc parse(const std::string& text) {
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
               &xmlFreeDoc);
}

// Child element by local name, as the agent's XML reader finds it.
xmlNodePtr child(xmlNodePtr node, const std::string& name) {
    // A null node gives null, so lookups can be chained without a check at each step. c->name
    // holds the local name without its prefix, and the namespace is not compared.
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(c->name)) return c;
    return nullptr;
}

// The names start below the root, whose own name is not checked: {"Body", "Fault"} looks in the
// envelope for Body. One missing step makes the result null. The node belongs to doc, so the
// document must live as long as the node is used; a temporary lasts to the end of the full
// expression, which is enough for text(path(parse(...), ...)).
xmlNodePtr path(const Doc& doc, std::initializer_list<std::string> names) {
    xmlNodePtr node = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    for (const auto& n : names) node = child(node, n);
    return node;
}

std::string text(xmlNodePtr node) {
    // A marker instead of an empty string, so that an absent element and an empty one compare
    // differently.
    if (!node) return "<missing>";
    // libxml2 returns a newly allocated copy, which has to be released with xmlFree. It joins the
    // text of all descendants, with entities resolved.
    xmlChar* t = xmlNodeGetContent(node);
    std::string out = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return out;
}

// Pairs in document order, because tests check the order as well as the values. The strings are
// copies, so the result may outlive the document.
std::vector<std::pair<std::string, std::string>> children(xmlNodePtr node) {
    std::vector<std::pair<std::string, std::string>> out;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.emplace_back(reinterpret_cast<const char*>(c->name), text(c));
    return out;
}

std::string fault_code(const std::string& body) { return text(path(parse(body), {"Body", "Fault", "faultcode"})); }

// The order is part of the expectation: the full reply is compared with this list element by
// element.
const std::vector<std::string> kCoverageElements = {
    "warrantyStatus", "coverageEndDate", "coverageStartDate", "contractCoverageEndDate",
    "contractCoverageStartDate", "daysRemaining", "estimatedPurchaseDate", "globalWarranty",
    "purchaseCountry", "registrationDate", "productDescription", "configDescription",
    "slaGroupDescription", "laborCovered", "limitedWarranty", "partCovered", "acPlusFlag"};

class GsxStandinTest : public ::testing::Test {
protected:
    // Certificates are made once for the whole suite and then only read by the tests.
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchFolder("gsx-standin-test");
        pki_ = new standin::TestPki(standin::TestPki::make(*dir_ / "pki"));
        // A second, unrelated CA, whose client certificate is well formed but not accepted by the
        // server.
        other_pki_ = new standin::TestPki(standin::TestPki::make(*dir_ / "other-pki"));
    }
    // Reverse order of creation: the folder goes last because both sets were made inside it.
    static void TearDownTestSuite() {
        delete other_pki_;
        delete pki_;
        delete dir_;
    }

    // gsx_ is null until this runs, and send uses it without a check, so every test calls this
    // first.
    void start(const json& config) { gsx_ = std::make_unique<standin::GsxStandin>(tmp_.path(), config, *pki_); }

    // Always presents the accepted client certificate; tests of other certificates use call
    // directly.
    SoapReply send(const std::string& envelope, const std::string& action, const std::string& region = "am") {
        return call({envelope, action, pki_->client_pfx, pki_->pfx_pass, gsx_->endpoint(region)}, pki_->ca_cert);
    }

    // Returns the session id that a warranty request has to carry. The status check is an EXPECT
    // because ASSERT needs a function returning void. AuthenticateResponse appears twice in the
    // path, one element inside the other of the same name.
    std::string authenticate(const std::string& user = "tech@example.com", const std::string& sold_to = "0001234") {
        auto reply = send(auth_envelope(user, sold_to), "urn:authenticate");
        EXPECT_EQ(reply.status, "200") << reply.body;
        return text(path(parse(reply.body), {"Body", "AuthenticateResponse", "AuthenticateResponse", "userSessionId"}));
    }

    // The default shipTo equals the default account number of authenticate.
    SoapReply warranty(const std::string& session, const std::string& serial, const std::string& ship_to = "0001234") {
        return send(warranty_envelope(session, serial, ship_to), "urn:warrantyStatus");
    }

    static testsupport::ScratchFolder* dir_;
    static standin::TestPki* pki_;
    static standin::TestPki* other_pki_;
    // Declared before gsx_, so it is destroyed after it: the server is gone before its folder is.
    testsupport::ScratchFolder tmp_;
    std::unique_ptr<standin::GsxStandin> gsx_;
};

// Static members need a definition outside the class. They are null until SetUpTestSuite fills
// them.
testsupport::ScratchFolder* GsxStandinTest::dir_ = nullptr;
standin::TestPki* GsxStandinTest::pki_ = nullptr;
standin::TestPki* GsxStandinTest::other_pki_ = nullptr;

TEST_F(GsxStandinTest, AuthenticateIssuesASessionAndRecordsTheCall) {
    start({});
    // A region other than send's default, so that the recorded "emea" must come from the URL.
    auto reply = send(auth_envelope("tech@example.com", "0001234"), "urn:authenticate", "emea");
    ASSERT_EQ(reply.status, "200") << reply.body;
    EXPECT_EQ(reply.curl_exit, 0);
    std::string session =
        text(path(parse(reply.body), {"Body", "AuthenticateResponse", "AuthenticateResponse", "userSessionId"}));
    EXPECT_FALSE(session.empty());
    // The agent's reply tests look for these words anywhere in a successful reply.
    for (const char* word : {"Invalid", "Unavailable", "ATH.", "AUTH."})
        EXPECT_EQ(reply.body.find(word), std::string::npos) << word;

    auto recorded = gsx_->requests();
    ASSERT_EQ(recorded.size(), 1u);
    const json& r = recorded[0];
    EXPECT_EQ(r["operation"], "Authenticate");
    // The URI is recorded, not the prefix glob, so a client may choose another prefix.
    EXPECT_EQ(r["operation_namespace"], kGlobalNs);
    EXPECT_EQ(r["soap_action"], "urn:authenticate");
    EXPECT_EQ(r["region"], "emea");
    EXPECT_EQ(r["userId"], "tech@example.com");
    EXPECT_EQ(r["serviceAccountNo"], "0001234");
    EXPECT_EQ(r["languageCode"], "en");
    EXPECT_EQ(r["userTimeZone"], "CST");
    // The id in the record equals the one the client read, which ties a later warranty request to
    // this sign-in.
    EXPECT_EQ(r["issued_session_id"], session);
    EXPECT_EQ(r["envelope"], auth_envelope("tech@example.com", "0001234"));
    EXPECT_EQ(r["headers"]["Content-Type"], "text/xml; charset=utf-8");
    // The subject comes from the client's certificate, so this shows that the TLS handshake handed
    // one over.
    EXPECT_NE(r["client_subject"].get<std::string>().find("CN=Test GSX Client"), std::string::npos);
}

TEST_F(GsxStandinTest, ClientsWithoutAnAcceptedCertificateFailInTheHandshake) {
    start({});
    struct Case {
        std::string name, cert, pass;
    };
    for (const auto& c : std::vector<Case>{{"no certificate", "", ""},
                                           {"certificate of another CA", other_pki_->client_pfx, other_pki_->pfx_pass}}) {
        auto reply = call({auth_envelope("tech@example.com", "0001234"), "urn:authenticate", c.cert, c.pass,
                           gsx_->endpoint()},
                          pki_->ca_cert);
        // No HTTP exchange took place, so curl prints 000 and there is no body.
        EXPECT_EQ(reply.status, "000") << c.name;
        EXPECT_EQ(reply.body, "") << c.name;
        EXPECT_NE(reply.curl_exit, 0) << c.name;
    }
    // The record holds HTTP requests, and a refused handshake never gets as far as one.
    EXPECT_TRUE(gsx_->requests().empty());
    EXPECT_FALSE(authenticate().empty());  // and a good client still gets in
}

TEST_F(GsxStandinTest, FullWarrantyReplyCarriesEveryCoverageElement) {
    start({});
    // An empty object lists the serial without changing anything, so the reply has all its
    // built-in values.
    gsx_->set_config({{"serials", {{"C02FULL", json::object()}}}});
    auto reply = warranty(authenticate(), "C02FULL");
    ASSERT_EQ(reply.status, "200") << reply.body;
    // Kept in a variable because detail points into it for the rest of the test.
    auto doc = parse(reply.body);
    xmlNodePtr detail = path(doc, {"Body", "WarrantyStatusResponse", "WarrantyStatusResponse", "warrantyDetailInfo"});
    ASSERT_NE(detail, nullptr) << reply.body;
    std::vector<std::string> names;
    for (const auto& [name, value] : children(detail)) {
        names.push_back(name);
        // The exception for consumerLawInfo is for this loop only; its three children are checked
        // further down.
        EXPECT_FALSE(value.empty() && name != "consumerLawInfo") << name;
    }
    // serialNumber, then the 17 coverage elements, then consumerLawInfo: 19 names in exactly this
    // order.
    std::vector<std::string> expected = {"serialNumber"};
    expected.insert(expected.end(), kCoverageElements.begin(), kCoverageElements.end());
    expected.push_back("consumerLawInfo");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(text(child(detail, "serialNumber")), "C02FULL");
    auto law = children(child(detail, "consumerLawInfo"));
    ASSERT_EQ(law.size(), 3u);
    EXPECT_EQ(law[0].first, "serviceType");
    EXPECT_EQ(law[1].first, "popMandatory");
    EXPECT_EQ(law[2].first, "allowedPartType");
}

TEST_F(GsxStandinTest, WarrantyRepliesFollowTheConfig) {
    // In "detail" a value replaces the built-in one, null leaves the element out, and an unknown
    // name is added. For consumer_law_info null removes the element while {} keeps it empty. A
    // fault goes out with HTTP 500 unless http_status says otherwise, as C02FAULT200 and
    // C02OBSOLETE show.
    start(json::parse(R"({
      "serials": {
        "C02EDIT": {"detail": {"daysRemaining": 12, "acPlusFlag": null, "extraElement": "x & y"},
                    "consumer_law_info": null},
        "C02EMPTYLAW": {"consumer_law_info": {}},
        "C02FAULT200": {"kind": "fault", "code": "RPR.COM.502", "string": "Serial not valid", "http_status": 200},
        "C02OBSOLETE": {"kind": "fault", "code": "RPR.COM.512", "string": "Obsolete product"},
        "C02ODDCODE": {"kind": "fault", "code": "XYZ.ABC.999", "string": "Something new", "http_status": 200},
        "C02HTTP500": {"kind": "status", "status": 500, "body": "Internal failure"},
        "C02GARBAGE": {"kind": "raw", "body": "<<< not xml at all"},
        "C02NODETAIL": {"kind": "no_detail"},
        "C02CLOSE": {"kind": "close"}
      }
    })"));
    // One session serves all the rows, so its request is the first in the record and shifts the
    // others by one.
    const std::string session = authenticate();
    struct Case {
        std::string serial, status;
        std::function<void(const std::string&)> check;
    };
    // The parsed document is a temporary that is freed when this returns; children has copied the
    // strings by then.
    auto detail_of = [](const std::string& body) {
        return children(path(parse(body), {"Body", "WarrantyStatusResponse", "WarrantyStatusResponse",
                                           "warrantyDetailInfo"}));
    };
    auto has_fault = [](const std::string& code) {
        return [code](const std::string& body) { EXPECT_EQ(fault_code(body), code) << body; };
    };
    const std::vector<Case> cases = {
        {"C02EDIT", "200",
         [&](const std::string& body) {
             auto detail = detail_of(body);
             // The map is for lookup by name; the vector beside it still has the order, needed for
             // the last check. Operator [] adds a missing name with an empty value, so absence is
             // tested with count.
             std::map<std::string, std::string> m(detail.begin(), detail.end());
             EXPECT_EQ(m["daysRemaining"], "12");
             EXPECT_FALSE(m.count("acPlusFlag"));
             EXPECT_FALSE(m.count("consumerLawInfo"));
             // The ampersand has to be escaped in the reply for the parser to give back the
             // configured text.
             EXPECT_EQ(m["extraElement"], "x & y");
             EXPECT_EQ(detail.back().first, "extraElement");
         }},
        {"C02EMPTYLAW", "200",
         [&](const std::string& body) {
             auto detail = detail_of(body);
             // ASSERT leaves only this lambda, which is enough to keep back() off an empty vector.
             ASSERT_FALSE(detail.empty());
             EXPECT_EQ(detail.back(), std::make_pair(std::string("consumerLawInfo"), std::string()));
         }},
        {"C02FAULT200", "200", has_fault("RPR.COM.502")},
        {"C02OBSOLETE", "500", has_fault("RPR.COM.512")},
        {"C02ODDCODE", "200", has_fault("XYZ.ABC.999")},
        {"C02UNLISTED", "500", has_fault("RPR.CIN.002")},
        {"C02HTTP500", "500", [](const std::string& body) { EXPECT_EQ(body, "Internal failure"); }},
        {"C02GARBAGE", "200", [](const std::string& body) { EXPECT_EQ(body, "<<< not xml at all"); }},
        {"C02NODETAIL", "200",
         [&](const std::string& body) {
             // The response wrapper is there without its detail element, which sets this reply
             // apart from a fault or a broken body.
             auto doc = parse(body);
             EXPECT_NE(path(doc, {"Body", "WarrantyStatusResponse", "WarrantyStatusResponse"}), nullptr);
             EXPECT_EQ(path(doc, {"Body", "WarrantyStatusResponse", "WarrantyStatusResponse", "warrantyDetailInfo"}),
                       nullptr);
         }},
        {"C02CLOSE", "000", [](const std::string& body) { EXPECT_EQ(body, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        // A shipTo other than the default, so that the recorded value must be the one sent here.
        auto reply = warranty(session, c.serial, "0009999");
        EXPECT_EQ(reply.status, c.status);
        c.check(reply.body);
    }
    auto recorded = gsx_->requests();
    // One more than the rows, for the sign-in. The dropped connection of C02CLOSE counts too.
    ASSERT_EQ(recorded.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const json& r = recorded[i + 1];
        EXPECT_EQ(r["operation"], "WarrantyStatus");
        EXPECT_EQ(r["soap_action"], "urn:warrantyStatus");
        EXPECT_EQ(r["serialNumber"], cases[i].serial);
        EXPECT_EQ(r["shipTo"], "0009999");
        EXPECT_EQ(r["userSessionId"], session);
        // Builds the text again and expects it back unchanged, comments and spaces included.
        EXPECT_EQ(r["envelope"], warranty_envelope(session, cases[i].serial, "0009999"));
    }
}

TEST_F(GsxStandinTest, DefaultSerialReplyCanBeConfigured) {
    // Applies to serials that are not listed, which otherwise get the fault RPR.CIN.002. Only
    // warrantyStatus is given here.
    start({{"default_serial", {{"kind", "warranty"}, {"detail", {{"warrantyStatus", "Out Of Warranty"}}}}}});
    auto reply = warranty(authenticate(), "ANYTHING");
    EXPECT_EQ(reply.status, "200");
    EXPECT_EQ(text(path(parse(reply.body), {"Body", "WarrantyStatusResponse", "WarrantyStatusResponse",
                                           "warrantyDetailInfo", "warrantyStatus"})),
              "Out Of Warranty");
}

TEST_F(GsxStandinTest, AuthenticateRepliesFollowTheConfig) {
    start(json::parse(R"({
      "users": {
        "locked@example.com": {"kind": "fault", "code": "ATH.LOG.14", "string": "Locked out"},
        "fixed@example.com": {"session_id": "FIXED-SESSION", "sold_to": "0001234"},
        "down@example.com": {"kind": "status", "status": 503, "body": "Service Unavailable"},
        "gone@example.com": {"kind": "close"},
        "slow@example.com": {"delay_ms": 300}
      }
    })"));
    // The status decides how expect is read: 500 a fault code, 200 a session id, 503 or 000 the
    // whole body.
    struct Case {
        std::string user, sold_to, status, expect;  // expect: fault code, session id or body
    };
    const std::vector<Case> cases = {
        {"locked@example.com", "0001234", "500", "ATH.LOG.14"},
        {"fixed@example.com", "0001234", "200", "FIXED-SESSION"},
        {"fixed@example.com", "0009999", "500", "AUTH.UPL.002"},
        {"down@example.com", "0001234", "503", "Service Unavailable"},
        {"gone@example.com", "0001234", "000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + " " + c.sold_to);
        auto reply = send(auth_envelope(c.user, c.sold_to), "urn:authenticate");
        EXPECT_EQ(reply.status, c.status);
        if (c.status == "500") EXPECT_EQ(fault_code(reply.body), c.expect);
        if (c.status == "200")
            EXPECT_EQ(text(path(parse(reply.body),
                                {"Body", "AuthenticateResponse", "AuthenticateResponse", "userSessionId"})),
                      c.expect);
        if (c.status == "503" || c.status == "000") EXPECT_EQ(reply.body, c.expect);
    }
    auto start_time = std::chrono::steady_clock::now();
    // This user's entry has no sold_to, so the account number "1" is accepted. The delay postpones
    // the normal reply and does not change it.
    EXPECT_EQ(send(auth_envelope("slow@example.com", "1"), "urn:authenticate").status, "200");
    EXPECT_GE(std::chrono::steady_clock::now() - start_time, 300ms);
    EXPECT_EQ(warranty("FIXED-SESSION", "C02UNLISTED").status, "500");  // a fixed id is a valid session too
}

TEST_F(GsxStandinTest, WarrantyStatusNeedsASessionThisServerIssued) {
    start({{"serials", {{"C02OK", json::object()}}}});
    auto stale = warranty("NOT-A-SESSION", "C02OK");
    EXPECT_EQ(stale.status, "500");
    // Checked by code, because status 500 alone would not tell a rejected session from another
    // fault.
    EXPECT_EQ(fault_code(stale.body), "ATH.LOG.20");
    EXPECT_EQ(warranty(authenticate(), "C02OK").status, "200");
    // The same unknown id now gets a reply, so the session check alone made the difference. The
    // serial is listed again because the new configuration replaces the old one.
    gsx_->set_config({{"check_session", false}, {"serials", {{"C02OK", json::object()}}}});
    EXPECT_EQ(warranty("NOT-A-SESSION", "C02OK").status, "200");
}

TEST_F(GsxStandinTest, ProtocolMistakesAreSoapFaultsOrHttpErrors) {
    start({});
    const std::string good = auth_envelope("tech@example.com", "0001234");
    // An empty url_path stands for the normal endpoint, and an empty fault means that the body is
    // not examined.
    struct Case {
        std::string name, envelope, action, method, url_path, status, fault;
    };
    // An action in quotes is accepted like a bare one. Mistakes in the SOAP message give status
    // 500 with a fault, while a wrong path or method is answered in plain HTTP with 404 or 405.
    const std::vector<Case> cases = {
        {"action of the other operation", good, "urn:warrantyStatus", "POST", "", "500", "S:Client"},
        {"quoted action", good, "\"urn:authenticate\"", "POST", "", "200", ""},
        {"no action", good, "", "POST", "", "500", "S:Client"},
        {"not XML", "<soapenv:Envelope", "urn:authenticate", "POST", "", "500", "S:Client"},
        {"empty body", "", "urn:authenticate", "POST", "", "500", "S:Client"},
        {"not an envelope", "<a/>", "urn:authenticate", "POST", "", "500", "S:Client"},
        {"other namespace", auth_envelope("u", "1", "urn:elsewhere"), "urn:authenticate", "POST", "", "500",
         "S:Client"},
        {"SOAP 1.2 envelope", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
         "urn:authenticate", "POST", "", "500", "S:Client"},
        {"entity bomb", "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                        "<soapenv:Envelope xmlns:soapenv=\"" + kSoapNs + "\"><soapenv:Body>&b;</soapenv:Body>"
                        "</soapenv:Envelope>", "urn:authenticate", "POST", "", "500", "S:Client"},
        {"wrong path", good, "urn:authenticate", "POST", "/gsx-ws/services/am/other", "404", ""},
        {"GET", "", "urn:authenticate", "GET", "", "405", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = c.url_path.empty() ? gsx_->endpoint() : "https://" + gsx_->host() + c.url_path;
        // The command is built here and not through call because method and URL vary by row. The
        // certificate stays valid throughout, so each request gets past the handshake.
        std::vector<std::string> argv = {"curl", "-w", "%{http_code}", "-s", "-X", c.method, "-E",
                                         pki_->client_pfx + ":" + pki_->pfx_pass, "--cert-type", "P12",
                                         "-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction:" + c.action};
        // An empty envelope is still passed, giving a POST with a body of length zero. The GET row
        // has no body at all.
        if (c.method == "POST") argv.insert(argv.end(), {"--data-binary", c.envelope});
        argv.push_back(url);
        auto r = standin::run_program(argv, {"CURL_CA_BUNDLE=" + pki_->ca_cert}, 30s);
        // Stops before the subtraction below: size() is unsigned, so a size of 2 minus 3 would
        // wrap to a huge number and substr would throw.
        ASSERT_GE(r.out.size(), 3u) << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - 3), c.status) << r.out;
        if (!c.fault.empty()) EXPECT_EQ(fault_code(r.out.substr(0, r.out.size() - 3)), c.fault) << r.out;
    }
    // Each row leaves one entry, including those answered with 404 and 405.
    EXPECT_EQ(gsx_->requests().size(), cases.size());
    EXPECT_FALSE(authenticate().empty());
}

}  // namespace
