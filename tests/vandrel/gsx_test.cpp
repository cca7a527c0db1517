/*
 * Drives a GSX session without a network: the session takes a function that runs commands, and the
 * tests pass one that returns scripted curl results. The constructor authenticates at once, so the
 * first result is used up before a test can call anything, and lookups take the later ones. A
 * scripted output is the reply body followed directly by the HTTP status, as curl is told to print
 * it. Results are judged by the returned values, the recorded argument vectors and the captured
 * log lines. Some tests set environment variables, which hold for the whole process until removed.
 */
#include "vandrel/gsx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/log_capture.h"
#include "vandrel/string_ext.h"
#include "support/scratch_folder.h"

using platform::ProcessOptions;
using platform::ProcessResult;
using platform::Value;
using testsupport::LogCapture;
using vandrel::GSX;
using vandrel::GsxErrorRecord;

namespace {

// Flags that a captured log line carries. A text logged with another flag does not satisfy a check
// that names one, even if the words agree.
constexpr std::uint32_t kInfo = 4, kWarn = 2, kDebug = 8;

// The reply body of a successful authentication, giving the session id SESSION-1. It has no
// status, so users append "200".
const std::string kAuthOk =
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><ns2:AuthenticateResponse "
    "xmlns:ns2=\"http://gsxws.apple.com/elements/global\"><AuthenticateResponse><userSessionId>SESSION-1"
    "</userSessionId></AuthenticateResponse></ns2:AuthenticateResponse></S:Body></S:Envelope>";

// With an empty detail the reply is still well-formed XML but carries no warranty, which the
// lookup must treat as a failed conversion.
std::string warranty_reply(const std::string& detail) {
    return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><ns2:WarrantyStatusResponse "
           "xmlns:ns2=\"urn:x\"><WarrantyStatusResponse>" +
           detail + "</WarrantyStatusResponse></ns2:WarrantyStatusResponse></S:Body></S:Envelope>";
}

// Code and text go in unescaped, so they must not hold markup characters.
std::string fault_reply(const std::string& code, const std::string& text) {
    return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><S:Fault><faultcode>" + code +
           "</faultcode><faultstring>" + text + "</faultstring></S:Fault></S:Body></S:Envelope>";
}

// A company's certificate file, which the session reads and hands curl on a descriptor.
const std::string kPfxBytes = "PFX BYTES";
// Folder and path are made on the first call and kept until the program ends, so the tests share
// one file. The stream is a temporary, closed before the path is returned, so the bytes are on
// disk when a session reads them. The space in the folder name makes the quoting in the logged
// command line matter.
const std::string& pfx_path() {
    static const testsupport::ScratchFolder folder{"gsx"};
    static const std::string path = [] {
        const std::string dir = folder / "c d";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/clientcert.pfx") << kPfxBytes;
        return dir + "/clientcert.pfx";
    }();
    return path;
}

// Answers each curl run with the next scripted output and keeps the argument vectors.
struct FakeCurl {
    std::vector<std::string> outputs;
    std::vector<std::vector<std::string>> calls;
    // The returned function holds a pointer to this object, so the FakeCurl must stay in place for
    // as long as a session may run commands.
    GSX::CommandRunner runner() {
        return [this](const std::vector<std::string>& argv, const ProcessOptions&) {
            calls.push_back(argv);
            ProcessResult r;
            r.started = true;
            r.exit_status = 0;
            // The call is recorded first, so its number is already counted: the first run has size
            // 1 and takes outputs[0]. Runs beyond the script succeed with empty output, which a
            // session sees as a reply without a status.
            r.output = calls.size() <= outputs.size() ? outputs[calls.size() - 1] : std::string();
            return r;
        };
    }
};

// Puts the authentication reply in front of whatever is scripted. On return one call has been
// recorded, so the next output to be used is outputs[1], and a reply pushed afterwards answers the
// first lookup.
GSX authenticated(FakeCurl& curl) {
    curl.outputs.insert(curl.outputs.begin(), kAuthOk + "200");
    return GSX("0000123456", "admin@example.com", pfx_path(), "am", GSX::PASSPHRASE, curl.runner());
}

}  // namespace

