// Play-generator models for tests, built in memory with every tensor sized from the file layout.
#pragma once
#include <cstdint>

#include "playgen/infer.h"

namespace playgen_fixtures {

using namespace mirbex;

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

}  // namespace playgen_fixtures
