/*
 * Derives the user's locale and language list from environment variables, which are read anew at
 * each call. Both queries clean a setting through locale_name; currentLocale keeps the underscore
 * form and falls back on a fixed locale, while preferredLanguages switches to hyphens and may
 * return an empty list. A locale object holds just its identifier, which is stored unchecked.
 */
#include "platform/services/locale.h"

#include <algorithm>
#include <cstdlib>

#include "platform/runtime/binding.h"

namespace platform::services {

using runtime::ClassBuilder;

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "" for the C and POSIX locales.
std::string locale_name(const std::string& setting) {
    std::string name = setting.substr(0, setting.find_first_of(".@"));
    // Compared after the cut, so "C.UTF-8" counts as the C locale too.
    if (name == "C" || name == "POSIX") return {};
    return name;
}

std::string environment(const char* name) {
    // getenv gives null for an unset variable, which a std::string must not be built from. Unset
    // and empty look the same to callers.
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

const runtime::Class& NSLocale::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSLocale>("NSLocale", runtime::Object::runtime_class())
            .class_method("localeWithLocaleIdentifier:",
                          [](const runtime::Class&, std::string id) { return localeWithLocaleIdentifier(std::move(id)); })
            .class_method("currentLocale", [](const runtime::Class&) { return currentLocale(); })
            .class_method("preferredLanguages",
                          [](const runtime::Class&) {
                              Value list = Value::array();
                              for (auto& language : preferredLanguages()) list.push(language);
                              return list;
                          })
            .method("initWithLocaleIdentifier:", &NSLocale::initWithLocaleIdentifier)
            .method("localeIdentifier", &NSLocale::localeIdentifier)
            .build();
    return cls;
}

std::shared_ptr<NSLocale> NSLocale::localeWithLocaleIdentifier(std::string identifier) {
    return std::make_shared<NSLocale>(std::move(identifier));
}

std::shared_ptr<NSLocale> NSLocale::initWithLocaleIdentifier(std::string identifier) {
    identifier_ = std::move(identifier);
    // Hands back this same object, not a copy, so an alloc and init chain ends with the locale it
    // began with.
    return std::static_pointer_cast<NSLocale>(self());
}

std::shared_ptr<NSLocale> NSLocale::currentLocale() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        std::string setting = environment(variable);
        if (setting.empty()) continue;
        std::string name = locale_name(setting);
        // The first variable that is set decides, even when it names no language: LC_ALL=C with
        // LANG=de_DE gives en_US_POSIX.
        return localeWithLocaleIdentifier(name.empty() ? "en_US_POSIX" : name);
    }
    return localeWithLocaleIdentifier("en_US_POSIX");
}

std::vector<std::string> NSLocale::preferredLanguages() {
    std::vector<std::string> settings;
    std::string list = environment("LANGUAGE");
    // The test for an empty list keeps an unset LANGUAGE from adding one empty entry, which would
    // block the fallback below. A trailing colon, as in "de:", does add an empty entry, and the
    // last loop drops it.
    for (std::size_t start = 0; !list.empty() && start <= list.size();) {
        auto colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        settings.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    if (settings.empty()) {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            std::string setting = environment(variable);
            if (!setting.empty()) {
                settings.push_back(setting);
                break;
            }
        }
    }
    std::vector<std::string> languages;
    for (const auto& setting : settings) {
        std::string name = locale_name(setting);
        std::replace(name.begin(), name.end(), '_', '-');
        // Duplicates are compared in their final form and the first keeps its place:
        // "de_DE.UTF-8:de_DE:en" gives de-DE, en.
        if (!name.empty() && std::find(languages.begin(), languages.end(), name) == languages.end())
            languages.push_back(name);
    }
    return languages;
}

std::string NSLocale::describe() const { return runtime::Object::describe() + " '" + identifier_ + "'"; }

}  // namespace platform::services