TEST(GsxSession, AuthenticationOutcomes) {
    struct Case {
        std::string output;
        std::string expected_line;
        bool success;
        std::size_t curl_runs;
    };
    const std::string who = "0000123456 / admin@example.com";
    // The last three characters of an output are the status and the rest is the body: "200" alone
    // is a success with nothing in it, "000" a call that got no HTTP answer. With status 200 the
    // body is still searched for error codes and known phrases. The code ATH.LOG.14 is logged as
    // ATH.LOG.014. Just the "Invalid request" row leads to a second curl run, whose body then
    // becomes the details in the log.
    const std::vector<Case> cases = {
        {kAuthOk + "200\n", "Connection established to GSX", true, 1},
        {"000", "Certificate expired, GSX calls will fail", false, 1},
        {"<html>forbidden</html>403", "WARNING: Received HTTP error while requesting GSX Data for " + who +
                                          ": HTTP Status Code 403", false, 1},
        {"", "WARNING: Unknown error. {\"error\" => {\"http_code\" => nil, \"response\" => \"\"}}", false, 1},
        {"x ATH.LOG.14 y200", "WARNING: Received an error from GSX: ATH.LOG.014: " + who +
                                  ". AppleID may be locked out due to inactivity.", false, 1},
        {"ATH.LOG.20 Unavailable200", "NOTICE: Received an error from GSX: ATH.LOG.20: admin@example.com. Your session "
                                      "has expired. The tool will try again shortly.", false, 1},
        {"AUTH.UPL.002200", "WARNING: Received an error from GSX: AUTH.UPL.002: Invalid Sold To for " + who, false, 1},
        {"ENT.UPL.008200", "WARNING: Received an error from GSX: ENT.UPL.008: Invalid Username for " + who, false, 1},
        {"ORD.DTL.22200", "WARNING: Received an error from GSX: ORD.DTL.22: You have not been assigned to a Role that "
                          "allows you to perform this operation for " + who + ".", false, 1},
        {"Service Unavailable200", "NOTICE: GSX is reporting it is unavailable while trying " + who, false, 1},
        {"200", "WARNING: No connection to GSX. Is this IP blessed and the certificate valid for " + who, false, 1},
        {"not xml at all200", "WARNING: GSX returned invalid XML; unable to parse; more details:\n\nnot xml at all",
         false, 1},
        {"<a><Body/></a>200", "WARNING: A fatal unknown error occurred while parsing the GSX response for " + who,
         false, 1},
        {"Invalid request200", "WARNING: Unknown error connecting to GSX. Details: second try", false, 2},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The second output is there for the row that runs curl again; in the other rows it stays
        // unused, which the count of runs confirms.
        FakeCurl curl{{c.output, "second try200"}};
        GSX gsx("0000123456", "admin@example.com", pfx_path(), "am", GSX::PASSPHRASE, curl.runner());
        EXPECT_EQ(gsx.success(), c.success) << c.output;
        // The outcome is logged with the info flag even where the text itself begins with WARNING.
        EXPECT_TRUE(log.has(kInfo, c.expected_line)) << c.output << "\n" << log.dump();
        EXPECT_EQ(curl.calls.size(), c.curl_runs) << c.output;
        if (c.success) EXPECT_EQ(gsx.session_id().value_or(""), "SESSION-1");
        // Element 0 is the curl path and 1 is -q, so the verbose switch of the second run stands
        // at 2.
        if (c.curl_runs == 2) EXPECT_EQ(curl.calls[1][2], "-v");
    }
}

TEST(GsxSession, EmptyAccountIsWarnedButStillTried) {
    LogCapture log;
    FakeCurl curl{{"000"}};
    // An empty Sold-To is let through with a warning, unlike one with wrong characters, which
    // stops the call.
    GSX gsx("", "someone", pfx_path(), "am", GSX::PASSPHRASE, curl.runner());
    EXPECT_TRUE(log.has(kWarn, "SoldTo or AppleID are empty"));
    EXPECT_EQ(curl.calls.size(), 1u);
}

