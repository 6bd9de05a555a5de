// Bounds on what a model may ask for, far beyond the networks we run, so that a damaged or hostile
// file is refused before it allocates or loops without end.
#pragma once

namespace network {

inline constexpr int kMaxDim = 16384;
inline constexpr long long kMaxElements = 1LL << 26;
inline constexpr long long kMaxArenaBytes = 1LL << 30;
inline constexpr long long kMaxMultiplyAdds = 20'000'000'000LL;

}  // namespace network
