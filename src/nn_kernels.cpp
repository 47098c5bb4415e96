#include "nn_kernels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/failure.h"
#include "engine/strfmt.h"
#include "simd_avx2.h"

namespace mirbex {

static_assert(std::endian::native == std::endian::little, "weight files are little-endian floats");

IoError IoError::from_errno(int e) {
    char buf[256];
    const char* msg = strerror_r(e, buf, sizeof buf);  // GNU form: returns the text
    return IoError{e, false, strfmt("{} (os error {})", msg, e)};
}

IoError IoError::invalid(std::string text) { return IoError{0, true, std::move(text)}; }

// ---- kernel choice ----

bool cpu_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

namespace {
std::atomic<uint8_t> g_override{static_cast<uint8_t>(Kernel::Auto)};
}

bool set_kernel_override(Kernel k) {
    if (k == Kernel::Avx2 && !cpu_has_avx2()) return false;
    g_override.store(static_cast<uint8_t>(k), std::memory_order_relaxed);
    return true;
}

Kernel active_kernel() {
    const auto k = static_cast<Kernel>(g_override.load(std::memory_order_relaxed));
    if (k != Kernel::Auto) return k;
    return cpu_has_avx2() ? Kernel::Avx2 : Kernel::Portable;
}

// ---- dot products ----

namespace {
// The eight-lane sum of the dot product over v(j), as two groups of four lanes so that the
// compiler keeps them in vector registers.
template <class V>
float sum_eight_lanes(size_t n, V v) {
    const size_t m = n & ~size_t{7};
    float lo[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float hi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t j = 0; j < m; j += 8) {
        for (size_t k = 0; k < 4; ++k) lo[k] = lo[k] + v(j + k);
        for (size_t k = 0; k < 4; ++k) hi[k] = hi[k] + v(j + 4 + k);
    }
    float s = 0.0f + lo[0];
    s += lo[1];
    s += lo[2];
    s += lo[3];
    s += hi[0];
    s += hi[1];
    s += hi[2];
    s += hi[3];
    for (size_t j = m; j < n; ++j) s += v(j);
    return s;
}
}  // namespace

float dot_portable(const float* r, const float* x, size_t n) {
    return sum_eight_lanes(n, [r, x](size_t j) { return r[j] * x[j]; });
}

void linear_portable(const float* w, const float* bias, const float* x, float* y, size_t in, size_t out) {
    for (size_t i = 0; i < out; ++i) y[i] = dot_portable(w + i * in, x, in) + bias[i];
}

namespace {

using avx2::first_lanes;
using avx2::transpose8;

constexpr size_t PREFETCH_GROUP_BYTES = 16 * 1024;

// The dot products of eight rows with x, lane k for rows[k], each in the portable order.
// While it streams through the blocks it prefetches, four cache lines per block, the
// `prefetch_bytes` at `prefetch` (the next group of rows).
MIRBEX_AVX2 __attribute__((always_inline)) inline __m256 dot8(const float* const rows[8], const float* x, size_t in, const char* prefetch,
                               size_t prefetch_bytes) {
    const size_t m = in & ~size_t{7};
    __m256 acc[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) acc[k] = _mm256_setzero_ps();
    size_t ahead = 0;
    for (size_t j = 0; j < m; j += 8) {
        if (ahead + 256 <= prefetch_bytes) {
            _mm_prefetch(prefetch + ahead, _MM_HINT_T0);
            _mm_prefetch(prefetch + ahead + 64, _MM_HINT_T0);
            _mm_prefetch(prefetch + ahead + 128, _MM_HINT_T0);
            _mm_prefetch(prefetch + ahead + 192, _MM_HINT_T0);
            ahead += 256;
        }
        const __m256 xv = _mm256_loadu_ps(x + j);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) acc[k] = _mm256_add_ps(acc[k], _mm256_mul_ps(_mm256_loadu_ps(rows[k] + j), xv));
    }
    // Lane sums in lane order onto 0, eight rows side by side.
    __m256 lanes[8];
    transpose8(acc, lanes);
    __m256 s = _mm256_add_ps(_mm256_setzero_ps(), lanes[0]);
#pragma GCC unroll 8
    for (int l = 1; l < 8; ++l) s = _mm256_add_ps(s, lanes[l]);
    // The tail in order: element m + q of the eight rows as one vector.
    const size_t tail = in - m;
    if (tail != 0) {
        const __m256i mask = first_lanes(tail);
        __m256 t[8], cols[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) t[k] = _mm256_maskload_ps(rows[k] + m, mask);
        transpose8(t, cols);
#pragma GCC unroll 8
        for (size_t q = 0; q < 8; ++q)
            if (q < tail) s = _mm256_add_ps(s, _mm256_mul_ps(cols[q], _mm256_broadcast_ss(x + m + q)));
    }
    return s;
}

}  // namespace

// Eight rows at a time: the rows share the input loads and each keeps its own 8-lane sum, so
// the adds of one row never wait on each other back to back. Every output is computed exactly
// as `dot_portable` does (multiply, round, add; no FMA: the target enables AVX2 only). The
// leftover rows repeat the last row in the unused lanes, which are never stored.
MIRBEX_AVX2 void linear_avx2(const float* w, const float* bias, const float* x, float* y, size_t in, size_t out) {
    // The next group is prefetched while it and the current one fit in L1 together; larger
    // groups evict each other there (their rows share cache sets) and are left to the
    // hardware prefetchers.
    const bool prefetch = 8 * in * sizeof(float) <= PREFETCH_GROUP_BYTES;
    const float* rows[8];
    size_t i = 0;
    for (; i + 8 <= out; i += 8) {
        for (size_t k = 0; k < 8; ++k) rows[k] = w + (i + k) * in;
        const size_t next = (i + 8) * in;  // floats before the next group
        const size_t next_rows = prefetch ? std::min<size_t>(8, out - i - 8) : 0;
        const __m256 s = dot8(rows, x, in, reinterpret_cast<const char*>(w + next), next_rows * in * sizeof(float));
        _mm256_storeu_ps(y + i, _mm256_add_ps(s, _mm256_loadu_ps(bias + i)));
    }
    if (i < out) {
        const size_t left = out - i;
        for (size_t k = 0; k < 8; ++k) rows[k] = w + (i + (k < left ? k : left - 1)) * in;
        const __m256i mask = first_lanes(left);
        const __m256 s = dot8(rows, x, in, nullptr, 0);
        _mm256_maskstore_ps(y + i, mask, _mm256_add_ps(s, _mm256_maskload_ps(bias + i, mask)));
    }
}

