#include "platform/foundation/keyed_hash.h"

#include <sys/auxv.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

std::optional<HashKey> hash_key_from_system() noexcept {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // Never waits: a service started before the system's generator is ready goes on with the
        // other key rather than hang.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) return std::nullopt;
    }
    HashKey key;
    std::memcpy(&key.k0, bytes, 8);
    std::memcpy(&key.k1, bytes + 8, 8);
    return key;
}

HashKey hash_key_without_system() noexcept {
    static std::atomic<std::uint64_t> made{0};
    std::uint64_t words[12] = {};
    // The 16 bytes the kernel gives each program it starts, from the same generator but always
    // there, even where a filter of system calls refuses getrandom.
    if (const auto* at_random = reinterpret_cast<const unsigned char*>(::getauxval(AT_RANDOM)))
        std::memcpy(words, at_random, 16);
    words[2] = static_cast<std::uint64_t>(::getpid());
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    words[3] = static_cast<std::uint64_t>(t.tv_sec), words[4] = static_cast<std::uint64_t>(t.tv_nsec);
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    words[5] = static_cast<std::uint64_t>(t.tv_sec), words[6] = static_cast<std::uint64_t>(t.tv_nsec);
    words[7] = reinterpret_cast<std::uintptr_t>(&t);                           // the stack
    words[8] = reinterpret_cast<std::uintptr_t>(&hash_key_without_system);     // the code
    words[9] = reinterpret_cast<std::uintptr_t>(&made);                        // the data
    words[10] = made.fetch_add(1, std::memory_order_relaxed);
    words[11] = static_cast<std::uint64_t>(::gettid());
    // SipHash as a mixer: every bit of the key then depends on every bit of these.
    return {siphash<2, 4>({0x0123456789abcdefull, 0xfedcba9876543210ull}, words, sizeof words),
            siphash<2, 4>({0x0f1e2d3c4b5a6978ull, 0x8796a5b4c3d2e1f0ull}, words, sizeof words)};
}

const HashKey& process_hash_key() noexcept {
    static const HashKey key = [] {
        if (const std::optional<HashKey> drawn = hash_key_from_system()) return *drawn;
        return hash_key_without_system();
    }();
    return key;
}

}  // namespace platform
