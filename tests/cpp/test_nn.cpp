/*
 * Tests the linear, layer-norm and ReLU kernels, the bid, card-play and belief networks built on
 * them, weight-file loading, shape inference from a float count, and the weight caches. The ref
 * functions rebuild each network with plain loops from the same flat float image, so a fault in
 * tensor order shows up as well as one in arithmetic. Fixtures are seeded random floats or
 * hand-made tensors, passed in directly or written to a temporary directory and loaded. Results
 * are mostly compared bit for bit, which makes the order of float operations part of what is
 * checked. The kernel choice is shared state: under_each_kernel switches it, runs the body and
 * then returns it to Auto.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "agent/models.h"
#include "belief/belief_net.h"
#include "bid/bid_net.h"
#include "dmc/dmc_net.h"
#include "engine/failure.h"
#include "nn_kernels.h"
#include "weight_files.h"

using namespace mirbex;
using weight_files::Floats;
using weight_files::Lcg;
using weight_files::TempDir;
using weight_files::write_floats;

namespace {

// ---- a plain scalar reference, written from the formulas ----
namespace ref {
// Fixes the summation order that both kernels must match. Element j of the whole blocks goes into
// partial sum j % 8, the eight sums are added in lane order, and the tail follows one by one. For
// n = 11, m is 8, so elements 8 to 10 are added straight onto s; for n < 8 everything is tail.
// Float addition is not associative, so regrouping would change the low bits.
float dot(const float* r, const float* x, size_t n) {
    float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const size_t m = n / 8 * 8;
    for (size_t j = 0; j < m; ++j) {
        // The product is rounded to float before the add. A fused multiply-add would round only
        // once and could end in different bits.
        const float prod = r[j] * x[j];
        p[j % 8] = p[j % 8] + prod;
    }
    float s = 0.0f;
    for (int k = 0; k < 8; ++k) s = s + p[k];
    for (size_t j = m; j < n; ++j) {
        const float prod = r[j] * x[j];
        s = s + prod;
    }
    return s;
}
// Multiplying by 1 is exact, so this is a plain sum taken in the order of dot. The mean and
// variance below depend on that order to match the kernel bit for bit.
float lane_sum(const std::vector<float>& v) {
    std::vector<float> ones(v.size(), 1.0f);
    return dot(v.data(), ones.data(), v.size());
}
// Normalises y in place to (y - mean) * gain / sqrt(var + 1e-5) + offset. The variance divides by
// n, not n - 1. The small constant keeps inv finite when all values are equal, as with the zero
// input in LayerNormAndRelu.
void layer_norm(std::vector<float>& y, const float* g, const float* o) {
    const size_t n = y.size();
    // Leaves before the mean, which would otherwise be 0 / 0.
    if (n == 0) return;
    const float mean = lane_sum(y) / static_cast<float>(n);
    std::vector<float> dev(n);
    for (size_t j = 0; j < n; ++j) dev[j] = (y[j] - mean) * (y[j] - mean);
    const float var = lane_sum(dev) / static_cast<float>(n);
    const float inv = 1.0f / sqrtf(var + 1e-5f);
    for (size_t j = 0; j < n; ++j) {
        // Gain first, then the inverse deviation, then the offset: each step rounds, so another
        // grouping could differ in the last bit.
        const float a = (y[j] - mean) * g[j];
        const float b = a * inv;
        y[j] = b + o[j];
    }
}
// The test v < 0 is false for NaN and for -0, so both pass through unchanged. Replacing it with a
// max call could alter those two cases.
void relu(std::vector<float>& y) {
    for (auto& v : y)
        if (v < 0.0f) v = 0.0f;
}
// Reads consecutive tensors of a flat file image.
struct Reader {
    // Points at the next unread float of an image owned by the caller. There is no end check, so
    // the image must outlive the reader and hold at least as many floats as the network functions
    // take.
    const float* p;
    const float* take(size_t n) {
        const float* r = p;
        p += n;
        return r;
    }
};
// Consumes out rows of x.size() weights, then out biases, so the order of the two take calls is
// the file layout. With 108 inputs and 2 outputs that is 216 weights followed by 2 biases. The
// bias is added after the finished dot product, not used as its starting value.
std::vector<float> linear(Reader& rd, const std::vector<float>& x, size_t out) {
    const float* w = rd.take(out * x.size());
    const float* b = rd.take(out);
    std::vector<float> y(out);
    for (size_t i = 0; i < out; ++i) y[i] = dot(w + i * x.size(), x.data(), x.size()) + b[i];
    return y;
}
// linear, LN, optional residual, ReLU.
std::vector<float> hidden(Reader& rd, const std::vector<float>& x, size_t h, bool residual = false) {
    std::vector<float> y = linear(rd, x, h);
    // Gain and offset follow the layer's weights and biases, giving the order weights, bias, gain,
    // offset for each hidden layer.
    const float* g = rd.take(h);
    const float* o = rd.take(h);
    layer_norm(y, g, o);
    // The skip connection is added after the normalisation and before the ReLU. It reads x[i] for
    // i < h, so the input must be as wide as the layer.
    if (residual)
        for (size_t i = 0; i < h; ++i) y[i] = x[i] + y[i];
    relu(y);
    return y;
}
// Returns one linear output per action, or combines a state value with advantages when duelling.
// The duelling tensors come first in the file: a.size() value weights, one value bias, then the
// usual n rows and n biases. That adds a.size() + 1 floats, for example 257 at width 256.
std::vector<float> head(Reader& rd, const std::vector<float>& a, size_t n, bool dueling, bool mean_by_mul) {
    if (!dueling) return linear(rd, a, n);
    const float* vw = rd.take(a.size());
    const float vb = *rd.take(1);
    const float v = dot(vw, a.data(), a.size()) + vb;
    std::vector<float> q = linear(rd, a, n);
    float s = 0.0f;
    for (float x : q) s = s + x;
    // 0.03125 is exactly 1/32, so the multiplying form is a mean only for n = 32, the output count
    // of the card-play network. The advantages are summed here in plain index order, not in lanes.
    const float mean = mean_by_mul ? s * 0.03125f : s / static_cast<float>(n);
    for (auto& x : q) x = (x + v) - mean;
    return q;
}
// Only the first layer sees the observation width; later layers are h by h because x is replaced
// by each layer's output. The same Reader runs through to the head, so nothing may be skipped or
// read twice.
std::vector<float> bid(const std::vector<float>& f, const std::vector<float>& obs, size_t h, size_t layers,
                       bool dueling) {
    Reader rd{f.data()};
    std::vector<float> x = obs;
    for (size_t i = 0; i < layers; ++i) x = hidden(rd, x, h);
    return head(rd, x, 43, dueling, false);
}
// Three hidden layers, with the residual option on the second and third only. The first maps the
// observation width to h, so its input and output cannot in general be added.
std::vector<float> dmc(const std::vector<float>& f, const std::vector<float>& obs, size_t h, bool dueling,
                       bool residual) {
    Reader rd{f.data()};
    std::vector<float> a = hidden(rd, obs, h);
    std::vector<float> b = hidden(rd, a, h, residual);
    a = hidden(rd, b, h, residual);
    return head(rd, a, 32, dueling, true);
}
// Produces 32 * c logits and pads them to the fixed 128. Three classes give 96 values followed by
// 32 zeros; four classes fill the array exactly.
std::vector<float> belief(const std::vector<float>& f, const std::vector<float>& obs, size_t h, size_t c) {
    Reader rd{f.data()};
    std::vector<float> a = hidden(rd, obs, h);
    a = hidden(rd, a, h);
    std::vector<float> q = linear(rd, a, 32 * c);
    q.resize(128, 0.0f);
    return q;
}
}  // namespace ref

// Compares bit patterns because float equality would accept +0 for -0 and reject two identical
// NaNs. Only the first n elements are compared, so either container may be longer.
template <class A, class B>
void expect_same_bits(const A& got, const B& want, size_t n) {
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
            << "index " << i << ": " << got[i] << " vs " << want[i];
}

// Runs `f` once under each kernel.
template <class F>
void under_each_kernel(F f) {
    for (Kernel k : {Kernel::Portable, Kernel::Avx2}) {
        // A kernel that cannot be selected is skipped, so on a CPU without AVX2 the body may run
        // under the portable one alone.
        if (!set_kernel_override(k)) continue;
        SCOPED_TRACE(k == Kernel::Avx2 ? "avx2" : "portable");
        f();
    }
    // Later tests in the same process would otherwise keep the last forced kernel. A failed ASSERT
    // inside f only leaves f, so this line is still reached.
    set_kernel_override(Kernel::Auto);
}

}  // namespace

// ---------------------------------------------------------------- kernels

// Every leftover-row count (out mod 8) against every tail length and a few blocks, then the
// layers and heads of the three networks. The matrix and input also start off a vector
// boundary, and the floats after the last output must stay untouched.
TEST(NnKernels, BothKernelsAgreeBitForBitOnEveryShape) {
    // The loop below calls linear_avx2 directly, past the kernel selection, so on a CPU without
    // AVX2 it has to stop here and not run into an illegal instruction.
    ASSERT_TRUE(cpu_has_avx2()) << "this machine is expected to have AVX2";
    std::vector<std::pair<size_t, size_t>> shapes;  // in, out
    // Outputs 1 to 8 give every count of rows left over from a group of eight, and 9 is a full
    // group plus one. Inputs 0 to 40 pass through every tail length from no block up to five
    // blocks.
    for (size_t out = 1; out <= 9; ++out)
        for (size_t in = 0; in <= 40; ++in) shapes.push_back({in, out});
    for (size_t in : {108, 110, 113, 117, 123}) shapes.push_back({in, 256});  // bid layer 0
    for (size_t in : {415, 411}) shapes.push_back({in, 1024});              // card-play layer 0
    for (size_t in : {108, 304, 330, 380}) shapes.push_back({in, 512});     // belief layer 0
    for (auto s : {std::pair<size_t, size_t>{256, 256}, {256, 43}, {1024, 1024}, {1024, 32}, {512, 512}, {512, 96},
                   {512, 128}, {256, 17}})
        shapes.push_back(s);
    // This pattern is a NaN, and NaN never equals itself, so the guard checks below must compare
    // bits and not floats.
    const float guard = std::bit_cast<float>(0x7fc0beefu);
    Lcg rng(7);
    for (auto [in, out] : shapes) {
        // A shift of 1 allocates one extra float and starts one float in. At least one of the two
        // starting addresses is therefore not on a 32-byte boundary, and a kernel that assumed
        // alignment would fail.
        for (size_t shift : {0, 1}) {
            auto w = rng.many(in * out + shift), b = rng.many(out), x = rng.many(in + shift);
            const float* wp = w.data() + shift;
            const float* xp = x.data() + shift;
            std::vector<float> want(out), yp(out + 2, guard), ya(out + 2, guard);
            for (size_t i = 0; i < out; ++i) want[i] = ref::dot(wp + i * in, xp, in) + b[i];
            linear_portable(wp, b.data(), xp, yp.data(), in, out);
            linear_avx2(wp, b.data(), xp, ya.data(), in, out);
            SCOPED_TRACE("in " + std::to_string(in) + " out " + std::to_string(out) + " shift " + std::to_string(shift));
            expect_same_bits(yp, want, out);
            expect_same_bits(ya, want, out);
            for (size_t i = out; i < out + 2; ++i) {
                EXPECT_EQ(std::bit_cast<uint32_t>(yp[i]), std::bit_cast<uint32_t>(guard));
                EXPECT_EQ(std::bit_cast<uint32_t>(ya[i]), std::bit_cast<uint32_t>(guard));
            }
            // One broken kernel would fail on hundreds of shapes; stopping after the first leaves
            // a readable report with its shape in the trace.
            if (HasFailure()) return;
        }
    }
}

TEST(NnKernels, LinearWithNoInputsReturnsTheBias) {
    // Each output is 0 + bias, so a bias of -0 comes out as +0.
    const float b[3] = {1.5f, -2.0f, -0.0f};
    const float want[3] = {1.5f, -2.0f, 0.0f};
    under_each_kernel([&] {
        // The outputs start at 9 so that a row the kernel never wrote is noticed. Weights and
        // input are null, which is allowed here only because with no inputs there is nothing to
        // read.
        float y[3] = {9, 9, 9};
        linear(nullptr, b, nullptr, y, 0, 3);
        expect_same_bits(y, want, 3);
    });
}

// Dot products whose value depends on the order of operations: eight lane sums over the
// blocks, the lanes added onto 0 in lane order, then the tail in order, each product rounded
// before its add. Each fixture also shows that the alternative it guards against differs.
TEST(NnKernels, SummationOrderAndNoFusedMultiplyAdd) {
    const float big = 1e8f;  // its float spacing is 8, so adding 3 is lost and adding 6 is not
    const float e = 1.0f + std::ldexp(1.0f, -12);
    struct Fixture {
        const char* what;
        std::vector<float> r, x;
        float want, alternative;
    };
    std::vector<Fixture> fixtures;
    {   // lanes over blocks vs one running sum: lane 0 cancels (1e8 - 1e8) before the threes count
        // Elements 0 and 8 share lane 0, which cancels to 0, and the seven lanes of 3 then add up
        // to 21. The running sum meets 1e8 first, loses every 3 to rounding and ends at 0 once
        // -1e8 arrives.
        std::vector<float> r(16, 0.0f), x(16, 1.0f);
        r[0] = big;
        r[8] = -big;
        for (int k = 1; k < 8; ++k) r[k] = 3.0f;
        float seq = 0.0f;
        for (int j = 0; j < 16; ++j) seq = seq + r[j] * x[j];
        fixtures.push_back({"lanes", r, x, 21.0f, seq});
    }
    {   // lane order vs a pairwise tree of the lanes
        // In lane order each 3 is lost against 1e8 and the last lane cancels it, giving 0. The
        // tree first pairs threes into 6, which is large enough to round up by 8 on both sides:
        // (1e8 + 8) + (-1e8 + 8) = 16.
        std::vector<float> r = {big, 3, 3, 3, 3, 3, 3, -big}, x(8, 1.0f);
        const float tree = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]));
        fixtures.push_back({"lane order", r, x, 0.0f, tree});
    }
    {   // tail after the lanes, product rounded: e*e rounds to 1 + 2^-11 and cancels exactly
        // Exactly, e*e is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so the last term
        // is a tie, goes to even and drops. The rounded product cancels element 8 to 0, while the
        // fused form keeps 2^-24. Eight leading zeros push both terms into the tail.
        std::vector<float> r = {0, 0, 0, 0, 0, 0, 0, 0, -1.0f - std::ldexp(1.0f, -11), e};
        std::vector<float> x = {0, 0, 0, 0, 0, 0, 0, 0, 1.0f, e};
        const float fused = std::fma(e, e, r[8]);
        fixtures.push_back({"no fma", r, x, 0.0f, fused});
    }
    const float zero = 0.0f;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        // Proves the fixture can tell the two orders apart; if both gave the same value, the
        // checks after it would show nothing.
        EXPECT_NE(f.alternative, f.want);
        EXPECT_EQ(ref::dot(f.r.data(), f.x.data(), f.r.size()), f.want);
        EXPECT_EQ(dot_portable(f.r.data(), f.x.data(), f.r.size()), f.want);
        under_each_kernel([&] {
            // Eleven rows: one full group of eight and three leftover rows.
            std::vector<float> w, b(11, zero), y(11, 1.0f);
            for (int i = 0; i < 11; ++i) w.insert(w.end(), f.r.begin(), f.r.end());
            linear(w.data(), b.data(), f.x.data(), y.data(), f.r.size(), 11);
            for (float v : y) EXPECT_EQ(v, f.want);
        });
    }
}

TEST(NnKernels, LayerNormAndRelu) {
    // All zeros: every deviation is 0, the output is the offset exactly.
    std::vector<float> x(13, 0.0f), g(13, 3.0f), o(13);
    for (size_t i = 0; i < 13; ++i) o[i] = 0.25f * static_cast<float>(i) - 1.0f;
    layer_norm(x.data(), g.data(), o.data(), 13);
    expect_same_bits(x, o, 13);

    // n = 0 writes nothing.
    float keep = 4.0f;
    layer_norm(&keep, g.data(), o.data(), 0);
    EXPECT_EQ(keep, 4.0f);

    // Random widths against the reference (mean and variance in the lane order).
    Lcg rng(3);
    // The widths cover tail only (1, 5), one exact block (8), block plus tail (9, 17, 100) and
    // whole blocks (64).
    for (size_t n : {1, 5, 8, 9, 17, 64, 100}) {
        auto v = rng.many(n), gg = rng.many(n), oo = rng.many(n);
        for (auto& t : v) t = t * 1000.0f + 3.0f;
        std::vector<float> want = v;
        ref::layer_norm(want, gg.data(), oo.data());
        layer_norm(v.data(), gg.data(), oo.data(), n);
        SCOPED_TRACE(n);
        expect_same_bits(v, want, n);
    }

    // Seven floats: one group of four and three single ones, both with every kind of value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float r[7] = {-1.5f, nan, -0.0f, 2.0f, -1.5f, nan, -0.0f};
    relu(r, 7);
    for (size_t j : {0, 4}) {
        SCOPED_TRACE(j);
        // The negative value must become +0, while NaN and -0 keep their place, just as the v < 0
        // test in ref::relu leaves them. The same three kinds sit at 0 to 2 and 4 to 6, so the
        // grouped and the single-element path have to agree.
        EXPECT_EQ(std::bit_cast<uint32_t>(r[j]), 0u);
        EXPECT_TRUE(std::isnan(r[j + 1]));
        EXPECT_EQ(std::bit_cast<uint32_t>(r[j + 2]), 0x80000000u);
    }
    EXPECT_EQ(r[3], 2.0f);
}

// ---------------------------------------------------------------- files and errors

TEST(NnFiles, ReadErrorsAndSizeRule) {
    TempDir dir;
    const std::string missing = dir.path("missing.bin");
    auto e = BidNet::load_with_hidden(missing, 256);
    ASSERT_FALSE(e);
    // Text and number are those of Linux: 2 is ENOENT and 21, used for the directory below, is
    // EISDIR. On another system these expectations may need other values.
    EXPECT_EQ(e.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(e.error().os_errno, 2);
    EXPECT_FALSE(e.error().invalid_data);
    auto d = DmcNet::load_with_hidden(dir.path(""), 1024);  // a directory
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text, "Is a directory (os error 21)");

    const char five[5] = {0, 0, 0, 0, 1};
    weight_files::write_bytes(dir.path("five"), five, 5);
    for (auto err : {BidNet::load_with_hidden(dir.path("five"), 256).error(),
                     DmcNet::load_with_hidden(dir.path("five"), 1024).error(),
                     BeliefNet::load_with_hidden(dir.path("five"), 512).error()}) {
        // A bad size is marked invalid_data, in contrast to the missing file above, so callers can
        // tell broken content from a failed system call.
        EXPECT_TRUE(err.invalid_data);
        EXPECT_EQ(err.text, "weight file size not a multiple of 4");
    }

    // An empty file passes the size rule and fails each network's own inference.
    weight_files::write_bytes(dir.path("empty"), nullptr, 0);
    EXPECT_EQ(BidNet::load_with_hidden(dir.path("empty"), 256).error().text,
              "cannot infer architecture: 0 floats, hidden=256 (tried 2-4 layers, standard+dueling)");
    EXPECT_EQ(DmcNet::load_with_hidden(dir.path("empty"), 1024).error().text,
              "cannot infer obs_dim: 0 floats, hidden=1024 (neither standard nor dueling layout fits)");
    EXPECT_EQ(BeliefNet::load_with_hidden(dir.path("empty"), 512).error().text,
              "cannot infer obs_dim: 0 floats, hidden=512 (expected layout doesn't fit)");

    // read_floats ignores the bytes past the last whole float.
    const float two[2] = {1.5f, -2.0f};
    char nine[9];
    std::memcpy(nine, two, 8);
    nine[8] = 7;
    weight_files::write_bytes(dir.path("nine"), nine, 9);
    // The raw reader accepts what the network loaders refuse: 9 bytes give 2 floats here, whereas
    // a length that is not a multiple of 4 is an error for load_with_hidden.
    auto f = read_floats(dir.path("nine"));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 2u);
    EXPECT_EQ((*f)[0], 1.5f);
    EXPECT_EQ((*f)[1], -2.0f);
    EXPECT_EQ(read_floats(missing).error().text, "No such file or directory (os error 2)");
}

TEST(NnFiles, HiddenZeroIsRefusedWithTheInferenceError) {
    TempDir dir;
    const std::string p = write_floats(dir.path("w"), std::vector<float>(1000, 0.0f));
    EXPECT_EQ(BidNet::load_with_hidden(p, 0).error().text,
              "cannot infer architecture: 1000 floats, hidden=0 (tried 2-4 layers, standard+dueling)");
    EXPECT_EQ(DmcNet::load_with_hidden(p, 0).error().text,
              "cannot infer obs_dim: 1000 floats, hidden=0 (neither standard nor dueling layout fits)");
    EXPECT_EQ(BeliefNet::load_with_hidden(p, 0).error().text,
              "cannot infer obs_dim: 1000 floats, hidden=0 (expected layout doesn't fit)");
    // Building directly with width 0 is refused too (43 and 32 floats would match the formulas).
    EXPECT_FALSE(BidNet::from_floats_with_layers(std::vector<float>(43), 0, 5, false, 2));
    EXPECT_FALSE(DmcNet::from_floats(std::vector<float>(32), 0, 5, false));
    EXPECT_FALSE(BeliefNet::from_floats(std::vector<float>(96), 0, 5, 3));
    EXPECT_FALSE(BidNet::from_floats_with_layers(std::vector<float>(43), 1, 5, false, 0));
}

TEST(NnFiles, CountMismatchTexts) {
    // The expected counts can be redone by hand. For the bid network, layer 0 has 108*256 + 3*256
    // = 28416 floats, layer 1 has 256*256 + 3*256 = 66304 and the head 43*256 + 43 = 11051,
    // together 105771. The 3 stands for bias, gain and offset.
    std::vector<float> f(10);
    EXPECT_EQ(BidNet::from_floats_with_layers(f, 256, 108, false, 2).error().text,
              "weight file has 10 floats, expected 105771 for obs_dim=108, hidden=256, layers=2, dueling=false");
    EXPECT_EQ(DmcNet::from_floats(f, 1024, 415, true).error().text,
              "weight file has 10 floats, expected 2565153 for hidden=1024, dueling=true");
    EXPECT_EQ(BeliefNet::from_floats(f, 512, 330, 4).error().text,
              "weight file has 10 floats, expected 499840 for obs_dim=330, hidden=512, num_classes=4");
}

// Widths whose counts overflow 64 bits must not wrap into a false fit.
TEST(NnFiles, HugeWidthsNeverWrapIntoAFit) {
    // A two-layer bid network needs h*h + (6 + 43 + d)*h + 43 floats, and h*h is 2^64 here. Lost
    // to wrapping, it would leave exactly the first count below, with d = 108. The other two
    // counts are built in the same way.
    const uint64_t h = 1ull << 32;
    // With wrapping arithmetic h*h = 0, and these counts would "fit" the given widths.
    EXPECT_FALSE(infer_bid_arch((6 + 43 + 108) * h + 43, h));
    EXPECT_FALSE(infer_dmc_arch((9 + 32 + 415) * h + 32, h));
    EXPECT_FALSE(infer_belief_arch((6 + 96 + 330) * h + 96, h));
    // An overflowing count sticks at COUNT_MAX and does not wrap. The mismatch message further
    // down prints that value, 2^64 - 1, as the expected size.
    EXPECT_EQ(bid_float_count(h, 108, 2, false), COUNT_MAX);
    EXPECT_EQ(dmc_float_count(h, 415, false), COUNT_MAX);
    EXPECT_EQ(belief_float_count(UINT64_MAX, 330, 3), COUNT_MAX);
    std::vector<float> f(43);
    auto e = BidNet::from_floats_with_layers(f, UINT64_MAX, 108, false, 2);
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().text.find("expected 18446744073709551615"), std::string::npos);
    EXPECT_FALSE(DmcNet::from_floats(std::vector<float>(32), h, 0, false));
    EXPECT_FALSE(BeliefNet::from_floats(std::vector<float>(96), h, 0, 3));
}

// ---------------------------------------------------------------- architecture inference

TEST(NnInference, BidNetwork) {
    struct Case {
        uint64_t n, h;
        uint64_t obs_dim, layers;
        bool dueling;
    };
    // For h = 1 a standard network has d + 93, d + 97 or d + 101 floats at 2, 3 or 4 layers, and
    // duelling adds 2. So 205 floats can mean a width of 112, 108 or 104, or 110, 106 or 102 when
    // duelling.
    const Case cases[] = {
        {105771, 256, 108, 2, false},
        {105771 + 257, 256, 108, 2, true},
        {205, 1, 108, 3, false},  // six fits; the preferred 110 (2, duel) and 108 (3, std): deeper wins
        {bid_float_count(256, 117, 2, false), 256, 117, 2, false},  // the only fit, not preferred
        {bid_float_count(256, 123, 3, true), 256, 123, 3, true},    // also fits as (2, duel, 382): deeper
        {bid_float_count(512, 113, 4, true), 512, 113, 4, true},
        {bid_float_count(256, 500, 2, false), 256, 241, 3, false},  // none preferred: the deeper fit
        {bid_float_count(256, 114, 2, false), 256, 114, 2, false},
    };
    // At width 256 one more hidden layer costs 256*256 + 3*256 = 259*256 floats, as much as 259
    // extra inputs. That is why 500 inputs at two layers is read as 241 at three, and why 123 at
    // three also fits 382 at two.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        auto a = infer_bid_arch(c.n, c.h);
        ASSERT_TRUE(a) << a.error().text;
        EXPECT_EQ(a->obs_dim, c.obs_dim);
        EXPECT_EQ(a->layers, c.layers);
        EXPECT_EQ(a->dueling, c.dueling);
    }
    // Widths above 500 never fit.
    EXPECT_FALSE(infer_bid_arch(bid_float_count(256, 501, 4, false), 256));
    // With hidden 256 a single hidden-to-hidden matrix already takes 65536 floats, so 1000 cannot
    // fit any depth.
    EXPECT_EQ(infer_bid_arch(1000, 256).error().text,
              "cannot infer architecture: 1000 floats, hidden=256 (tried 2-4 layers, standard+dueling)");
}

TEST(NnInference, CardPlayAndBeliefNetworks) {
    struct DCase {
        uint64_t n, h, d;
        bool dueling;
    };
    // At h = 1 the count is d + 75, or d + 77 when duelling, so the small cases fit both layouts.
    // 492 means 417 or 415 and the duelling 415 wins; 490 means 415 or 413 and the standard 415
    // wins; 491 means 416 or 414, and the standard layout is taken.
    for (const DCase& c : {DCase{2564128, 1024, 415, false}, DCase{2565153, 1024, 415, true},
                           DCase{2560032, 1024, 411, false}, DCase{2561057, 1024, 411, true},
                           DCase{492, 1, 415, true}, DCase{490, 1, 415, false}, DCase{491, 1, 416, false}}) {
        SCOPED_TRACE(c.n);
        auto a = infer_dmc_arch(c.n, c.h);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->obs_dim, c.d);
        EXPECT_EQ(a->dueling, c.dueling);
    }
    // At or below the standard overhead (2h^2 + 41h + 32) and not the duelling one.
    EXPECT_EQ(infer_dmc_arch(2 * 4 + 82 + 32, 2).error().text,
              "cannot infer obs_dim: 122 floats, hidden=2 (neither standard nor dueling layout fits)");

    struct BCase {
        uint64_t n, h, d, c;
    };
    // At h = 1 the count is d + 199 for three classes and d + 263 for four. So 371 means 172 or
    // 108 inputs, and 300 means 101 or 37, where three classes are taken first.
    for (const BCase& c : {BCase{483424, 512, 330, 3}, BCase{499840, 512, 330, 4},
                           BCase{belief_float_count(256, 108, 3), 256, 108, 3},
                           BCase{belief_float_count(256, 380, 4), 256, 380, 4},
                           BCase{371, 1, 108, 4},    // both fit: only the C = 4 width (108) is preferred
                           BCase{300, 1, 101, 3}}) {  // both fit, neither preferred: the first
        SCOPED_TRACE(c.n);
        auto a = infer_belief_arch(c.n, c.h);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->obs_dim, c.d);
        EXPECT_EQ(a->num_classes, c.c);
    }
}

TEST(NnInference, BidLoadTriesThreeWidths) {
    TempDir dir;
    // Zeros are enough, because the shape is inferred from the number of floats and not from their
    // values.
    const std::string p512 = write_floats(dir.path("b512"), std::vector<float>(bid_float_count(512, 108, 2, false)));
    auto net = BidNet::load(p512);
    ASSERT_TRUE(net) << net.error().text;
    EXPECT_EQ(net->hidden(), 512u);
    EXPECT_EQ(net->obs_dim(), 108u);
    const std::string none = write_floats(dir.path("none"), std::vector<float>(1000));
    // When no width fits, the text names hidden=256, although load also accepts files of width 512
    // as shown above.
    EXPECT_EQ(BidNet::load(none).error().text,
              "cannot infer architecture: 1000 floats, hidden=256 (tried 2-4 layers, standard+dueling)");
    const std::string p256 = write_floats(dir.path("b256"), std::vector<float>(105771));
    auto n256 = BidNet::load(p256);
    ASSERT_TRUE(n256);
    EXPECT_EQ(n256->hidden(), 256u);
    EXPECT_EQ(n256->layers(), 2u);
    EXPECT_FALSE(n256->dueling());
}

// ---------------------------------------------------------------- gain-zero fixtures

// With every gain 0 a hidden layer outputs ReLU(offset) exactly, so each head is computable by
// hand; distinct values per tensor reveal a wrong tensor order.
namespace {
// Gain 0 wipes out the normalised value, so output i is ReLU(offset0 + i) whatever the input.
// Weights and biases are non-zero on purpose: read in place of gain or offset, they would change
// the result.
Floats gain_zero_layer(size_t in, size_t h, float offset0) {
    Floats f;
    f.fill(in * h, 0.5f).gen(h, [](size_t i) { return 100.0f + static_cast<float>(i); });  // weights, bias
    f.fill(h, 0.0f).gen(h, [&](size_t i) { return offset0 + static_cast<float>(i); });     // gain, offset
    return f;
}
void append(Floats& a, const Floats& b) { a.v.insert(a.v.end(), b.v.begin(), b.v.end()); }
}  // namespace

TEST(NnNets, BidNetGainZeroHeads) {
    TempDir dir;
    std::vector<float> obs(108, 1.0f);
    // Two layers of width 2; the last outputs ReLU([1, 2]) = [1, 2].
    Floats plain = gain_zero_layer(108, 2, -5.0f);
    // This layer alone fixes the head's input at [1, 2]; the first layer's offsets of -5 and -4
    // yield zeros that gain 0 then hides anyway.
    append(plain, gain_zero_layer(2, 2, 1.0f));
    Floats head;
    head.gen(86, [](size_t i) { return i % 2 == 0 ? static_cast<float>(i / 2) : 1.0f; })  // row j = [j, 1]
        .gen(43, [](size_t j) { return 0.25f * static_cast<float>(j); });
    Floats p = plain;
    append(p, head);
    auto net = BidNet::load_with_hidden(write_floats(dir.path("plain"), p.v), 2);
    ASSERT_TRUE(net) << net.error().text;
    EXPECT_EQ(net->obs_dim(), 108u);
    EXPECT_EQ(net->layers(), 2u);
    under_each_kernel([&] {
        auto q = net->evaluate(obs);
        // Row j gives j*1 + 1*2, and the bias adds 0.25j. For j = 4 that is 4 + 2 + 1 = 7.
        for (int j = 0; j < 43; ++j) EXPECT_EQ(q[j], static_cast<float>(j) + 2.0f + 0.25f * static_cast<float>(j));
    });

    // Duelling: V = [1, 0.5] . [1, 2] + 0.25 = 2.25; adv_j = j; S / 43 = 903 / 43 = 21.
    Floats d = plain;
    d.list({1.0f, 0.5f, 0.25f}).gen(86, [](size_t i) { return i % 2 == 0 ? static_cast<float>(i / 2) : 0.0f; });
    d.fill(43, 0.0f);
    auto duel = BidNet::load_with_hidden(write_floats(dir.path("duel"), d.v), 2);
    ASSERT_TRUE(duel) << duel.error().text;
    EXPECT_TRUE(duel->dueling());
    auto q = duel->evaluate(obs);
    float centred = 0.0f;
    for (int j = 0; j < 43; ++j) {
        EXPECT_EQ(q[j], (static_cast<float>(j) + 2.25f) - 21.0f);
        // Subtracting the mean advantage leaves outputs that average V, so these differences
        // should sum to about 0.
        centred += q[j] - 2.25f;
    }
    EXPECT_NEAR(centred / 43.0f, 0.0f, 1e-4f);

    // A short observation is a broken invariant; a longer one has its tail ignored.
    EXPECT_THROW(net->evaluate(std::span<const float>(obs.data(), 107)), InternalFailure);
    std::vector<float> longer(200, 1.0f);
    EXPECT_EQ(net->evaluate(longer), net->evaluate(obs));
}

TEST(NnNets, DmcNetGainZeroHeadsAndResidual) {
    TempDir dir;
    std::vector<float> obs(415, 1.0f);
    // Offsets: layer 0 [-1, 1] -> a = [0, 1]; layer 1 [2, -3]; layer 2 [1, 4].
    Floats body = gain_zero_layer(415, 2, -1.0f);
    {
        Floats l1 = gain_zero_layer(2, 2, 0.0f);
        // gain_zero_layer writes its offsets last, so the final two floats are the offsets of the
        // two units. Their order in the file is what makes this overwrite valid.
        l1.v[l1.v.size() - 2] = 2.0f;
        l1.v[l1.v.size() - 1] = -3.0f;
        append(body, l1);
        Floats l2 = gain_zero_layer(2, 2, 0.0f);
        l2.v[l2.v.size() - 2] = 1.0f;
        l2.v[l2.v.size() - 1] = 4.0f;
        append(body, l2);
    }
    Floats p = body;
    p.gen(64, [](size_t i) { return i % 2 == 0 ? 1.0f : static_cast<float>(i / 2); })  // row c = [1, c]
        .gen(32, [](size_t c) { return -static_cast<float>(c); });
    const std::string path = write_floats(dir.path("plain"), p.v);
    auto net = DmcNet::load_with_hidden(path, 2);
    ASSERT_TRUE(net) << net.error().text;
    EXPECT_EQ(net->obs_dim(), 415u);
    EXPECT_FALSE(net->dueling());
    under_each_kernel([&] {
        // Without residual the last layer gives [1, 4]: q_c = 1 + 4c - c.
        auto q = net->evaluate(obs);
        for (int c = 0; c < 32; ++c) EXPECT_EQ(q[c], 1.0f + 3.0f * static_cast<float>(c));
        // With residual: b = ReLU([0,1] + [2,-3]) = [2, 0]; a = ReLU([2,0] + [1,4]) = [3, 4].
        net->residual = true;
        q = net->evaluate(obs);
        for (int c = 0; c < 32; ++c) EXPECT_EQ(q[c], 3.0f + 3.0f * static_cast<float>(c));
        // The flag is a field of the network and not part of the weight file. It has to go back to
        // false for the next kernel's first check and for the comparison with direct below.
        net->residual = false;
    });
    auto direct = DmcNet::from_floats(p.v, 2, 415, false);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->evaluate(obs), net->evaluate(obs));

    // Duelling: V = [0.5, 0.25] . [1, 4] + 2 = 3.5; adv_c = c (S = 496, mean 15.5).
    Floats d = body;
    d.list({0.5f, 0.25f, 2.0f}).gen(64, [](size_t i) { return i % 2 == 0 ? static_cast<float>(i / 2) : 0.0f; });
    d.fill(32, 0.0f);
    auto duel = DmcNet::load_with_hidden(write_floats(dir.path("duel"), d.v), 2);
    ASSERT_TRUE(duel) << duel.error().text;
    EXPECT_TRUE(duel->dueling());
    auto q = duel->evaluate(obs);
    float sum = 0.0f;
    for (int c = 0; c < 32; ++c) {
        EXPECT_EQ(q[c], (static_cast<float>(c) + 3.5f) - 15.5f);
        sum += q[c] - 3.5f;
    }
    EXPECT_NEAR(sum, 0.0f, 1e-4f);
    EXPECT_THROW(duel->evaluate(std::span<const float>(obs.data(), 414)), InternalFailure);
}

TEST(NnNets, BeliefNetGainZeroAndWeights) {
    TempDir dir;
    // Last hidden output [1, 2]; head row r = [r, 0], bias 0: logit r = r (card-major).
    Floats f = gain_zero_layer(330, 2, -7.0f);
    append(f, gain_zero_layer(2, 2, 1.0f));
    // Rows are grouped by card, so with three classes row 3*card + class belongs to one card; row
    // 7 is card 2, class 1. Input [1, 2] and row [r, 0] make the logit equal its row number, which
    // would expose any reordering.
    f.gen(192, [](size_t i) { return i % 2 == 0 ? static_cast<float>(i / 2) : 0.0f; }).fill(96, 0.0f);
    auto net = BeliefNet::load_with_hidden(write_floats(dir.path("b"), f.v), 2);
    ASSERT_TRUE(net) << net.error().text;
    EXPECT_EQ(net->obs_dim(), 330u);
    EXPECT_EQ(net->num_classes(), 3u);
    std::vector<float> obs(330, 1.0f);
    auto l = net->evaluate(obs);
    for (int r = 0; r < 128; ++r) EXPECT_EQ(l[r], r < 96 ? static_cast<float>(r) : 0.0f);
    EXPECT_THROW(net->evaluate(std::span<const float>(obs.data(), 329)), InternalFailure);
}

TEST(NnNets, BeliefToWeights) {
    // Seat s holds cards 8s to 8s + 7, so observer 1 knows cards 8 to 15 from its own hand.
    CardSet hands[4] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u};
    GameState g = GameState::initial(hands, 0);
    g.played = bit(20);  // a played card (not in anyone's hand here; known all the same)
    g.trick[3] = 31;     // a card on the trick
    const unsigned o = 1;
    BeliefLogits equal{};
    CardWeights w = belief_to_weights(equal, 3, g, o);
    for (unsigned c = 0; c < 32; ++c) {
        const bool known = (hands[o] | bit(20) | bit(31)) & bit(c);
        EXPECT_EQ(w[o][c], 0.0f);
        // Equal logits split an unknown card evenly. Card 0 is really in seat 0's hand, yet seats
        // 2, 3 and 0 each get 1/3, because the weights show what the observer knows and not where
        // the card lies.
        for (unsigned s : {2u, 3u, 0u}) EXPECT_EQ(w[s][c], known ? 0.0f : 1.0f / 3.0f) << c;
    }
    // C = 3: softmax over next, partner, previous in that class order.
    BeliefLogits l{};
    l[3 * 0 + 0] = 2.0f;  // card 0: next = seat 2
    l[3 * 0 + 2] = -1.0f;
    w = belief_to_weights(l, 3, g, o);
    // The largest logit, 2, is subtracted before exp, so the exponents are 0, -2 and -3 and cannot
    // overflow. Expected values are built in the same way and the same order because the
    // comparison is exact.
    const float e0 = std::exp(0.0f), e1 = std::exp(-2.0f), e2 = std::exp(-3.0f);
    const float s = (e0 + e1) + e2;
    EXPECT_EQ(w[2][0], e0 / s);
    EXPECT_EQ(w[3][0], e1 / s);
    EXPECT_EQ(w[0][0], e2 / s);
    // C = 4: the observer's class is dropped and the rest renormalised.
    BeliefLogits l4{};
    // With four classes the index is 4*card + class and class 0 is the observer, which moves next,
    // partner and previous to classes 1, 2 and 3.
    l4[4 * 5 + 0] = 10.0f;  // card 5: almost all mass on the observer
    l4[4 * 5 + 2] = 1.0f;   // partner
    w = belief_to_weights(l4, 4, g, o);
    EXPECT_EQ(w[o][5], 0.0f);
    EXPECT_NEAR(w[0][5] + w[2][5] + w[3][5], 1.0f, 1e-6f);
    EXPECT_GT(w[3][5], w[2][5]);  // partner of 1 is 3
    {
        // Bit for bit: softmax sum in class order, then the column total over absolute seats.
        const float m = 10.0f;
        const float e[4] = {std::exp(10.0f - m), std::exp(0.0f - m), std::exp(1.0f - m), std::exp(0.0f - m)};
        const float s4 = ((e[0] + e[1]) + e[2]) + e[3];
        // Classes are relative to the observer, columns are absolute seats. For observer 1,
        // previous is seat 0, next is 2 and partner is 3. The total is then summed by seat and not
        // by class, and that order decides the last bit.
        float col[4] = {e[3] / s4, 0.0f, e[1] / s4, e[2] / s4};  // seats 0..3: previous, observer, next, partner
        const float t = (((col[0] + 0.0f) + col[1]) + col[2]) + col[3];
        for (unsigned seat = 0; seat < 4; ++seat) EXPECT_EQ(w[seat][5], col[seat] / t) << seat;
    }
    // Any count other than 3 reads as 4.
    CardWeights w7 = belief_to_weights(l4, 7, g, o);
    EXPECT_EQ(w7, w);
}

// ---------------------------------------------------------------- random nets against the reference

TEST(NnNets, RandomNetsMatchTheReferenceBitForBit) {
    Lcg rng(11);
    struct BidCase {
        size_t h, d, layers;
        bool dueling;
    };
    // Widths 5 and 9 leave partial blocks and partial row groups, while 16 has none. The
    // dimensions are passed in, so no inference can hide a wrong layout.
    for (const BidCase& c : {BidCase{5, 108, 3, true}, BidCase{9, 113, 2, false}, BidCase{16, 123, 4, true}}) {
        auto f = rng.many(bid_float_count(c.h, c.d, c.layers, c.dueling));
        auto obs = rng.many(c.d);
        auto net = BidNet::from_floats_with_layers(f, c.h, c.d, c.dueling, c.layers);
        ASSERT_TRUE(net);
        auto want = ref::bid(f, obs, c.h, c.layers, c.dueling);
        under_each_kernel([&] { expect_same_bits(net->evaluate(obs), want, 43); });
    }
    struct DmcCase {
        size_t h, d;
        bool dueling, residual;
    };
    for (const DmcCase& c : {DmcCase{9, 411, false, false}, DmcCase{12, 415, true, true}, DmcCase{3, 20, true, false}}) {
        auto f = rng.many(dmc_float_count(c.h, c.d, c.dueling));
        auto obs = rng.many(c.d);
        auto net = DmcNet::from_floats(f, c.h, c.d, c.dueling);
        ASSERT_TRUE(net);
        // The flag is set on the network after building, since the floats carry no trace of it;
        // the reference receives the same value.
        net->residual = c.residual;
        auto want = ref::dmc(f, obs, c.h, c.dueling, c.residual);
        under_each_kernel([&] { expect_same_bits(net->evaluate(obs), want, 32); });
    }
    for (size_t cls : {3, 4}) {
        const size_t h = 6, d = 304;
        auto f = rng.many(belief_float_count(h, d, cls));
        auto obs = rng.many(d);
        auto net = BeliefNet::from_floats(f, h, d, cls);
        ASSERT_TRUE(net);
        auto want = ref::belief(f, obs, h, cls);
        under_each_kernel([&] { expect_same_bits(net->evaluate(obs), want, 128); });
    }
}

TEST(NnNets, InputWidthChecksForCallers) {
    // Accepted widths differ from caller to caller. The player takes 444 but not 372, the
    // environment takes 372 but not 444, and the judge refuses 415, which the player accepts. A
    // width must therefore be checked with the function of the place that will use it.
    EXPECT_TRUE(bid_obs_width_supported(108));
    EXPECT_TRUE(bid_obs_width_supported(123));
    EXPECT_FALSE(bid_obs_width_supported(114));
    EXPECT_TRUE(bid_judge_width_ok(108));
    EXPECT_FALSE(bid_judge_width_ok(107));
    EXPECT_TRUE(dmc_player_width_ok(411));
    EXPECT_TRUE(dmc_player_width_ok(415));
    EXPECT_TRUE(dmc_player_width_ok(444));
    EXPECT_FALSE(dmc_player_width_ok(413));
    EXPECT_FALSE(dmc_player_width_ok(372));
    EXPECT_TRUE(dmc_env_width_ok(372));
    EXPECT_FALSE(dmc_env_width_ok(444));
    EXPECT_TRUE(dmc_judge_width_ok(411));
    EXPECT_FALSE(dmc_judge_width_ok(415));
    EXPECT_TRUE(belief_sampling_width_ok(108));
    EXPECT_FALSE(belief_sampling_width_ok(330));
    EXPECT_TRUE(belief_search_width_ok(330));
    EXPECT_TRUE(belief_search_width_ok(380));
    EXPECT_FALSE(belief_search_width_ok(350));
}

// ---------------------------------------------------------------- caches

namespace {
// Stands in as a cache's reader and returns one float more than the file holds, as if the file had
// grown between validation and reading. Read errors pass through unchanged.
std::expected<std::vector<float>, IoError> read_one_more(const std::string& path) {
    auto f = read_floats(path);
    if (f) f->push_back(0.0f);
    return f;
}
}  // namespace

TEST(NnCache, BidWeightsAreSharedPerPathAndWidth) {
    TempDir dir;
    BidWeightCache cache;
    Lcg rng(5);
    const std::string path = dir.path("bid.bin");
    auto floats = rng.many(105771);
    write_floats(path, floats);

    auto a = bid_weights(cache, path, 256);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)->hidden, 256u);
    EXPECT_EQ((*a)->obs_dim, 108u);
    EXPECT_EQ((*a)->layers, 2u);
    EXPECT_FALSE((*a)->dueling);
    EXPECT_EQ((*a)->floats, floats);
    // A hit reads no file: it survives the file's removal.
    std::filesystem::remove(path);
    auto b = bid_weights(cache, path, 256);
    ASSERT_TRUE(b);
    // Comparing the pointers shows that both callers share one weight set and do not hold equal
    // copies.
    EXPECT_EQ(a->get(), b->get());
    // Another width is another entry; its miss fails on the missing file and is not cached.
    auto c = bid_weights(cache, path, 512);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), path + "#512: No such file or directory (os error 2)");
    EXPECT_EQ(cache.size(), 1u);
    // The file appearing later is picked up by the next request.
    write_floats(path, std::vector<float>(bid_float_count(512, 110, 2, true)));
    auto d = bid_weights(cache, path, 512);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)->obs_dim, 110u);
    EXPECT_TRUE((*d)->dueling);
    EXPECT_EQ(cache.size(), 2u);

    // A net rebuilt from the cached set matches one loaded from the same floats.
    write_floats(path, floats);
    auto direct = BidNet::load_with_hidden(path, 256);
    ASSERT_TRUE(direct);
    // The set held by a still has the original floats although the file has been rewritten twice
    // since, so a cached set does not follow its file.
    BidNet rebuilt = bid_net_from_weights(**a);
    auto obs = rng.many(108);
    EXPECT_EQ(rebuilt.evaluate(obs), direct->evaluate(obs));

    BidWeights broken = **a;
    broken.floats.pop_back();
    // A set whose float count disagrees with its own dimensions is a broken invariant, so this
    // throws, unlike a bad file, which is returned as an error.
    EXPECT_THROW(bid_net_from_weights(broken), InternalFailure);
}

TEST(NnCache, ErrorsAndTheSecondReadDisagreeing) {
    TempDir dir;
    const std::string path = dir.path("bid.bin");
    write_floats(path, std::vector<float>(105771));
    BidWeightCache odd(&read_one_more);
    auto r = bid_weights(odd, path, 256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), path + "#256: weight file changed while loading (105771 floats validated, 105772 read)");
    // A load that fails after validation must leave no entry, or later requests would receive
    // weights that do not match their shape.
    EXPECT_EQ(odd.size(), 0u);

    BidWeightCache cache;
    write_floats(dir.path("small"), std::vector<float>(1000));
    EXPECT_EQ(bid_weights(cache, dir.path("small"), 256).error(),
              dir.path("small") + "#256: cannot infer architecture: 1000 floats, hidden=256 (tried 2-4 layers, "
                                  "standard+dueling)");
    EXPECT_EQ(bid_weights(cache, dir.path("small"), 0).error(),
              dir.path("small") + "#0: cannot infer architecture: 1000 floats, hidden=0 (tried 2-4 layers, "
                                  "standard+dueling)");

    DmcWeightCache dcache;
    // The card-play cache takes no width and its error text has only the path, without the #width
    // suffix of the bid cache; hidden is fixed at 1024, as the next message shows.
    EXPECT_EQ(dmc_weights(dcache, dir.path("nope")).error(),
              dir.path("nope") + ": No such file or directory (os error 2)");
    EXPECT_EQ(dmc_weights(dcache, dir.path("small")).error(),
              dir.path("small") +
                  ": cannot infer obs_dim: 1000 floats, hidden=1024 (neither standard nor dueling layout fits)");
    DmcWeightCache dodd(&read_one_more);
    const std::string dpath = write_floats(dir.path("dmc"), std::vector<float>(dmc_float_count(1024, 4, false)));
    EXPECT_FALSE(dmc_weights(dodd, dpath));
    EXPECT_EQ(dodd.size(), 0u);
}

TEST(NnCache, DmcWeightsThroughTheProcessCache) {
    TempDir dir;
    Lcg rng(9);
    const std::string path = dir.path("dmc.bin");
    // Three inputs keep the fixture small and its shape unambiguous: duelling adds 1025 floats,
    // which is no multiple of 1024, so the standard layout cannot fit this count.
    auto floats = rng.many(dmc_float_count(1024, 3, true));
    write_floats(path, floats);
    // Without a cache argument the shared process cache is used. Its entries can outlast this
    // test, so the path comes from a temporary directory and not from a fixed name.
    auto a = dmc_weights(path);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)->hidden, 1024u);
    EXPECT_EQ((*a)->obs_dim, 3u);
    EXPECT_TRUE((*a)->dueling);
    auto b = dmc_weights(path);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->get(), b->get());
    DmcNet rebuilt = dmc_net_from_weights(**a);
    auto direct = DmcNet::load_with_hidden(path, 1024);
    ASSERT_TRUE(direct);
    const std::vector<float> obs = {0.5f, -1.0f, 2.0f};
    EXPECT_EQ(rebuilt.evaluate(obs), direct->evaluate(obs));
    auto g = bid_weights(dir.path("missing"), 256);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), dir.path("missing") + "#256: No such file or directory (os error 2)");
}
