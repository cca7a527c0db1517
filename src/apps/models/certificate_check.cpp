#include "models/certificate_check.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/process.h"

namespace models {

namespace certificate_check {

namespace {

constexpr double kTimeout = 30;
constexpr std::size_t kMaxOutput = 1 << 20;
constexpr const char* kPublicKeyArmour = "-----BEGIN PUBLIC KEY-----";

// The public key, as PEM text, that openssl prints; nullopt when it prints none.
std::optional<std::string> public_key(const std::vector<std::string>& argv, const std::string& pass_phrase = {},
                                      std::optional<std::string> input = std::nullopt) {
    platform::ProcessOptions options;
    options.input = std::move(input);
    options.capture_error = true;  // its complaint is not for the terminal
    options.timeout = kTimeout;
    options.max_output = kMaxOutput;
    options.environment[kPassPhraseVariable] = pass_phrase;
    auto r = platform::run_process(argv, options);
    if (!r.succeeded() || r.output.find(kPublicKeyArmour) == std::string::npos) return std::nullopt;
    return r.output;
}

// The PEM blocks of a file, each from its "-----BEGIN" line to its "-----END" line. A
// certificate file may hold a whole chain, in any order (the issuer first is common), and
// openssl reads only the first certificate of what it is given.
std::vector<std::string> pem_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::size_t at = 0;
    while ((at = text.find("-----BEGIN ", at)) != std::string::npos) {
        const std::size_t end = text.find("-----END ", at);
        if (end == std::string::npos) break;
        const std::size_t line_end = text.find('\n', end);
        const std::size_t stop = line_end == std::string::npos ? text.size() : line_end + 1;
        blocks.push_back(text.substr(at, stop - at));
        at = stop;
    }
    return blocks;
}

// The public keys of the certificates in the file; empty when it holds none that openssl reads.
std::vector<std::string> certificate_keys(const std::string& path) {
    std::vector<std::string> keys;
    // A FIFO or a device would hold openssl (and the editor) until the time-out.
    if (!platform::files::is_regular_file(path)) return keys;
    auto text = platform::files::read(path, kMaxCertificateBytes);
    if (!text) return keys;
    for (std::string& block : pem_blocks(*text)) {
        // A key or a request in the same file is no certificate: openssl says so and is passed over.
        if (auto key = public_key({"openssl", "x509", "-inform", "PEM", "-noout", "-pubkey"}, {}, std::move(block)))
            keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace

Problem check(const std::string& certificate, const std::string& key, const std::string& pass_phrase) {
    std::vector<std::string> from_certificates;
    if (!certificate.empty()) {
        from_certificates = certificate_keys(certificate);
        if (from_certificates.empty()) return Problem::NotACertificate;
    }
    if (key.empty()) return Problem::None;
    std::optional<std::string> from_key;
    // The save re-encrypts the key with "openssl rsa": what that cannot open fails there. The
    // key is read here, as the save reads it, and reaches openssl on its input: openssl never
    // opens a path itself, which in the support folder could lead through a link swapped in.
    if (platform::files::is_regular_file(key))
        if (auto text = platform::files::read(key, kMaxCertificateBytes))
            from_key = public_key({"openssl", "rsa", "-passin", std::string("env:") + kPassPhraseVariable, "-pubout",
                                   "-outform", "PEM"},
                                  pass_phrase, std::move(*text));
    if (!from_key) return Problem::KeyDoesNotOpen;
    // The export that the save makes takes the certificate that belongs to the key, wherever
    // it stands in the file.
    if (!certificate.empty() &&
        std::find(from_certificates.begin(), from_certificates.end(), *from_key) == from_certificates.end())
        return Problem::NotAPair;
    return Problem::None;
}

}  // namespace certificate_check

}  // namespace models
