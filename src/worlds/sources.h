// The world sources of an IS-DD player that need no server: uniform dealing, the local play
// generator, and the wrapper every player's source sits behind.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "playgen/tokens.h"
#include "worlds.h"

namespace mirbex {

// Deals the unseen cards with the greedy determinizer, one attempt per world asked.
class UniformWorldSource final : public WorldSource {
public:
    const char* name() const override { return "uniform"; }
    void init_deal(const GameState&, uint8_t) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<std::vector<World>> worlds(const GameState& state, uint8_t observer, size_t n,
                                           RandomSource& rng) override;
};

// The batch loop of the local source: batches of at most 16 until n worlds are kept, a
// batch gives none, or `batch` says there is nothing to generate (returns false).
template <class Batch>
void gather_local_batches(std::vector<World>& out, size_t n, Batch&& batch) {
    while (out.size() < n) {
        const size_t b = std::min<size_t>(n - out.size(), 16);
        const size_t before = out.size();
        if (!batch(b, out)) return;
        if (out.size() == before) return;
    }
}

// Samples worlds from the local play generator, following the deal through its sampler.
class LocalPlaygenSource final : public WorldSource {
public:
    LocalPlaygenSource(PlaygenSampler sampler, float temperature)
        : sampler_(std::move(sampler)), temperature_(temperature) {}

    const char* name() const override { return "playgen_local"; }
    void init_deal(const GameState& state, uint8_t observer) override { sampler_.init_deal(state, observer); }
    void observe(const GameState& before, uint8_t seat, uint8_t action) override {
        sampler_.record_action(before, seat, action);
    }
    AgentResult<std::vector<World>> worlds(const GameState& state, uint8_t observer, size_t n,
                                           RandomSource& rng) override;

    PlaygenSampler& sampler() { return sampler_; }
    float temperature() const { return temperature_; }

private:
    PlaygenSampler sampler_;
    float temperature_;
};

// Forwards to the wrapped source; under the uniform fallback a failing source is replaced
// by uniform dealing for that call.
class PolicyWorldSource final : public WorldSource {
public:
    PolicyWorldSource(std::unique_ptr<WorldSource> inner, bool fallback_uniform)
        : inner_(std::move(inner)), fallback_uniform_(fallback_uniform) {}

    const char* name() const override { return inner_->name(); }
    void init_deal(const GameState& state, uint8_t observer) override { inner_->init_deal(state, observer); }
    void observe(const GameState& before, uint8_t seat, uint8_t action) override {
        inner_->observe(before, seat, action);
    }
    AgentResult<std::vector<World>> worlds(const GameState& state, uint8_t observer, size_t n,
                                           RandomSource& rng) override;

    WorldSource& inner() { return *inner_; }
    bool fallback_uniform() const { return fallback_uniform_; }

private:
    std::unique_ptr<WorldSource> inner_;
    bool fallback_uniform_;
};

}  // namespace mirbex
