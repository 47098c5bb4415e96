// The AVX2 form of the step's arithmetic. No product is fused with its sum (the target
// enables AVX2 alone and the build forbids contraction), and every sum keeps its written
// order: a vector lane only ever holds one of the sums the portable code keeps apart.
#include <algorithm>
#include <cmath>

#include "playgen/infer.h"
#include "playgen/step_ops.h"
#include "simd_avx2.h"

namespace mirbex {

namespace {

using avx2::first_lanes;
using avx2::transpose8;

// Lane o = (((p0 + p1) + (p2 + p3)) + (p4 + p5)) + (p6 + p7) of acc[o], for eight outputs.
MIRBEX_AVX2 __attribute__((always_inline)) inline __m256 lane_sums(const __m256 acc[8]) {
    // hadd: [A01 A23 B01 B23 | A45 A67 B45 B67]
    const __m256 h0 = _mm256_hadd_ps(acc[0], acc[1]), h1 = _mm256_hadd_ps(acc[2], acc[3]);
    const __m256 h2 = _mm256_hadd_ps(acc[4], acc[5]), h3 = _mm256_hadd_ps(acc[6], acc[7]);
    // even: [A01 B01 C01 D01 | A45 B45 C45 D45], odd: the 23 and 67 pairs
    const __m256 e0 = _mm256_shuffle_ps(h0, h1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 o0 = _mm256_shuffle_ps(h0, h1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 e1 = _mm256_shuffle_ps(h2, h3, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 o1 = _mm256_shuffle_ps(h2, h3, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 q01 = _mm256_permute2f128_ps(e0, e1, 0x20), q45 = _mm256_permute2f128_ps(e0, e1, 0x31);
    const __m256 q23 = _mm256_permute2f128_ps(o0, o1, 0x20), q67 = _mm256_permute2f128_ps(o0, o1, 0x31);
    return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(q01, q23), q45), q67);
}

// The tail sums T of R rows with S inputs for the outputs BASE..BASE+7, output (r, s) in lane
// r*S + s - BASE (lanes past R*S hold junk): eight tail elements at a time, transposed so that
// each lane adds its own products in index order.
template <int R, int S, int BASE>
MIRBEX_AVX2 __attribute__((always_inline)) inline __m256 tail_sums(const float* const* rows, const float* const* xs,
                                                                  size_t whole, size_t n) {
    constexpr int OUT = R * S;
    __m256 t = _mm256_setzero_ps();
    for (size_t q0 = whole; q0 < n; q0 += 8) {
        const size_t len = std::min<size_t>(8, n - q0);
        const __m256i mask = first_lanes(len);
        __m256 a[8], b[8], ca[8], cb[8];
#pragma GCC unroll 8
        for (int o = 0; o < 8; ++o) {
            const int k = BASE + o < OUT ? BASE + o : OUT - 1;
            a[o] = _mm256_maskload_ps(rows[k / S] + q0, mask);
            if constexpr (S > 1) b[o] = _mm256_maskload_ps(xs[k % S] + q0, mask);
        }
        transpose8(a, ca);
        if constexpr (S == 1) {
            // Every lane takes the same input: its elements broadcast, not transposed.
            for (size_t q = 0; q < len; ++q) t = _mm256_add_ps(t, _mm256_mul_ps(ca[q], _mm256_broadcast_ss(xs[0] + q0 + q)));
        } else {
            transpose8(b, cb);
            for (size_t q = 0; q < len; ++q) t = _mm256_add_ps(t, _mm256_mul_ps(ca[q], cb[q]));
        }
    }
    return t;
}

// 32R bytes of the R rows at `next` per block step: the four passes over the blocks fetch
// all of their whole blocks.
template <int R>
MIRBEX_AVX2 __attribute__((always_inline)) inline void prefetch_step(const float* next, size_t step) {
    const char* pf = reinterpret_cast<const char*>(next) + step * 32 * R;
#pragma GCC unroll 4
    for (int k = 0; k < (R + 1) / 2; ++k) _mm_prefetch(pf + 64 * k, _MM_HINT_T0);
}

// Keeps a loaded vector in a register of its own, so that the compiler does not fold the load
// into each product that uses it (which would load it again for every product).
MIRBEX_AVX2 __attribute__((always_inline)) inline __m256 held(__m256 v) {
    __asm__("" : "+x"(v));
    return v;
}

// dot8 of R weight rows with S inputs of length n, output (r, s) in lane (r*S + s) % 8 of
// vector (r*S + s) / 8 (lanes past R*S hold junk): the tail sum, then the four group sums
// added in order, each from its own eight running lanes.
//
// One group at a time, so that every running sum of the tile stays in a register; up to
// twelve independent sums keep both multipliers and both adders busy. While it runs it
// prefetches the R rows at `next` (none when null).
template <int R, int S>
MIRBEX_AVX2 __attribute__((always_inline)) inline void dot8_tile(const float* const* rows, const float* const* xs,
                                                                size_t n, const float* next, __m256* res) {
    constexpr int OUT = R * S;
    static_assert(OUT >= 1 && OUT <= 12);
    const size_t whole = n / 32 * 32;
    res[0] = tail_sums<R, S, 0>(rows, xs, whole, n);
    if constexpr (OUT > 8) res[1] = tail_sums<R, S, 8>(rows, xs, whole, n);
    if (whole == 0) return;
    for (int j = 0; j < 4; ++j) {
        __m256 acc[16];
#pragma GCC unroll 16
        for (int o = 0; o < 16; ++o) acc[o] = _mm256_setzero_ps();
        for (size_t at = 8 * j; at < whole; at += 32) {
            if (next) prefetch_step<R>(next, at / 32 + j * (whole / 32));
            // The smaller side stays in registers, the other is loaded once and used for all of it.
            if constexpr (S <= R) {
                __m256 xv[S];
#pragma GCC unroll 8
                for (int s = 0; s < S; ++s) xv[s] = held(_mm256_loadu_ps(xs[s] + at));
#pragma GCC unroll 16
                for (int r = 0; r < R; ++r) {
                    const __m256 wv = S > 1 ? held(_mm256_loadu_ps(rows[r] + at)) : _mm256_loadu_ps(rows[r] + at);
#pragma GCC unroll 8
                    for (int s = 0; s < S; ++s)
                        acc[r * S + s] = _mm256_add_ps(acc[r * S + s], _mm256_mul_ps(wv, xv[s]));
                }
            } else {
                __m256 wv[R];
#pragma GCC unroll 8
                for (int r = 0; r < R; ++r) wv[r] = held(_mm256_loadu_ps(rows[r] + at));
#pragma GCC unroll 16
                for (int s = 0; s < S; ++s) {
                    const __m256 xv = held(_mm256_loadu_ps(xs[s] + at));
#pragma GCC unroll 8
                    for (int r = 0; r < R; ++r)
                        acc[r * S + s] = _mm256_add_ps(acc[r * S + s], _mm256_mul_ps(wv[r], xv));
                }
            }
        }
        res[0] = _mm256_add_ps(res[0], lane_sums(acc));
        if constexpr (OUT > 8) res[1] = _mm256_add_ps(res[1], lane_sums(acc + 8));
    }
}

// How far ahead of the rows in work the weights are prefetched.
constexpr size_t PREFETCH_ROWS = 8;

// Rows [r, r + R) for the S inputs xs, into the outputs ys (bias added when given).
template <int R, int S>
MIRBEX_AVX2 inline void store_tile(const float* w, const float* bias, size_t in, size_t r, const float* const* xs,
                                   float* const* ys, const float* next) {
    const float* rows[R];
    for (int k = 0; k < R; ++k) rows[k] = w + (r + k) * in;
    __m256 res[2];
    dot8_tile<R, S>(rows, xs, in, next, res);
    alignas(32) float lane[16];
    _mm256_store_ps(lane, res[0]);
    if constexpr (R * S > 8) _mm256_store_ps(lane + 8, res[1]);
    for (int k = 0; k < R; ++k)
        for (int s = 0; s < S; ++s) ys[s][r + k] = bias ? lane[k * S + s] + bias[r + k] : lane[k * S + s];
}

// Every row for one group of S inputs, R rows at a time.
template <int R, int S>
MIRBEX_AVX2 void all_rows(const float* w, const float* bias, size_t in, size_t out, const float* const* xs,
                          float* const* ys) {
    size_t r = 0;
    for (; r + R <= out; r += R)
        store_tile<R, S>(w, bias, in, r, xs, ys, r + PREFETCH_ROWS + R <= out ? w + (r + PREFETCH_ROWS) * in : nullptr);
    for (; r < out; ++r) store_tile<1, S>(w, bias, in, r, xs, ys, nullptr);
}

// Inputs per group when more are active than one tile takes: twelve running sums under two rows.
constexpr size_t GROUP = 6;

// Rows [r, r + R) for a group of 1..GROUP inputs.
template <int R>
MIRBEX_AVX2 void rows_for_group(const float* w, const float* bias, size_t in, size_t r, const float* const* xs,
                                float* const* ys, size_t s, const float* next) {
    switch (s) {
        case 1: store_tile<R, 1>(w, bias, in, r, xs, ys, next); break;
        case 2: store_tile<R, 2>(w, bias, in, r, xs, ys, next); break;
        case 3: store_tile<R, 3>(w, bias, in, r, xs, ys, next); break;
        case 4: store_tile<R, 4>(w, bias, in, r, xs, ys, next); break;
        case 5: store_tile<R, 5>(w, bias, in, r, xs, ys, next); break;
        default: store_tile<R, 6>(w, bias, in, r, xs, ys, next); break;
    }
}

// Rows [r, r + R) for every active input, in groups: the rows stay in the first-level cache
// while the groups pass over them.
template <int R>
MIRBEX_AVX2 void rows_for_all(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                              size_t in, size_t out, float* y, size_t r) {
    const float* xs[GROUP];
    float* ys[GROUP];
    // The first group fetches the rows after these.
    const float* next = r + PREFETCH_ROWS + R <= out ? w + (r + PREFETCH_ROWS) * in : nullptr;
    size_t k = 0;
    for (size_t s = 0; s < active.size(); ++s) {
        if (!active[s]) continue;
        xs[k] = x + s * in;
        ys[k] = y + s * out;
        if (++k == GROUP) {
            rows_for_group<R>(w, bias, in, r, xs, ys, k, next);
            next = nullptr;
            k = 0;
        }
    }
    if (k != 0) rows_for_group<R>(w, bias, in, r, xs, ys, k, next);
}

}  // namespace

MIRBEX_AVX2 float dot8_avx2(const float* a, const float* b, size_t n) {
    const float* rows[1] = {a};
    const float* xs[1] = {b};
    __m256 res[1];
    dot8_tile<1, 1>(rows, xs, n, nullptr, res);
    return _mm256_cvtss_f32(res[0]);
}

// Up to GROUP active inputs share one tile of up to twelve outputs; more go GROUP at a time
// under each pair of rows, so that every weight row is read from memory once for the whole
// batch.
MIRBEX_AVX2 void matmul_batch_avx2(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                                   size_t in, size_t out, float* y) {
    const float* xs[GROUP];
    float* ys[GROUP];
    size_t k = 0;
    for (size_t s = 0; s < active.size() && k <= GROUP; ++s) {
        if (!active[s]) continue;
        if (k < GROUP) xs[k] = x + s * in, ys[k] = y + s * out;
        ++k;
    }
    switch (k) {
        case 0: return;
        case 1: return all_rows<8, 1>(w, bias, in, out, xs, ys);
        case 2: return all_rows<6, 2>(w, bias, in, out, xs, ys);
        case 3: return all_rows<4, 3>(w, bias, in, out, xs, ys);
        case 4: return all_rows<3, 4>(w, bias, in, out, xs, ys);
        case 5: return all_rows<2, 5>(w, bias, in, out, xs, ys);
        case 6: return all_rows<2, 6>(w, bias, in, out, xs, ys);
        default: break;
    }
    size_t r = 0;
    for (; r + 2 <= out; r += 2) rows_for_all<2>(w, bias, x, active, in, out, y, r);
    for (; r < out; ++r) rows_for_all<1>(w, bias, x, active, in, out, y, r);
}

namespace {

MIRBEX_AVX2 void embed_sum_avx2(const float* const e[5], float* x, size_t d) {
    size_t i = 0;
    for (; i + 8 <= d; i += 8) {
        __m256 v = _mm256_add_ps(_mm256_loadu_ps(e[0] + i), _mm256_loadu_ps(e[1] + i));
        v = _mm256_add_ps(v, _mm256_loadu_ps(e[2] + i));
        v = _mm256_add_ps(v, _mm256_loadu_ps(e[3] + i));
        _mm256_storeu_ps(x + i, _mm256_add_ps(v, _mm256_loadu_ps(e[4] + i)));
    }
    const float* const rest[5] = {e[0] + i, e[1] + i, e[2] + i, e[3] + i, e[4] + i};
    PORTABLE_STEP_OPS.embed_sum(rest, x + i, d - i);
}

MIRBEX_AVX2 void scale_avx2(const float* x, float inv, const float* w, float* y, size_t d) {
    const __m256 iv = _mm256_set1_ps(inv);
    size_t i = 0;
    for (; i + 8 <= d; i += 8)
        _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x + i), iv), _mm256_loadu_ps(w + i)));
    PORTABLE_STEP_OPS.scale(x + i, inv, w + i, y + i, d - i);
}

