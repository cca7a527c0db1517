// Whether the certificate and private key chosen for a company will do, checked before the
// company is saved: the save copies them in and prepares them with openssl, and a pair that
// fails there fails every later GSX call while the editor had said nothing.
#pragma once

#include <cstddef>
#include <string>

namespace models {

// What the check and the save hand openssl alike: the administrator's key pass phrase through
// this environment variable, so that it never shows on a command line, and certificate and key
// files of at most this size (they are a few kilobytes; a huge or sparse file planted in the
// folder would only stall the work).
inline constexpr const char* kPassPhraseVariable = "TESSALY_KEY_PASS_PHRASE";
inline constexpr std::size_t kMaxCertificateBytes = 1 << 20;

namespace certificate_check {

enum class Problem {
    None,
    NotACertificate,  // holds no readable PEM certificate
    KeyDoesNotOpen,   // not an RSA private key, or not with this pass phrase
    NotAPair,         // the key belongs to no certificate in the file
};

// Checks what was chosen: an empty path is not checked (so a key alone is checked alone), and
// the pair only when both are given. A certificate file may hold a chain in any order: the
// pair is right when the key belongs to any certificate in it. Each file must be a regular
// file; openssl is run by an argument vector, the pass phrase reaching it through its
// environment.
Problem check(const std::string& certificate, const std::string& key, const std::string& pass_phrase);

}  // namespace certificate_check

}  // namespace models