TEST(GsxTransport, CurlGetsAnArgumentVectorAndTheLogShowsTheCommandLine) {
    LogCapture log;
    // Has to be set before the session is made, because the constructor already calls curl. It is
    // removed before the first ASSERT, which could otherwise leave the test early and pass the
    // setting on to later tests.
    setenv("TESSALY_GSX_HOST", "127.0.0.1:8443", 1);
    FakeCurl curl{{"000"}};
    std::vector<ProcessOptions> options;
    // Wraps the fake to keep the process options too, which the fake ignores. Each call to
    // curl.runner() makes a new function, but they share the same record of calls.
    auto runner = [&](const std::vector<std::string>& argv, const ProcessOptions& o) {
        options.push_back(o);
        return curl.runner()(argv, o);
    };
    GSX gsx("0000123456", "o'brien@example.com", pfx_path(), "emea", GSX::PASSPHRASE, runner);
    unsetenv("TESSALY_GSX_HOST");
    ASSERT_EQ(curl.calls.size(), 1u);
    const auto& argv = curl.calls[0];
    // The variable is gone by now, so the address must have been settled while the session was
    // made. The region becomes a part of the path.
    EXPECT_EQ(gsx.url(), "https://127.0.0.1:8443/gsx-ws/services/emea/asp");
    // No configuration file (-q, first), time limits of its own, the envelope on standard input.
    // No pattern in the address is expanded (--globoff); the certificate comes on descriptor 3.
    const std::vector<std::string> tail = {"-q", "--globoff", "-w", "%{http_code}", "-s", "-S", "-X", "POST", "-E",
                                           "/proc/self/fd/3:Vt7kLmZp4RwXa9c", "--cert-type", "P12",
                                           "--connect-timeout", "30", "--max-time", "300", "-H",
                                           "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction:urn:authenticate",
                                           "--data-binary", "@-", gsx.url()};
    // The list is compared whole and in order, since -q counts for curl only as its first
    // argument. The program path is left out and checked by its ending, because its beginning
    // depends on where the test binary lies.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), tail);
    EXPECT_TRUE(argv[0].ends_with("/../../../../Resources/curl")) << argv[0];
    ASSERT_EQ(options.size(), 1u);
    // The envelope holds account data and goes through standard input, which keeps it out of the
    // argument vector.
    EXPECT_EQ(options[0].input, gsx.authenticate_envelope());
    // The process limit lies a little above curl's own, 305 seconds against 300, so curl normally
    // gives up first and can still say why.
    EXPECT_EQ(options[0].timeout, GSX::CURL_TIME_LIMIT + GSX::CURL_KILL_MARGIN);
    // Curl gets the bytes of the certificate, not its path: the descriptor number here must agree
    // with the /proc/self/fd/3 in the arguments. The map is compared whole, so no other descriptor
    // may be passed.
    EXPECT_EQ(options[0].input_fds, (std::map<int, std::string>{{GSX::CERTIFICATE_DESCRIPTOR, kPfxBytes}}));
    // The Apple ID reaches the envelope escaped, and the logged line shows the quoted form.
    EXPECT_NE(gsx.authenticate_envelope().find("<userId>o&apos;brien@example.com</userId>"), std::string::npos);
    // The log shows a line that could be typed into a shell, so it names the certificate by its
    // real path instead of the descriptor.
    EXPECT_TRUE(log.has(kDebug, "GSX Call: '" + GSX::curl_path() +
                                    "' -q --globoff -w %{http_code} -s -S -X POST -E '" + pfx_path() + "':Vt7kLmZp4RwXa9c "
                                    "--cert-type P12 --connect-timeout 30 --max-time 300 -H \"Content-Type: text/xml; "
                                    "charset=utf-8\" -H 'SOAPAction:urn:authenticate' --data-binary @- " +
                                    gsx.url()))
        << log.dump();
    EXPECT_TRUE(log.has(kDebug, "GSX Envelope: " + gsx.authenticate_envelope())) << log.dump();
    // Skips the path and its two quotes and reads the nine characters after them. With the last
    // argument true, -v comes in behind -q, with two spaces before it.
    EXPECT_EQ(gsx.command_line("E", "A", true).substr(GSX::curl_path().size() + 2, 9), " -q  -v -");
}

