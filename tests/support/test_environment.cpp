// Linked into every test program. Tests run as root work in support folders of their own
// (TESSALY_ROOT), where a program started as root keeps its rights only while the system user
// it would become does not exist; a machine with the package installed has that user. So every
// test names a user that does not exist, for itself and the programs it starts; the tests of
// giving up root name one of their own.
//
// Under the leak checker: glibc keeps the search path of every locale made while LOCPATH is set
// (tests that switch to a decimal-comma locale, support/comma_locale.h), a few bytes it never
// gives back; that is no leak of ours.
#include <cstdlib>

namespace {

const bool kServiceUserNamed = ::setenv("TESSALY_SERVICE_USER", "tessaly-tests-keep-root", 0) == 0;

}  // namespace

extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }
