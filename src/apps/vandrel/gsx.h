// The agent's client of the GSX web service: one object is one authenticated session of one
// company. Every call runs the bundled curl program with the company's client certificate.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/process.h"
#include "platform/foundation/value.h"
#include "platform/xml/xml_element.h"

namespace vandrel {

// What send() answers when the exchange did not end in HTTP 200.
struct GsxErrorRecord {
    std::optional<std::string> http_code;  // the last three characters of curl's output
    std::string response;                  // curl's whole output, trimmed
    int exit_code = 0;                     // curl's exit status; 0 when it ended well
    std::string curl_message;              // what curl said about its failure, if anything
    bool timed_out = false;                // the call ran out of time (curl's limit or ours)
    std::string start_error;               // why curl could not be started, when it was not
    bool reply_too_long = false;           // the reply passed MAX_REPLY_BYTES and was dropped
    std::string describe() const;
    // curl's own reason for a failed call: "exit code N: message"; empty when curl ended well.
    std::string curl_reason() const;
    // Why no reply came, in the words of the system or of curl ("curl could not be started:
    // cannot create pipes: Too many open files", "curl failed with exit code 7: ..."); empty
    // when curl ended well, whatever GSX answered.
    std::string cause() const;
};

// A log line about a failed call: `line`, then the record's cause in parentheses when it has
// one, so that the line says why.
std::string with_cause(std::string line, const GsxErrorRecord& error);

// The body of a 200 reply, or the error record.
using GsxReply = std::variant<std::string, GsxErrorRecord>;

class GSX {
public:
    // Runs a program by argument vector; tests substitute their own.
    using CommandRunner =
        std::function<platform::ProcessResult(const std::vector<std::string>&, const platform::ProcessOptions&)>;

    static constexpr const char* PASSPHRASE = "Vt7kLmZp4RwXa9c";
    static constexpr const char* AUTHENTICATE_ACTION = "urn:authenticate";
    static constexpr const char* WARRANTY_STATUS_ACTION = "urn:warrantyStatus";
    static constexpr const char* SOAP_ENVELOPE_NS = "http://schemas.xmlsoap.org/soap/envelope/";
    static constexpr const char* GLOBAL_ELEMENTS_NS = "http://gsxws.apple.com/elements/global";
    // A curl run that takes longer than this is ended; GSX answers in seconds when it answers.
    // TESSALY_GSX_TIME_LIMIT (seconds) replaces it; see time_limit().
    static constexpr double CURL_TIME_LIMIT = 300;
    // Setting up the connection (TLS included) takes no longer than this, within the limit.
    static constexpr double CURL_CONNECT_LIMIT = 30;
    // The agent ends curl this long after curl's own limit, so that curl normally reports the
    // time-out itself (exit code 28) and is never left running when it does not.
    static constexpr double CURL_KILL_MARGIN = 5;
    // GSX replies are a few KiB; a longer one is dropped unread, and curl stopped.
    static constexpr std::size_t MAX_REPLY_BYTES = 16u << 20;

    // The client certificate is handed to curl as a descriptor, read by the agent itself
    // (never through a link); a pfx larger than this is none.
    static constexpr std::size_t MAX_CERTIFICATE_BYTES = 4u << 20;
    // Where curl finds the certificate.
    static constexpr int CERTIFICATE_DESCRIPTOR = 3;

    // Authenticates at once; success() tells whether a session id was obtained. A Sold-To, an
    // Apple ID or a region that cannot be one (see the problems below), or a certificate that
    // cannot be read, is said in a warning and nothing is sent. The texts are looked at where
    // they stand, and kept only once they passed: a record's value may be tens of megabytes.
    GSX(std::string_view soldto, std::string_view appleid, std::string cert_path, std::string_view region,
        std::string cert_passphrase, CommandRunner runner = default_runner());

    bool success() const { return success_; }
    void set_success(bool value) { success_ = value; }
    const std::string& soldto() const { return soldto_; }
    const std::string& appleid() const { return appleid_; }
    const std::string& cert_path() const { return cert_path_; }
    const std::string& url() const { return url_; }
    const std::optional<std::string>& session_id() const { return session_id_; }
    // Whether the latest call ran out of time: GSX is not answering, and further calls of this
    // session would only wait as long again.
    bool last_call_timed_out() const { return last_call_timed_out_; }

    // One POST of the envelope through curl.
    GsxReply send(const std::string& envelope, const std::string& action, bool verbose_curl = false);
    // The command line that send() logs, as a shell would read it; never executed as such.
    std::string command_line(const std::string& envelope, const std::string& action, bool verbose_curl) const;
    // The argument vector that send() executes.
    std::vector<std::string> curl_arguments(const std::string& envelope, const std::string& action,
                                            bool verbose_curl) const;
    // The options every curl run of this session gets: the certificate on its descriptor.
    platform::ProcessOptions curl_options(const std::string& envelope) const;
    // Runs curl without the status option and answers its raw output.
    std::string run_with_nstask(const std::string& envelope, const std::string& action);

    // The warranty result of one serial, or nothing when nothing usable came back; nothing, with
    // a warning, and GSX not asked, for a text that cannot be a serial number. Never throws.
    std::optional<platform::Value> lookup_warranty(const std::string& serial, const std::string& subdomain);
    // Converts a WarrantyStatus reply; nothing when the reply does not have the expected shape.
    std::optional<platform::Value> to_hash(const std::optional<platform::xml::Element>& element,
                                           const std::string& serial);
    // The text of the named child, or an empty text when there is none.
    std::string retrieve_if_aval(const std::optional<platform::xml::Element>& element, const std::string& name);

    std::string authenticate_envelope() const;
    std::string warranty_status_envelope(const std::string& serial) const;

    // The curl of the configuration application's bundle, found from the agent's own bundle.
    static std::string curl_path();
    // Seconds a GSX call may take: TESSALY_GSX_TIME_LIMIT when it is a number from 1 to
    // 3600, else CURL_TIME_LIMIT.
    static double time_limit();
    static CommandRunner default_runner();
    // Whether `region` can stand in the GSX address: a region code, 1 to 16 ASCII letters.
    static bool usable_region(std::string_view region);

    // The longest Apple ID (an e-mail address) and serial number a call is made with.
    static constexpr std::size_t MAX_APPLE_ID_BYTES = 254;
    static constexpr std::size_t MAX_SERIAL_LENGTH = 64;
    // Why a text cannot be what a call sends, as a message says it; nothing when it can be. A
    // Sold-To number is digits (the empty one goes as ever, with its own warning); an Apple ID
    // at most MAX_APPLE_ID_BYTES without a control character or a byte that is not UTF-8; a
    // serial number printable ASCII of at most MAX_SERIAL_LENGTH characters, as every serial
    // number format is.
    static std::optional<std::string> sold_to_problem(std::string_view soldto);
    static std::optional<std::string> apple_id_problem(std::string_view appleid);
    static std::optional<std::string> serial_problem(std::string_view serial);

private:
    void authenticate();
    // curl's -E: the certificate's descriptor and its pass phrase.
    std::string certificate_argument() const;
    void read_session(const std::string& reply);

    std::string soldto_, appleid_, cert_path_, url_;
    std::string certificate_;  // the bytes of the file at cert_path_
    std::optional<std::string> session_id_;
    bool success_ = false;
    bool last_call_timed_out_ = false;
    CommandRunner runner_;
};

// Escapes the five XML special characters, so that values cannot change an envelope's shape.
std::string xml_escape(const std::string& text);

}  // namespace vandrel
