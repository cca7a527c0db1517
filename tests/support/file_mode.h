// The permission bits and group of an entry (a link itself, not where it points), for tests of
// what a settling of permissions changed and what it left alone.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

namespace testsupport {

struct Mode {
    unsigned mode;
    gid_t gid;
    bool operator==(const Mode&) const = default;
};

inline void PrintTo(const Mode& m, std::ostream* out) { *out << "0" << std::oct << m.mode << std::dec << " group " << m.gid; }

inline Mode mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {static_cast<unsigned>(st.st_mode & 07777), st.st_gid};
}

}  // namespace testsupport
