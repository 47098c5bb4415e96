// Play-generator inference at two model sizes (d 64 with 2 layers, d 256 with 6), on weight
// files of random values written here: a single step under the portable and the AVX2 kernel,
// a batched step of 16 sequences per sequence against a single step, and one
// generate_worlds_batch of 16 worlds from the opening lead. Kernels are measured in turns
// within one run and each figure is the median of the repeats.
//
//   bench_playgen [--full] [--repeats N]
//
// The run is short, so --full (N 5) keeps the default size.
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/playgen_cache.h"
#include "engine/game.h"
#include "nn_kernels.h"
#include "playgen/infer.h"
#include "playgen/tokens.h"
#include "progress.h"

using namespace mirbex;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
    uint32_t d, layers, heads;
};

// A version-2 file of uniform noise in [-1/sqrt(d), 1/sqrt(d)).
std::string write_model(const fs::path& dir, const Shape& s, uint64_t seed) {
    const uint64_t n = *playgen_float_count(s.d, s.layers, 31, 122, true);
    std::vector<float> f(n);
    uint64_t x = seed * 2 + 1;
    const float scale = 1.0f / std::sqrt(static_cast<float>(s.d));
    for (float& v : f) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        v = (static_cast<float>(x >> 40) / 16777216.0f * 2.0f - 1.0f) * scale;
    }
    // The card head's bias, just before the bid head, favours low card indexes: hidden seats
    // then mostly follow suit and most sequences play the deal out.
    float* card_bias = f.data() + n - (43ull * s.d + 43) - 32;
    for (int c = 0; c < 32; ++c) card_bias[c] = -0.5f * static_cast<float>(c);
    const std::string path = (dir / ("d" + std::to_string(s.d) + ".bin")).string();
    std::ofstream out(path, std::ios::binary);
    out.write("MIRBPG02", 8);
    for (uint32_t v : {s.d, s.layers, s.heads}) out.write(reinterpret_cast<const char*>(&v), 4);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(n * 4));
    return path;
}

// Seconds per call of `fn`, run for at least `min_s`.
double per_call(const std::function<void()>& fn, double min_s) {
    size_t calls = 0;
    const auto t0 = Clock::now();
    double el = 0;
    do {
        fn();
        ++calls;
        el = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (el < min_s);
    return el / static_cast<double>(calls);
}

// One read of every weight matrix, eight floats at a time: the floor of a single step when
// the weights do not fit in the caches.
__attribute__((target("avx2"))) float read_weights(const PlaygenModel& m) {
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (const Block& b : m.blocks)
        for (const std::vector<float>* t : {&b.w_qkv, &b.w_o, &b.w_gate, &b.w_up, &b.w_down})
            for (size_t i = 0; i + 32 <= t->size(); i += 32)
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) acc[k] = _mm256_add_ps(acc[k], _mm256_loadu_ps(t->data() + i + 8 * k));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    return lanes[0];
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    std::vector<double> single[2], batch[2], worlds[2];  // [portable, avx2]
};

void run_shape(const fs::path& dir, const Shape& shape, int repeats) {
    bench::phase("play generator d %u, %u layers: single and batched steps, 16 worlds (%d repeats)", shape.d,
                 shape.layers, repeats);
    const auto model = playgen_model(write_model(dir, shape, shape.d));
    if (!model) {
        std::printf("cannot load the model: %s\n", model.error().c_str());
        return;
    }
    const PlaygenModel& m = **model;

    // A deal bid 80 in hearts by the first bidder and passed out, followed by seat 0 up to
    // the opening lead.
    Rng deal_rng = Rng::from_seed(3);
    GameState g = deal_random(0, deal_rng);
    PlaygenSampler sampler(*model);
    sampler.init_deal(g, 0);
    for (Action a : {bid_action(8, 1), PASS, PASS, PASS}) {
        sampler.record_action(g, g.player, a);
        step(g, a);
    }
    sampler.sync_cache();
    const uint64_t p = sampler.cache.len;
    const Tok prompt = prompt_token(relative_seat(seat_index(g.player), 0), SEG_PLAY);

    KvCache single = sampler.cache;
    KvCacheBatch batch = KvCacheBatch::from_prefix(m, sampler.cache, 16);
    const std::vector<Tok> toks(16, prompt);
    const std::vector<uint8_t> active(16, 1);
    size_t worlds_made[2] = {};

    const double step_s = shape.d >= 256 ? 0.05 : 0.02;
    Figures fig;
    std::vector<double> floor;
    volatile float sink = 0;
    for (int rep = 0; rep < repeats; ++rep) {
        floor.push_back(per_call([&] { sink = sink + read_weights(m); }, step_s));
        for (int k = 0; k < 2; ++k) {
            set_kernel_override(k ? Kernel::Avx2 : Kernel::Portable);
            fig.single[k].push_back(per_call(
                [&] {
                    (void)m.forward_token(single, prompt, p);
                    single.truncate(m, p);
                },
                step_s));
            fig.batch[k].push_back(per_call(
                [&] {
                    (void)m.forward_tokens_batch(batch, toks, active);
                    batch.lens.assign(16, p);
                },
                step_s));
            fig.worlds[k].push_back(per_call(
                [&] {
                    Rng rng = Rng::from_seed(11);
                    worlds_made[k] = sampler.generate_worlds_batch(g, 16, rng, 1.0f).size();
                },
                0.0));
        }
    }
    set_kernel_override(Kernel::Auto);

    const double s0 = median(fig.single[0]) * 1e6, s1 = median(fig.single[1]) * 1e6;
    const double b0 = median(fig.batch[0]) * 1e6 / 16, b1 = median(fig.batch[1]) * 1e6 / 16;
    const double w0 = median(fig.worlds[0]) * 1e3, w1 = median(fig.worlds[1]) * 1e3;
    std::printf("d %u, %u layers, %u heads, after a %llu-token prefix (median of %d):\n", shape.d, shape.layers,
                shape.heads, static_cast<unsigned long long>(p), repeats);
    std::printf("  single step          portable %9.1f us   vector %9.1f us   vector %.2fx faster\n", s0, s1,
                s0 / s1);
    std::printf("    (one plain read of the %.1f MB of weight matrices: %.1f us)\n",
                static_cast<double>(shape.layers) * (4.0 * shape.d * shape.d + 3.0 * shape.d * m.ffn) * 4 / 1e6,
                median(floor) * 1e6);
    std::printf("  batched step of 16   portable %9.1f us   vector %9.1f us   per sequence\n", b0, b1);
    std::printf("    per sequence against a single step: portable %.2fx, vector %.2fx cheaper\n", s0 / b0, s1 / b1);
    std::printf("  generate_worlds_batch of 16 from the opening lead\n");
    std::printf("                       portable %9.2f ms   vector %9.2f ms   vector %.2fx faster (%zu worlds kept)\n",
                w0, w1, w0 / w1, worlds_made[1]);
    if (worlds_made[0] != worlds_made[1]) std::printf("  the two kernels kept different worlds!\n");
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--repeats")) repeats = std::max(1, std::atoi(argv[++i]));
    if (!cpu_has_avx2()) {
        std::printf("no AVX2 on this processor: only the portable kernel exists here\n");
        return 0;
    }
    const fs::path dir = fs::temp_directory_path() / ("mirbex_bench_playgen_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const Shape& s : {Shape{64, 2, 4}, Shape{256, 6, 8}}) run_shape(dir, s, repeats);
    fs::remove_all(dir);
    return 0;
}
