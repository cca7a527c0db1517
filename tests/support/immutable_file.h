// Makes a file immutable for as long as the object lives: nobody, root included, may then
// replace, rename or remove it, which is how a test makes one step of a save fail for real.
// Needs root's rights and a file system that keeps the flag (ext4, xfs, btrfs, tmpfs since
// Linux 6.0); held() says whether it took.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : path_(std::move(path)) { held_ = set(true); }
    ~ImmutableFile() {
        if (held_) set(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool held() const { return held_; }

private:
    bool set(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    std::string path_;
    bool held_ = false;
};

}  // namespace testsupport