MIRBEX_AVX2 void add_into_avx2(const float* y, float* x, size_t d) {
    size_t i = 0;
    for (; i + 8 <= d; i += 8) _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i)));
    PORTABLE_STEP_OPS.add_into(y + i, x + i, d - i);
}

// score[t] = c * (sum over i < hd of q[i] * k_t[i], in index order) for the positions of B
// blocks of eight from t0 (past npos, the last position is repeated and its lanes are junk),
// one position per lane.
template <int B>
MIRBEX_AVX2 __attribute__((always_inline)) inline void score_block(const float* q, const float* keys, size_t t0,
                                                                  size_t npos, size_t d, size_t hd, float c,
                                                                  float* score) {
    const float* kt[B][8];
    for (int b = 0; b < B; ++b)
        for (size_t k = 0; k < 8; ++k) kt[b][k] = keys + std::min(t0 + 8 * b + k, npos - 1) * d;
    __m256 s[B];
    for (int b = 0; b < B; ++b) s[b] = _mm256_setzero_ps();
    for (size_t i0 = 0; i0 < hd; i0 += 8) {
        const size_t len = std::min<size_t>(8, hd - i0);
        const __m256i mask = first_lanes(len);
        __m256 cols[B][8];
#pragma GCC unroll 2
        for (int b = 0; b < B; ++b) {
            __m256 kr[8];
            if (len == 8) {
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k) kr[k] = _mm256_loadu_ps(kt[b][k] + i0);
            } else {
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k) kr[k] = _mm256_maskload_ps(kt[b][k] + i0, mask);
            }
            transpose8(kr, cols[b]);
        }
        for (size_t i = 0; i < len; ++i) {
            const __m256 qv = _mm256_broadcast_ss(q + i0 + i);
#pragma GCC unroll 2
            for (int b = 0; b < B; ++b) s[b] = _mm256_add_ps(s[b], _mm256_mul_ps(qv, cols[b][i]));
        }
    }
    for (int b = 0; b < B; ++b) _mm256_store_ps(score + t0 + 8 * b, _mm256_mul_ps(s[b], _mm256_set1_ps(c)));
}

