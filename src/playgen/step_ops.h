// The arithmetic of one decoding step in two forms, portable and AVX2, which give the same
// bits: the AVX2 form keeps every sum in the written order and only runs independent sums
// side by side in vector lanes. A step takes one set for the whole call.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace mirbex {

struct StepOps {
    // Y[s*out + r] = dot8(W row r, X row s) + bias[r] for every active s.
    void (*matmul)(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                   size_t in, size_t out, float* y);
    // x[i] = (((e[0][i] + e[1][i]) + e[2][i]) + e[3][i]) + e[4][i].
    void (*embed_sum)(const float* const e[5], float* x, size_t d);
    // y[i] = (x[i] * inv) * w[i].
    void (*scale)(const float* x, float inv, const float* w, float* y, size_t d);
    // x[i] = y[i] + x[i].
    void (*add_into)(const float* y, float* x, size_t d);
    // Attention of one query over positions 0..npos-1 whose keys and values lie at stride d;
    // 1 <= npos <= MAX_CONTEXT and heads >= 1 are checked by the caller.
    void (*attend)(const float* q, const float* keys, const float* values, size_t npos, size_t d, size_t heads,
                   float* out);
    // a[j] = GELU-gated a[j] times u[j].
    void (*gelu_gate)(float* a, const float* u, size_t f);
};

// e[t] = exp(score[t] - max score) for t < npos; returns 1 / (e[0] + e[1] + ...), summed in order.
inline float softmax_terms(const float* score, size_t npos, float* e) {
    float m = -std::numeric_limits<float>::infinity();
    for (size_t t = 0; t < npos; ++t)
        if (score[t] > m) m = score[t];
    float z = 0.0f;
    for (size_t t = 0; t < npos; ++t) {
        e[t] = std::exp(score[t] - m);
        z += e[t];
    }
    return 1.0f / z;
}

// The set of the kernel in use (nn_kernels.h: `active_kernel`, forced by `set_kernel_override`).
const StepOps& step_ops();

// The two sets, and the AVX2 products by themselves; the AVX2 forms need a processor that has
// it (`cpu_has_avx2`).
extern const StepOps PORTABLE_STEP_OPS, AVX2_STEP_OPS;
float dot8_avx2(const float* a, const float* b, size_t n);
void matmul_batch_avx2(const float* w, const float* bias, const float* x, std::span<const uint8_t> active,
                       size_t in_dim, size_t out_dim, float* y);

}  // namespace mirbex
