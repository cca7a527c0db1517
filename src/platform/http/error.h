// Why a request failed. Every failed request of the package reports exactly one Error; the
// three domains tell where it went wrong: the request could not be built, the transfer
// failed, or the reply was refused by the response serializer.
#pragma once

#include <memory>
#include <string>

namespace platform::http {

class HTTPURLResponse;

enum class ErrorCode {
    // domain "request"
    CannotBuildRequest,
    // domain "transport"
    Cancelled,
    UnsupportedURL,
    CannotFindHost,
    CannotConnectToHost,
    TimedOut,
    NetworkConnectionLost,
    SecureConnectionFailed,
    TooManyRedirects,
    ResponseTooLarge,
    TransferFailed,
    // domain "response"
    BadStatusCode,
    UnacceptableContentType,
    CannotDecodeContent,
};

struct Error {
    ErrorCode code;
    std::string message;      // one readable line, without the URL
    std::string failing_url;  // absolute URL of the request, when known
    // The reply that was refused (response-domain errors; transport errors that happened
    // after the status line arrived carry it too).
    std::shared_ptr<const HTTPURLResponse> response;

    const char* domain() const;
    // "<message> (<failing url>)"
    std::string describe() const;
};

using ErrorPtr = std::shared_ptr<const Error>;

ErrorPtr make_error(ErrorCode code, std::string message, std::string failing_url = {},
                    std::shared_ptr<const HTTPURLResponse> response = nullptr);

// What a request that began ends with when memory ran out even for the error saying why: a
// failed transfer (TransferFailed) or a reply that could not be decoded (CannotDecodeContent;
// any other code gives the first). Made when the program starts, so that handing it out
// takes no memory.
const ErrorPtr& spare_error(ErrorCode code) noexcept;

// The error `make` builds; the spare one of `code` should building it throw.
template <typename Make>
ErrorPtr error_or_spare(ErrorCode code, Make&& make) noexcept {
    try {
        return make();
    } catch (...) {
        return spare_error(code);
    }
}

}  // namespace platform::http