// Scores eight positions at a time, one position per lane, each summed over the head's
// indexes in order; the softmax stays scalar; the weighted values run over the head's
// indexes, which are independent, each summed over the positions in order.
MIRBEX_AVX2 void attend_avx2(const float* q, const float* keys, const float* values, size_t npos, size_t d,
                             size_t heads, float* out) {
    const size_t hd = d / heads;
    const float c = 1.0f / std::sqrt(static_cast<float>(hd));
    alignas(32) float score[MAX_CONTEXT + 16];
    float e[MAX_CONTEXT];
    // The heads pass over the cached rows at a stride of d; each step's new rows have long
    // left the near caches, so all of them are requested at once here.
    for (size_t t = 0; t < npos; ++t) {
        const char* kr = reinterpret_cast<const char*>(keys + t * d);
        const char* vr = reinterpret_cast<const char*>(values + t * d);
        for (size_t b = 0; b < d * sizeof(float); b += 64) {
            _mm_prefetch(kr + b, _MM_HINT_T1);
            _mm_prefetch(vr + b, _MM_HINT_T1);
        }
    }
    std::fill_n(out, d, 0.0f);
    for (size_t g = 0; g < heads; ++g) {
        const size_t off = g * hd;
        // Two blocks of eight positions side by side where there are two: each lane's sum
        // is one long chain, and two of them keep the adders busy.
        size_t t0 = 0;
        for (; t0 + 8 < npos; t0 += 16) score_block<2>(q + off, keys + off, t0, npos, d, hd, c, score);
        if (t0 < npos) score_block<1>(q + off, keys + off, t0, npos, d, hd, c, score);
        const float r = softmax_terms(score, npos, e);
        float wgt[MAX_CONTEXT];
        for (size_t t = 0; t < npos; ++t) wgt[t] = e[t] * r;
        // Up to 32 indexes of the head at a time, their running sums in registers over t.
        const float* vh = values + off;
        float* o = out + off;
        size_t i = 0;
        for (; i + 32 <= hd; i += 32) {
            __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
            for (size_t t = 0; t < npos; ++t) {
                const __m256 wv = _mm256_set1_ps(wgt[t]);
                const float* vt = vh + t * d + i;
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    acc[k] = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(vt + 8 * k), wv), acc[k]);
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) _mm256_storeu_ps(o + i + 8 * k, acc[k]);
        }
        for (; i + 8 <= hd; i += 8) {
            __m256 acc = _mm256_setzero_ps();
            for (size_t t = 0; t < npos; ++t)
                acc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(vh + t * d + i), _mm256_set1_ps(wgt[t])), acc);
            _mm256_storeu_ps(o + i, acc);
        }
        for (; i < hd; ++i) {
            float a = 0.0f;
            for (size_t t = 0; t < npos; ++t) a = vh[t * d + i] * wgt[t] + a;
            o[i] = a;
        }
    }
}

