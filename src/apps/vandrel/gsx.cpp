/*
 * Talks SOAP to GSX by running curl as a child process and turning its output into warranty
 * dictionaries. The constructor checks the company's values, reads the certificate and
 * authenticates, and read_session() then stores the session id that later lookup envelopes carry.
 * lookup_warranty() builds an envelope, passes it through send() and hands the parsed reply to
 * to_hash(). send() splits curl's output into body and status and returns either the body or a
 * GsxErrorRecord, whose cause the log lines quote. A constructor that gave up leaves success()
 * false and no session id, so success() is to be asked before looking anything up.
 */
#include "vandrel/gsx.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "logkit/log.h"
#include "platform/foundation/files.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/url.h"
#include "platform/foundation/text.h"
#include "vandrel/stop_signals.h"
#include "vandrel/string_ext.h"

namespace vandrel {

using platform::Value;
using platform::xml::Element;
using OptElement = std::optional<Element>;

namespace {

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

// The text of an element that must be there: a missing one is an error of the walk.
std::string text_of(const OptElement& element, const char* what) {
    // The name goes into the exception, so a caller that logs it can tell which element was
    // absent. In to_hash() and authenticate() the surrounding catch turns this into a failed
    // conversion or a failed login.
    if (!element) throw platform::xml::MissingElementError(what);
    return element->text();
}

// The reference is polymorphic, so typeid gives the type that was really thrown, not
// std::exception. If demangling fails, the raw mangled name is returned, so the log line still has
// a name.
std::string class_name(const std::exception& e) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it has to be released with std::free and
    // not with delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

// Pairs a key of the result dictionary with the name of the reply element whose text fills it.
struct CoverageKey {
    const char* key;
    const char* element;
};

// The size must be changed together with the list. Too many entries do not compile, but too few
// leave null pointers at the end, which the loop in to_hash() would then use as key and element
// name.
constexpr std::array<CoverageKey, 17> kCoverageKeys{{
    {"warranty_status", "warrantyStatus"},
    {"coverage_end_date", "coverageEndDate"},
    {"coverage_start_date", "coverageStartDate"},
    {"contract_coverage_end_date", "contractCoverageEndDate"},
    {"contract_coverage_start_date", "contractCoverageStartDate"},
    {"days_remaining", "daysRemaining"},
    {"estimated_purchase_date", "estimatedPurchaseDate"},
    {"global_warranty", "globalWarranty"},
    {"purchase_country", "purchaseCountry"},
    {"registration_date", "registrationDate"},
    {"product_description", "productDescription"},
    {"config_description", "configDescription"},
    {"sla_group_description", "slaGroupDescription"},
    {"labor_covered", "laborCovered"},
    {"limited_warranty", "limitedWarranty"},
    {"part_covered", "partCovered"},
    {"ac_plus_flag", "acPlusFlag"},
}};

// These are read from the consumerLawInfo element and go into a nested dictionary, apart from the
// coverage keys above.
constexpr std::array<CoverageKey, 3> kConsumerLawKeys{{
    {"service_type", "serviceType"},
    {"pop_mandatory", "popMandatory"},
    {"allowed_part_type", "allowedPartType"},
}};

// The code of a SOAP fault that refuses the session or the account (the "ATH." codes, a
// namespace prefix aside); nothing for any other reply.
std::optional<std::string> authorisation_fault(const Element& root) {
    // An exception during the walk is swallowed and counts as "no such fault", so that a reply of
    // an unexpected shape still reaches to_hash(), which decides what to make of it.
    try {
        if (!root.valid()) return std::nullopt;
        const OptElement code = platform::xml::child(platform::xml::child(platform::xml::child(root, "Body"), "Fault"), "faultcode");
        if (!code) return std::nullopt;
        const std::string text = platform::trim(code->text());
        const std::size_t colon = text.rfind(':');
        // Only what follows the last colon is compared: "soapenv:ATH.LOG.20" is tested as
        // "ATH.LOG.20" and matches, and a code without a colon is tested whole. The returned text
        // keeps its prefix, because it is meant for the log.
        if (std::string_view(text).substr(colon == std::string::npos ? 0 : colon + 1).starts_with("ATH.")) return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

// Works in one pass over the input, so an ampersand that it writes is not escaped again: "R&D <1>"
// becomes "R&amp;D &lt;1&gt;". Control characters pass through unchanged although XML 1.0 forbids
// most of them; for serials and Apple IDs the checks made before the envelope is built keep them
// out.
std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// Only log lines show the record, as a printed dictionary; a long response is shown in part.
std::string GsxErrorRecord::describe() const {
    return "{\"error\" => {\"http_code\" => " + (http_code ? platform::quoted(*http_code) : std::string("nil")) +
           ", \"response\" => " + platform::quoted(response, kReplyCharacters) + "}}";
}

std::string GsxErrorRecord::curl_reason() const {
    if (exit_code == 0) return "";
    return "exit code " + std::to_string(exit_code) + ": " +
           (curl_message.empty() ? std::string("curl gave no message") : curl_message);
}

// The order matters. A curl that never started has no exit status to report, and a dropped reply
// is recorded without one, so both are asked about before the exit code. An HTTP error after a
// normal curl run gives an empty text, since the status already tells the story.
std::string GsxErrorRecord::cause() const {
    if (!start_error.empty()) return "curl could not be started: " + start_error;
    if (reply_too_long)
        return "the reply was longer than " + std::to_string(GSX::MAX_REPLY_BYTES) + " bytes and was dropped";
    if (exit_code != 0) return "curl failed with " + curl_reason();
    return "";
}

std::string with_cause(std::string line, const GsxErrorRecord& error) {
    // A record without a cause leaves the line as it was, so callers can wrap a message without
    // asking first.
    if (std::string cause = error.cause(); !cause.empty()) line += " (" + cause + ")";
    return line;
}

namespace {

// curl's complaint on standard error ("curl: (60) SSL certificate problem: ..."), without its
// prefix; the last such line when there are several.
std::string curl_message_from(const std::string& error_output) {
    std::string message;
    std::size_t start = 0;
    while (start < error_output.size()) {
        std::size_t end = error_output.find('\n', start);
        if (end == std::string::npos) end = error_output.size();
        std::string text = platform::trim(std::string_view(error_output).substr(start, end - start));
        // Steps past the newline. For a last line without one, end is the size of the text, so
        // start becomes size + 1 and the loop ends.
        start = end + 1;
        if (!text.starts_with("curl: (")) continue;
        auto close = text.find(") ");
        // Skips the two characters of ") ": "curl: (60) SSL certificate problem" leaves "SSL
        // certificate problem". The number is not lost, as curl_reason() prints the exit code
        // itself. A line without ") " is kept whole.
        message = close == std::string::npos ? text : text.substr(close + 2);
    }
    // Without a line in curl's own format, the whole error output serves as the message, so that
    // an unusual failure still leaves a trace in the log.
    if (message.empty()) message = platform::trim(error_output);
    return reply_excerpt(message);
}

// Cuts off the fraction, so 2.7 becomes "2". The result does not reach "0", which curl's
// --max-time takes as no limit, because time_limit() returns at least 1.
std::string seconds_text(double seconds) {
    return std::to_string(static_cast<long long>(seconds));
}

}  // namespace

GSX::CommandRunner GSX::default_runner() { return platform::run_process; }

// Read from the environment at each call and not cached. A value that is not usable as a whole is
// ignored without a message: " +90" gives 90, while "90s", "0.5" and "4000" all give the default.
double GSX::time_limit() {
    const char* text = std::getenv("TESSALY_GSX_TIME_LIMIT");
    if (!text || !*text) return CURL_TIME_LIMIT;
    // Seconds with a decimal point, whatever the locale.
    const std::string_view given(text);
    // For a text of nothing but white space the search returns npos; the minimum turns that into
    // the text's length, so that substr() yields an empty text instead of throwing.
    const std::size_t first = std::min(given.find_first_not_of(" \t\n\v\f\r"), given.size());
    // from_chars, unlike strtod, accepts neither leading white space nor a plus sign, so both are
    // skipped by hand.
    const std::string_view number = given.substr(first + (given.substr(first).starts_with("+") ? 1 : 0));
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end pointer must reach the end of the text, which refuses trailing characters. The range
    // is written as a negated condition so that NaN, for which both comparisons are false, is
    // refused too.
    if (error != std::errc() || end != number.data() + number.size() || !(value >= 1 && value <= 3600))
        return CURL_TIME_LIMIT;
    return value;
}

std::string GSX::curl_path() {
    // Three steps up leave the agent's own bundle for the folder that holds it, and the fourth
    // leaves that folder. From /A/Contents/Resources/B/Contents/Resources the path leads to
    // /A/Contents/Resources/curl. Moving the agent's bundle to another depth breaks this.
    return platform::paths::main_bundle_resources() + "/../../../../Resources" + "/curl";
}

GSX::GSX(std::string_view soldto, std::string_view appleid, std::string cert_path, std::string_view region,
         std::string /*cert_passphrase: the certificate file always carries PASSPHRASE*/, CommandRunner runner)
    : runner_(std::move(runner)) {
    // This is a warning and not a refusal: an empty Sold-To also passes sold_to_problem(), and the
    // constructor goes on with it.
    if (soldto.empty() || appleid.empty()) Log::warn("SoldTo or AppleID are empty");
    cert_path_ = std::move(cert_path);
    success_ = false;
    // Both go into every envelope, and the log lines about the session.
    if (auto why = sold_to_problem(soldto)) {
        Log::warn("WARNING: The SoldTo " + platform::quoted(soldto) + " is not a Sold-To number: " + *why +
                  "; GSX is not called for it");
        return;
    }
    // Stored before the next checks because their warnings name the company by it. Each member is
    // set only after its own check passed, so after an early return the later ones are still
    // empty.
    soldto_ = soldto;
    if (auto why = apple_id_problem(appleid)) {
        Log::warn("WARNING: The AppleID " + platform::quoted(appleid) + " of company " + soldto_ +
                  " cannot be an Apple ID: " + *why + "; GSX is not called for it");
        return;
    }
    appleid_ = appleid;
    // A record's region goes into the address that curl is given: anything but letters could
    // change where the company's certificate is presented, or make curl call many addresses.
    if (!usable_region(region)) {
        Log::warn("WARNING: The Region " + platform::quoted(region) + " of company " + soldto_ +
                  " is not a region code (letters only); GSX is not called for it");
        return;
    }
    // Every part escaped: the host keeps only what a host and port (IPv6 in brackets) are made of.
    url_ = "https://" + platform::percent_encode(platform::paths::gsx_host(), ".-_:[]") + "/gsx-ws/services/" +
           platform::percent_encode(region, "") + "/asp";
    // Read here, once, never through a link: curl gets exactly these bytes, whatever name is
    // swapped in the folder meanwhile.
    auto certificate = platform::files::read(cert_path_, MAX_CERTIFICATE_BYTES);
    if (!certificate) {
        Log::warn("WARNING: The client certificate of company " + soldto_ + " cannot be used: " + certificate.error());
        return;
    }
    // Must be in place before authenticate(), whose send() passes these bytes to curl through
    // curl_options().
    certificate_ = std::move(*certificate);
    authenticate();
}

std::string GSX::certificate_argument() const {
    // curl itself opens this path, so "self" means the curl process and its descriptor 3, where
    // curl_options() places the certificate. curl splits the argument at a colon into file and
    // pass phrase, which works because this path holds none.
    return "/proc/self/fd/" + std::to_string(CERTIFICATE_DESCRIPTOR) + ":" + PASSPHRASE;
}

bool GSX::usable_region(std::string_view region) {
    // The ranges are spelled out because isalpha() depends on the locale and is undefined for
    // negative char values.
    return !region.empty() && region.size() <= 16 &&
           std::all_of(region.begin(), region.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::optional<std::string> GSX::sold_to_problem(std::string_view soldto) {
    // all_of is true for an empty range, so an empty Sold-To is reported as no problem here.
    if (std::all_of(soldto.begin(), soldto.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string("it holds other characters than digits");
}

std::optional<std::string> GSX::apple_id_problem(std::string_view appleid) {
    return plain_text_problem(appleid, MAX_APPLE_ID_BYTES, "of the longest e-mail address");
}

std::optional<std::string> GSX::serial_problem(std::string_view serial) {
    // The length is checked first, so an oversized text is refused without being scanned, and the
    // message gives its size.
    if (serial.size() > MAX_SERIAL_LENGTH) return longer_than(serial.size(), MAX_SERIAL_LENGTH, "characters of any serial number");
    // A space (0x20) is accepted and DEL (0x7F) is not. An empty serial passes as well.
    if (!std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
        return std::string("it holds a character other than printable ASCII");
    return std::nullopt;
}

platform::ProcessOptions GSX::curl_options(const std::string& envelope) const {
    platform::ProcessOptions options;
    // With the default of 300 seconds the runner ends curl after 305. curl's own limit is the same
    // number with its fraction cut off, so it runs out at least CURL_KILL_MARGIN earlier.
    options.timeout = time_limit() + CURL_KILL_MARGIN;
    options.max_output = MAX_REPLY_BYTES;
    options.input = envelope;
    // The descriptor number must match the one in certificate_argument(), or curl finds no
    // certificate at the path it is given.
    options.input_fds[CERTIFICATE_DESCRIPTOR] = certificate_;
    return options;
}

std::string GSX::authenticate_envelope() const {
    return std::string("<soapenv:Envelope xmlns:soapenv=\"") + SOAP_ENVELOPE_NS + "\" xmlns:glob=\"" +
           GLOBAL_ELEMENTS_NS +
           "\"> <soapenv:Header/> <soapenv:Body> <glob:Authenticate> <AuthenticateRequest> <userId>" +
           xml_escape(appleid_) +
           "</userId> <languageCode>en</languageCode> <userTimeZone>CST</userTimeZone> <serviceAccountNo>" +
           xml_escape(soldto_) +
           "</serviceAccountNo> </AuthenticateRequest> </glob:Authenticate> </soapenv:Body> </soapenv:Envelope>";
}

// Needs the session id that read_session() stored; without one the userSessionId element is sent
// empty. The company's Sold-To is used as the shipTo value.
std::string GSX::warranty_status_envelope(const std::string& serial) const {
    return std::string("<soapenv:Envelope xmlns:soapenv=\"") + SOAP_ENVELOPE_NS + "\" xmlns:asp=\"" +
           GLOBAL_ELEMENTS_NS +
           "\"> <soapenv:Header/> <soapenv:Body> <asp:WarrantyStatus> <WarrantyStatusRequest> <userSession> "
           "<userSessionId>" +
           xml_escape(session_id_.value_or("")) +
           "</userSessionId> </userSession> <unitDetail> <!--Zero or more repetitions:--> <partNumbers> "
           "<partNumber></partNumber> <!--Optional:--> <comptiaCode></comptiaCode> </partNumbers> <serialNumber>" +
           xml_escape(serial) + "</serialNumber> <!--Optional:--> <shipTo>" + xml_escape(soldto_) +
           "</shipTo> <!--Optional:--> <unitReceivedDate></unitReceivedDate> </unitDetail> </WarrantyStatusRequest> "
           "</asp:WarrantyStatus> </soapenv:Body> </soapenv:Envelope>";
}

// Runs once, from the constructor. Each way out except a successful read_session() leaves success_
// false, and the outcome is told in the log and not by a return value or an exception of the
// parsing.
void GSX::authenticate() {
    GsxReply reply = send(authenticate_envelope(), AUTHENTICATE_ACTION);
    if (Log::is_logging("debug")) {
        if (auto* text = std::get_if<std::string>(&reply)) Log::debug("AUTH RESPONSE: " + reply_excerpt(*text));
        if (auto* error = std::get_if<GsxErrorRecord>(&reply)) Log::debug("AUTH RESPONSE: " + error->describe());
    }

    const std::string who = soldto_ + " / " + appleid_;
    try {
        if (auto* error = std::get_if<GsxErrorRecord>(&reply)) {
            // "000" covers every failure before an HTTP exchange, and no status at all a curl
            // that did not run: the cause, in the system's or curl's own words, tells which.
            if (error->http_code && *error->http_code == "000")
                Log::info(with_cause("Certificate expired, GSX calls will fail", *error));
            else if (error->http_code)
                Log::info(with_cause("WARNING: Received HTTP error while requesting GSX Data for " + who +
                                         ": HTTP Status Code " + *error->http_code,
                                     *error));
            else
                Log::info(with_cause("WARNING: Unknown error. " + error->describe(), *error));
            return;
        }
        const std::string& text = std::get<std::string>(reply);
        // These tests search the raw text of a 200 reply, and the first match wins. The specific
        // codes come before the general "Invalid" because a reply may hold both, and the more
        // precise message should then be logged.
        if (contains(text, "ATH.LOG.14")) {
            Log::info("WARNING: Received an error from GSX: ATH.LOG.014: " + who +
                      ". AppleID may be locked out due to inactivity.");
        } else if (contains(text, "ATH.LOG.20")) {
            Log::info("NOTICE: Received an error from GSX: ATH.LOG.20: " + appleid_ +
                      ". Your session has expired. The tool will try again shortly.");
        } else if (contains(text, "AUTH.UPL.002")) {
            Log::info("WARNING: Received an error from GSX: AUTH.UPL.002: Invalid Sold To for " + who);
        } else if (contains(text, "ENT.UPL.008")) {
            Log::info("WARNING: Received an error from GSX: ENT.UPL.008: Invalid Username for " + who);
        } else if (contains(text, "ORD.DTL.22")) {
            Log::info("WARNING: Received an error from GSX: ORD.DTL.22: You have not been assigned to a Role that "
                      "allows you to perform this operation for " +
                      who + ".");
        } else if (contains(text, "Unavailable")) {
            Log::info("NOTICE: GSX is reporting it is unavailable while trying " + who);
        } else if (text.empty()) {
            Log::info("WARNING: No connection to GSX. Is this IP blessed and the certificate valid for " + who);
            Log::debug("Debug output follows");
        } else if (!contains(text, "Invalid")) {
            Log::info("Connection established to GSX");
            read_session(text);
        } else {
            // Repeats the call with curl's -v, purely for diagnosis: the second answer is quoted
            // in the log but no session is read from it.
            GsxReply again = send(authenticate_envelope(), AUTHENTICATE_ACTION, true);
            std::string details = std::holds_alternative<std::string>(again)
                                      ? reply_excerpt(std::get<std::string>(again))
                                      : with_cause(std::get<GsxErrorRecord>(again).describe(),
                                                   std::get<GsxErrorRecord>(again));
            Log::info("WARNING: Unknown error connecting to GSX. Details: " + details);
        }
    } catch (const std::exception&) {
        Log::info("WARNING: A fatal unknown error occurred while parsing the GSX response for " + who);
    }
}

void GSX::read_session(const std::string& reply) {
    Element root = Element::from_text(reply);
    if (!root.valid()) {
        Log::info("WARNING: GSX returned invalid XML; unable to parse; more details:\n\n" + reply_excerpt(reply));
        return;
    }
    OptElement node = root;
    // AuthenticateResponse is named twice because the reply nests one element of that name inside
    // another; dropping one would end the walk a level too high.
    for (const char* name : {"Body", "AuthenticateResponse", "AuthenticateResponse", "userSessionId"})
        node = platform::xml::child(node, name);
    // text_of() throws when the element is absent. success_ is set after it, so it cannot become
    // true without a stored session id.
    session_id_ = text_of(node, "userSessionId");
    success_ = true;
}

// command_line() describes the same call for the log and is written separately, so an option
// changed here has to be changed there too.
std::vector<std::string> GSX::curl_arguments(const std::string& /*envelope: on standard input*/,
                                             const std::string& action, bool verbose_curl) const {
    // -q first: no configuration file of whoever runs the agent may change what curl does
    // (an "insecure" there would accept any server). The envelope, which holds the Apple ID,
    // the Sold-To and the session id, goes on standard input: a command line is readable by
    // every local user.
    const double limit = time_limit();
    std::vector<std::string> argv{curl_path(), "-q"};
    if (verbose_curl) argv.push_back("-v");
    // --globoff: the address is one address, whatever brackets or braces it holds.
    for (const char* a : {"--globoff", "-w", "%{http_code}", "-s", "-S", "-X", "POST", "-E"}) argv.push_back(a);
    argv.push_back(certificate_argument());
    // curl here reads PEM unless told otherwise; the company's combined file is PKCS#12.
    argv.push_back("--cert-type");
    argv.push_back("P12");
    argv.push_back("--connect-timeout");
    // The connection may not take longer than the whole call: with a limit of 10 seconds the
    // connect limit is 10 as well, and with 300 it is 30.
    argv.push_back(seconds_text(std::min(CURL_CONNECT_LIMIT, limit)));
    argv.push_back("--max-time");
    argv.push_back(seconds_text(limit));
    argv.push_back("-H");
    argv.push_back("Content-Type: text/xml; charset=utf-8");
    argv.push_back("-H");
    argv.push_back("SOAPAction:" + action);
    // --data-binary sends the bytes as they are, while plain --data would strip line breaks. "@-"
    // makes curl read standard input, where curl_options() puts the envelope.
    argv.push_back("--data-binary");
    argv.push_back("@-");
    argv.push_back(url_);
    return argv;
}

std::string GSX::command_line(const std::string& /*envelope: on standard input*/, const std::string& action,
                              bool verbose_curl) const {
    const double limit = time_limit();
    std::string line = "'" + curl_path() + "' -q ";
    if (verbose_curl) line += " -v ";
    // Shows the certificate's path where the executed call uses a descriptor, since the descriptor
    // means nothing outside that one process.
    line += "--globoff -w %{http_code} -s -S -X POST -E '" + cert_path_ + "':" + PASSPHRASE + " --cert-type P12 --connect-timeout " +
            seconds_text(std::min(CURL_CONNECT_LIMIT, limit)) + " --max-time " + seconds_text(limit) +
            " -H \"Content-Type: text/xml; charset=utf-8\" -H 'SOAPAction:" + action + "' --data-binary @- " + url_;
    return line;
}

GsxReply GSX::send(const std::string& envelope, const std::string& action, bool verbose_curl) {
    // Built only for a log that shows them: every lookup makes its call.
    if (Log::is_logging("debug")) {
        Log::debug("GSX Call: " + command_line(envelope, action, verbose_curl));
        Log::debug("GSX Envelope: " + reply_excerpt(envelope));
    }
    Log::debug("Calling GSX");
    platform::ProcessOptions options = curl_options(envelope);
    // The verbose trace stays on the agent's standard error; otherwise curl's complaint is kept.
    options.capture_error = !verbose_curl;
    platform::ProcessResult result = runner_(curl_arguments(envelope, action, verbose_curl), options);
    // A stop ended curl; its outcome is no answer of GSX's.
    StopSignals::check();
    // Cleared before the outcome is looked at, so that an early return for an oversized reply does
    // not keep the value of the previous call.
    last_call_timed_out_ = false;
    if (result.timed_out)
        Log::info("WARNING: curl did not finish within " + seconds_text(options.timeout) + " seconds and was stopped");
    if (result.output_exceeded) {
        // Cut short, the reply has no status at its end and no whole document to read.
        Log::info("WARNING: The GSX reply to " + action + " was longer than " + std::to_string(MAX_REPLY_BYTES) +
                  " bytes; it was dropped and curl stopped");
        GsxErrorRecord error;
        error.reply_too_long = true;
        return error;
    }
    const bool debug = Log::is_logging("debug");
    if (debug) Log::debug("GSX Response: " + reply_excerpt(result.output));

    std::string trimmed = platform::trim(result.output);
    std::optional<std::string> status;
    // The -w option makes curl write the status straight after the body, so "<a/>200" is split
    // into "<a/>" and "200". Output of fewer than three characters, such as that of a curl that
    // did not start, has no status.
    if (trimmed.size() >= 3) status = trimmed.substr(trimmed.size() - 3);
    if (debug) {
        Log::debug("GSX Response HTTP Code: " + status.value_or(""));
        Log::debug("Cert Path " + cert_path_);
        Log::debug("Action " + action);
        Log::debug(reply_excerpt(trimmed));
        Log::debug("END OF PRINT LINES");
    }

    // curl's exit code 28 is its own time limit (or the connection's) running out.
    constexpr int kCurlTimedOut = 28;
    // The exit status is looked at only if curl was started; the first half covers a curl that the
    // runner had to end itself.
    const bool timed_out = result.timed_out || (result.started && result.exit_status == kCurlTimedOut);
    last_call_timed_out_ = timed_out;
    // A 200 arrives with the headers, so a body cut off by the time limit can still end in "200";
    // that is why the time-out is asked about too. A reply without a body gives an empty text,
    // which callers handle as a case of its own.
    if (status && *status == "200" && !timed_out) return trimmed.substr(0, trimmed.size() - 3);
    GsxErrorRecord error;
    error.http_code = status;
    error.response = trimmed;
    error.timed_out = timed_out;
    // Nothing ran, so nothing answered: the record says why, for the line about the call.
    if (!result.started)
        error.start_error = result.start_error.empty() ? std::string("no reason given") : result.start_error;
    if (result.started && (result.exit_status != 0 || result.signal != 0)) {
        error.exit_code = result.exit_status;
        // The more telling reason is preferred: first the runner's own time-out, then what curl
        // said, and last the signal that ended it.
        if (result.timed_out)
            error.curl_message = "stopped after " + seconds_text(options.timeout) + " seconds";
        else if (std::string said = curl_message_from(result.error_output); !said.empty())
            error.curl_message = said;
        else if (result.signal != 0)
            error.curl_message = std::string("ended by signal ") + std::to_string(result.signal) + " (" +
                                 ::strsignal(result.signal) + ")";
    }
    return error;
}

// Bypasses send(): no status is requested or split off, a time-out does not show in
// last_call_timed_out(), and a failed run is visible only through whatever output it left.
std::string GSX::run_with_nstask(const std::string& envelope, const std::string& action) {
    const double limit = time_limit();
    std::vector<std::string> argv{curl_path(), "-q", "--globoff", "-s", "-X", "POST", "-E", certificate_argument(),
                                  "--cert-type", "P12", "--connect-timeout",
                                  seconds_text(std::min(CURL_CONNECT_LIMIT, limit)), "--max-time", seconds_text(limit),
                                  "-H", "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction:" + action,
                                  "--data-binary", "@-", url_};
    std::string data = runner_(argv, curl_options(envelope)).output;
    Log::debug("Data is: " + platform::quoted(data, kReplyCharacters));
    return data;
}

// A dictionary with an "error" key is an answer about the serial, obsolete or invalid, and differs
// from an empty optional, which means that the lookup itself failed and says nothing about the
// serial.
std::optional<Value> GSX::lookup_warranty(const std::string& serial, const std::string& subdomain) {
    // Every line below names the serial as it is, once it is known to be a serial number.
    if (auto why = serial_problem(serial)) {
        Log::warn("WARNING: " + platform::quoted(serial) + " of " + platform::excerpt(subdomain) +
                  " is not a serial number: " + *why + "; GSX is not asked about it");
        return std::nullopt;
    }
    try {
        GsxReply reply = send(warranty_status_envelope(serial), WARRANTY_STATUS_ACTION);
        Log::warn("Finished talking to GSX about " + serial + " for " + platform::excerpt(subdomain));
        if (auto* text = std::get_if<std::string>(&reply); text && text->empty()) {
            Log::warn("WARNING: Failed to communicate with GSX regarding " + serial);
            return std::nullopt;
        }
        if (auto* error = std::get_if<GsxErrorRecord>(&reply)) {
            const bool is500 = error->http_code && *error->http_code == "500";
            // These two codes arrive with HTTP 500 yet are real answers, so they are picked out
            // before the general error handling. The codes are searched for in the raw output,
            // without parsing it.
            if (is500 && contains(error->response, "RPR.COM.512"))
                return Value::dictionary({{"serial_number", serial}, {"error", "obsolete"}});
            if (is500 && contains(error->response, "RPR.CIN.002"))
                return Value::dictionary({{"serial_number", serial}, {"error", "invalid_serial"}});
            if (error->http_code) {
                Log::info(with_cause("WARNING: Received HTTP error while communicating with GSX regarding " + serial +
                                         ". HTTP Status Code " + *error->http_code,
                                     *error));
                Log::info("Full Error Response: " + reply_excerpt(error->response));
            } else {
                Log::info(with_cause("WARNING: Unknown HTTP error while communicating with GSX regarding " + serial +
                                         ". " + error->describe(),
                                     *error));
            }
            return std::nullopt;
        }
        const Element root = Element::from_text(std::get<std::string>(reply));
        // Must come before to_hash(), which would treat a code such as ATH.LOG.20 as an unknown
        // fault and return a dictionary holding just the serial number, and that would look like a
        // result.
        if (auto code = authorisation_fault(root)) {
            // Says nothing about the serial: nothing is posted for it, and it is no success.
            Log::info("WARNING: GSX refused the lookup of " + serial + " for " + soldto_ + " with " + platform::excerpt(*code) +
                      ": the session or the account is not authorised; the lookup failed");
            return std::nullopt;
        }
        auto result = to_hash(root, serial);
        if (!result) Log::info("WARNING: Failed to process " + serial + " during conversion");
        return result;
    } catch (const std::exception& e) {
        // What went wrong may quote what the reply held.
        const std::string what = reply_excerpt(e.what());
        Log::info("Had to rescue serial lookup " + serial);
        Log::info("Error: " + class_name(e) + ": " + what + " \n run with --log for more");
        Log::info(what);
        Log::info("#<" + class_name(e) + ": " + what + ">");
        Log::info(what);
        Log::info("=======================");
        Log::warn("Backtrace: (not recorded for " + class_name(e) + ")");
        return std::nullopt;
    }
}

std::optional<Value> GSX::to_hash(const OptElement& element, const std::string& serial) {
    using platform::xml::child;
    try {
        // A reply that is not XML at all converts to nothing, like one of the wrong shape.
        OptElement root = element && element->valid() ? element : std::nullopt;
        Value result = Value::dictionary({{"serial_number", serial}});

        OptElement body = child(root, "Body");
        // A fault is considered only when there is no WarrantyStatusResponse, so a regular answer
        // takes precedence.
        if (!child(body, "WarrantyStatusResponse") && child(child(body, "Fault"), "faultstring")) {
            std::string code = text_of(child(child(body, "Fault"), "faultcode"), "faultcode");
            Log::info("Received AppleCare error: " + platform::excerpt(code) + " on " + serial + " for " + soldto_);
            if (code == "RPR.COM.512") {
                result.set("error", "obsolete");
            } else if (code == "RPR.COM.502" || code == "RPR.CIN.002") {
                result.set("error", "invalid_serial");
            } else {
                Log::info("Unknown error returned for serial: " + serial + " - " +
                          reply_excerpt(text_of(child(child(body, "Fault"), "faultstring"), "faultstring")));
            }
            // For an unknown code the dictionary holds the serial number and neither an error nor
            // coverage keys.
            return result;
        }

        OptElement detail = body;
        for (const char* name : {"WarrantyStatusResponse", "WarrantyStatusResponse", "warrantyDetailInfo"})
            detail = child(detail, name);
        // A missing element is stored as an empty text, so the key is present even when GSX left
        // the value out.
        for (const auto& [key, name] : kCoverageKeys) result.set(key, retrieve_if_aval(detail, name));
        // Unlike the coverage keys, consumer_law_info is left out of the result altogether when
        // the reply has no such element.
        OptElement law = child(detail, "consumerLawInfo");
        if (law) {
            Value info = Value::dictionary();
            for (const auto& [key, name] : kConsumerLawKeys) info.set(key, retrieve_if_aval(law, name));
            result.set("consumer_law_info", info);
        }
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Catches exceptions itself, so that one unreadable field becomes an empty text; if it let them
// pass, the catch in to_hash() would discard the whole record.
std::string GSX::retrieve_if_aval(const OptElement& element, const std::string& name) {
    Log::debug("Processing " + name);
    try {
        if (element) {
            if (auto c = element->child(name)) return c->text();
        }
        return std::string();
    } catch (const std::exception&) {
        Log::debug("Did not file the object: " + name);
        return std::string();
    }
}

}  // namespace vandrel
