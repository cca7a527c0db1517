// Linked into every test program. Tests run as root work in support folders of their own
// (TESSALY_ROOT), where a program started as root keeps its rights only while the system user
// it would become does not exist; a machine with the package installed has that user. So every
// test names a user that does not exist, for itself and the programs it starts; the tests of
// giving up root name one of their own.
#include <cstdlib>

namespace {

const bool kServiceUserNamed = ::setenv("TESSALY_SERVICE_USER", "tessaly-tests-keep-root", 0) == 0;

}  // namespace
