// NSLocale: a locale by identifier ("de_DE", "en-US"), the user's current locale and preferred
// languages, both read from the environment at each call:
// - currentLocale: LC_ALL, else LC_TIME (what dates are shown by), else LANG;
// - preferredLanguages: LANGUAGE (a colon-separated list), else LC_ALL, LC_MESSAGES, LANG.
// Codeset and modifier are dropped ("de_DE.UTF-8@euro" is "de_DE"); the C and POSIX locales
// name no language, and make currentLocale "en_US_POSIX".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/object.h"

namespace platform::services {

class NSLocale : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSLocale() = default;
    explicit NSLocale(std::string identifier) : identifier_(std::move(identifier)) {}
    static std::shared_ptr<NSLocale> localeWithLocaleIdentifier(std::string identifier);
    // For a locale made by alloc: sets the identifier and answers the locale.
    std::shared_ptr<NSLocale> initWithLocaleIdentifier(std::string identifier);

    static std::shared_ptr<NSLocale> currentLocale();
    // Language identifiers in the user's order of preference, in the platform's form ("de-DE").
    static std::vector<std::string> preferredLanguages();

    const std::string& localeIdentifier() const { return identifier_; }

    std::string describe() const override;

private:
    std::string identifier_;
};

}  // namespace platform::services
