// Prints the keyed hash of its argument as this process computes it, in hexadecimal, so that a
// test can compare the hashes of processes started one after the other:
//   hash_helper <text>
#include <cinttypes>
#include <cstdio>

#include "platform/foundation/keyed_hash.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::printf("%016" PRIx64 "\n", platform::keyed_hash(std::string_view(argv[1])));
    return 0;
}