TEST(GsxTransport, TimeLimitComesFromTheEnvironmentWithinBounds) {
    struct Case {
        const char* value;
        double limit;
    };
    // Whole numbers from 2 to 3600 are shown to be taken. Zero, 3601, a number with a unit and an
    // empty text fall back to 300.
    for (const auto& c : std::vector<Case>{{"2", 2}, {"3600", 3600}, {"0", 300}, {"3601", 300}, {"5s", 300}, {"", 300}}) {
        setenv("TESSALY_GSX_TIME_LIMIT", c.value, 1);
        EXPECT_EQ(GSX::time_limit(), c.limit) << c.value;
    }
    setenv("TESSALY_GSX_TIME_LIMIT", "2", 1);
    FakeCurl curl{{"000"}};
    GSX gsx("1", "a", pfx_path(), "am", GSX::PASSPHRASE, curl.runner());
    const auto& argv = curl.calls.at(0);
    // Gives the argument that follows an option, or an empty text when the option is absent or
    // stands last, so a missing option fails the comparison instead of reading past the end.
    auto after = [&](const std::string& option) {
        auto it = std::find(argv.begin(), argv.end(), option);
        return it == argv.end() || it + 1 == argv.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(after("--max-time"), "2");
    // The usual 30 seconds for connecting would exceed a total of 2, so the smaller limit holds
    // for both.
    EXPECT_EQ(after("--connect-timeout"), "2");
    unsetenv("TESSALY_GSX_TIME_LIMIT");
}

TEST(GsxTransport, FailedCallsCarryTheirCauseToTheLines) {
    struct Case {
        std::string name;
        ProcessResult result;
        int exit_code;
        bool timed_out;
        // The explanation drawn from curl's outcome; empty when curl itself succeeded.
        std::string cause;
        std::string auth_line;    // what authentication logs, the cause in parentheses
        std::string lookup_line;  // what a lookup logs
    };
    // Builds the result of a process that did start; signal and time-out are named by the few rows
    // that need them.
    auto outcome = [](int exit_status, std::string output, std::string error_output, bool timed_out = false,
                      int signal = 0) {
        ProcessResult r;
        r.started = true;
        r.exit_status = exit_status;
        r.signal = signal;
        r.output = std::move(output);
        r.error_output = std::move(error_output);
        r.timed_out = timed_out;
        return r;
    };
    // Just the start error is filled in. The record then has exit code 0, so that code alone does
    // not mean that curl ran well.
    ProcessResult not_started;
    not_started.start_error = "cannot create pipes: Too many open files";
    const std::string unknown = "{\"error\" => {\"http_code\" => nil, \"response\" => \"\"}}";
    const std::string auth_unknown = "WARNING: Unknown error. " + unknown;
    const std::string lookup_unknown = "WARNING: Unknown HTTP error while communicating with GSX regarding S1. " + unknown;
    // Authentication logs this text for any 000, also when the socket failed with exit code 7. The
    // cause in parentheses is what tells such failures apart. A lookup reports 000 as an ordinary
    // HTTP error.
    const std::string expired = "Certificate expired, GSX calls will fail";
    const std::string lookup_000 = "WARNING: Received HTTP error while communicating with GSX regarding S1. HTTP "
                                   "Status Code 000";
    // Curl's message loses its "curl: (60) " prefix and its line break in the cause. Without a
    // message the cause is taken from what ended the process: our time limit, a signal, or nothing
    // known. Exit code 137 is 128 plus signal 9. Exit code 28 is curl's own time-out and counts as
    // timed out although the process result does not say so.
    const std::vector<Case> cases = {
        {"not started", not_started, 0, false, "curl could not be started: cannot create pipes: Too many open files",
         auth_unknown, lookup_unknown},
        {"certificate", outcome(60, "000", "curl: (60) SSL certificate problem: certificate has expired\n"), 60, false,
         "curl failed with exit code 60: SSL certificate problem: certificate has expired", expired, lookup_000},
        {"socket", outcome(7, "000", "curl: (7) Failed to connect to 127.0.0.1 port 9: Too many open files\n"), 7,
         false, "curl failed with exit code 7: Failed to connect to 127.0.0.1 port 9: Too many open files", expired,
         lookup_000},
        {"curl's limit", outcome(28, "000", "curl: (28) Operation timed out after 2001 milliseconds\n"), 28, true,
         "curl failed with exit code 28: Operation timed out after 2001 milliseconds", expired, lookup_000},
        {"our limit", outcome(137, "", "", true, 9), 137, true, "curl failed with exit code 137: stopped after 305 seconds",
         auth_unknown, lookup_unknown},
        {"killed", outcome(137, "", "", false, 9), 137, false, "curl failed with exit code 137: ended by signal 9 (Killed)",
         auth_unknown, lookup_unknown},
        {"no message", outcome(7, "000", ""), 7, false, "curl failed with exit code 7: curl gave no message", expired,
         lookup_000},
        // GSX answered: its status says it all.
        {"fine", outcome(0, "oops404", "", false), 0, false, "",
         "WARNING: Received HTTP error while requesting GSX Data for 1 / a: HTTP Status Code 404",
         "WARNING: Received HTTP error while communicating with GSX regarding S1. HTTP Status Code 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        bool authenticated = false;
        // Reads the flag at each call, so the test can let one session authenticate and make its
        // next call fail. While the flag is false, the row's result is returned.
        GSX::CommandRunner runner = [&](const std::vector<std::string>&, const ProcessOptions&) {
            if (!authenticated) return c.result;
            ProcessResult r;
            r.started = true;
            r.exit_status = 0;
            r.output = kAuthOk + "200";
            return r;
        };
        // The flag is still false, so this session fails to authenticate and logs the first of the
        // two expected lines. The direct send after it gives the same outcome as a record.
        GSX probe("1", "a", pfx_path(), "am", GSX::PASSPHRASE, runner);
        auto reply = probe.send("E", "A");
        ASSERT_TRUE(std::holds_alternative<GsxErrorRecord>(reply));
        const auto& error = std::get<GsxErrorRecord>(reply);
        EXPECT_EQ(error.exit_code, c.exit_code);
        EXPECT_EQ(error.timed_out, c.timed_out);
        EXPECT_EQ(probe.last_call_timed_out(), c.timed_out);
        EXPECT_EQ(error.cause(), c.cause);
        // With no cause there are no parentheses either, so a plain 404 is logged without an
        // addition.
        const std::string suffix = c.cause.empty() ? "" : " (" + c.cause + ")";
        EXPECT_TRUE(log.has(kInfo, c.auth_line + suffix)) << log.dump();

        // Lets the second session authenticate, since a failed one could not show what a lookup
        // logs. The flag then goes back to false and the log is emptied, so the line checked last
        // comes from the lookup.
        authenticated = true;
        GSX session("1", "a", pfx_path(), "am", GSX::PASSPHRASE, runner);
        ASSERT_TRUE(session.success());
        authenticated = false;
        log.clear();
        EXPECT_FALSE(session.lookup_warranty("S1", "acme"));
        EXPECT_TRUE(log.has(kInfo, c.lookup_line + suffix)) << log.dump();
    }
}

TEST(GsxTransport, StatusIsTakenAfterTrimming) {
    FakeCurl curl{{"000"}};
    GSX gsx("1", "a", pfx_path(), "am", GSX::PASSPHRASE, curl.runner());
    struct Case {
        std::string output;
        std::optional<std::string> body;
        std::optional<std::string> code;
    };
    // The output is trimmed as a whole, then the last three characters are cut off as the status.
    // In the first row the trailing line break goes, 200 is taken away and the body keeps its own
    // ending, "body \n". The output " 4\n" shrinks to one character, too short for a status, so
    // the record has no code.
    for (const auto& c : std::vector<Case>{{"  body \n200\n", "body \n", {}},
                                           {"200", "", {}},
                                           {"oops404", {}, "404"},
                                           {" 4\n", {}, {}},
                                           {"", {}, {}}}) {
        curl.outputs = {c.output};
        // The fake chooses its output by the number of recorded calls, so the record is emptied to
        // make the single new output the next one.
        curl.calls.clear();
        auto reply = gsx.send("E", "A");
        if (c.body) {
            ASSERT_TRUE(std::holds_alternative<std::string>(reply)) << c.output;
            EXPECT_EQ(std::get<std::string>(reply), *c.body);
        } else {
            ASSERT_TRUE(std::holds_alternative<GsxErrorRecord>(reply)) << c.output;
            EXPECT_EQ(std::get<GsxErrorRecord>(reply).http_code, c.code) << c.output;
        }
    }
}

TEST(GsxWarranty, EnvelopeCarriesSessionSerialAndShipTo) {
    FakeCurl curl;
    GSX gsx = authenticated(curl);
    // The serial mixes markup characters with shell syntax. Just the markup characters change,
    // into entities; the $( and ) pass through, as the envelope goes to curl as data and not
    // through a shell.
    std::string env = gsx.warranty_status_envelope("C02<&>'$(touch x)'");
    // The template's line breaks and indentation arrive as single spaces, which is why this long
    // text can be searched for in one piece. The shipTo value is the session's Sold-To number,
    // with its leading zeros kept.
    EXPECT_NE(env.find("<userSessionId>SESSION-1</userSessionId> </userSession> <unitDetail> <!--Zero or more "
                       "repetitions:--> <partNumbers> <partNumber></partNumber> <!--Optional:--> "
                       "<comptiaCode></comptiaCode> </partNumbers> <serialNumber>C02&lt;&amp;&gt;&apos;$(touch "
                       "x)&apos;</serialNumber> <!--Optional:--> <shipTo>0000123456</shipTo> <!--Optional:--> "
                       "<unitReceivedDate></unitReceivedDate> </unitDetail> </WarrantyStatusRequest> "
                       "</asp:WarrantyStatus> </soapenv:Body> </soapenv:Envelope>"),
              std::string::npos)
        << env;
    EXPECT_TRUE(env.starts_with("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "xmlns:asp=\"http://gsxws.apple.com/elements/global\"> <soapenv:Header/> "));
}

// A text that no serial number format comes to is not looked up: the lookup says so in a short
// warning and gives nothing, and no envelope is sent.
TEST(GsxWarranty, OnlyASerialNumberIsLookedUp) {
    struct Case {
        std::string serial, said;  // said: what the warning holds; empty: it is looked up
    };
    // Length and characters decide, not the pattern of a real serial: the third row is odd but
    // short and printable, so it is sent. The limit itself is allowed, 64 characters pass and 65
    // do not. A line break is refused because it could start a line of its own in the log.
    for (const auto& c : std::vector<Case>{{"C02XK0ABJGH5", ""},
                                           {std::string(64, 'S'), ""},
                                           {"C02<&>'$(touch x)'", ""},
                                           {std::string(65, 'S'), "65 bytes long, more than the 64 characters"},
                                           {std::string(4u << 20, '"'), "4194304 bytes long"},
                                           {"C02X\nERROR FORGED", "a character other than printable ASCII"},
                                           {"C02\u009b" "2K", "a character other than printable ASCII"},
                                           {"C02\xff", "a character other than printable ASCII"}}) {
        // Cut short so that a failure in the row of four mebibytes stays readable.
        SCOPED_TRACE(c.serial.substr(0, 70));
        FakeCurl curl;
        GSX gsx = authenticated(curl);
        LogCapture log;
        // Holds for the accepted serials too: the fake has no reply left for them, so the lookup
        // fails after curl has run. What separates the rows is the number of calls, 2 with the
        // lookup and 1 with the authentication alone.
        EXPECT_EQ(gsx.lookup_warranty(c.serial, "alpha").has_value(), false);
        EXPECT_EQ(curl.calls.size(), c.said.empty() ? 2u : 1u);
        // Even the longest serial must not reach the log in full.
        for (const auto& line : log.messages()) EXPECT_LT(line.size(), 1500u) << line.substr(0, 100);
        if (c.said.empty()) continue;
        bool said = false;
        for (const auto& line : log.lines())
            said |= line.flag == kWarn && line.message.find(c.said) != std::string::npos &&
                    line.message.find(" of alpha is not a serial number: ") != std::string::npos;
        EXPECT_TRUE(said) << log.dump().substr(0, 2000);
    }
}

TEST(GsxWarranty, RepliesBecomeWarrantyResults) {
    // Fills just some of the fields, so the result also shows what becomes of the missing ones.
    const std::string full_detail =
        "<warrantyDetailInfo><warrantyStatus>Apple Limited Warranty</warrantyStatus>"
        "<coverageEndDate>01/01/27</coverageEndDate><daysRemaining>20</daysRemaining>"
        "<acPlusFlag>N</acPlusFlag><consumerLawInfo><serviceType>Carry-in</serviceType></consumerLawInfo>"
        "</warrantyDetailInfo>";
    struct Case {
        std::string name;
        std::string output;
        // Without a value the lookup must return nothing. The coverage row has an empty text here
        // because its result is checked field by field below.
        std::optional<std::string> expected;  // describe() of the result
        std::string line;                     // a line that must be logged
    };
    // With status 500 the body is searched for repair codes, and obsolete wins when both codes are
    // present. RPR.COM.502 means an invalid serial just when it comes as a fault with status 200;
    // with 500 it is an unknown error. A fault with an unfamiliar code still gives a result,
    // holding the serial number alone, while a fault without a code gives none.
    const std::vector<Case> cases = {
        {"coverage", warranty_reply(full_detail) + "200", "", "Finished talking to GSX about S1 for acme"},
        {"obsolete via 500", "RPR.COM.512 and RPR.CIN.002 500",
         R"({"serial_number" => "S1", "error" => "obsolete"})", ""},
        {"invalid via 500", "fault RPR.CIN.002 500", R"({"serial_number" => "S1", "error" => "invalid_serial"})", ""},
        {"502 via 500 is not known", "RPR.COM.502 500", std::nullopt, "Full Error Response: RPR.COM.502 500"},
        {"404", "nope404", std::nullopt,
         "WARNING: Received HTTP error while communicating with GSX regarding S1. HTTP Status Code 404"},
        {"no status", "4", std::nullopt, "WARNING: Unknown HTTP error while communicating with GSX regarding S1. "
                                         "{\"error\" => {\"http_code\" => nil, \"response\" => \"4\"}}"},
        {"empty 200", "200", std::nullopt, "WARNING: Failed to communicate with GSX regarding S1"},
        {"fault 502", fault_reply("RPR.COM.502", "bad") + "200",
         R"({"serial_number" => "S1", "error" => "invalid_serial"})", "Received AppleCare error: RPR.COM.502 on S1 for 0000123456"},
        {"fault unknown", fault_reply("XYZ.1", "weird") + "200", R"({"serial_number" => "S1"})",
         "Unknown error returned for serial: S1 - weird"},
        {"no detail", warranty_reply("") + "200", std::nullopt, "WARNING: Failed to process S1 during conversion"},
        {"not xml", "garbage200", std::nullopt, "WARNING: Failed to process S1 during conversion"},
        {"fault without code", "<a><Body><Fault><faultstring>x</faultstring></Fault></Body></a>200", std::nullopt,
         "WARNING: Failed to process S1 during conversion"},
    };
    for (const auto& c : cases) {
        FakeCurl curl;
        GSX gsx = authenticated(curl);
        // Added after the authentication reply, so it answers the lookup.
        curl.outputs.push_back(c.output);
        // Begins after the session is made, so its authentication lines are not in this log.
        LogCapture log;
        auto result = gsx.lookup_warranty("S1", "acme");
        if (c.name == "coverage") {
            ASSERT_TRUE(result) << log.dump();
            auto keys = result->keys();
            // The number and order of keys do not depend on which elements the reply held: the
            // serial number leads, and the consumer law details close the list.
            ASSERT_EQ(keys.size(), 19u);
            EXPECT_EQ(keys.front(), "serial_number");
            EXPECT_EQ(keys[1], "warranty_status");
            EXPECT_EQ(keys[17], "ac_plus_flag");
            EXPECT_EQ(keys.back(), "consumer_law_info");
            // Numbers stay text as they came, and an element missing from the reply becomes an
            // empty text, not a missing key.
            EXPECT_EQ(result->get("days_remaining"), Value("20"));
            EXPECT_EQ(result->get("coverage_start_date"), Value(""));
            EXPECT_EQ(result->get("consumer_law_info").describe(),
                      R"({"service_type" => "Carry-in", "pop_mandatory" => "", "allowed_part_type" => ""})");
        } else if (c.expected) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->describe(), *c.expected) << c.name;
        } else {
            // The streamed part is evaluated just when the check fails, that is when there is a
            // result to describe.
            EXPECT_FALSE(result) << c.name << " " << result->describe();
        }
        if (!c.line.empty()) EXPECT_TRUE(log.has(c.line)) << c.name << "\n" << log.dump();
        // This closing line is logged for failed lookups as well, so it says nothing about
        // success.
        EXPECT_TRUE(log.has(kWarn, "Finished talking to GSX about S1 for acme")) << c.name;
    }
}

