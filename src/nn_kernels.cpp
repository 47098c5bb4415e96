#include "nn_kernels.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/failure.h"
#include "engine/strfmt.h"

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

float dot_portable(const float* r, const float* x, size_t n) {
    const size_t m = n & ~size_t{7};
    // Lanes 0-3 and 4-7 as two groups of four, each lane an independent running sum.
    float lo[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float hi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t j = 0; j < m; j += 8) {
        for (size_t k = 0; k < 4; ++k) {
            const float a = r[j + k] * x[j + k];
            lo[k] = lo[k] + a;
        }
        for (size_t k = 0; k < 4; ++k) {
            const float b = r[j + 4 + k] * x[j + 4 + k];
            hi[k] = hi[k] + b;
        }
    }
    float s = 0.0f + lo[0];
    s += lo[1];
    s += lo[2];
    s += lo[3];
    s += hi[0];
    s += hi[1];
    s += hi[2];
    s += hi[3];
    for (size_t j = m; j < n; ++j) {
        const float p = r[j] * x[j];
        s += p;
    }
    return s;
}

void linear_portable(const float* w, const float* bias, const float* x, float* y, size_t in, size_t out) {
    for (size_t i = 0; i < out; ++i) y[i] = dot_portable(w + i * in, x, in) + bias[i];
}

namespace {

__attribute__((target("avx2"))) inline float finish_lanes(__m256 acc, const float* r, const float* x, size_t m,
                                                          size_t n) {
    alignas(32) float p[8];
    _mm256_store_ps(p, acc);
    float s = 0.0f + p[0];
    for (int k = 1; k < 8; ++k) s += p[k];
    for (size_t j = m; j < n; ++j) {
        const float t = r[j] * x[j];
        s += t;
    }
    return s;
}

}  // namespace

// Four rows at a time share the input loads; every row keeps its own 8-lane sum, so each
// output is computed exactly as `dot_portable` does (multiply, round, add; no FMA: the
// target enables AVX2 only).
__attribute__((target("avx2"))) void linear_avx2(const float* w, const float* bias, const float* x, float* y,
                                                 size_t in, size_t out) {
    const size_t m = in & ~size_t{7};
    size_t i = 0;
    for (; i + 4 <= out; i += 4) {
        const float* r0 = w + i * in;
        const float* r1 = r0 + in;
        const float* r2 = r1 + in;
        const float* r3 = r2 + in;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (size_t j = 0; j < m; j += 8) {
            const __m256 xv = _mm256_loadu_ps(x + j);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(r0 + j), xv));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(r1 + j), xv));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(r2 + j), xv));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(r3 + j), xv));
        }
        y[i] = finish_lanes(a0, r0, x, m, in) + bias[i];
        y[i + 1] = finish_lanes(a1, r1, x, m, in) + bias[i + 1];
        y[i + 2] = finish_lanes(a2, r2, x, m, in) + bias[i + 2];
        y[i + 3] = finish_lanes(a3, r3, x, m, in) + bias[i + 3];
    }
    for (; i < out; ++i) {
        const float* r = w + i * in;
        __m256 a = _mm256_setzero_ps();
        for (size_t j = 0; j < m; j += 8)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(r + j), _mm256_loadu_ps(x + j)));
        y[i] = finish_lanes(a, r, x, m, in) + bias[i];
    }
}

void linear(const float* w, const float* bias, const float* x, float* y, size_t in, size_t out) {
    if (active_kernel() == Kernel::Avx2)
        linear_avx2(w, bias, x, y, in, out);
    else
        linear_portable(w, bias, x, y, in, out);
}

// ---- normalisation, activation, heads ----

namespace {
float sum_eight_lanes(const float* x, size_t n, float mean, bool deviations) {
    const size_t m = n & ~size_t{7};
    float p[8] = {};
    for (size_t j = 0; j < m; j += 8)
        for (size_t k = 0; k < 8; ++k) {
            float v = x[j + k];
            if (deviations) {
                const float d = v - mean;
                v = d * d;
            }
            p[k] = p[k] + v;
        }
    float s = 0.0f + p[0];
    for (size_t k = 1; k < 8; ++k) s += p[k];
    for (size_t j = m; j < n; ++j) {
        float v = x[j];
        if (deviations) {
            const float d = v - mean;
            v = d * d;
        }
        s += v;
    }
    return s;
}
}  // namespace

void layer_norm(float* x, const float* gain, const float* offset, size_t n) {
    if (n == 0) return;
    const float fn = static_cast<float>(n);
    const float mean = sum_eight_lanes(x, n, 0.0f, false) / fn;
    const float var = sum_eight_lanes(x, n, mean, true) / fn;
    const float inv = 1.0f / std::sqrt(var + 1e-5f);
    for (size_t j = 0; j < n; ++j) {
        const float d = x[j] - mean;
        const float g = d * gain[j];
        const float t = g * inv;
        x[j] = t + offset[j];
    }
}

void relu(float* x, size_t n) {
    for (size_t j = 0; j < n; ++j)
        if (x[j] < 0.0f) x[j] = 0.0f;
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
    std::vector<char> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(e));
        }
        if (r == 0) break;
        bytes.insert(bytes.end(), buf, buf + r);
    }
    ::close(fd);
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

std::vector<float> FloatCursor::take(size_t n) {
    if (n > left_) fail("weight tensor past the end of the float array");
    std::vector<float> v(p_, p_ + n);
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
