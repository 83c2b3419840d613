// Choices made without a branch, for inner loops whose conditions are a toss of a coin
// (the signs and octants of edge directions): the compiler keeps a conditional jump for
// a plain `?:` on floating-point values, which the processor then mispredicts about
// every other time. Both values are computed; the one chosen is returned bit for bit.
#pragma once

#include <bit>
#include <cstdint>

namespace fpcore::detail {

inline float pick(bool condition, float yes, float no) {
    const std::uint32_t mask = std::uint32_t{0} - condition;
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(yes) & mask) |
                                (std::bit_cast<std::uint32_t>(no) & ~mask));
}

inline double pick(bool condition, double yes, double no) {
    const std::uint64_t mask = std::uint64_t{0} - condition;
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(yes) & mask) |
                                 (std::bit_cast<std::uint64_t>(no) & ~mask));
}

} // namespace fpcore::detail