TEST(GsxWarranty, MissingCurlIsAnUnknownError) {
    LogCapture log;
    // No bundle around the test binary: the curl path names nothing, so nothing can start.
    GSX gsx("1", "a", pfx_path(), "am", GSX::PASSPHRASE);
    // No runner is passed here, so the session really tries to start the program. The system's
    // reason varies, which is why the log is searched for parts of the line.
    EXPECT_FALSE(gsx.success());
    EXPECT_TRUE(log.has_containing("WARNING: Unknown error. ")) << log.dump();
    EXPECT_TRUE(log.has_containing("(curl could not be started: ")) << log.dump();
}

TEST(GsxTransport, LongRepliesAreCappedAndLoggedInPart) {
    // curl is asked to stop at the cap; a reply cut short there is a failed call.
    LogCapture log;
    std::size_t asked_cap = 0;
    // Plays a process stopped at the limit it was given: output filled to exactly that size, the
    // mark for too much output, and signal 9. It also notes the limit, to prove that the session
    // asked for one.
    auto runner = [&](const std::vector<std::string>&, const ProcessOptions& options) {
        asked_cap = options.max_output;
        ProcessResult r;
        r.started = true;
        r.signal = 9;
        r.output = std::string(options.max_output, 'x');
        r.output_exceeded = true;
        return r;
    };
    GSX capped("0000123456", "admin@example.com", pfx_path(), "am", GSX::PASSPHRASE, runner);
    EXPECT_EQ(asked_cap, GSX::MAX_REPLY_BYTES);
    EXPECT_FALSE(capped.success());
    // The size is 16 times 1024 times 1024 bytes. Nothing of the dropped reply is logged, just its
    // limit and the call it belonged to.
    EXPECT_TRUE(log.has(kInfo, "WARNING: The GSX reply to urn:authenticate was longer than 16777216 bytes; it was "
                               "dropped and curl stopped"))
        << log.dump();

    // Below the cap, a reply that cannot be read shows in the log in part, with its size.
    log.clear();
    // A body of 1 + 100000 + 3000 = 103001 bytes, followed by the status. The opening bracket
    // makes it look like XML that then cannot be parsed.
    FakeCurl curl{{"<" + std::string(100000, 'x') + std::string(3000, 'y') + "200"}};
    GSX unreadable("0000123456", "admin@example.com", pfx_path(), "am", GSX::PASSPHRASE, curl.runner());
    // The excerpt keeps 4096 characters, the bracket and 4095 times x, and then gives the size of
    // the whole body.
    EXPECT_TRUE(log.has(kInfo, "WARNING: GSX returned invalid XML; unable to parse; more details:\n\n<" +
                                   std::string(4095, 'x') + "\u2026 (103001 bytes)"))
        << log.dump().substr(0, 2000);
    for (const auto& line : log.messages()) EXPECT_LT(line.size(), 5000u) << line.substr(0, 100);

    // A cut never splits a character: characters are counted, not bytes.
    const std::string umlauts = std::string(4095, 'a') + "ü" + std::string(10, 'b');
    // The ü is character 4096 and takes two bytes, so a cut after 4096 bytes would split it. The
    // size in parentheses is in bytes: 4095 + 2 + 10 = 4107.
    EXPECT_EQ(vandrel::reply_excerpt(umlauts), std::string(4095, 'a') + "ü\u2026 (4107 bytes)");
    // A text that fits comes back unchanged, without a size.
    EXPECT_EQ(vandrel::reply_excerpt("short"), "short");
}

