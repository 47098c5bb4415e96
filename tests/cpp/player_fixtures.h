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

// A play-generator model of zero weights (unit norms): its logits are the head biases.
inline PlaygenModel blank_playgen(int version, uint32_t d = 8, uint32_t layers = 1, uint32_t heads = 2) {
    PlaygenModel m;
    m.d_model = d, m.n_layers = layers, m.n_heads = heads;
    m.vocab = version == 3 ? 41 : 31;
    m.context = version == 1 ? 98 : version == 2 ? 122 : 124;
    m.has_bid_head = version >= 2;
    m.is_v3 = version == 3;
    m.ffn = 8ull * d / 3;
    const size_t f = m.ffn;
    m.tok_emb.assign(m.vocab * d, 0), m.suit_emb.assign(5 * d, 0), m.seat_emb.assign(5 * d, 0);
    m.segment_emb.assign(3 * d, 0), m.pos_emb.assign(m.context * d, 0);
    m.blocks.resize(layers);
    for (Block& b : m.blocks) {
        b.norm1.assign(d, 1), b.w_qkv.assign(3 * d * d, 0), b.b_qkv.assign(3 * d, 0);
        b.w_o.assign(d * d, 0), b.b_o.assign(d, 0), b.norm2.assign(d, 1);
        b.w_gate.assign(f * d, 0), b.b_gate.assign(f, 0), b.w_up.assign(f * d, 0), b.b_up.assign(f, 0);
        b.w_down.assign(d * f, 0), b.b_down.assign(d, 0);
    }
    m.final_norm.assign(d, 1), m.card_head_w.assign(32 * d, 0), m.card_head_b.assign(32, 0);
    if (m.has_bid_head) m.bid_head_w.assign(43 * d, 0), m.bid_head_b.assign(43, 0);
    return m;
}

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
