// The simulator's random numbers: SplitMix64, small, fast and the same on
// every machine.  Every stream is derived from the run's one seed and a
// name of its own (a link direction, an end), so what one part draws never
// shifts what another part sees.
#ifndef VARIZE_TOOLS_SIM_RNG_H
#define VARIZE_TOOLS_SIM_RNG_H

#include <cstdint>

namespace varize::sim {

inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

class Rng {
public:
    Rng() = default;
    // A stream of the seed, told apart by up to three numbers.
    Rng(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0)
        : state_(mix64(seed ^ mix64(a * 0x9e3779b97f4a7c15ull ^ mix64(b + 0x632be59bd9b4e019ull) ^
                                    mix64(c + 0x85157af5ull)))) {}

    uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ull;
        return mix64(state_);
    }
    // Uniform in [0, 1), 53 bits.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return p > 0 && unit() < p; }
    // Uniform in [0, n); 0 for n == 0.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // A duration with the given mean: uniform in [1, 2 mean - 1] whole
    // milliseconds (integers only, so no libm can change it).
    uint64_t duration_ms(uint64_t mean_ms) { return mean_ms <= 1 ? 1 : 1 + below(2 * mean_ms - 1); }

private:
    uint64_t state_ = 0;
};

}  // namespace varize::sim

#endif
