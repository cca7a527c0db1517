// Hashes for the tables whose keys come from outside: a record's keys, a reply's, the names a
// member of the administrators' group plants in the support folder. The standard library's hash
// is the same in every process, so whoever writes the keys can choose thousands that land in
// one slot and make each lookup walk past all the others. These hash with a secret drawn when
// the process starts (SipHash-1-3), which nobody outside the process knows.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

struct HashKey {
    std::uint64_t k0 = 0, k1 = 0;
    bool operator==(const HashKey&) const = default;
};

namespace keyed_hash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    explicit SipState(const HashKey& key)
        : v0(key.k0 ^ 0x736f6d6570736575ull),
          v1(key.k1 ^ 0x646f72616e646f6dull),
          v2(key.k0 ^ 0x6c7967656e657261ull),
          v3(key.k1 ^ 0x7465646279746573ull) {}
    [[gnu::always_inline]] void round() {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    }
    template <int Rounds>
    [[gnu::always_inline]] void block(std::uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < Rounds; ++i) round();
        v0 ^= m;
    }
};

}  // namespace keyed_hash_detail

// SipHash of the bytes under `key`, with `C` rounds for each eight bytes and `D` to finish: 1 and
// 3 for the tables (as fast as the library's hash on short keys), 2 and 4 as first published.
template <int C, int D>
std::uint64_t siphash(const HashKey& key, const void* data, std::size_t size) noexcept {
    static_assert(std::endian::native == std::endian::little, "words are read as SipHash reads them");
    keyed_hash_detail::SipState s(key);
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = size & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, p + i, 8);
        s.block<C>(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
    const unsigned char* tail = p + whole;
    switch (size & 7) {
        case 7: last |= static_cast<std::uint64_t>(tail[6]) << 48; [[fallthrough]];
        case 6: last |= static_cast<std::uint64_t>(tail[5]) << 40; [[fallthrough]];
        case 5: last |= static_cast<std::uint64_t>(tail[4]) << 32; [[fallthrough]];
        case 4: last |= static_cast<std::uint64_t>(tail[3]) << 24; [[fallthrough]];
        case 3: last |= static_cast<std::uint64_t>(tail[2]) << 16; [[fallthrough]];
        case 2: last |= static_cast<std::uint64_t>(tail[1]) << 8; [[fallthrough]];
        case 1: last |= static_cast<std::uint64_t>(tail[0]); break;
        default: break;
    }
    s.block<C>(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The key of this process: drawn once, at its first use, and the same for every thread and for
// children it forks (which inherit the tables made with it).
const HashKey& process_hash_key() noexcept;

// The two ways a process's key is made, apart so that each can be tried: from the system's
// generator (nothing when it has none to give), and, when it has not, from what differs between
// two processes (the kernel's random bytes for this program, its id, the clocks, where its stack
// and code lie).
std::optional<HashKey> hash_key_from_system() noexcept;
HashKey hash_key_without_system() noexcept;

inline std::uint64_t keyed_hash(std::string_view text) noexcept {
    return siphash<1, 3>(process_hash_key(), text.data(), text.size());
}
inline std::uint64_t keyed_hash(std::uint64_t number) noexcept {
    return siphash<1, 3>(process_hash_key(), &number, sizeof number);
}

// The hasher of std::unordered_map and its kin for such keys: texts (a std::string key can be
// looked up by a std::string_view) and numbers.
struct KeyedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return keyed_hash(text); }
    std::size_t operator()(std::uint64_t number) const noexcept { return keyed_hash(number); }
};

}  // namespace platform

#if defined(__GLIBCXX__)
// Buckets keep each entry's hash beside it, as they do for the library's own hash of a text: a
// lookup then walks a bucket without hashing the keys it passes.
template <>
struct std::__is_fast_hash<platform::KeyedHash> : std::false_type {};
#endif
