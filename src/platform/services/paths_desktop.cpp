/*
 * A search request picks a row of the table, and user_dir turns that row into one path by trying
 * the environment, then the settings file, then a fixed folder name. expand_setting answers an
 * empty string for a value it cannot use, which is the signal to go on to the next source.
 */
#include "platform/services/paths_desktop.h"

#include <cstdlib>
#include <sstream>

#include "platform/foundation/files.h"

namespace platform::services {

namespace {

struct Kind {
    NSUInteger directory;
    const char* key;       // the XDG name
    const char* fallback;  // below the home folder
};
constexpr Kind kKinds[] = {
    {NSDocumentDirectory, "DOCUMENTS", "Documents"},
    {NSDesktopDirectory, "DESKTOP", "Desktop"},
    {NSDownloadsDirectory, "DOWNLOAD", "Downloads"},
};

// A value of user-dirs.dirs: "$HOME/Documents" or an absolute path, in double quotes.
std::string expand_setting(std::string value, const std::string& home) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Five is the length of "$HOME": with home /home/u, "$HOME/Docs" becomes "/home/u/Docs".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.empty() || value[0] != '/') return {};
    // The home folder itself means the folder is switched off; the platform still names one.
    if (value == home || value == home + "/") return {};
    return value;
}

std::string user_dir(const Kind& kind, const std::string& home) {
    std::string variable = std::string("XDG_") + kind.key + "_DIR";
    if (const char* v = std::getenv(variable.c_str()); v && *v) {
        std::string found = expand_setting(v, home);
        if (!found.empty()) return found;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, like an unset one.
    std::string base = config && config[0] == '/' ? std::string(config) : files::join(home, ".config");
    if (auto text = files::read(files::join(base, "user-dirs.dirs")); text.ok()) {
        std::istringstream lines(text.value());
        std::string line, found;
        while (std::getline(lines, line)) {
            if (line.rfind(variable + "=", 0) != 0) continue;
            // A later line replaces an earlier one, even with an empty result, so the last setting
            // decides.
            found = expand_setting(line.substr(variable.size() + 1), home);
        }
        if (!found.empty()) return found;
    }
    return files::join(home, kind.fallback);
}

}  // namespace

std::string NSHomeDirectory() { return files::home_directory(); }

Value NSSearchPathForDirectoriesInDomains(NSUInteger directory, NSUInteger domains, bool expand_tilde) {
    Value list = Value::array();
    if (!(domains & NSUserDomainMask)) return list;
    for (const Kind& kind : kKinds) {
        if (kind.directory != directory) continue;
        std::string home = NSHomeDirectory();
        std::string path = user_dir(kind, home);
        // The slash in the test keeps /home/u2/Docs from being shortened when home is /home/u;
        // /home/u/Docs becomes ~/Docs.
        if (!expand_tilde && path.rfind(home + "/", 0) == 0) path = "~" + path.substr(home.size());
        list.push(path);
    }
    return list;
}

}  // namespace platform::services
