// The administrators' group: which group it is, who belongs to it, and how the support folder
// is put right for it, an old tree included, without ever following a link.
#include "platform/foundation/admin_group.h"
#include "support/file_mode.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace {

namespace admin = platform::admin_group;
namespace fs = std::filesystem;

using testsupport::Mode;
using testsupport::mode_of;

void write(const std::string& path, unsigned mode) {
    std::ofstream(path) << "content\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void folder(const std::string& path, unsigned mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A layout that takes every file and folder, however deep: what is still left alone then is
// left alone by the walk itself.
admin::Layout everything() {
    return {[](std::string_view) { return true; }, [](std::string_view, int) { return std::optional(everything()); }};
}

class AdminGroupTest : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv(admin::kVariable);
        admin::set_identity_for_tests(std::nullopt);
    }
    // A group other than this process's own, named in the variable, so that every change of
    // group shows; only root may give files to any group.
    bool use_another_group() {
        if (::geteuid() != 0) return false;
        for (const char* name : {"nogroup", "nobody", "daemon", "bin", "sys"}) {
            const struct group* g = ::getgrnam(name);
            if (g && g->gr_gid != ::getegid()) {
                ::setenv(admin::kVariable, name, 1);
                gid = g->gr_gid;
                return true;
            }
        }
        return false;
    }
    // The notes a settling gives, warnings apart.
    admin::Notes keep() {
        return [this](admin::Note note, const std::string& text) {
            (note == admin::Note::Warning ? warnings : details).push_back(text);
        };
    }

    // The support folder that decides the group is this one, never the machine's own (which a
    // real installation beside this test may make).
    testsupport::ScratchRoot scratch{"admin-group"};
    const std::string dir = scratch.path();
    const std::string support = scratch.support_folder();
    gid_t gid = 0;
    std::vector<std::string> warnings, details;
};

TEST_F(AdminGroupTest, TheGroupIsTheNamedOneOrTheFirstUsualOne) {
    const struct group* own = ::getgrgid(::getegid());
    ASSERT_TRUE(own);
    const std::string own_name = own->gr_name;
    ::setenv(admin::kVariable, own_name.c_str(), 1);
    ASSERT_TRUE(admin::find());
    EXPECT_EQ(admin::find()->gid, ::getegid());
    EXPECT_EQ(admin::name_for_messages(), own_name);

    ::setenv(admin::kVariable, "tessaly-no-such-group", 1);
    EXPECT_FALSE(admin::find());
    EXPECT_EQ(admin::name_for_messages(), "tessaly-no-such-group");

    ::unsetenv(admin::kVariable);
    std::optional<std::string> usual;
    for (const char* name : {"sudo", "wheel", "admin"})
        if (!usual && ::getgrnam(name)) usual = name;
    if (usual) {
        ASSERT_TRUE(admin::find());
        EXPECT_EQ(admin::find()->name, *usual);
    } else {
        EXPECT_FALSE(admin::find());
        EXPECT_EQ(admin::name_for_messages(), "sudo, wheel or admin");
    }
}

