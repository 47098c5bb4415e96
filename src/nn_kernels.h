// Dense-layer building blocks shared by the bid, card-play and belief networks, the
// weight-file reading steps common to their loaders, and the I/O error they return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <vector>

namespace mirbex {

// A failed weight-file load. `os_errno` is non-zero for errors of the operating system
// (text "No such file or directory (os error 2)"); `invalid_data` marks a file that was read
// but does not hold a network (wrong size, no fitting architecture).
struct IoError {
    int os_errno = 0;
    bool invalid_data = false;
    std::string text;

    static IoError from_errno(int e);
    static IoError invalid(std::string text);
};

// ---- kernels ----

enum class Kernel : uint8_t { Auto = 0, Portable = 1, Avx2 = 2 };

bool cpu_has_avx2();  // asked once per process, then cached
// Forces the kernel that `linear` and the play generator's steps use (benchmarks, tests). Avx2
// on a processor without it is refused (returns false, nothing changes). Auto restores the
// run-time choice.
bool set_kernel_override(Kernel k);
Kernel active_kernel();  // Portable or Avx2

// out[i] = bias[i] + row_i(weights) . x[0..in), for i < out.
void linear_portable(const float* weights, const float* bias, const float* x, float* y, size_t in, size_t out);
void linear_avx2(const float* weights, const float* bias, const float* x, float* y, size_t in, size_t out);
void linear(const float* weights, const float* bias, const float* x, float* y, size_t in, size_t out);

// The dot product in the kernels' order: eight partial sums over blocks of eight, added onto 0
// in lane order, then the tail in order.
float dot_portable(const float* r, const float* x, size_t n);

// Population mean and variance, epsilon 1e-5; nothing happens for n = 0.
void layer_norm(float* x, const float* gain, const float* offset, size_t n);
void relu(float* x, size_t n);

// Weight tensors start on a cache line: with rows of a multiple of eight floats every vector
// load of the AVX2 kernel then stays inside one line.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t ALIGN{64};
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGN)); }
    void deallocate(T* p, size_t n) { ::operator delete(p, n * sizeof(T), ALIGN); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const { return true; }
};
using WeightVector = std::vector<float, CacheLineAllocator<float>>;

// One dense layer: weights [out][in] row-major, bias, layer-norm gain and offset [out].
struct DenseLayer {
    WeightVector weights, bias, gain, offset;
    size_t in = 0, out = 0;
};
// y = ReLU(LN(linear(x))), or ReLU(x + LN(linear(x))) when `residual` (which needs in == out);
// y holds `out` floats.
void hidden_layer(const DenseLayer& l, const float* x, float* y, bool residual = false);

struct PlainHead {
    WeightVector weights, bias;  // [n][h], [n]
};
struct DuelingHead {
    WeightVector value_weights;  // [h]
    float value_bias = 0.0f;
    WeightVector adv_weights, adv_bias;  // [n][h], [n]
};
// q[i] = (adv[i] + V) - S * inv_n when `mean_by_mul`, else (adv[i] + V) - S / n.
void dueling_head(const DuelingHead& d, const float* a, size_t h, float* q, size_t n, bool mean_by_mul);

// The value networks' output: a plain linear head or a duelling one.
struct ValueHead {
    bool dueling = false;
    PlainHead plain;
    DuelingHead duel;
};
// q[0..n) from the last hidden activations a[0..h); `mean_by_mul` as for `dueling_head`.
void value_head(const ValueHead& v, const float* a, size_t h, float* q, size_t n, bool mean_by_mul);

// ---- weight files ----

// Counts in 64 bits that stick at the maximum instead of wrapping, so that a huge width can
// never produce a false fit.
constexpr uint64_t COUNT_MAX = UINT64_MAX;
constexpr uint64_t cadd(uint64_t a, uint64_t b) { return a > COUNT_MAX - b ? COUNT_MAX : a + b; }
constexpr uint64_t cmul(uint64_t a, uint64_t b) { return a != 0 && b > COUNT_MAX / a ? COUNT_MAX : a * b; }

// The whole file's bytes, or the system's error.
std::expected<std::vector<char>, IoError> read_file(const std::string& path);
// Every whole group of four bytes as a little-endian float; trailing bytes are ignored.
std::expected<std::vector<float>, IoError> read_floats(const std::string& path);
// The loaders' reading steps: the whole file, refused unless its length is a multiple of 4.
std::expected<std::vector<float>, IoError> read_weight_file(const std::string& path);

// Hands out consecutive tensors of a float array in file order.
class FloatCursor {
public:
    FloatCursor(const float* p, size_t n) : p_(p), left_(n) {}
    WeightVector take(size_t n);
    float take_one();
    size_t left() const { return left_; }

private:
    const float* p_;
    size_t left_;
};

// Tensors in file order. A dense layer: weights [out][in], bias, gain, offset [out].
DenseLayer take_dense_layer(FloatCursor& cur, size_t in, size_t out);
// A plain head: weights [n][h], bias [n].
PlainHead take_plain_head(FloatCursor& cur, size_t n, size_t h);
// A value head; duelling: value weights [h], value bias, advantage weights [n][h], bias [n].
ValueHead take_value_head(FloatCursor& cur, size_t n, size_t h, bool dueling);

}  // namespace mirbex
