// The editor's last check before OK: the chosen certificate and key files must be what the
// store can prepare, or the company would be saved and then fail at GSX on every run.
#include "logkit/log.h"
#include "models/certificate_check.h"
#include "tessaly/controllers/edit_controller.h"

namespace tessaly {

namespace certificate_check = models::certificate_check;

namespace {

// A marker that names a chosen file: not empty (nothing chosen) and not "pfx" (keep the files).
std::string chosen_path(const std::string& marker) { return marker == "pfx" ? std::string() : marker; }

}  // namespace

models::Company::ChosenFiles EditController::chosen_files() const {
    return {chosen_path(cert_file_), chosen_path(key_file_), key_->stringValue()};
}

std::optional<std::string> EditController::certificate_problem() const {
    const std::string certificate = chosen_path(cert_file_);
    const std::string key = chosen_path(key_file_);
    if (certificate.empty() && key.empty()) return std::nullopt;
    switch (certificate_check::check(certificate, key, key_->stringValue())) {
        case certificate_check::Problem::None: return std::nullopt;
        case certificate_check::Problem::NotACertificate:
            Log::debug("Not a PEM certificate: " + certificate);
            return "The Certificate must be a PEM certificate";
        case certificate_check::Problem::KeyDoesNotOpen:
            Log::debug("The private key does not open with the given password: " + key);
            return "The Private Key must open with the Key's Password";
        case certificate_check::Problem::NotAPair:
            Log::debug("The private key " + key + " is not the key of the certificate " + certificate);
            return "The Private Key must belong to the Certificate";
    }
    return std::nullopt;
}

}  // namespace tessaly