TEST_F(AdminGroupTest, RootAndTheGroupsMembersMayAdministerNobodyElse) {
    const admin::Group group{"admins", 500};
    struct Case {
        const char* what;
        admin::Identity identity;
        std::optional<admin::Group> group;
        bool may;
    };
    const Case cases[] = {
        {"root", {0, 0, {}}, group, true},
        {"root without any group", {0, 0, {}}, std::nullopt, true},
        {"the group as the primary one", {1000, 500, {}}, group, true},
        {"the group as a supplementary one", {1000, 1000, {27, 500}}, group, true},
        {"other groups only", {1000, 1000, {27, 501}}, group, false},
        {"no group on the machine", {1000, 500, {500}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        admin::set_identity_for_tests(c.identity);
        EXPECT_EQ(admin::may_administer(c.group), c.may) << c.what;
    }
}

TEST_F(AdminGroupTest, AnOldTreeIsPutRightAndNoLinkIsFollowed) {
    if (!use_another_group()) GTEST_SKIP() << "giving files to another group needs root and a second group";
    // The tree as earlier versions left it, with links and a FIFO where files could be.
    const std::string companies = support + "/companies", company = companies + "/0000100001";
    folder(company + "/nested", 0700);
    folder(support + "/log", 0775);
    ASSERT_EQ(::chmod(support.c_str(), 0755), 0);
    // The support folder's own group is the administrators' group.
    ASSERT_EQ(::chown(support.c_str(), -1, gid), 0);
    ASSERT_EQ(::chmod(companies.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(company.c_str(), 0755), 0);
    write(company + "/0000100001.plist", 0644);
    write(company + "/cert.pem", 0600);
    write(company + "/.0000100001.plist.0123456789abcdef.tmp", 0600);
    write(company + "/nested/file", 0644);
    write(support + "/log/vandrel 2026-01-01.log", 0640);
    write(support + "/run.pid", 0644);
    ASSERT_EQ(::mkfifo((company + "/pipe").c_str(), 0600), 0);
    const std::string outside = dir + "/outside";
    folder(outside + "/tree", 0700);
    write(outside + "/secret", 0600);
    ASSERT_EQ(::symlink((outside + "/secret").c_str(), (company + "/notes").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/tree").c_str(), (companies + "/0000100009").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/secret").c_str(), (support + "/run").c_str()), 0);
    const Mode secret = mode_of(outside + "/secret"), tree = mode_of(outside + "/tree"), pipe = mode_of(company + "/pipe");
    const Mode side_file = mode_of(company + "/.0000100001.plist.0123456789abcdef.tmp");

    admin::settle_support_folder(support, everything(), keep());

    for (const std::string& path : {support, companies, company, company + "/nested", support + "/log"})
        EXPECT_EQ(mode_of(path), (Mode{02770, gid})) << path;
    for (const std::string& path : {company + "/0000100001.plist", company + "/cert.pem", company + "/nested/file",
                                    support + "/log/vandrel 2026-01-01.log", support + "/run.pid"})
        EXPECT_EQ(mode_of(path), (Mode{0660, gid})) << path;
    EXPECT_EQ(mode_of(company + "/.0000100001.plist.0123456789abcdef.tmp"), side_file) << "a hidden name is no layout's";
    EXPECT_EQ(mode_of(outside + "/secret"), secret);
    EXPECT_EQ(mode_of(outside + "/tree"), tree);
    EXPECT_EQ(mode_of(company + "/pipe"), pipe) << "only files and folders are changed";
    for (const std::string& link : {company + "/notes", companies + "/0000100009", support + "/run"})
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(warnings.empty());

    // A file made afterwards with the umask's mode is put right by settling its folder alone.
    write(company + "/clientcert.pfx", 0600);
    admin::settle_folder(company, everything(), keep());
    EXPECT_EQ(mode_of(company + "/clientcert.pfx"), (Mode{0660, gid}));
}

// The walk goes only where the layout takes it: a name it does not take, a hidden one even where
// it would, and whatever lies in a folder it does not enter keep their group and mode; so does
// what another user owns, even under root's rights.
TEST_F(AdminGroupTest, TheWalkGoesOnlyWhereTheLayoutTakesItAndChangesOnlyWhatItsUserOwns) {
    if (!use_another_group()) GTEST_SKIP() << "giving files to another group needs root and a second group";
    const struct passwd* nobody = ::getpwnam("nobody");
    folder(support, 0755);
    ASSERT_EQ(::chown(support.c_str(), -1, gid), 0);
    // Files whose names hold "taken", folders whose names hold "entered", all the way down.
    const std::function<admin::Layout()> layout = [&layout] {
        return admin::Layout{[](std::string_view name) { return name.find("taken") != std::string_view::npos; },
                             [&layout](std::string_view name, int) -> std::optional<admin::Layout> {
                                 if (name.find("entered") == std::string_view::npos) return std::nullopt;
                                 return layout();
                             }};
    };
    struct Entry {
        const char* path;
        bool is_folder;
        bool nobodys;  // owned by nobody
        bool changed;
    };
    const Entry entries[] = {
        {"taken", false, false, true},
        {"kept", false, false, false},
        {".taken", false, false, false},
        {"entered", true, false, true},
        {"entered/taken", false, false, true},
        {"entered/entered-too", true, false, true},
        {"entered/entered-too/taken", false, false, true},
        {"entered/nobodys-taken", false, true, false},
        {"entered/nobodys-entered", true, true, false},
        {"passed", true, false, false},
        {"passed/taken", false, false, false},
        {"passed/entered", true, false, false},
        {".entered", true, false, false},
        {".entered/taken", false, false, false},
    };
    std::map<std::string, Mode> before;
    for (const Entry& e : entries) {
        if (e.nobodys && !nobody) continue;
        const std::string path = support + "/" + e.path;
        if (e.is_folder)
            folder(path, 0700);
        else
            write(path, 0600);
        if (e.nobodys) ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        before[e.path] = mode_of(path);
    }

    admin::settle_support_folder(support, layout(), keep());

    for (const Entry& e : entries) {
        if (e.nobodys && !nobody) continue;
        const Mode settled{e.is_folder ? 02770u : 0660u, gid};
        EXPECT_EQ(mode_of(support + "/" + e.path), e.changed ? settled : before[e.path]) << e.path;
    }
    if (nobody) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("Permissions: 2 entries of the support folder could not be given"), std::string::npos)
            << warnings[0];
    }
}

