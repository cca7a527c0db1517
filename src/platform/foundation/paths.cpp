#include "platform/foundation/paths.h"

#include <cstdlib>

#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"

namespace platform::paths {

std::string root() {
    const char* r = std::getenv("TESSALY_ROOT");
    std::string s = r ? r : "";
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string support_folder() { return root() + "/Library/Application Support/Tessaly"; }
std::string companies_folder() { return support_folder() + "/companies"; }
std::string log_folder() { return support_folder() + "/log"; }
std::string run_marker() { return support_folder() + "/run.pid"; }
std::string application_bundle() { return root() + "/Applications/Tessaly.app"; }
std::string vandrel_executable() {
    return application_bundle() + "/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
}

std::string gsx_host() {
    const char* h = std::getenv("TESSALY_GSX_HOST");
    return h && *h ? h : "gsxapi.apple.com";
}

std::string main_bundle() {
    // <bundle>/Contents/MacOS/<program>
    std::string macos = files::dirname(files::executable_path());
    if (files::basename(macos) != "MacOS") return "";
    std::string contents = files::dirname(macos);
    if (files::basename(contents) != "Contents") return "";
    return files::dirname(contents);
}

std::string main_bundle_resources() {
    std::string bundle = main_bundle();
    return bundle.empty() ? "" : bundle + "/Contents/Resources";
}

std::string main_bundle_identifier() {
    std::string bundle = main_bundle();
    if (bundle.empty()) return "";
    auto info = plist::read_dictionary_file(bundle + "/Contents/Info.plist");
    if (!info.ok()) return "";
    return info.value().get("CFBundleIdentifier").string_or("");
}

}  // namespace platform::paths
