// A locale that writes numbers with a decimal comma, as a desktop set to German runs the
// programs (Qt takes the user's locale for the whole process): de_DE.UTF-8, the system's own
// when it has one, else made with localedef (the `locales` package's sources) into a folder
// that LOCPATH names. Made once per build tree ($TESSALY_BUILD_DIR/tests/comma-locale), as it
// takes seconds, or once per process where no build tree is named.
//
//   testsupport::CommaLocale comma;          // this process speaks German until it ends
//   if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();
//
//   auto german = testsupport::CommaLocale::for_programs();  // this process stays as it is
//   env = german.environment();              // LANG, LC_ALL (and LOCPATH) for a program started in it
#pragma once

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <locale>
#include <map>
#include <string>

namespace testsupport {

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

namespace comma_locale_detail {

// Whether the locale can be had with LOCPATH as it is now.
inline bool available() {
    locale_t probe = ::newlocale(LC_ALL_MASK, kCommaLocale, static_cast<locale_t>(nullptr));
    if (!probe) return false;
    ::freelocale(probe);
    return true;
}

inline bool run_localedef(const std::string& into) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1), ::dup2(null, 2);
        ::execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", into.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // 1 means warnings, with the locale made all the same.
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 && std::filesystem::exists(into + "/LC_NUMERIC");
}

// The folder for LOCPATH ("" when the system has the locale), or why there is none.
struct Found {
    std::string locpath;
    std::string failure;
};

inline Found find_or_make() {
    namespace fs = std::filesystem;
    if (!std::getenv("LOCPATH") && available()) return {};
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    std::error_code ignored;
    fs::path folder;
    if (build && *build) {
        folder = fs::path(build) / "tests" / "comma-locale";
    } else {
        // Removed when the test program ends.
        static const struct Own {
            fs::path path;
            Own() {
                std::string pattern = (fs::temp_directory_path() / "tessaly-comma-locale-XXXXXX").string();
                if (::mkdtemp(pattern.data())) path = pattern;
            }
            ~Own() {
                std::error_code e;
                if (!path.empty()) fs::remove_all(path, e);
            }
        } own;
        if (own.path.empty()) return {"", "no folder to make the locale in"};
        folder = own.path;
    }
    const fs::path target = folder / kCommaLocale;
    if (!fs::exists(target / "LC_NUMERIC")) {
        fs::create_directories(folder, ignored);
        // Made aside and renamed into place: test programs run side by side make it at once.
        std::string pattern = (folder / ".making-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return {"", "cannot make a folder in " + folder.string()};
        const std::string made = pattern + "/" + kCommaLocale;
        const bool ok = run_localedef(made);
        if (ok) fs::rename(made, target, ignored);  // a locale another program made first stays
        fs::remove_all(pattern, ignored);
        if (!ok && !fs::exists(target / "LC_NUMERIC"))
            return {"", "localedef -i de_DE -f UTF-8 failed (the locales package holds its sources)"};
    }
    return {folder.string(), ""};
}

}  // namespace comma_locale_detail

// While it lives, the process's C and C++ locales are de_DE.UTF-8 (decimal comma); back to
// the "C" locale afterwards.
class CommaLocale {
public:
    CommaLocale() : CommaLocale(true) {}
    // The locale made ready for programs the test starts; this process keeps its own.
    static CommaLocale for_programs() { return CommaLocale(false); }
    ~CommaLocale() {
        if (!switched_) return;
        std::locale::global(std::locale::classic());
        ::setlocale(LC_ALL, "C");
        if (!locpath_.empty()) ::unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // Empty when the locale is there (and this process in it); otherwise why not.
    const std::string& failure() const { return failure_; }
    // What a program started from the test needs to take the locale from its environment.
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env{{"LANG", kCommaLocale}, {"LC_ALL", kCommaLocale}};
        if (!locpath_.empty()) env["LOCPATH"] = locpath_;
        return env;
    }

private:
    explicit CommaLocale(bool switch_process) {
        const auto found = comma_locale_detail::find_or_make();
        locpath_ = found.locpath;
        failure_ = found.failure;
        if (!failure_.empty() || !switch_process) return;
        switched_ = true;
        if (!locpath_.empty()) ::setenv("LOCPATH", locpath_.c_str(), 1);
        if (!::setlocale(LC_ALL, kCommaLocale)) {
            failure_ = std::string("setlocale(LC_ALL, \"") + kCommaLocale + "\") failed";
            return;
        }
        try {
            std::locale::global(std::locale(kCommaLocale));
        } catch (const std::exception& e) {
            failure_ = std::string("std::locale(\"") + kCommaLocale + "\"): " + e.what();
            return;
        }
        // A locale that writes a point would make every test under it pass for nothing.
        if (std::strcmp(::localeconv()->decimal_point, ",") != 0) failure_ = std::string(kCommaLocale) + " has no decimal comma";
    }

    std::string locpath_;
    std::string failure_;
    bool switched_ = false;
};

}  // namespace testsupport