TEST_F(AdminGroupTest, ALinkedSupportOrCompaniesFolderIsLeftAloneWithAWarning) {
    if (!use_another_group()) GTEST_SKIP() << "giving files to another group needs root and a second group";
    const std::string elsewhere = dir + "/elsewhere";
    folder(elsewhere + "/0000100001", 0700);
    write(elsewhere + "/0000100001/0000100001.plist", 0600);
    folder(support, 0755);
    ASSERT_EQ(::chown(support.c_str(), -1, gid), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (support + "/companies").c_str()), 0);
    const Mode before = mode_of(elsewhere + "/0000100001/0000100001.plist");

    admin::settle_support_folder(support, everything(), keep());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("companies folder " + support + "/companies is a symbolic link"), std::string::npos)
        << warnings[0];
    EXPECT_EQ(mode_of(elsewhere + "/0000100001/0000100001.plist"), before);
    EXPECT_EQ(mode_of(elsewhere + "/0000100001"), (Mode{0700, before.gid}));
    EXPECT_EQ(mode_of(support), (Mode{02770, gid})) << "the support folder itself is still put right";

    // A company folder settled after a save is reached from the support folder down: the link
    // on the way leads nowhere either.
    warnings.clear();
    admin::settle_folder(support + "/companies/0000100001", everything(), keep());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(support + "/companies/0000100001, or a folder on the way to it, is a symbolic link"),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(mode_of(elsewhere + "/0000100001/0000100001.plist"), before);
    EXPECT_EQ(mode_of(elsewhere + "/0000100001"), (Mode{0700, before.gid}));

    warnings.clear();
    const std::string linked = dir + "/linked";
    ASSERT_EQ(::symlink(support.c_str(), linked.c_str()), 0);
    ASSERT_EQ(::chmod(support.c_str(), 0755), 0);
    admin::settle_support_folder(linked, everything(), keep());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("support folder " + linked + " is a symbolic link"), std::string::npos) << warnings[0];
    EXPECT_EQ(mode_of(support).mode, 0755u);
}

TEST_F(AdminGroupTest, WhoeverMakesTheSupportFolderMakesItForTheGroup) {
    if (!use_another_group()) GTEST_SKIP() << "giving files to another group needs root and a second group";
    // A strict umask must not keep the administrators from passing to the folder.
    const mode_t umask_before = ::umask(077);
    EXPECT_TRUE(admin::prepare_support_folder(support, keep()));
    ::umask(umask_before);
    for (const std::string& path : {support, support + "/companies", support + "/log"})
        EXPECT_EQ(mode_of(path), (Mode{02770, gid})) << path;
    for (const std::string& above : {dir + "/Library", dir + "/Library/Application Support"})
        EXPECT_EQ(mode_of(above).mode, 0755u) << above << ": others pass above it";
    // What is made inside inherits the group.
    fs::create_directories(support + "/companies/0000100001");
    EXPECT_EQ(mode_of(support + "/companies/0000100001").gid, gid);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(details.empty());
}


// The folders above the support folder are made from the descriptor of the one above: a link
// at one of their names is followed only where root or this user put it, in a folder nobody
// else may write.
TEST_F(AdminGroupTest, ALinkAboveTheSupportFolderIsFollowedOnlyWhereNobodyElseCouldHavePutIt) {
    const struct passwd* nobody = ::getpwnam("nobody");
    struct Case {
        const char* what;
        mode_t folder_mode;   // of the folder holding the link
        bool nobodys_link;    // the link belongs to nobody (needs root to make)
        bool followed;
    };
    const Case cases[] = {
        {"this user's link in a folder of its own", 0755, false, true},
        {"a link in a folder everyone may write", 0777, false, false},
        {"another user's link in a sticky folder", 01777, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.nobodys_link && (::geteuid() != 0 || !nobody)) continue;
        warnings.clear();
        const std::string base = dir + "/" + std::to_string(&c - cases);
        const std::string elsewhere = base + "/elsewhere", above = base + "/Library/Application Support";
        folder(elsewhere, 0755);
        folder(base + "/Library", c.folder_mode);
        ASSERT_EQ(::symlink(elsewhere.c_str(), above.c_str()), 0);
        if (c.nobodys_link) ASSERT_EQ(::lchown(above.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

        EXPECT_EQ(admin::prepare_support_folder(above + "/Tessaly", keep()), c.followed);
        EXPECT_EQ(fs::exists(elsewhere + "/Tessaly/companies"), c.followed);
        if (c.followed) continue;
        EXPECT_TRUE(fs::is_empty(elsewhere));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(above + " is a symbolic link that someone other than root could have put there"),
                  std::string::npos)
            << warnings[0];
    }
}

}  // namespace