// What goes into the address or an envelope is what it can be: a Sold-To of digits, an Apple
// ID of an e-mail address's length without control characters, a region code. Anything else,
// or a certificate that cannot be read, is said in a short warning and nothing is sent.
TEST(GsxTransport, OnlyAnAccountARegionCodeAndAReadableCertificateReachCurl) {
    struct Case {
        std::string region, certificate, said;  // said: what the warning holds; empty: curl is run
        // Defaults that pass the checks, so a row names an account just when the account is what
        // it tests.
        std::string soldto = "0000123456", appleid = "admin@example.com";
    };
    const std::string missing = pfx_path() + ".missing";
    // 242 letters and the 12 characters of @example.com make 254, the longest Apple ID shown to be
    // accepted; one letter in front makes 255, which is refused.
    const std::string long_id = std::string(242, 'a') + "@example.com";  // 254 bytes
    // Upper case is fine in a region code, but brackets and braces, which curl could expand into
    // several addresses, and slashes, which would change the path, are not. A Sold-To may be as
    // short as one digit. An Apple ID may hold letters beyond ASCII such as ü, but no control
    // characters, whether a line break or U+009B, and no bytes that are not UTF-8.
    for (const auto& c : std::vector<Case>{{"am", pfx_path(), ""},
                                           {"EMEA", pfx_path(), ""},
                                           {"am[1-40]", pfx_path(), "is not a region code"},
                                           {"am/../x", pfx_path(), "is not a region code"},
                                           {"{am,la}", pfx_path(), "is not a region code"},
                                           {"", pfx_path(), "is not a region code"},
                                           {std::string(4u << 20, '"'), pfx_path(), "is not a region code"},
                                           {"am", missing, "cannot be used: cannot open " + missing},
                                           {"am", pfx_path(), "", "1", long_id},
                                           {"am", pfx_path(), "", "0000123456", "j\u00fcrgen@example.com"},
                                           {"am", pfx_path(), "is not a Sold-To number", "00001234\r\n<2>x"},
                                           {"am", pfx_path(), "is not a Sold-To number", std::string(4u << 20, '"')},
                                           {"am", pfx_path(), "255 bytes long", "0000123456", "b" + long_id},
                                           {"am", pfx_path(), "4194304 bytes long", "0000123456", std::string(4u << 20, 'a')},
                                           {"am", pfx_path(), "a control character", "0000123456", "admin@example.com\n"},
                                           {"am", pfx_path(), "a control character", "0000123456", "admin\u009b@x.com"},
                                           {"am", pfx_path(), "not UTF-8", "0000123456", "admin\xff@x.com"}}) {
        SCOPED_TRACE(c.region.substr(0, 20) + " " + c.soldto.substr(0, 20) + " " + c.appleid.substr(0, 20));
        LogCapture log;
        FakeCurl curl{{"000"}};
        GSX gsx(c.soldto, c.appleid, c.certificate, c.region, GSX::PASSPHRASE, curl.runner());
        // An accepted row runs curl once, for the authentication, which then fails on the scripted
        // 000. A refused row must not run it at all.
        EXPECT_EQ(curl.calls.size(), c.said.empty() ? 1u : 0u);
        // Holds for the refused values of four mebibytes too, so a warning may quote a value just
        // in part.
        for (const auto& line : log.messages()) EXPECT_LT(line.size(), 1500u) << line.substr(0, 100);
        if (!c.said.empty()) {
            EXPECT_FALSE(gsx.success());
            bool said = false;
            for (const auto& line : log.messages()) said |= line.find(c.said) != std::string::npos;
            EXPECT_TRUE(said) << log.dump().substr(0, 2000);
        }
    }
}
