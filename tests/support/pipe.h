// A non-blocking pipe for tests of descriptor sources: put a byte in, take everything out.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() { close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close() {
        if (r >= 0) ::close(r);
        if (w >= 0) ::close(w);
        r = w = -1;
    }
    void put(char c = 'x') const { ASSERT_EQ(::write(w, &c, 1), 1); }
    // The number of bytes read.
    int take_all() const {
        char buf[64];
        int total = 0;
        ssize_t n;
        while ((n = ::read(r, buf, sizeof buf)) > 0) total += static_cast<int>(n);
        return total;
    }
};

}  // namespace testsupport
