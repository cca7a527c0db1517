// Process helpers of the desktop application: making the process a foreground application at
// start-up, and relaunching the application with administrator rights (which nothing in the
// application calls; it is kept for support).
#pragma once

#include <string>
#include <vector>

namespace tessaly {

class FG {
public:
    FG() = delete;

    // Asks the process-transformation service to make this process a foreground application;
    // its answer is not examined.
    static void bring_to_front();

    // Runs this application's own executable with "--authed" as administrator (through
    // pkexec, which asks for an administrator's password), waits until it has ended, writes
    // "success!" or "failure!" to the system log and then quits this instance at the next turn
    // of the run loop, either way. `elevator` is the program that grants the rights.
    static void run_app_with_root(const std::string& elevator = default_elevator());

    // pkexec at its fixed place: what root runs is never found through the caller's PATH.
    static std::string default_elevator();
    // What run_app_with_root runs after the elevator: env at its fixed place with the display's
    // variables (pkexec starts the program with a bare environment), then the executable this
    // process was started from, as read when it started, and "--authed". Nothing else of the
    // caller's environment reaches root: not TESSALY_ROOT, PATH or the loader's variables.
    static std::vector<std::string> relaunch_arguments();
};

}  // namespace tessaly
