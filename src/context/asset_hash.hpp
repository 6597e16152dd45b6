#pragma once
// The hash behind the generated asset map. The build-time generator and the
// run-time lookup both include this header, so they can never disagree.

#include <cstdint>
#include <string_view>

namespace solvari::context::asset_hash {

inline constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// FNV-1a over the key bytes, started from the seed and finished with a mixer.
inline constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

struct Parts {
    std::uint32_t bucket_hash;
    std::uint32_t f1;
    std::uint32_t f2;
};

inline constexpr Parts split(std::uint64_t h) {
    std::uint64_t second = mix(h ^ 0x9e3779b97f4a7c15ULL);
    return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
            static_cast<std::uint32_t>(second)};
}

// Each bucket's displacement d encodes (d1, d2) = (d / n, d % n); a key lands
// in slot (f1 + d1 * f2 + d2) mod n.
inline constexpr std::uint32_t slot(const Parts& p, std::uint32_t displacement, std::uint32_t n) {
    std::uint64_t d1 = displacement / n;
    std::uint64_t d2 = displacement % n;
    return static_cast<std::uint32_t>((p.f1 + d1 * p.f2 + d2) % n);
}

}  // namespace solvari::context::asset_hash
