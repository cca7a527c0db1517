// The two header fields every new request serializer starts with.
#pragma once

#include <functional>
#include <string>

namespace platform::http {

// The user's preferred languages as an Accept-Language value: the entries of LANGUAGE
// (colon-separated), then the first set of LC_ALL, LC_MESSAGES and LANG; "en_US.UTF-8" is
// written "en-US" and the C/POSIX locale "en". Each is followed by ";q=" and 1 less one tenth
// per language before it (at most six, down to 0.5), joined by ", ". "en;q=1" when nothing
// usable is set.
std::string accept_language_from(const std::function<const char*(const char*)>& getenv);
std::string default_accept_language();

// "<program>/<version> (Linux <kernel release>)", printable ASCII only. The program and
// version come from the main bundle's Info.plist when there is one, otherwise from the
// executable's name and the build's version.
std::string user_agent_from(const std::string& program, const std::string& version,
                            const std::string& kernel_release);
std::string default_user_agent();

}  // namespace platform::http
