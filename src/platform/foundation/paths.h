// The fixed locations of the installed system. TESSALY_ROOT (empty or unset: the real root)
// prefixes them all, for tests and for running without root.
#pragma once

#include <optional>
#include <string>

namespace platform::paths {

std::string root();                      // "" or the TESSALY_ROOT value without a trailing slash
// With root's rights TESSALY_ROOT decides where root makes folders and which programs it runs,
// so it is honoured only where nobody but root could change what it names: its real path is a
// folder, and that folder and every folder above it belong to root and may be written by
// nobody else (a sticky folder such as /tmp may lie above it, not be it). Answers why it may
// not be used; when it may, TESSALY_ROOT becomes that real path, so that what is used is what
// was checked. Without root's rights, or without TESSALY_ROOT, nothing is checked.
std::optional<std::string> refuse_unsafe_root();
std::string support_folder();            // <root>/Library/Application Support/Tessaly
std::string companies_folder();          // <support>/companies
std::string log_folder();                // <support>/log
std::string run_marker();                // <support>/run.pid
std::string application_bundle();        // <root>/Applications/Tessaly.app
std::string vandrel_executable();        // <bundle>/Contents/Library/vandrel.app/Contents/MacOS/vandrel
std::string gsx_host();                  // TESSALY_GSX_HOST or gsxapi.apple.com

// The bundle that holds the running executable (".../X.app"), found from the executable's
// real path by going up from Contents/MacOS; empty when the program does not run from one.
std::string main_bundle();
std::string main_bundle_resources();     // <main bundle>/Contents/Resources
// The main bundle's identifier: "CFBundleIdentifier" of <main bundle>/Contents/Info.plist;
// empty when there is no bundle, no readable file or no such text.
std::string main_bundle_identifier();

}  // namespace platform::paths
