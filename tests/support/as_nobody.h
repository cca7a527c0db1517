// Runs part of a test as the user nobody, for tests of what a user without rights meets (a
// folder it may not write, a read-only file): CI runs as root, who may write anywhere. The part
// runs in a child of fork that has given up root; what it answers, and what it wrote to
// standard error, come back to the test.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

struct AsNobody {
    bool ran = false;      // false: there is no user nobody, or the child could not start
    std::string answer;    // what the part returned: empty for "as expected", else what was not
    std::string error;     // what the child wrote to standard error
};

// The user a part of a test runs as; nothing when the machine has none or this process is no
// root (then the test itself already runs without root's rights).
inline std::optional<std::pair<uid_t, gid_t>> nobody() {
    if (::geteuid() != 0) return std::nullopt;
    const struct passwd* user = ::getpwnam("nobody");
    if (!user) return std::nullopt;
    return std::pair{user->pw_uid, user->pw_gid};
}

// Runs `part` as nobody, or in this process when it has no root's rights to give up. The part
// must only touch what nobody may reach (folders made here are 0700 root unless opened).
inline AsNobody as_nobody(const std::function<std::string()>& part) {
    AsNobody result;
    const auto who = nobody();
    if (!who) {
        if (::geteuid() == 0) return result;
        result.ran = true;
        result.answer = part();
        return result;
    }
    int answer[2], error[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return result;
    if (::pipe2(error, O_CLOEXEC) != 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(error[1], STDERR_FILENO);
        const gid_t gid = who->second;
        if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(who->first, who->first, who->first) != 0)
            ::_exit(2);
        const std::string said = part();
        for (std::size_t at = 0; at < said.size();) {
            const ssize_t n = ::write(answer[1], said.data() + at, said.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    ::close(error[1]);
    // Both read at once: a child that says much on one must not wait for the other to be read.
    pollfd fds[2] = {{answer[0], POLLIN, 0}, {error[0], POLLIN, 0}};
    std::string* texts[2] = {&result.answer, &result.error};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.ran = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

}  // namespace testsupport
