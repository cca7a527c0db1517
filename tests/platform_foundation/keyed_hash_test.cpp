#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "platform/foundation/keyed_hash.h"
#include "platform/foundation/process.h"

using platform::HashKey;

namespace {

TEST(KeyedHash, SipHashGivesItsPublishedValues) {
    // The published vectors of SipHash-2-4 under the key 00 01 ... 0f, for the messages of the
    // first `size` of the bytes 00 01 02 ...: the rounds, the reading of whole words and the
    // last one's padding with the length are all the same code in the 1-3 form the tables use.
    const HashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    unsigned char message[16];
    for (unsigned i = 0; i < sizeof message; ++i) message[i] = static_cast<unsigned char>(i);
    const struct {
        std::size_t size;
        std::uint64_t hash;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {8, 0x93f5f5799a932462ull}, {15, 0xa129ca6149be45e5ull}};
    for (const auto& c : cases)
        EXPECT_EQ((platform::siphash<2, 4>(key, message, c.size)), c.hash) << c.size << " bytes";
}

TEST(KeyedHash, EachProcessHashesTheSameTextDifferently) {
    // Two programs started one after the other, and this one: a hash the same in each would let
    // whoever writes a record choose keys that collide in every process that reads it.
    std::set<std::string> hashes;
    for (int run = 0; run < 2; ++run) {
        const auto r = platform::run_process({HASH_HELPER, "SoldTo"}, {.timeout = 30});
        ASSERT_TRUE(r.succeeded()) << r.start_error;
        hashes.insert(r.output);
    }
    char own[32];
    std::snprintf(own, sizeof own, "%016" PRIx64 "\n", platform::keyed_hash(std::string_view("SoldTo")));
    hashes.insert(own);
    EXPECT_EQ(hashes.size(), 3u);
}

TEST(KeyedHash, AKeyMadeWithoutTheSystemsGeneratorStillDiffersInEachProcess) {
    // Where getrandom is refused (a filter of system calls, an old kernel, a generator not yet
    // ready), the key is made of what differs between processes: a child's is not its parent's.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HashKey key = platform::hash_key_without_system();
        const bool written = ::write(fds[1], &key, sizeof key) == sizeof key;
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    HashKey childs;
    const bool read = ::read(fds[0], &childs, sizeof childs) == sizeof childs;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(read);
    const HashKey parents = platform::hash_key_without_system();
    EXPECT_NE(childs, parents);
    EXPECT_NE(parents, HashKey{});
    // The system's generator gives a key of its own each time it is asked.
    const auto drawn = platform::hash_key_from_system(), again = platform::hash_key_from_system();
    ASSERT_TRUE(drawn && again);
    EXPECT_NE(*drawn, *again);
}

TEST(KeyedHash, NumbersABucketCountApartSpreadOverTheBuckets) {
    // A table keyed by numbers a file chooses (a binary property list's object numbers): the
    // library's hash of a number is the number, so multiples of the bucket count share one
    // bucket and each lookup walks them all.
    std::unordered_map<std::uint64_t, int, platform::KeyedHash> table;
    table.reserve(200);
    const std::size_t buckets = table.bucket_count();
    for (std::uint64_t i = 0; i < 200; ++i) table.emplace(i * buckets, 0);
    ASSERT_EQ(table.bucket_count(), buckets);
    std::size_t largest = 0;
    for (std::size_t b = 0; b < buckets; ++b) largest = std::max(largest, table.bucket_size(b));
    EXPECT_LE(largest, 12u);
}

}  // namespace
