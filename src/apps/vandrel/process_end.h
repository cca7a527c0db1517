// How the agent's process ends, whatever ended its work (done, a failure, a stop): posts still
// under way are given their time, `run.pid` goes when this run made it, the log is written, and
// the process exits with the status it owes. A failure on the way (memory that is not there,
// say) ends only the step it hits: the marker's removal and the status never depend on it.
#pragma once

namespace vandrel {

struct ProcessEnd {
    // What the process exits with: 128 + the signal's number after a stop; otherwise the
    // status it was given, or exit_status::kFailed where that said kDone but the way out failed.
    int status = 0;
    // A request is still under way: the process ends without tearing its objects down, which
    // would pull them from under a reply decoded on a pool thread.
    bool without_teardown = false;
};

// Everything but the exit itself.
ProcessEnd wind_up(int status) noexcept;

// wind_up(), then the exit.
[[noreturn]] void end_process(int status) noexcept;

}  // namespace vandrel