void linear(const float* w, const float* bias, const float* x, float* y, size_t in, size_t out) {
    if (active_kernel() == Kernel::Avx2)
        linear_avx2(w, bias, x, y, in, out);
    else
        linear_portable(w, bias, x, y, in, out);
}

// ---- normalisation, activation, heads ----



void layer_norm(float* x, const float* gain, const float* offset, size_t n) {
    if (n == 0) return;
    const float fn = static_cast<float>(n);
    const float mean = sum_eight_lanes(n, [x](size_t j) { return x[j]; }) / fn;
    const float var = sum_eight_lanes(n, [x, mean](size_t j) {
                          const float d = x[j] - mean;
                          return d * d;
                      }) / fn;
    const float inv = 1.0f / std::sqrt(var + 1e-5f);
    for (size_t j = 0; j < n; ++j) {
        const float d = x[j] - mean;
        const float g = d * gain[j];
        const float t = g * inv;
        x[j] = t + offset[j];
    }
}

// maxps(0, x) is (0 > x) ? 0 : x, which keeps NaN and -0; a branch would mispredict on the
// unpredictable signs of the activations.
void relu(float* x, size_t n) {
    const __m128 zero = _mm_setzero_ps();
    size_t j = 0;
    for (; j + 4 <= n; j += 4) _mm_storeu_ps(x + j, _mm_max_ps(zero, _mm_loadu_ps(x + j)));
    for (; j < n; ++j) _mm_store_ss(x + j, _mm_max_ss(zero, _mm_load_ss(x + j)));
}

void hidden_layer(const DenseLayer& l, const float* x, float* y, bool residual) {
    linear(l.weights.data(), l.bias.data(), x, y, l.in, l.out);
    layer_norm(y, l.gain.data(), l.offset.data(), l.out);
    if (residual)
        for (size_t i = 0; i < l.out; ++i) y[i] = x[i] + y[i];
    relu(y, l.out);
}

void dueling_head(const DuelingHead& d, const float* a, size_t h, float* q, size_t n, bool mean_by_mul) {
    const float v = dot_portable(d.value_weights.data(), a, h) + d.value_bias;
    float s = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        q[i] = dot_portable(d.adv_weights.data() + i * h, a, h) + d.adv_bias[i];
        s += q[i];
    }
    const float mean = mean_by_mul ? s * (1.0f / static_cast<float>(n)) : s / static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) q[i] = (q[i] + v) - mean;
}

void value_head(const ValueHead& v, const float* a, size_t h, float* q, size_t n, bool mean_by_mul) {
    if (v.dueling)
        dueling_head(v.duel, a, h, q, n, mean_by_mul);
    else
        linear(v.plain.weights.data(), v.plain.bias.data(), a, q, h, n);
}

// ---- files ----

std::expected<std::vector<char>, IoError> read_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(IoError::from_errno(EINVAL));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // A failed allocation below must not leak the descriptor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<char> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (r == 0) break;
        bytes.insert(bytes.end(), buf, buf + r);
    }
    return bytes;
}

namespace {
std::vector<float> to_floats(const std::vector<char>& bytes) {
    std::vector<float> f(bytes.size() / 4);
    if (!f.empty()) std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}
}  // namespace

std::expected<std::vector<float>, IoError> read_floats(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return to_floats(*bytes);
}

std::expected<std::vector<float>, IoError> read_weight_file(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() % 4 != 0) return std::unexpected(IoError::invalid("weight file size not a multiple of 4"));
    return to_floats(*bytes);
}

WeightVector FloatCursor::take(size_t n) {
    if (n > left_) fail("weight tensor past the end of the float array");
    WeightVector v(p_, p_ + n);
    p_ += n;
    left_ -= n;
    return v;
}

float FloatCursor::take_one() {
    if (left_ == 0) fail("weight tensor past the end of the float array");
    --left_;
    return *p_++;
}

DenseLayer take_dense_layer(FloatCursor& cur, size_t in, size_t out) {
    DenseLayer l;
    l.in = in;
    l.out = out;
    l.weights = cur.take(in * out);
    l.bias = cur.take(out);
    l.gain = cur.take(out);
    l.offset = cur.take(out);
    return l;
}

PlainHead take_plain_head(FloatCursor& cur, size_t n, size_t h) {
    PlainHead p;
    p.weights = cur.take(n * h);
    p.bias = cur.take(n);
    return p;
}

ValueHead take_value_head(FloatCursor& cur, size_t n, size_t h, bool dueling) {
    ValueHead v;
    v.dueling = dueling;
    if (!dueling) {
        v.plain = take_plain_head(cur, n, h);
        return v;
    }
    v.duel.value_weights = cur.take(h);
    v.duel.value_bias = cur.take_one();
    v.duel.adv_weights = cur.take(n * h);
    v.duel.adv_bias = cur.take(n);
    return v;
}

}  // namespace mirbex
