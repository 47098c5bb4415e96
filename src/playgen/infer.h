// The play generator's transformer: the loaded weights, the key/value caches and one
// decoding step, single or batched. Everything computes in 32-bit floats in one fixed
// order so that the single and the batched step agree bit for bit.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirbex {

// One token as the model reads it: four embedding indexes.
struct Tok {
    uint8_t id = 0;
    uint8_t suit = 4;     // 0..3, 4 = none
    uint8_t seat = 4;     // relative seat 0..3, 4 = none
    uint8_t segment = 0;  // 0 deal, 1 auction, 2 play
    bool operator==(const Tok&) const = default;
    uint32_t word() const {
        return id | (suit << 8) | (seat << 16) | (static_cast<uint32_t>(segment) << 24);
    }
};
static_assert(sizeof(Tok) == 4);

// The largest context of any version; attention keeps its scores in a buffer this long.
constexpr size_t MAX_CONTEXT = 124;
constexpr size_t NUM_BID_ACTIONS = 43;

struct Block {
    std::vector<float> norm1, w_qkv, b_qkv, w_o, b_o, norm2, w_gate, b_gate, w_up, b_up, w_down,
        b_down;
};

struct PlaygenModel;

struct KvCache {
    std::vector<std::vector<float>> k, v;  // per layer, d floats per position
    uint64_t len = 0;
    static KvCache make(const PlaygenModel& m);
    // Drops every position from `n` on.
    void truncate(const PlaygenModel& m, uint64_t n);
};

struct KvCacheBatch {
    std::vector<std::vector<float>> k, v;  // per layer, n * context * d floats
    std::vector<uint64_t> lens;
    size_t n = 0;
    static KvCacheBatch from_prefix(const PlaygenModel& m, const KvCache& prefix, size_t n);
};

struct PlaygenModel {
    std::vector<float> tok_emb, suit_emb, seat_emb, segment_emb, pos_emb;
    std::vector<Block> blocks;
    std::vector<float> final_norm, card_head_w, card_head_b, bid_head_w, bid_head_b;
    uint64_t d_model = 0, n_layers = 0, n_heads = 0, vocab = 0, context = 0, ffn = 0;
    bool has_bid_head = false;
    bool is_v3 = false;

    // One step for `tok` at position `pos` (== cache.len): appends its keys and values and
    // returns the residual stream before the final norm.
    std::vector<float> forward_token(KvCache& cache, Tok tok, uint64_t pos) const;
    // One step for every active sequence at its own length; inactive rows come back zero.
    std::vector<float> forward_tokens_batch(KvCacheBatch& cache, std::span<const Tok> toks,
                                            std::span<const uint8_t> active) const;
    std::array<float, 32> logits(std::span<const float> hidden) const;
    std::array<float, NUM_BID_ACTIONS> bid_logits(std::span<const float> hidden) const;
};

// Parsing cursor over the payload floats.
struct Reader {
    std::span<const float> data;
    size_t pos = 0;
    std::expected<std::vector<float>, std::string> take(size_t n);
};

// Float count of a file's payload for these dimensions; nothing on 64-bit overflow.
std::optional<uint64_t> playgen_float_count(uint64_t d, uint64_t layers, uint64_t vocab,
                                            uint64_t context, bool bid_head);
// Parses and validates a whole weight file; the error is the bare reason.
std::expected<PlaygenModel, std::string> parse_playgen_model(std::span<const uint8_t> bytes);

// Dot product of two lists of length n in the fixed blocked order.
float dot8(const float* a, const float* b, size_t n);
// Y[s*out_dim + r] = dot8(W row r, X row s) + bias[r] for active s; rows outer, sequences inner.
void matmul_batch(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                  size_t in_dim, size_t out_dim, float* y);
// The two above run the AVX2 or the portable form, as `active_kernel` (nn_kernels.h) says;
// both give the same bits. These are the portable forms themselves.
float dot8_portable(const float* a, const float* b, size_t n);
void matmul_batch_portable(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                           size_t in_dim, size_t out_dim, float* y);

}  // namespace mirbex
