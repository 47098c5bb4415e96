/*
 * Loads a play-generator transformer from bytes, runs it token by token on the CPU, and samples
 * whole deals with it. Each token is embedded, passes through every layer and comes out as a
 * hidden vector, which a head turns into card or bid scores. Keys and values of earlier positions
 * stay in a cache, so a step computes just the new position; tokens must therefore arrive in
 * order. The single and the batched step share one table of kernel operations. Deal sampling
 * copies the cached prefix into many sequences, lets the model finish the auction and play all the
 * cards, and reads the hidden hands off the cards played.
 */
#include "playgen/infer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/failure.h"
#include "engine/game.h"
#include "engine/strfmt.h"
#include "nn_kernels.h"
#include "playgen/step_ops.h"
#include "playgen/tokens.h"

namespace mirbex {

namespace {

constexpr char MAGIC_V1[] = "MIRBPG01";
constexpr char MAGIC_V2[] = "MIRBPG02";
constexpr char MAGIC_V3[] = "MIRBPG03";
constexpr size_t HEADER_BYTES = 20;

// Little-endian: the bytes 0, 1, 0, 0 give 256. The top byte is widened to unsigned first, because
// shifting a promoted int by 24 could run into its sign bit.
uint32_t read_u32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Overflow-checked accumulation of the expected float count.
struct Count {
    uint64_t total = 0;
    // Sticky: once set it is not cleared, so a chain of sums and products needs one test at the
    // end. The total is meaningless from then on.
    bool overflow = false;
    static uint64_t mul(uint64_t a, uint64_t b, bool& of) {
        uint64_t r;
        if (__builtin_mul_overflow(a, b, &r)) of = true;
        return r;
    }
    void add(uint64_t v) {
        if (__builtin_add_overflow(total, v, &total)) overflow = true;
    }
    void add(uint64_t a, uint64_t b) { add(mul(a, b, overflow)); }
};

// The scalar steps; tails of the vector steps reuse them.
void embed_sum_portable(const float* const e[5], float* x, size_t d) {
    // The order of the additions is part of the result, since float addition rounds differently
    // when regrouped.
    for (size_t i = 0; i < d; ++i) x[i] = (((e[0][i] + e[1][i]) + e[2][i]) + e[3][i]) + e[4][i];
}

void scale_portable(const float* x, float inv, const float* w, float* y, size_t d) {
    for (size_t i = 0; i < d; ++i) y[i] = (x[i] * inv) * w[i];
}

void add_into_portable(const float* y, float* x, size_t d) {
    for (size_t i = 0; i < d; ++i) x[i] = y[i] + x[i];
}

void attend_portable(const float* q, const float* keys, const float* values, size_t npos, size_t d, size_t heads,
                     float* out) {
    // Each head works on its own slice of the vectors: with d = 64 and 4 heads a slice is 16 wide,
    // and head 2 covers elements 32 to 47.
    const size_t hd = d / heads;
    const float c = 1.0f / std::sqrt(static_cast<float>(hd));
    // Fixed-size buffers, so `npos` must not exceed MAX_CONTEXT; the `attend` wrapper checks this
    // before calling.
    float score[MAX_CONTEXT];
    float e[MAX_CONTEXT];
    // Cleared first because the values are accumulated position by position below.
    for (size_t i = 0; i < d; ++i) out[i] = 0.0f;
    for (size_t g = 0; g < heads; ++g) {
        const size_t off = g * hd;
        for (size_t t = 0; t < npos; ++t) {
            const float* kt = keys + t * d + off;
            float s = 0.0f;
            for (size_t i = 0; i < hd; ++i) s += q[off + i] * kt[i];
            score[t] = s * c;
        }
        // `softmax_terms` fills `e` with one term per position and returns the common factor that
        // turns these terms into weights.
        const float r = softmax_terms(score, npos, e);
        for (size_t t = 0; t < npos; ++t) {
            const float* vt = values + t * d + off;
            const float wgt = e[t] * r;
            for (size_t i = 0; i < hd; ++i) out[off + i] = vt[i] * wgt + out[off + i];
        }
    }
}

void gelu_gate_portable(float* a, const float* u, size_t f) {
    for (size_t j = 0; j < f; ++j) {
        const float x = a[j];
        // The tanh form of GELU. The activated value is then multiplied by the matching element of
        // `u`, and the product replaces `a` in place.
        const float t = std::tanh((((x * 0.044715f) * x) * x + x) * 0.7978846f);
        a[j] = ((t + 1.0f) * (x * 0.5f)) * u[j];
    }
}

// The sum of squares runs in index order in either kernel; only the scaling has lanes.
void rms_norm(const StepOps& ops, const float* x, const float* w, float* y, size_t d) {
    float s = 0.0f;
    for (size_t i = 0; i < d; ++i) s += x[i] * x[i];
    // The small constant keeps the root above zero, so an all-zero vector yields zeros instead of
    // a division by zero. For x = (3, 4) the mean square is 12.5 and the factor about 0.283.
    const float inv = 1.0f / std::sqrt(s / static_cast<float>(d) + 1e-6f);
    ops.scale(x, inv, w, y, d);
}

// Lets a single sequence go through the batched product as a batch of one.
constexpr uint8_t ONE_ACTIVE[1] = {1};

void linear(const StepOps& ops, const std::vector<float>& w, const std::vector<float>& b, const float* x,
            size_t in_dim, size_t out_dim, float* y) {
    ops.matmul(w.data(), b.data(), x, std::span<const uint8_t>(ONE_ACTIVE, 1), in_dim, out_dim, y);
}

void attend(const StepOps& ops, const float* q, const float* keys, const float* values, size_t npos, size_t d,
            size_t heads, float* out) {
    // Both tests must precede the kernel, which divides by the head count and writes one score per
    // position into fixed buffers.
    if (heads == 0) fail("playgen model has no attention heads");
    if (npos == 0 || npos > MAX_CONTEXT) fail("playgen attention past the context");
    ops.attend(q, keys, values, npos, d, heads, out);
}

}  // namespace

// The tail beyond the last whole block of 32 is summed first, then four groups of eight partial
// sums are folded and added to it. For n = 70 the tail is elements 64 to 69 and there are two
// blocks; below 32 everything is tail. Changing this order changes the rounding of every score
// built on it.
float dot8_portable(const float* a, const float* b, size_t n) {
    const size_t blocks = n / 32;
    float t = 0.0f;
    for (size_t i = blocks * 32; i < n; ++i) t += a[i] * b[i];
    if (blocks == 0) return t;
    float p[4][8] = {};
    for (size_t blk = 0; blk < blocks; ++blk) {
        const float* pa = a + blk * 32;
        const float* pb = b + blk * 32;
        for (size_t j = 0; j < 4; ++j)
            for (size_t k = 0; k < 8; ++k) p[j][k] += pa[8 * j + k] * pb[8 * j + k];
    }
    float r[4];
    // Folds the eight lanes in neighbouring pairs, then adds the pairs from left to right.
    for (size_t j = 0; j < 4; ++j)
        r[j] = (((p[j][0] + p[j][1]) + (p[j][2] + p[j][3])) + (p[j][4] + p[j][5])) + (p[j][6] + p[j][7]);
    return (((t + r[0]) + r[1]) + r[2]) + r[3];
}

// Sequence s reads its input at s * in_dim and writes its output at s * out_dim. Outputs of
// inactive sequences are left as they were, so callers must not read them as results of this call.
void matmul_batch_portable(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                           size_t in_dim, size_t out_dim, float* y) {
    for (size_t r = 0; r < out_dim; ++r) {
        const float* row = w + r * in_dim;
        for (size_t s = 0; s < active.size(); ++s)
            if (active[s]) y[s * out_dim + r] = dot8_portable(row, x + s * in_dim, in_dim) + bias[r];
    }
}

const StepOps PORTABLE_STEP_OPS = {matmul_batch_portable, embed_sum_portable, scale_portable, add_into_portable,
                                   attend_portable, gelu_gate_portable};

// Looked up anew on each call, so a kernel override takes effect from the next step on.
const StepOps& step_ops() { return active_kernel() == Kernel::Avx2 ? AVX2_STEP_OPS : PORTABLE_STEP_OPS; }

float dot8(const float* a, const float* b, size_t n) {
    return active_kernel() == Kernel::Avx2 ? dot8_avx2(a, b, n) : dot8_portable(a, b, n);
}

void matmul_batch(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                  size_t in_dim, size_t out_dim, float* y) {
    step_ops().matmul(w, bias, x, active, in_dim, out_dim, y);
}

// Must add up exactly the tensors that `parse_playgen_model` takes, because the parser accepts
// just this count. Returns nothing when the arithmetic overflows 64 bits. One block with d = 3 has
// f = 8 and needs 36 + 21 + 72 + 16 = 145 floats.
std::optional<uint64_t> playgen_float_count(uint64_t d, uint64_t layers, uint64_t vocab, uint64_t context,
                                            bool bid_head) {
    Count c;
    bool& of = c.overflow;
    // Rounds down as the parser does: d = 64 gives 170.
    const uint64_t f = Count::mul(8, d, of) / 3;
    c.add(vocab, d);
    // The suit, seat and segment tables together: 5 + 5 + 3 rows.
    c.add(13, d);
    c.add(context, d);
    Count block;
    // Three d-by-d matrices for query, key and value, and one for the attention output.
    block.add(Count::mul(4, Count::mul(d, d, block.overflow), block.overflow));
    // Two norms, the threefold query-key-value bias, and the biases of the attention output and
    // the down projection.
    block.add(7, d);
    block.add(Count::mul(3, d, block.overflow), f);
    block.add(2, f);
    // The block's own flag has to be tested here, as only its total is carried into the outer
    // count.
    if (block.overflow) return std::nullopt;
    c.add(layers, block.total);
    // The final norm plus 32 rows of the card head; the 32 biases follow.
    c.add(33, d);
    c.add(32);
    if (bid_head) {
        // The parser sizes this head by NUM_BID_ACTIONS, so that constant and these numbers have
        // to agree.
        c.add(43, d);
        c.add(43);
    }
    if (c.overflow) return std::nullopt;
    return c.total;
}

std::expected<std::vector<float>, std::string> Reader::take(size_t n) {
    // Compares with what is left instead of computing pos + n, which could wrap for a huge n. A
    // refused request leaves the position unchanged.
    if (n > data.size() - pos) return std::unexpected(std::string("weight file truncated"));
    std::vector<float> out(data.begin() + pos, data.begin() + pos + n);
    pos += n;
    return out;
}

// The header is an eight-byte magic followed by three 32-bit numbers at offsets 8, 12 and 16; the
// floats start at 20. The magic alone fixes vocabulary, context length and the presence of a bid
// head, while the rest of the shape comes from the header.
std::expected<PlaygenModel, std::string> parse_playgen_model(std::span<const uint8_t> bytes) {
    if (bytes.size() < HEADER_BYTES) return std::unexpected(std::string("weight file too short"));
    PlaygenModel m;
    if (std::memcmp(bytes.data(), MAGIC_V1, 8) == 0) {
        m.vocab = 31, m.context = 98;
    } else if (std::memcmp(bytes.data(), MAGIC_V2, 8) == 0) {
        m.vocab = 31, m.context = 122, m.has_bid_head = true;
    } else if (std::memcmp(bytes.data(), MAGIC_V3, 8) == 0) {
        m.vocab = 41, m.context = 124, m.has_bid_head = true, m.is_v3 = true;
    } else {
        return std::unexpected(std::string("bad MIRBPG magic"));
    }
    m.d_model = read_u32(bytes.data() + 8);
    m.n_layers = read_u32(bytes.data() + 12);
    m.n_heads = read_u32(bytes.data() + 16);
    const uint64_t d = m.d_model;
    m.ffn = 8 * d / 3;
    const uint64_t f = m.ffn;

    // Sizes are settled before anything is allocated, so a header with huge dimensions
    // cannot make the loader reserve memory it has no data for.
    const uint64_t available = (bytes.size() - HEADER_BYTES) / 4;
    const auto expected = playgen_float_count(d, m.n_layers, m.vocab, m.context, m.has_bid_head);
    if (!expected || *expected > available) return std::unexpected(std::string("weight file truncated"));
    if (*expected < available) return std::unexpected(std::string("trailing weight data"));
    // Without width every layer is empty, so any layer count fits the size test: refuse it
    // before the layer list is made.
    if (d == 0) return std::unexpected(std::string("d_model is 0"));
    // Zero heads is tested first so that the remainder is never taken by zero. An even split is
    // required because each head owns d / n_heads elements: 64 with 4 heads passes, 64 with 3 is
    // refused.
    if (m.n_heads == 0 || d % m.n_heads != 0)
        return std::unexpected(strfmt("n_heads {} does not divide d_model {}", m.n_heads, d));

    std::vector<float> payload(available);
    // Copied bytewise because the input span need not be aligned for floats. The values are taken
    // in the machine's own byte order.
    std::memcpy(payload.data(), bytes.data() + HEADER_BYTES, available * 4);
    Reader rd{payload, 0};
    std::string err;
    // Keeps the first error and turns later calls into no-ops, so the long list below needs a
    // single check at its end.
    auto take = [&](std::vector<float>& dst, uint64_t n) {
        if (!err.empty()) return;
        auto t = rd.take(n);
        if (!t) err = t.error();
        else dst = std::move(*t);
    };
    // The sequence of these calls is the file format: swapping two tensors of equal size would
    // load without any error and give wrong scores.
    take(m.tok_emb, m.vocab * d);
    take(m.suit_emb, 5 * d);
    take(m.seat_emb, 5 * d);
    take(m.segment_emb, 3 * d);
    take(m.pos_emb, m.context * d);
    m.blocks.resize(m.n_layers);
    for (Block& b : m.blocks) {
        take(b.norm1, d);
        // One matrix with 3d rows, so a single product yields query, key and value side by side.
        take(b.w_qkv, 3 * d * d);
        take(b.b_qkv, 3 * d);
        take(b.w_o, d * d);
        take(b.b_o, d);
        take(b.norm2, d);
        take(b.w_gate, f * d);
        take(b.b_gate, f);
        take(b.w_up, f * d);
        take(b.b_up, f);
        // Transposed in shape against the two before it: d rows of f, leading back to the model
        // width.
        take(b.w_down, d * f);
        take(b.b_down, d);
    }
    take(m.final_norm, d);
    take(m.card_head_w, 32 * d);
    take(m.card_head_b, 32);
    if (m.has_bid_head) {
        take(m.bid_head_w, NUM_BID_ACTIONS * d);
        take(m.bid_head_b, NUM_BID_ACTIONS);
    }
    if (!err.empty()) return std::unexpected(err);
    if (rd.pos != payload.size()) return std::unexpected(std::string("trailing weight data"));
    return m;
}

// Reserves room for the full context up front, so appending a position in `forward_token` does not
// reallocate. The vectors themselves stay empty.
KvCache KvCache::make(const PlaygenModel& m) {
    KvCache c;
    c.k.resize(m.n_layers);
    c.v.resize(m.n_layers);
    for (size_t l = 0; l < m.n_layers; ++l) {
        c.k[l].reserve(m.context * m.d_model);
        c.v[l].reserve(m.context * m.d_model);
    }
    return c;
}

// Forgets the positions from n on, so that a different continuation can be fed after the kept
// ones. Growing is refused, since resizing upwards would pass off zeros as computed keys and
// values.
void KvCache::truncate(const PlaygenModel& m, uint64_t n) {
    if (n > len) fail("kv cache cut past its length");
    for (auto& l : k) l.resize(n * m.d_model);
    for (auto& l : v) l.resize(n * m.d_model);
    len = n;
}

// Gives each of the n sequences its own copy of the prefix in a slot of full context length.
// Position p of sequence s starts at (s * ctx + p) * d; with d = 64 and a context of 122, sequence
// 1 begins at 7808. The fixed slots let the sequences grow to different lengths without moving one
// another.
KvCacheBatch KvCacheBatch::from_prefix(const PlaygenModel& m, const KvCache& prefix, size_t n) {
    const size_t d = m.d_model, ctx = m.context;
    if (prefix.len > ctx || prefix.k.size() != m.n_layers || prefix.v.size() != m.n_layers)
        fail("kv cache does not fit its model");
    KvCacheBatch b;
    b.n = n;
    b.lens.assign(n, prefix.len);
    b.k.resize(m.n_layers);
    b.v.resize(m.n_layers);
    const size_t used = prefix.len * d;
    for (size_t l = 0; l < m.n_layers; ++l) {
        // Checked before copying, because the recorded length and the vector sizes are separate
        // facts that could disagree.
        if (prefix.k[l].size() < used || prefix.v[l].size() < used) fail("kv cache read past its end");
        b.k[l].assign(n * ctx * d, 0.0f);
        b.v[l].assign(n * ctx * d, 0.0f);
        for (size_t s = 0; s < n; ++s) {
            std::copy_n(prefix.k[l].data(), used, b.k[l].data() + s * ctx * d);
            std::copy_n(prefix.v[l].data(), used, b.v[l].data() + s * ctx * d);
        }
    }
    return b;
}

namespace {

void embed(const PlaygenModel& m, const StepOps& ops, Tok t, uint64_t pos, float* x) {
    const size_t d = m.d_model;
    // The fields index the weight tables directly, so each is checked before any row pointer is
    // formed.
    if (t.id >= m.vocab || t.suit >= 5 || t.seat >= 5 || t.segment >= 3)
        fail(strfmt("playgen token out of its embedding tables: {}", t.word()));
    // The model's context bounds the position table; MAX_CONTEXT bounds the attention buffers.
    if (pos >= m.context || pos >= MAX_CONTEXT) fail(strfmt("playgen position {} past the context", pos));
    const float* const rows[5] = {m.tok_emb.data() + t.id * d, m.suit_emb.data() + t.suit * d,
                                  m.seat_emb.data() + t.seat * d, m.segment_emb.data() + t.segment * d,
                                  m.pos_emb.data() + pos * d};
    ops.embed_sum(rows, x, d);
}

// The working vectors of one step for n sequences, carved from one allocation per call.
struct StepScratch {
    std::vector<float> mem;
    float *h, *qkv, *out, *o, *y, *a, *u;
    // Seven widths of d are `h`, `out`, `o` and `y` with one each and `qkv` with three; `a` and
    // `u` take f each. The pointers refer into `mem`, so a copy of this object would still point
    // at the original's memory.
    StepScratch(size_t n, size_t d, size_t f) : mem(n * (7 * d + 2 * f)) {
        h = mem.data();
        qkv = h + n * d;
        out = qkv + n * 3 * d;
        o = out + n * d;
        y = o + n * d;
        a = y + n * d;
        u = a + n * f;
    }
};

}  // namespace

// Appends one token to the cache and returns its hidden vector before the final norm, which the
// heads apply themselves. In each layer attention and then the gated feed-forward part read a
// normalised copy of `x` and add their result back onto it.
std::vector<float> PlaygenModel::forward_token(KvCache& cache, Tok tok, uint64_t pos) const {
    const size_t d = d_model, f = ffn;
    // A gap or a repeat would pair the position embedding with the wrong cache row.
    if (pos != cache.len) fail("playgen step at a position other than the cache length");
    if (cache.k.size() != n_layers || cache.v.size() != n_layers) fail("kv cache does not fit its model");
    const StepOps& ops = step_ops();
    std::vector<float> x(d);
    const StepScratch sc(1, d, f);
    float *const h = sc.h, *const qkv = sc.qkv, *const out = sc.out, *const o = sc.o, *const y = sc.y,
                 *const a = sc.a, *const u = sc.u;
    embed(*this, ops, tok, pos, x.data());
    for (size_t l = 0; l < n_layers; ++l) {
        const Block& b = blocks[l];
        rms_norm(ops, x.data(), b.norm1.data(), h, d);
        linear(ops, b.w_qkv, b.b_qkv, h, d, 3 * d, qkv);
        auto& kl = cache.k[l];
        auto& vl = cache.v[l];
        if (kl.size() != pos * d || vl.size() != pos * d) fail("kv cache length mismatch");
        // The new key and value go in before attention runs, so the token also attends to itself;
        // hence pos + 1 positions below.
        kl.insert(kl.end(), qkv + d, qkv + 2 * d);
        vl.insert(vl.end(), qkv + 2 * d, qkv + 3 * d);
        attend(ops, qkv, kl.data(), vl.data(), pos + 1, d, n_heads, out);
        linear(ops, b.w_o, b.b_o, out, d, d, o);
        ops.add_into(o, x.data(), d);
        rms_norm(ops, x.data(), b.norm2.data(), h, d);
        linear(ops, b.w_gate, b.b_gate, h, d, f, a);
        linear(ops, b.w_up, b.b_up, h, d, f, u);
        ops.gelu_gate(a, u, f);
        linear(ops, b.w_down, b.b_down, a, f, d, y);
        ops.add_into(y, x.data(), d);
    }
    // Raised after the last layer, because every layer must see the same position.
    cache.len += 1;
    return x;
}

// The same layer steps as `forward_token`, for many sequences at once, each at its own length. An
// inactive sequence keeps its cache and length, and its part of the returned array is zero. Each
// matrix product covers the whole batch, while norms, attention and additions run per sequence.
std::vector<float> PlaygenModel::forward_tokens_batch(KvCacheBatch& cache, std::span<const Tok> toks,
                                                      std::span<const uint8_t> active) const {
    const size_t d = d_model, f = ffn, n = cache.n, ctx = context;
    if (toks.size() != n || active.size() != n || cache.lens.size() != n || cache.k.size() != n_layers ||
        cache.v.size() != n_layers)
        fail("playgen batch shapes disagree");
    const StepOps& ops = step_ops();
    std::vector<float> x(n * d, 0.0f);
    const StepScratch sc(n, d, f);
    float *const h = sc.h, *const qkv = sc.qkv, *const out = sc.out, *const o = sc.o, *const y = sc.y,
                 *const a = sc.a, *const u = sc.u;
    for (size_t s = 0; s < n; ++s)
        if (active[s]) embed(*this, ops, toks[s], cache.lens[s], x.data() + s * d);
    for (size_t l = 0; l < n_layers; ++l) {
        const Block& b = blocks[l];
        for (size_t s = 0; s < n; ++s)
            if (active[s]) rms_norm(ops, x.data() + s * d, b.norm1.data(), h + s * d, d);
        ops.matmul(b.w_qkv.data(), b.b_qkv.data(), h, active, d, 3 * d, qkv);
        for (size_t s = 0; s < n; ++s) {
            if (!active[s]) continue;
            const uint64_t pos = cache.lens[s];
            const float* q = qkv + s * 3 * d;
            float* kb = cache.k[l].data() + s * ctx * d;
            float* vb = cache.v[l].data() + s * ctx * d;
            // Overwrites the slot at the sequence's current length. Whatever lies beyond it is not
            // read, as attention stops at pos + 1.
            std::copy_n(q + d, d, kb + pos * d);
            std::copy_n(q + 2 * d, d, vb + pos * d);
            attend(ops, q, kb, vb, pos + 1, d, n_heads, out + s * d);
        }
        ops.matmul(b.w_o.data(), b.b_o.data(), out, active, d, d, o);
        for (size_t s = 0; s < n; ++s)
            if (active[s]) ops.add_into(o + s * d, x.data() + s * d, d);
        for (size_t s = 0; s < n; ++s)
            if (active[s]) rms_norm(ops, x.data() + s * d, b.norm2.data(), h + s * d, d);
        ops.matmul(b.w_gate.data(), b.b_gate.data(), h, active, d, f, a);
        ops.matmul(b.w_up.data(), b.b_up.data(), h, active, d, f, u);
        for (size_t s = 0; s < n; ++s)
            if (active[s]) ops.gelu_gate(a + s * f, u + s * f, f);
        ops.matmul(b.w_down.data(), b.b_down.data(), a, active, f, d, y);
        for (size_t s = 0; s < n; ++s)
            if (active[s]) ops.add_into(y + s * d, x.data() + s * d, d);
    }
    // Lengths move once all layers are done, and just for the sequences that were fed.
    for (size_t s = 0; s < n; ++s)
        if (active[s]) cache.lens[s] += 1;
    return x;
}

namespace {

// Final norm, then one dot8 plus bias per row of the head.
template <size_t ROWS>
std::array<float, ROWS> head(const PlaygenModel& m, std::span<const float> hidden, const std::vector<float>& w,
                             const std::vector<float>& b) {
    const size_t d = m.d_model;
    if (hidden.size() != d) fail("playgen hidden vector of the wrong width");
    const StepOps& ops = step_ops();
    std::vector<float> nrm(d);
    // The forward steps return the vector without this norm, so skipping it here would feed the
    // head values on the wrong scale.
    rms_norm(ops, hidden.data(), m.final_norm.data(), nrm.data(), d);
    std::array<float, ROWS> out;
    linear(ops, w, b, nrm.data(), d, ROWS, out.data());
    return out;
}

}  // namespace

std::array<float, 32> PlaygenModel::logits(std::span<const float> hidden) const {
    return head<32>(*this, hidden, card_head_w, card_head_b);
}

std::array<float, NUM_BID_ACTIONS> PlaygenModel::bid_logits(std::span<const float> hidden) const {
    // Without this head its weight vectors are empty, and the product would read past their end.
    if (!has_bid_head) fail("playgen model has no bid head");
    return head<NUM_BID_ACTIONS>(*this, hidden, bid_head_w, bid_head_b);
}

}  // namespace mirbex

