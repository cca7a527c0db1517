// The agent's exit statuses, the same for the hourly service, "Update Now" and a run by hand,
// so that a caller can tell a wrong command line or an unusable support folder from a run
// that met failures. A run stopped by signal N ends with 128 + N (stop_signals.h).
#pragma once

namespace vandrel::exit_status {

// The run did its work; also when there was nothing to do or another run was going on (for less
// than an hour).
inline constexpr int kDone = 0;
// The run ended, but a company, dashboard, lookup, post or save failed, or the agent stopped on
// an unexpected error: the log says which.
inline constexpr int kFailed = 1;
// The command line is wrong; the usage went to standard error and nothing was touched.
inline constexpr int kUsage = 2;
// This user cannot use the support folder (not in its group, or the folder is unusable).
inline constexpr int kSupportFolder = 3;
// Another run has held the run lock for over an hour, longer than any run lasts: this run did
// nothing, and nothing will be done until that run ends.
inline constexpr int kRunLockStuck = 4;

}  // namespace vandrel::exit_status
