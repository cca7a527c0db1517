#include "models/certificate_check.h"

#include <optional>

#include "platform/foundation/files.h"
#include "platform/foundation/process.h"

namespace certificate_check {

namespace {

// The pass phrase reaches openssl through its environment, never its command line.
constexpr const char* kPassPhraseVariable = "TESSALY_KEY_PASS_PHRASE";
constexpr double kTimeout = 30;
constexpr std::size_t kMaxOutput = 1 << 20;
constexpr const char* kPublicKeyArmour = "-----BEGIN PUBLIC KEY-----";

// The public key, as PEM text, that openssl prints for the file; nullopt when it prints none.
std::optional<std::string> public_key(const std::vector<std::string>& argv, const std::string& pass_phrase = {}) {
    platform::ProcessOptions options;
    options.capture_error = true;  // its complaint is not for the terminal
    options.timeout = kTimeout;
    options.max_output = kMaxOutput;
    options.environment[kPassPhraseVariable] = pass_phrase;
    auto r = platform::run_process(argv, options);
    if (!r.succeeded() || r.output.find(kPublicKeyArmour) == std::string::npos) return std::nullopt;
    return r.output;
}

}  // namespace

Problem check(const std::string& certificate, const std::string& key, const std::string& pass_phrase) {
    std::optional<std::string> from_certificate;
    if (!certificate.empty()) {
        // A FIFO or a device would hold openssl (and the editor) until the time-out.
        if (platform::files::is_regular_file(certificate))
            from_certificate =
                public_key({"openssl", "x509", "-inform", "PEM", "-in", certificate, "-noout", "-pubkey"});
        if (!from_certificate) return Problem::NotACertificate;
    }
    if (key.empty()) return Problem::None;
    std::optional<std::string> from_key;
    // The save re-encrypts the key with "openssl rsa": what that cannot open fails there.
    if (platform::files::is_regular_file(key))
        from_key = public_key({"openssl", "rsa", "-in", key, "-passin", std::string("env:") + kPassPhraseVariable,
                               "-pubout", "-outform", "PEM"},
                              pass_phrase);
    if (!from_key) return Problem::KeyDoesNotOpen;
    if (from_certificate && *from_certificate != *from_key) return Problem::NotAPair;
    return Problem::None;
}

}  // namespace certificate_check