// ---------------------------------------------------------------- auction-conditioned deals

namespace mirbex {

namespace {

// A row goes from Auction to Play to Finished, or is Dropped from either of the first two. The
// last two states are final: such a row is fed no more tokens.
enum class RowStatus : uint8_t { Auction, Play, Finished, Dropped };

// One deal being sampled. `pos` is followed through the auction; from the first card on `gen`
// takes over. `played` collects the cards by seat and `own` holds what the observer has left.
struct DealRow {
    GameState pos;
    RowStatus status = RowStatus::Auction;
    uint64_t bid_count = 0;
    GenState gen;
    CardSet played[4] = {};
    CardSet own = 0;
    Tok next{};
};

// Draws a legal bid from the softmax of the bid logits at temperature t (one word).
Action sample_bid(const std::array<float, NUM_BID_ACTIONS>& logits, uint64_t legal, float t, RandomSource& rng) {
    // Scores are taken relative to the best legal one, so the largest weight is 1 and nothing
    // overflows even at a very low temperature.
    float m = -std::numeric_limits<float>::infinity();
    for (uint8_t k : BitIter64{legal})
        if (logits[k] > m) m = logits[k];
    float w[NUM_BID_ACTIONS] = {};
    for (uint8_t k : BitIter64{legal}) w[k] = std::exp((logits[k] - m) / t);
    float s = 0.0f;
    for (size_t k = 0; k < NUM_BID_ACTIONS; ++k) s += w[k];
    const uint32_t x = rng.next_u32();
    // The top 24 bits make a fraction from 0 to just below 1, which a float holds exactly. With
    // weights 1 and 0.5 and a fraction of 0.8, u starts at 1.2, falls to 0.2 and then to -0.3, so
    // the second bid is chosen.
    float u = s * (static_cast<float>(x >> 8) * (1.0f / 16777216.0f));
    for (size_t k = 0; k < NUM_BID_ACTIONS; ++k) {
        if (w[k] > 0.0f) {
            u -= w[k];
            if (u <= 0.0f) return static_cast<Action>(k);
        }
    }
    // Reached when rounding leaves u slightly above zero after the last weight. The highest legal
    // bid is taken, for instance 3 for the mask 1010, or a pass if the mask is empty.
    legal &= (1ull << NUM_BID_ACTIONS) - 1;
    return legal ? static_cast<Action>(63 - std::countl_zero(legal)) : PASS;
}

}  // namespace

// Lets the model finish the auction and then play out all 32 cards, so that the eight cards a
// hidden seat played are its hand. Rows that hit a dead end are discarded and replaced in later
// attempts, so fewer than n deals may come back.
std::vector<World> PlaygenSampler::sample_auction_deals(const GameState& state, size_t n, float temperature,
                                                        RandomSource& rng) {
    std::vector<World> result;
    if (!model->has_bid_head || overflow || n == 0 || state.phase() != Phase::Bidding) return result;
    // Must come before the loop, which copies `cache` as the common prefix of all rows.
    sync_cache();
    const PlaygenModel& m = *model;
    const size_t d = m.d_model;
    const unsigned obs = seat_index(seat);
    const float t = temperature < 0.001f ? 0.001f : temperature;

    for (int attempt = 0; attempt < 4 && result.size() < n; ++attempt) {
        // Each attempt asks for the missing deals alone: if 70 of 100 succeed, the next one runs
        // 30 rows. After four attempts the result stays short.
        const size_t rows_n = n - result.size();
        KvCacheBatch batch = KvCacheBatch::from_prefix(m, cache, rows_n);
        std::vector<DealRow> rows(rows_n);
        for (DealRow& r : rows) {
            r.pos = state;
            r.bid_count = bid_count;
            r.own = hand;
        }
        std::vector<Tok> toks(rows_n);
        std::vector<uint8_t> active(rows_n, 0);
        for (;;) {
            bool any = false;
            for (size_t s = 0; s < rows_n; ++s) {
                DealRow& r = rows[s];
                active[s] = 0;
                // Each decision takes two positions, the prompt and the chosen token. With a
                // context of 122 a row of length 119 may still go on, while one of length 120 is
                // dropped.
                const bool room = batch.lens[s] + 2 < m.context;
                if (r.status == RowStatus::Auction) {
                    if (r.bid_count < MAX_MODEL_BIDS && room) {
                        // The prompt names the seat about to act; the hidden vector at this
                        // position is what the choice is drawn from.
                        toks[s] = prompt_token(relative_seat(seat_index(r.pos.player), obs), SEG_AUCTION);
                        active[s] = 1;
                    } else {
                        r.status = RowStatus::Dropped;
                    }
                } else if (r.status == RowStatus::Play) {
                    if (room) {
                        toks[s] = prompt_token(relative_seat(seat_index(r.gen.player), obs), SEG_PLAY);
                        active[s] = 1;
                    } else {
                        r.status = RowStatus::Dropped;
                    }
                }
                // Once no row is active, all of them are finished or dropped and the attempt ends.
                any |= active[s] != 0;
            }
            if (!any) break;
            const std::vector<float> hidden = m.forward_tokens_batch(batch, toks, active);
            for (size_t s = 0; s < rows_n; ++s) {
                if (!active[s]) continue;
                DealRow& r = rows[s];
                const std::span<const float> h(hidden.data() + s * d, d);
                if (r.status == RowStatus::Auction) {
                    // Taken before `step`, which can pass the turn on; the token must carry the
                    // seat that made the bid.
                    const uint8_t rel = relative_seat(seat_index(r.pos.player), obs);
                    const Action k = sample_bid(m.bid_logits(h), legal_bids(r.pos), t, rng);
                    toks[s] = bid_token(k, rel);
                    step(r.pos, k);
                    r.bid_count += 1;
                    // An auction that ends without a contract to play gives no cards to read hands
                    // from, so the row is lost. Clearing `active` keeps it out of the second pass.
                    if (r.pos.phase() == Phase::Done) {
                        r.status = RowStatus::Dropped;
                        active[s] = 0;
                    } else if (r.pos.phase() == Phase::Playing) {
                        // Play starts from full hands, so every seat has eight cards to place and
                        // the player to move leads the first trick.
                        GenState g;
                        g.contract = r.pos.contract;
                        for (auto& sl : g.slots) sl = 8;
                        g.trick_lead = g.player = r.pos.player;
                        r.gen = g;
                        r.status = RowStatus::Play;
                    }
                } else {
                    GenState& g = r.gen;
                    const unsigned p = seat_index(g.player);
                    // The observer chooses from its real remaining cards. For another seat the
                    // observer's full original hand is passed in, including the cards it has
                    // already played in this row.
                    const CardSet cand = p == obs ? g.legal_for_hand(r.own) : g.hidden_candidates(p, hand);
                    // Earlier choices can leave a seat without a possible card; the row is then
                    // given up, with no backtracking.
                    if (cand == 0 || g.slots[p] == 0) {
                        r.status = RowStatus::Dropped;
                        active[s] = 0;
                        continue;
                    }
                    const Card c = sample_masked(m.logits(h), cand, t, rng);
                    // The chosen card replaces the prompt in `toks` and is fed by the second pass,
                    // so the next decision sees it.
                    toks[s] = card_token(rank_of(c), suit_of(c), relative_seat(p, obs), SEG_PLAY);
                    r.played[p] |= bit(c);
                    if (p == obs) r.own &= ~bit(c);
                    g.play(c);
                    // Nothing is predicted after the last card, so it need not be fed.
                    if (g.played_count >= 32) {
                        r.status = RowStatus::Finished;
                        active[s] = 0;
                    }
                }
            }
            (void)m.forward_tokens_batch(batch, toks, active);
        }
        for (const DealRow& r : rows) {
            if (r.status != RowStatus::Finished) continue;
            World w;
            // The observer's hand is the real one, since `own` has been emptied by the play.
            for (unsigned i = 0; i < 4; ++i) w.hands[i] = i == obs ? hand : r.played[i];
            bool ok = true;
            CardSet seen = 0;
            for (unsigned i = 0; i < 4; ++i) {
                // Four hands of eight cards without overlap make up the whole pack of 32; a row
                // failing this is left out of the result.
                if (popcount(w.hands[i]) != 8 || (seen & w.hands[i])) ok = false;
                seen |= w.hands[i];
            }
            if (ok) result.push_back(w);
        }
    }
    return result;
}

}  // namespace mirbex
