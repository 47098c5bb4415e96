/*
 * Produces candidate worlds without a server, either by dealing greedily or by sampling a local
 * generator in batches. The wrapper passes calls to its inner source and can replace a failed
 * result with uniform dealing.
 */
#include "worlds/sources.h"

#include "engine/card.h"
#include "search/determinize.h"
#include "worlds/retain.h"

namespace mirbex {

AgentResult<std::vector<World>> UniformWorldSource::worlds(const GameState& state, uint8_t observer, size_t n,
                                                           RandomSource& rng) {
    const Seat me = seat_index(observer);
    std::vector<World> out;
    // The cap limits only the memory taken up front; the vector still grows past 4096.
    out.reserve(std::min<size_t>(n, 4096));
    for (size_t i = 0; i < n; ++i) {
        const auto g = determinize_greedy(state, me, rng);
        // A failed attempt is not retried, so the result may hold fewer than n worlds.
        if (!g) continue;
        World w;
        for (unsigned s = 0; s < 4; ++s) w.hands[s] = g->hands[s];
        out.push_back(w);
    }
    return out;
}

AgentResult<std::vector<World>> LocalPlaygenSource::worlds(const GameState& state, uint8_t observer, size_t n,
                                                           RandomSource& rng) {
    seat_index(observer);
    std::vector<World> out;
    // For n = 40 with full batches, b is 16, 16, then 8.
    gather_local_batches(out, n, [&](size_t b, std::vector<World>& into) {
        if (!sampler_.play_gen_spec(state)) return false;
        const auto got = sampler_.generate_worlds_batch(state, b, rng, temperature_);
        into.insert(into.end(), got.begin(), got.end());
        return true;
    });
    // Filtering follows the loop, so removed worlds are not replaced.
    retain_valid(out, state, observer);
    return out;
}

AgentResult<std::vector<World>> PolicyWorldSource::worlds(const GameState& state, uint8_t observer, size_t n,
                                                          RandomSource& rng) {
    auto got = inner_->worlds(state, observer, n, rng);
    // The inner error is dropped here, and dealing continues with the same rng.
    if (!got && fallback_uniform_) return UniformWorldSource{}.worlds(state, observer, n, rng);
    return got;
}

}  // namespace mirbex
