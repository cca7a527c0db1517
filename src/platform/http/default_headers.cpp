/*
 * Works out the Accept-Language and User-Agent values from the process's surroundings. Both come
 * in two halves: one builds the text from what it is handed, and a default one hands it the real
 * environment, bundle and kernel. The language value is read afresh at every call, while the user
 * agent is computed once and kept for the life of the process.
 */
#include "platform/http/default_headers.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/text.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "0"
#endif

namespace platform::http {

namespace {

// "en_US.UTF-8@euro" -> "en-US"; "C" and "POSIX" -> "en"; empty when not a language tag.
std::string language_tag(std::string locale) {
    // The cut comes first so that "C.UTF-8" is seen as "C" below. Without a dot or at sign,
    // find_first_of gives npos and the whole name stays.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "en";
    std::replace(locale.begin(), locale.end(), '_', '-');
    if (locale.empty() || !std::isalpha(static_cast<unsigned char>(locale.front())) ||
        !std::all_of(locale.begin(), locale.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
        return {};
    return locale;
}

}  // namespace

std::string accept_language_from(const std::function<const char*(const char*)>& getenv) {
    std::vector<std::string> tags;
    auto take = [&](const std::string& locale) {
        auto tag = language_tag(locale);
        // Exact repeats are dropped and the first place is kept, so a LANG that repeats an entry
        // of LANGUAGE adds no second, lower-ranked one.
        if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    };
    if (const char* list = getenv("LANGUAGE"); list && *list) {
        std::string all(list);
        std::size_t start = 0;
        // With "de_DE:en", start goes 0, 6, 9 and the loop ends past the size of 8. An empty
        // entry, as in "de::fr", is skipped.
        while (start <= all.size()) {
            auto end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            if (end > start) take(all.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable that is set and not empty ends the search, even when language_tag
        // refuses its value.
        if (const char* v = getenv(name); v && *v) {
            take(v);
            break;
        }
    }
    if (tags.empty()) tags.push_back("en");
    std::string out;
    for (std::size_t i = 0; i < tags.size() && i < 6; ++i) {
        // "0.9", never the "0,9" a decimal-comma locale would make of it.
        if (i) out += ", ";
        out += tags[i] + ";q=" + platform::real_text(1.0 - 0.1 * static_cast<double>(i), 1);
    }
    return out;
}

std::string default_accept_language() {
    return accept_language_from([](const char* name) { return std::getenv(name); });
}

std::string user_agent_from(const std::string& program, const std::string& version,
                            const std::string& kernel_release) {
    std::string ua = program + "/" + version + " (Linux " + kernel_release + ")";
    // Control bytes and whatever lies outside ASCII are dropped after joining, so a line break in
    // any of the three parts cannot split the header field.
    ua.erase(std::remove_if(ua.begin(), ua.end(),
                            [](char c) {
                                auto u = static_cast<unsigned char>(c);
                                return u < 0x20 || u > 0x7E;
                            }),
             ua.end());
    return ua;
}

std::string default_user_agent() {
    static const std::string ua = [] {
        std::string program, version;
        auto bundle = platform::paths::main_bundle();
        if (!bundle.empty()) {
            auto info = platform::plist::read_dictionary_file(bundle + "/Contents/Info.plist");
            if (info.ok()) {
                const Value& d = info.value();
                program = d.get("CFBundleExecutable").string_or(d.get("CFBundleIdentifier").string_or());
                version = d.get("CFBundleShortVersionString").string_or(d.get("CFBundleVersion").string_or());
            }
        }
        // Name and version fall back separately: a bundle that gives only a name still takes the
        // build's version.
        if (program.empty()) {
            std::error_code ec;
            program = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
        }
        if (version.empty()) version = TESSALY_VERSION;
        utsname u{};
        std::string release = ::uname(&u) == 0 ? u.release : "unknown";
        return user_agent_from(program, version, release);
    }();
    return ua;
}

}  // namespace platform::http
