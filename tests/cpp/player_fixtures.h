// Small networks with known outputs, tiny play-generator models and deals followed with
// their public history, for the card-player, bid-policy and rollout-bidding tests.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "agent/models.h"
#include "agent/player.h"
#include "bid/bid_net.h"
#include "dmc/dmc_net.h"
#include "engine/game.h"
#include "playgen/infer.h"
#include "playgen_fixtures.h"
#include "weight_files.h"

namespace player_fixtures {

using namespace mirbex;

// Every hidden weight, bias, gain and offset 0: each layer outputs ReLU(LN(0)) = 0, so the
// network answers its head bias whatever the input.
inline DmcWeights dmc_const(size_t obs_dim, const std::array<float, 32>& q, size_t hidden = 2) {
    DmcWeights w;
    w.hidden = hidden, w.obs_dim = obs_dim, w.dueling = false;
    w.floats.assign(dmc_float_count(hidden, obs_dim, false), 0.0f);
    std::copy(q.begin(), q.end(), w.floats.end() - 32);
    return w;
}

inline DmcWeights dmc_random(size_t obs_dim, uint64_t seed, size_t hidden = 4) {
    DmcWeights w;
    w.hidden = hidden, w.obs_dim = obs_dim, w.dueling = false;
    w.floats = weight_files::Lcg(seed).many(dmc_float_count(hidden, obs_dim, false));
    return w;
}

inline BidWeights bid_const(size_t obs_dim, const std::array<float, 43>& v, size_t hidden = 2, size_t layers = 2) {
    BidWeights w;
    w.hidden = hidden, w.obs_dim = obs_dim, w.layers = layers, w.dueling = false;
    w.floats.assign(bid_float_count(hidden, obs_dim, layers, false), 0.0f);
    std::copy(v.begin(), v.end(), w.floats.end() - 43);
    return w;
}

inline BidWeights bid_random(size_t obs_dim, uint64_t seed, size_t hidden = 4, size_t layers = 2) {
    BidWeights w;
    w.hidden = hidden, w.obs_dim = obs_dim, w.layers = layers, w.dueling = false;
    w.floats = weight_files::Lcg(seed).many(bid_float_count(hidden, obs_dim, layers, false));
    return w;
}

using playgen_fixtures::blank_playgen;

// A deal followed by an observer: the state and the context an agent would hold.
struct Followed {
    GameState g;
    MatchContext ctx;

    explicit Followed(const GameState& start) : g(start) { ctx.tracking.reset(g); }
    void act(Action a) {
        ctx.tracking.record(g, a);
        step(g, a);
    }
};

// A seeded deal bid to a contract of 80 in `trump` by the first bidder, then `cards` cards
// played by the lowest legal card.
inline Followed played_deal(uint64_t seed, unsigned trump, unsigned cards) {
    Rng rng = Rng::from_seed(seed);
    Followed f(deal_random(static_cast<uint8_t>(seed & 3), rng));
    for (Action a : {bid_action(8, trump), PASS, PASS, PASS}) f.act(a);
    for (unsigned i = 0; i < cards; ++i) f.act(lowest_card(legal_plays(f.g)));
    return f;
}

}  // namespace player_fixtures
