// An administrators' group with an unprivileged member: the user nobody, with the group named
// as nobody's own group (TESSALY_ADMIN_GROUP), and a second group nobody is not in. Programs run
// as nobody through runuser. The machine's user database is never touched.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "platform/foundation/admin_group.h"

namespace e2e {

struct Owner {
    uid_t uid;
    gid_t gid;
    unsigned mode;
    bool operator==(const Owner&) const = default;
};

inline Owner owner_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MemberTest : public AgentTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "running a program as another user (runuser) needs root";
        const struct passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "this machine has no user nobody";
        nobody_uid_ = nobody->pw_uid;
        const struct group* own = ::getgrgid(nobody->pw_gid);
        if (!own) GTEST_SKIP() << "nobody's group has no name";
        member_group_ = own->gr_name;
        member_gid_ = own->gr_gid;
        for (const char* name : {"sudo", "wheel", "adm", "daemon", "root"}) {
            const struct group* g = ::getgrnam(name);
            if (g && g->gr_gid != member_gid_ && !in_group(g, "nobody")) {
                other_group_ = g->gr_name;
                other_gid_ = g->gr_gid;
                break;
            }
        }
        if (other_group_.empty()) GTEST_SKIP() << "no group that nobody is not in";
        AgentTest::SetUp();
        // nobody passes to the support folder and reads the test CA, as a user reaches /Library.
        for (const std::string& path : {tmp_->path(), pki_->dir}) ::chmod(path.c_str(), 0755);
        ::chmod(pki_->ca_cert.c_str(), 0644);
        auto reach = as_nobody({"test", "-x", agent_path()}, {});
        if (reach.exit_code != 0)
            GTEST_SKIP() << "the built agent " << agent_path() << " cannot be run by nobody (" << reach.err
                         << "); build in a tree that everyone may pass through";
    }
    void TearDown() override {
        ::unsetenv(platform::admin_group::kVariable);
        AgentTest::TearDown();
    }

    static bool in_group(const struct group* g, const char* user) {
        for (char** m = g->gr_mem; m && *m; ++m)
            if (std::string(*m) == user) return true;
        return false;
    }

    // The program run as nobody with these variables, through runuser and env (runuser keeps
    // the environment, env makes what the program gets explicit).
    standin::ProgramResult as_nobody(const std::vector<std::string>& command, const std::vector<std::string>& variables) {
        std::vector<std::string> argv{"runuser", "-u", "nobody", "--", "env"};
        argv.insert(argv.end(), variables.begin(), variables.end());
        argv.insert(argv.end(), command.begin(), command.end());
        return standin::run_program(argv, {}, std::chrono::seconds(120));
    }
    // What the member does in the support folder, as nobody; the step must succeed.
    void member_does(const std::vector<std::string>& command) {
        auto done = as_nobody(command, {});
        ASSERT_EQ(done.exit_code, 0) << "the member could not do it: " << done.err;
    }
    // The administrators' group setting for a child's environment. Appended rather than
    // added up: g++ 12 sees an out-of-bounds copy in the temporaries of `+` that is not there.
    static std::string group_setting(const std::string& group) {
        std::string setting = platform::admin_group::kVariable;
        setting += '=';
        setting += group;
        return setting;
    }
    standin::ProgramResult agent_as_nobody(const std::string& group) {
        return as_nobody({agent_path(), "--run", "--all"}, agent_env({group_setting(group)}));
    }
    standin::ProgramResult application_as_nobody(const std::string& group) {
        const char* build = std::getenv("TESSALY_BUILD_DIR");
        return as_nobody({std::string(build ? build : "build") + "/Tessaly.app/Contents/MacOS/Tessaly", "--describe-windows"},
                         {"TESSALY_ROOT=" + root_, group_setting(group), "DISPLAY=",
                          "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    }

    std::string member_group_, other_group_;
    uid_t nobody_uid_ = 0;
    gid_t member_gid_ = 0, other_gid_ = 0;
};

}  // namespace e2e
