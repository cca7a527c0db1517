/*
 * Runs programs in the background for desktop tests, gives a test its own Xvfb display, and drives
 * the windows on it. A Background forks one child into its own process group and keeps its wait
 * status once it has been reaped. XServer uses it to start Xvfb, and learns the display number
 * through a pipe before any client can connect. The free functions take that display name and a
 * window id, and go through x_tool to run xdotool or xwd. A caller normally waits for the window
 * first, since clicks, geometry and captures all need its id.
 */
#include "x_display.h"
#include "support/scratch_folder.h"
#include "support/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/files.h"
#include "platform/foundation/process.h"

namespace desktop_test {

// ---------------------------------------------------------------- Background

Background::Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                       const std::string& output_path, int pass_fd) {
    // The pointers lead into argv's own strings, which live on in the child's copy of memory until
    // execv. The list must end in a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    // A failed fork leaves -1 in pid_, and the other methods take any pid_ of zero or less as
    // never started.
    if (pid_ != 0) return;
    // The child: its own process group, so that whatever it starts goes with it.
    ::setpgid(0, 0);
    // Set after the fork, so these variables are added to the inherited environment in the child
    // alone.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The constructor has already returned in the parent, so a failure here shows only as an exit
    // code: 126 when a file could not be opened, 127 when execv failed. _exit keeps the child from
    // running the parent's exit handlers or flushing its copied buffers.
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Clears close-on-exec in the child only, so that this one descriptor survives execv under the
    // same number.
    if (pass_fd >= 0) ::fcntl(pass_fd, F_SETFD, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
}

Background::~Background() {
    // A reaped pid may belong to another process by now, and kill on -1 would reach everything
    // this user may signal, so neither gets past here. The group is killed first, then the pid
    // itself in case the child has not yet reached setpgid. The blocking waitpid then leaves no
    // zombie.
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// Polls without blocking. The first call after the child ends reaps it and stores the raw wait
// status, which later calls answer from, since a pid can be waited for only once. *status is
// written only when the child has ended, and needs WIFEXITED and its kin to be read.
bool Background::running(int* status) {
    if (pid_ <= 0) return false;
    if (!status_) {
        int s = 0;
        if (::waitpid(pid_, &s, WNOHANG) == pid_) {
            status_ = s;
            ::kill(-pid_, SIGKILL);  // what it left behind
        }
    }
    if (status_ && status) *status = *status_;
    return !status_;
}

// SIGTERM goes to the child alone; the rest of its group is killed when running() reaps it. Empty
// means that it never started or is still alive after the given seconds, in which case the
// destructor kills it.
std::optional<int> Background::stop(double seconds) {
    if (pid_ <= 0) return std::nullopt;
    if (running()) ::kill(pid_, SIGTERM);
    testsupport::eventually([&] { return !running(); }, std::chrono::duration<double>(seconds),
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    return status_;
}

// ---------------------------------------------------------------- XServer

XServer::XServer() {
    auto program = platform::find_executable("Xvfb");
    if (!program) {
        failure_ = "Xvfb is not installed";
        return;
    }
    try {
        folder_ = testsupport::make_scratch_folder("xvfb");
    } catch (const std::exception& e) {
        failure_ = std::string("no folder for the X server's log: ") + e.what();
        return;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the test starts; Background lifts it
    // from the write end for Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe for the display number";
        return;
    }
    // An X server resets whenever its last client leaves. Before the program has connected,
    // every xdotool that looks for its window is such a last client, and a connection made
    // during the reset is refused: "could not connect to display".
    server_.emplace(std::vector<std::string>{*program, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1440x900x24",
                                             "-nolisten", "tcp", "-noreset"},
                    std::map<std::string, std::string>{}, folder_ + "/xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The number may come in pieces, so only the newline shows that it is complete: "9" and then
    // "9\n" give ":99". With the parent's write end closed, a server that dies ends the pipe, and
    // read returns 0 at once instead of leaving the loop to its 15 seconds.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (::poll(&wait, 1, 100) <= 0) continue;
        char buffer[16];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos || !server_->running()) {
        // The log is read while its folder still exists, and display_ is left unset.
        failure_ = "Xvfb did not start: " + log();
        server_.reset();
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

std::string XServer::log() const {
    auto text = platform::files::read(folder_ + "/xvfb.log");
    return text ? *text : std::string();
}

XServer::~XServer() {
    // Up to five seconds for an orderly end, then reset() kills what is left. Only after that is
    // the log read, so it holds the server's last words, and the folder removed.
    if (server_) server_->stop(5);
    server_.reset();
    // What the server said is all there is to go on when a case failed on its display.
    if (!folder_.empty() && ::testing::Test::HasFailure()) std::cerr << "The X server said:\n" << log();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

// ---------------------------------------------------------------- X clients

std::optional<std::string> x_tool(const std::string& display, const std::vector<std::string>& argv) {
    // A nonzero exit and a run past the 20 second timeout both come back as an empty optional, so
    // callers cannot tell them apart.
    platform::ProcessOptions options;
    options.environment["DISPLAY"] = display;
    options.capture_error = true;
    options.timeout = 20;
    auto result = platform::run_process(argv, options);
    if (!result.succeeded()) return std::nullopt;
    return result.output;
}

std::string wait_for_window(const std::string& display, const std::string& name, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        // The name is matched as a regular expression, anchored so that "Notes" does not find
        // "Notes 2". Characters such as "." or "(" keep their special meaning.
        if (auto found = x_tool(display, {"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"})) {
            std::istringstream lines(*found);
            std::string first;
            if (std::getline(lines, first) && !first.empty()) return first;
        }
        // The limit is checked only after a try, so there is always one search, even with zero
        // seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

std::optional<Geometry> window_geometry(const std::string& display, const std::string& window) {
    auto said = x_tool(display, {"xdotool", "getwindowgeometry", "--shell", window});
    if (!said) return std::nullopt;
    Geometry g;
    std::istringstream lines(*said);
    std::string line;
    while (std::getline(lines, line)) {
        // Each line has the form "WIDTH=640"; keys other than the four below are passed over.
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X") g.x = value;
        if (name == "Y") g.y = value;
        if (name == "WIDTH") g.width = value;
        if (name == "HEIGHT") g.height = value;
    }
    return g;
}

bool click(const std::string& display, const std::string& window, int x, int y) {
    // "--sync" waits for the pointer to move, and gives up only after some 15 seconds when it
    // is there already (a second click on one button): it is first put a point beside it.
    return x_tool(display, {"xdotool", "mousemove", "--window", window, std::to_string(x + 1), std::to_string(y),
                            "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click", "1"})
        .has_value();
}

std::string focused_window(const std::string& display) {
    auto said = x_tool(display, {"xdotool", "getwindowfocus"});
    if (!said) return {};
    std::istringstream lines(*said);
    std::string first;
    std::getline(lines, first);
    return first;
}

bool type(const std::string& display, const std::string& text) {
    // The "--" ends the options, so text that begins with a dash is typed and not parsed.
    return x_tool(display, {"xdotool", "type", "--delay", "20", "--", text}).has_value();
}

bool key(const std::string& display, const std::string& keys) {
    return x_tool(display, {"xdotool", "key", "--delay", "20", keys}).has_value();
}

// ---------------------------------------------------------------- pictures

std::size_t Picture::colours(int x, int y, int w, int h) const {
    std::set<unsigned> seen;
    // The rectangle is clipped to the picture: x = -5 with w = 10 looks at columns 0 to 4. One
    // that lies wholly outside gives 0, and an area of a single colour gives 1.
    for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
        for (int column = std::max(0, x); column < std::min(width, x + w); ++column) seen.insert(at(column, row));
    return seen.size();
}

std::optional<Picture> capture(const std::string& display, const std::string& window) {
    auto dump = x_tool(display, {"xwd", "-silent", "-id", window});
    // The highest header word read below is 19, which ends at byte 80, so this length keeps word()
    // inside the dump.
    if (!dump || dump->size() < 100) return std::nullopt;
    const std::string& d = *dump;
    auto word = [&](std::size_t index) {
        unsigned n = 0;
        // Header words are big-endian whatever the pixel order: bytes 00 00 01 90 give 400. The
        // cast stops bytes from 0x80 up being sign-extended.
        for (std::size_t i = index * 4; i < index * 4 + 4; ++i) n = n << 8 | static_cast<unsigned char>(d[i]);
        return n;
    };
    // The header's fields, as the format numbers them.
    const unsigned header_size = word(0), width = word(4), height = word(5), byte_order = word(7),
                   bits_per_pixel = word(11), bytes_per_line = word(12), colours = word(19);
    if (bits_per_pixel != 32) return std::nullopt;
    // The pixels follow the header and a colour table of 12 bytes an entry: a 120 byte header with
    // 256 colours puts them at 3192.
    const std::size_t start = header_size + static_cast<std::size_t>(colours) * 12;
    if (d.size() < start + static_cast<std::size_t>(bytes_per_line) * height) return std::nullopt;
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // Rows are stepped by bytes_per_line, not width * 4, because they may be padded.
            const auto* p = reinterpret_cast<const unsigned char*>(d.data() + start + y * bytes_per_line + x * 4);
            // Both orders end as 0xRRGGBB: 33 22 11 00 with byte order 0, and 00 11 22 33
            // otherwise, each give 0x112233. The fourth byte is dropped, so it cannot make equal
            // colours differ.
            unsigned value = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
            picture.pixels.push_back(value & 0xffffffu);
        }
    return picture;
}

}  // namespace desktop_test
