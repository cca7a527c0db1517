// A virtual X display for driving the built program, and the means to drive it: windows found
// by name, clicks and keystrokes sent with xdotool, the window's pixels read with xwd.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktop_test {

// A child process started in the background with extra environment variables, its output
// going to a file. Killed (SIGKILL) and reaped when dropped, unless it ended before.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& output_path, int pass_fd = -1);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it still runs; its wait status in `status` when it ended.
    bool running(int* status = nullptr);
    // Asks it to end (SIGTERM) and waits up to `seconds`; answers its wait status, or nullopt.
    std::optional<int> stop(double seconds);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Xvfb on a display it chooses itself among the free ones.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty when the server runs; otherwise why it could not be started.
    const std::string& failure() const { return failure_; }
    // ":N"
    const std::string& display() const { return display_; }

private:
    // What the server wrote to its log so far.
    std::string log() const;

    std::string folder_;
    std::string display_;
    std::string failure_;
    std::optional<Background> server_;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Runs xdotool (or another X client) on the display; answers its standard output, nullopt
// when it failed.
std::optional<std::string> x_tool(const std::string& display, const std::vector<std::string>& argv);

// The first window whose whole name is `name`, waited for up to `seconds`; empty when none came.
std::string wait_for_window(const std::string& display, const std::string& name, double seconds = 20);
std::optional<Geometry> window_geometry(const std::string& display, const std::string& window);
// A click with the left button at a point of the window's client area.
bool click(const std::string& display, const std::string& window, int x, int y);
// The top-level window that holds the keyboard focus; empty when none does.
std::string focused_window(const std::string& display);
// Types the text into whatever has the keyboard focus.
bool type(const std::string& display, const std::string& text);
bool key(const std::string& display, const std::string& keys);

// A window's pixels as 0xRRGGBB, row by row, read with xwd.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned> pixels;
    unsigned at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // How many different colours the rectangle holds.
    std::size_t colours(int x, int y, int width, int height) const;
};
std::optional<Picture> capture(const std::string& display, const std::string& window);

}  // namespace desktop_test