// The polynomial and the final product in lanes; tanh itself stays the library's scalar call.
MIRBEX_AVX2 void gelu_gate_avx2(float* a, const float* u, size_t f) {
    const __m256 c1 = _mm256_set1_ps(0.044715f), c2 = _mm256_set1_ps(0.7978846f);
    const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    alignas(32) float t[8];
    size_t j = 0;
    for (; j + 8 <= f; j += 8) {
        const __m256 x = _mm256_loadu_ps(a + j);
        const __m256 p = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(x, c1), x), x);
        _mm256_store_ps(t, _mm256_mul_ps(_mm256_add_ps(p, x), c2));
        for (float& v : t) v = std::tanh(v);
        const __m256 g = _mm256_mul_ps(_mm256_add_ps(_mm256_load_ps(t), one), _mm256_mul_ps(x, half));
        _mm256_storeu_ps(a + j, _mm256_mul_ps(g, _mm256_loadu_ps(u + j)));
    }
    PORTABLE_STEP_OPS.gelu_gate(a + j, u + j, f - j);
}

}  // namespace

const StepOps AVX2_STEP_OPS = {matmul_batch_avx2, embed_sum_avx2, scale_avx2, add_into_avx2, attend_avx2,
                               gelu_gate_avx2};

}  // namespace mirbex
