/*
 * Checks the playgen model from its weight file up to the analyst that answers queries with it.
 * Models are built in memory from seeded random weights, some of them written to a temporary
 * directory and loaded back, then stepped token by token and compared with slow reference versions
 * of the same formulas. Where bits are compared, the order of float operations is part of the
 * contract, and the portable and AVX2 kernels must give identical results. The sampler tests
 * follow a game by recording an action before it is applied to the state, then check the tokens
 * queued and the worlds or deals generated. Fixed seeds make each run repeatable.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/playgen_cache.h"
#include "engine/game.h"
#include "engine/rng.h"
#include "nn_kernels.h"
#include "playgen/analysis.h"
#include "playgen/infer.h"
#include "playgen/step_ops.h"
#include "playgen/tokens.h"
#include "playgen_fixtures.h"

using namespace mirbex;
namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------------ fixtures

const char* magic_of(int version) {
    // Any version other than 1 or 2 gets the version-3 magic.
    return version == 1 ? "MIRBPG01" : version == 2 ? "MIRBPG02" : "MIRBPG03";
}

using playgen_fixtures::blank_playgen;

// Lists the weight tensors in the order they are stored in a file: embeddings, then block by
// block, then the final norm and the heads. serialize() writes in this order and random_model()
// draws in it, so moving an entry changes both the file layout and the weights a seed produces.
// The pointers refer into m and are valid only while m stays in place.
std::vector<std::vector<float>*> tensors(PlaygenModel& m) {
    std::vector<std::vector<float>*> t = {&m.tok_emb, &m.suit_emb, &m.seat_emb, &m.segment_emb, &m.pos_emb};
    for (Block& b : m.blocks)
        for (auto* p : {&b.norm1, &b.w_qkv, &b.b_qkv, &b.w_o, &b.b_o, &b.norm2, &b.w_gate, &b.b_gate, &b.w_up,
                        &b.b_up, &b.w_down, &b.b_down})
            t.push_back(p);
    for (auto* p : {&m.final_norm, &m.card_head_w, &m.card_head_b}) t.push_back(p);
    // The bid head comes last and only when the model has one, so a version-1 payload simply ends
    // after the card head.
    if (m.has_bid_head) t.push_back(&m.bid_head_w), t.push_back(&m.bid_head_b);
    return t;
}

// Fills every tensor with uniform values between -scale and scale, drawn in the order of
// tensors(), so a seed fixes the whole model.
PlaygenModel random_model(int version, uint32_t d, uint32_t layers, uint32_t heads, uint64_t seed,
                          float scale = 0.5f) {
    PlaygenModel m = blank_playgen(version, d, layers, heads);
    Rng rng = Rng::from_seed(seed);
    for (auto* t : tensors(m))
        for (float& x : *t) x = (draw_unit_f32(rng) * 2.0f - 1.0f) * scale;
    // Norm weights are multipliers, so they are moved to be centred on 1. With the default scale
    // of 0.5 they lie between 0.5 and 1.5 and a norm cannot wipe out or flip its input.
    for (Block& b : m.blocks)
        for (auto* n : {&b.norm1, &b.norm2})
            for (float& x : *n) x += 1.0f;
    for (float& x : m.final_norm) x += 1.0f;
    return m;
}

// Lays out 8 magic bytes, then d, layers and heads as little-endian 32-bit words at offsets 8, 12
// and 16, then the raw floats from offset 20. Nothing checks that the payload fits the header,
// which lets the error cases build files that disagree with themselves.
std::vector<uint8_t> file_bytes(const char* magic, uint32_t d, uint32_t layers, uint32_t heads,
                                const std::vector<float>& payload) {
    std::vector<uint8_t> out(magic, magic + 8);
    for (uint32_t v : {d, layers, heads})
        for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
    const size_t at = out.size();
    out.resize(at + payload.size() * 4);
    // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (!payload.empty()) std::memcpy(out.data() + at, payload.data(), payload.size() * 4);
    return out;
}

// The version only picks the magic; the tensors written are those m really holds. Pass the version
// the model was built with, or the file will not match its own magic.
std::vector<uint8_t> serialize(PlaygenModel& m, int version) {
    std::vector<float> payload;
    for (auto* t : tensors(m)) payload.insert(payload.end(), t->begin(), t->end());
    return file_bytes(magic_of(version), m.d_model, m.n_layers, m.n_heads, payload);
}

struct TempDir {
    fs::path dir;
    TempDir() {
        // The process id keeps test processes running at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("mirbex_playgen_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    // Replaces a file of the same name. The stream is a temporary, so it is flushed and closed at
    // the end of its statement, before the path is returned to a caller that will read it.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p.string();
    }
};

// One directory for the whole run, made on first use and removed at program exit. Tests share it,
// and playgen_model() remembers paths, so each test needs file names of its own.
TempDir& tmp() {
    static TempDir t;
    return t;
}

std::shared_ptr<const PlaygenModel> shared(PlaygenModel m) {
    return std::make_shared<const PlaygenModel>(std::move(m));
}

// Double-precision reference of one step, written straight from the formulas.
struct RefCache {
    // ref_step() appends one row per layer at each call, so the row index is the position only if
    // tokens are fed in order from 0.
    std::vector<std::vector<std::vector<double>>> k, v;  // [layer][pos][d]
};

// Divides by the root mean square of x, then scales by w. The 1e-6 under the root keeps an
// all-zero x finite: inv becomes 1000 and the result stays zero.
std::vector<double> ref_norm(const std::vector<double>& x, const std::vector<float>& w) {
    double s = 0;
    for (double e : x) s += e * e;
    const double inv = 1.0 / std::sqrt(s / x.size() + 1e-6);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * inv * w[i];
    return y;
}

// w is stored row by row, with b.size() rows of x.size() weights each, so the shape comes from the
// two vectors and is not passed.
std::vector<double> ref_lin(const std::vector<float>& w, const std::vector<float>& b, const std::vector<double>& x) {
    std::vector<double> y(b.size());
    for (size_t r = 0; r < b.size(); ++r) {
        double s = b[r];
        for (size_t i = 0; i < x.size(); ++i) s += double(w[r * x.size() + i]) * x[i];
        y[r] = s;
    }
    return y;
}

// Runs one token through the embeddings and all blocks, and returns the hidden state before the
// final norm. pos must equal the number of rows already in c, because the attention loop reads
// rows 0 to pos.
std::vector<double> ref_step(const PlaygenModel& m, RefCache& c, Tok t, size_t pos) {
    const size_t d = m.d_model, hd = d / m.n_heads;
    std::vector<double> x(d);
    for (size_t i = 0; i < d; ++i)
        x[i] = double(m.tok_emb[t.id * d + i]) + m.suit_emb[t.suit * d + i] + m.seat_emb[t.seat * d + i] +
               m.segment_emb[t.segment * d + i] + m.pos_emb[pos * d + i];
    // The resize creates the layers on the first call and changes nothing afterwards, so earlier
    // positions are kept.
    c.k.resize(m.n_layers), c.v.resize(m.n_layers);
    for (size_t l = 0; l < m.n_layers; ++l) {
        const Block& b = m.blocks[l];
        // One product gives 3 * d numbers: the query in the first third, the key in the second and
        // the value in the last.
        const auto qkv = ref_lin(b.w_qkv, b.b_qkv, ref_norm(x, b.norm1));
        // The key and value are stored before the scores are computed because a position also
        // attends to itself.
        c.k[l].emplace_back(qkv.begin() + d, qkv.begin() + 2 * d);
        c.v[l].emplace_back(qkv.begin() + 2 * d, qkv.end());
        std::vector<double> out(d, 0.0);
        for (size_t g = 0; g < m.n_heads; ++g) {
            std::vector<double> sc(pos + 1);
            double mx = -1e300, z = 0;
            for (size_t p = 0; p <= pos; ++p) {
                double s = 0;
                for (size_t i = 0; i < hd; ++i) s += qkv[g * hd + i] * c.k[l][p][g * hd + i];
                sc[p] = s / std::sqrt(double(hd));
                mx = std::max(mx, sc[p]);
            }
            // Turns scores into weights in place while summing them. Subtracting the maximum makes
            // the largest term exp(0) = 1, so nothing overflows: scores 2 and 0 become 1 and about
            // 0.135, with z about 1.135.
            for (double& s : sc) z += (s = std::exp(s - mx));
            for (size_t p = 0; p <= pos; ++p)
                for (size_t i = 0; i < hd; ++i) out[g * hd + i] += c.v[l][p][g * hd + i] * sc[p] / z;
        }
        const auto o = ref_lin(b.w_o, b.b_o, out);
        for (size_t j = 0; j < d; ++j) x[j] += o[j];
        const auto h2 = ref_norm(x, b.norm2);
        auto a = ref_lin(b.w_gate, b.b_gate, h2);
        const auto u = ref_lin(b.w_up, b.b_up, h2);
        // The gate is the tanh form of GELU applied to a, multiplied unit by unit with the second
        // projection u of the same normed input.
        for (size_t j = 0; j < a.size(); ++j)
            a[j] = 0.5 * a[j] * (1 + std::tanh(std::sqrt(2 / M_PI) * (a[j] + 0.044715 * a[j] * a[j] * a[j]))) * u[j];
        const auto y = ref_lin(b.w_down, b.b_down, a);
        for (size_t j = 0; j < d; ++j) x[j] += y[j];
    }
    return x;
}

// A random model whose card head prefers low card indexes, so that hidden seats mostly
// follow suit and most generated sequences reach the end of the deal.
std::shared_ptr<const PlaygenModel> playing_model(int version, uint64_t seed, float slope = 0.5f) {
    // The small scale keeps the random part of the logits weak, so the bias set below decides the
    // preference.
    PlaygenModel m = random_model(version, 16, 1, 2, seed, 0.1f);
    // With slope 0.5 card 0 gets a bias of 0 and card 31 gets -15.5. A slope of 0 leaves the
    // choice to the random weights alone.
    for (int c = 0; c < 32; ++c) m.card_head_b[c] = -slope * c;
    return std::make_shared<const PlaygenModel>(std::move(m));
}

// Compares bytes and not values: +0 and -0 differ, and two NaNs with the same bits are equal. Both
// are the reverse of what == on floats says.
bool same_bits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * 4) == 0; }

// The kernels this processor runs, the portable one first.
std::vector<Kernel> kernels() {
    std::vector<Kernel> k{Kernel::Portable};
    if (cpu_has_avx2()) k.push_back(Kernel::Avx2);
    return k;
}

// Forces a kernel for its lifetime.
struct UseKernel {
    // The destructor goes back to Kernel::Auto and not to the kernel forced before, so two of
    // these must not be nested.
    explicit UseKernel(Kernel k) {
        set_kernel_override(k);
    }
    ~UseKernel() { set_kernel_override(Kernel::Auto); }
    // A copy would reset the kernel when it died, while the first object was still meant to hold
    // it.
    UseKernel(const UseKernel&) = delete;
    UseKernel& operator=(const UseKernel&) = delete;
};

const char* kernel_name(Kernel k) { return k == Kernel::Avx2 ? "avx2" : "portable"; }

// A random source that replays given words.
struct Script final : RandomSource {
    // at() throws once the words run out, so code that draws more than the test planned fails
    // instead of reading past the end. The index tells how many words were drawn.
    std::vector<uint32_t> words;
    size_t at = 0;
    uint32_t next_u32() override { return words.at(at++); }
};

// Deals a random hand, bids `trump` at 80 by the first bidder and three passes, feeding the sampler.
GameState start_play_followed(PlaygenSampler& s, uint64_t seed, unsigned observer, unsigned trump) {
    // The seed fixes the cards and, through its two low bits, the first argument of the deal, so
    // the same seed gives the same game whatever the observer.
    Rng rng = Rng::from_seed(seed);
    GameState g = deal_random(static_cast<uint8_t>(seed & 3), rng);
    s.init_deal(g, observer);
    for (Action a : {bid_action(8, trump), PASS, PASS, PASS}) {
        // Recording comes first because step() moves g.player on; in the other order the action
        // would be credited to the next seat.
        s.record_action(g, g.player, a);
        step(g, a);
    }
    return g;
}

// Plays the lowest legal card each time, so the line of play depends only on the deal. The caller
// must not ask for more cards than are left.
void play_cards(PlaygenSampler& s, GameState& g, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const Card c = lowest_card(legal_plays(g));
        s.record_action(g, g.player, c);
        step(g, c);
    }
}

}  // namespace

// ------------------------------------------------------------------ weight file

TEST(PlaygenFile, FloatCountsOfTheDocumentedExamples) {
    // For d 64, ffn 170 and two layers: embeddings (31 + 5 + 5 + 3 + 122) * 64 = 10624, blocks 2 *
    // 49812 = 99624, final norm 64, card head 32 * 65 = 2080 and bid head 43 * 65 = 2795, which
    // add up to 115187. The second count has 24 fewer positions and no bid head.
    EXPECT_EQ(playgen_float_count(64, 2, 31, 122, true), 115187u);
    EXPECT_EQ(playgen_float_count(64, 2, 31, 98, false), 110856u);
    EXPECT_EQ(playgen_float_count(64, 2, 41, 124, true), 115955u);
    // A count too large for the integer type must come back as no value, since a wrapped product
    // could match the size of a small file.
    EXPECT_FALSE(playgen_float_count(0xFFFFFFFFull, 0xFFFFFFFFull, 41, 124, true).has_value());

    // Each size is the 20-byte header plus four bytes per float: 20 + 4 * 115187 = 460768 for
    // version 2.
    const std::pair<int, size_t> sizes[] = {{2, 460768}, {1, 443444}, {3, 463840}};
    for (auto [version, bytes] : sizes) {
        PlaygenModel m = random_model(version, 64, 2, 4, 1);
        const auto file = serialize(m, version);
        ASSERT_EQ(file.size(), bytes) << version;
        auto loaded = parse_playgen_model(file);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(loaded->is_v3, version == 3);
        EXPECT_EQ(loaded->has_bid_head, version >= 2);
        // 170 is 8 * 64 / 3 rounded down; the file does not store this width.
        EXPECT_EQ(loaded->ffn, 170u);
        // These tensors lie late in the payload, so a wrong size or order of anything before them
        // would shift their values and show here.
        EXPECT_EQ(loaded->blocks[1].w_down, m.blocks[1].w_down);
        EXPECT_EQ(loaded->bid_head_b, m.bid_head_b);
        EXPECT_EQ(loaded->card_head_b, m.card_head_b);
    }
}

// Each case changes one thing in a file that loads, or builds a header that disagrees with its
// payload, and pins the exact message. The messages also fix which check wins when several would
// apply: d0_v2 has zero heads as well, yet must report d_model.
TEST(PlaygenFile, LoaderErrors) {
    PlaygenModel v2 = random_model(2, 8, 1, 2, 3);
    const auto good = serialize(v2, 2);
    PlaygenModel v1 = random_model(1, 8, 1, 2, 3);
    const auto good_v1 = serialize(v1, 1);
    // Takes the bytes by value, so an edit never reaches the good file used by the next case.
    auto with = [](std::vector<uint8_t> b, auto edit) { edit(b); return b; };

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;  // nullptr: loads
    };
    // "short" is one byte less than the 20-byte header. One to three extra bytes do not make a
    // float and are tolerated, while four are reported as trailing data. With d_model 0 only the
    // head biases remain, 32 floats in version 1 and 32 + 43 = 75 in version 2, so those payloads
    // pass the size check and reach the d_model check.
    const std::vector<Case> cases = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 19), "weight file too short"},
        {"empty_d0", file_bytes("MIRBPG02", 0, 0, 1, {}), "weight file truncated"},
        {"magic", with(good, [](auto& b) { b[7] = '4'; }), "bad MIRBPG magic"},
        {"plus1", with(good, [](auto& b) { b.push_back(1); }), nullptr},
        {"plus3", with(good, [](auto& b) { b.insert(b.end(), 3, 0); }), nullptr},
        {"plus4", with(good, [](auto& b) { b.insert(b.end(), 4, 0); }), "trailing weight data"},
        {"minus_float", with(good, [](auto& b) { b.resize(b.size() - 4); }), "weight file truncated"},
        {"minus_byte", with(good, [](auto& b) { b.resize(b.size() - 1); }), "weight file truncated"},
        {"v1_of_v2_size", with(good, [](auto& b) { b[7] = '1'; }), "trailing weight data"},
        {"v2_without_bid_head", with(good_v1, [](auto& b) { b[7] = '2'; }), "weight file truncated"},
        {"v3", with(serialize(*std::make_unique<PlaygenModel>(random_model(3, 8, 1, 2, 3)), 3), [](auto&) {}),
         nullptr},
        {"heads0", with(good, [](auto& b) { b[16] = 0; }), "n_heads 0 does not divide d_model 8"},
        {"heads3", with(good, [](auto& b) { b[16] = 3; }), "n_heads 3 does not divide d_model 8"},
        {"huge", file_bytes("MIRBPG02", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, {1, 2, 3}), "weight file truncated"},
        {"huge_d", file_bytes("MIRBPG02", 0x40000000u, 1, 1, {1, 2, 3}), "weight file truncated"},
        // With d_model 0 every layer holds no float, so the size fits for any layer count.
        {"d0_max_layers", file_bytes("MIRBPG01", 0, 0xFFFFFFFFu, 1, std::vector<float>(32)), "d_model is 0"},
        {"d0_1e7_layers", file_bytes("MIRBPG01", 0, 10000000, 1, std::vector<float>(32)), "d_model is 0"},
        {"d0_v2", file_bytes("MIRBPG02", 0, 3, 0, std::vector<float>(75)), "d_model is 0"},
    };
    for (const Case& c : cases) {
        // Every case gets its own path because a model that loaded once is served again for the
        // same path text.
        const std::string path = tmp().write(std::string("err_") + c.name + ".bin", c.bytes);
        const auto r = playgen_model(path);
        if (c.reason == nullptr) {
            // The streamed r.error() is evaluated only when the expectation fails, which is the
            // one case where an error exists to be read.
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), path + ": " + c.reason) << c.name;
        }
    }
}

// A read that asks for too much must consume nothing: after the refused take(2) the last float can
// still be read.
TEST(PlaygenFile, ReaderTakeLeavesPositionOnFailure) {
    const std::vector<float> data = {1, 2, 3};
    Reader r{data, 0};
    EXPECT_EQ(*r.take(2), (std::vector<float>{1, 2}));
    EXPECT_EQ(r.take(2).error(), "weight file truncated");
    EXPECT_EQ(r.pos, 2u);
    EXPECT_EQ(*r.take(1), (std::vector<float>{3}));
}

// The text of the path is the key, not the file it leads to. Only successes are remembered, so a
// path that failed is tried again at the next request.
TEST(PlaygenCache, SharesOneModelPerPathTextAndRetriesFailures) {
    PlaygenModel m = random_model(2, 8, 1, 2, 4);
    const std::string path = tmp().write("cached.bin", serialize(m, 2));
    auto a = playgen_model(path);
    ASSERT_TRUE(a.has_value());
    fs::remove(path);  // a second request must not touch the file
    auto b = playgen_model(path);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->get(), b->get());

    tmp().write("cached.bin", serialize(m, 2));
    // The extra "." names the same file with different text, since joining paths does not
    // normalise them. It must therefore load a second model.
    const std::string other = (tmp().dir / "." / "cached.bin").string();
    auto c = playgen_model(other);
    ASSERT_TRUE(c.has_value());
    EXPECT_NE(c->get(), a->get());

    const std::string missing = (tmp().dir / "later.bin").string();
    auto e = playgen_model(missing);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), missing + ": No such file or directory (os error 2)");
    tmp().write("later.bin", serialize(m, 2));
    EXPECT_TRUE(playgen_model(missing).has_value());
}

// ------------------------------------------------------------------ inference

TEST(PlaygenInfer, Dot8SumsInBlockedOrder) {
    // Forty values make one block of 32 and a tail of 8. In a block, index 8 * j + k belongs to
    // lane k of accumulator j.
    std::vector<float> a(40), b(40, 1.0f);
    Rng rng = Rng::from_seed(9);
    for (float& x : a) x = (draw_unit_f32(rng) - 0.5f) * 1000.0f;
    // The two huge values fall in accumulators 0 and 1 and cancel only when those are added up.
    // Near 1e8 neighbouring floats are 8 apart, so small terms are rounded away at points that
    // depend on the order.
    a[3] = 1e8f, a[11] = -1e8f, a[35] = 0.37f;
    float p[4][8] = {};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 8; ++k) p[j][k] = a[8 * j + k] * b[8 * j + k];
    float r[4];
    // Each accumulator is folded in pairs of lanes, from left to right over the pairs. Grouping
    // them otherwise gives the same sum on paper but other bits.
    for (int j = 0; j < 4; ++j)
        r[j] = (((p[j][0] + p[j][1]) + (p[j][2] + p[j][3])) + (p[j][4] + p[j][5])) + (p[j][6] + p[j][7]);
    // The tail is summed first and the four accumulators are added to it afterwards.
    float t = 0;
    for (int i = 32; i < 40; ++i) t += a[i] * b[i];
    const float expect = (((t + r[0]) + r[1]) + r[2]) + r[3];
    float seq = 0;
    for (int i = 0; i < 40; ++i) seq += a[i];
    EXPECT_EQ(dot8(a.data(), b.data(), 40), expect);
    EXPECT_NE(expect, seq);  // the fixture does tell the two orders apart
    // With fewer than 32 elements there is no block, so the result is the plain left-to-right sum.
    float small = 0;
    for (int i = 0; i < 7; ++i) small += a[i] * b[i];
    EXPECT_EQ(dot8(a.data(), b.data(), 7), small);
}

// Only a few weights are set, so the whole step can be followed by hand. The expected numbers rest
// on blank_playgen() leaving the matrices and biases at zero and the final norm at one.
TEST(PlaygenInfer, HandComputedStepOnATinyModel) {
    PlaygenModel m = blank_playgen(2, 4, 1, 2);
    for (int i = 0; i < 4; ++i) m.tok_emb[1 * 4 + i] = float(i + 1);  // start token: (1, 2, 3, 4)
    // Adds 0.5 to the first component, so the embedding sum is (1.5, 2, 3, 4).
    m.pos_emb[0] = 0.5f;
    Block& b = m.blocks[0];
    const float v[4] = {1.0f, -1.0f, 2.0f, 0.5f};
    // Bias entries 8 to 11 are the value third of the 12 outputs, so the value is v whatever the
    // input. The identity in w_o passes it through unchanged.
    for (int i = 0; i < 4; ++i) b.b_qkv[8 + i] = v[i], b.w_o[i * 4 + i] = 1.0f;
    // Unit 0 becomes gelu(1) * 2, about 1.68, and all other units stay at zero.
    b.b_gate[0] = 1.0f, b.b_up[0] = 2.0f;
    b.w_down[0 * m.ffn + 0] = 1.0f;  // y[0] takes the first gated unit
    b.b_down[3] = 0.25f;
    // Card 5 reads the third component of the normed state, and card 7 sees nothing but its bias.
    m.card_head_w[5 * 4 + 2] = 1.0f, m.card_head_b[7] = -3.0f;

    KvCache cache = KvCache::make(m);
    const auto x = m.forward_token(cache, start_token(), 0);
    // Position 0 attends to itself: the attention output is the value slice.
    const double gelu1 = 0.5 * (1 + std::tanh(std::sqrt(2 / M_PI) * 1.044715));
    // Each entry adds the embedding, the attention output and the feed-forward output. That gives
    // about (4.18, 1, 5, 4.75).
    const double expect[4] = {1.5 + 1 + 2 * gelu1, 2 - 1, 3 + 2, 4 + 0.5 + 0.25};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], expect[i], 1e-5) << i;
    EXPECT_EQ(cache.len, 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cache.v[0][i], v[i]);

    double s = 0;
    for (double e : expect) s += e * e;
    const double inv = 1 / std::sqrt(s / 4 + 1e-6);
    // The state (4.18, 1, 5, 4.75) has a root mean square of about 4.06, so card 5 gets 5 / 4.06,
    // about 1.23.
    const auto lg = m.logits(x);
    EXPECT_NEAR(lg[5], expect[2] * inv, 1e-5);
    EXPECT_EQ(lg[7], -3.0f);
    EXPECT_EQ(lg[0], 0.0f);
}

// Checks the formulas and not the rounding, so the tolerance grows with the size of the expected
// value. Both caches advance together, and the later tokens attend to all the earlier ones.
TEST(PlaygenInfer, MatchesADoublePrecisionReference) {
    PlaygenModel m = random_model(2, 40, 2, 4, 11);
    KvCache cache = KvCache::make(m);
    RefCache ref;
    const Tok seq[] = {start_token(), position_token(1, 0), card_token(3, 2, 0, 0), prompt_token(1, 1),
                       bid_token(6, 1), prompt_token(2, 1)};
    for (size_t p = 0; p < 6; ++p) {
        const auto x = m.forward_token(cache, seq[p], p);
        const auto r = ref_step(m, ref, seq[p], p);
        for (size_t i = 0; i < 40; ++i) ASSERT_NEAR(x[i], r[i], 1e-4 * (1 + std::fabs(r[i]))) << p << " " << i;
    }
}

// Single-precision reference written from the formulas in their stated order: the step
// must agree with it bit for bit (dot8 blocks and tails, norm, softmax, gate, residuals).
namespace {

// The accumulators run on across blocks and are folded once at the end. For n = 72 two blocks
// cover 64 products and a tail of 8 is summed apart.
float ref_dot8(const float* a, const float* b, size_t n) {
    float p[4][8] = {};
    const size_t whole = n / 32 * 32;
    for (size_t blk = 0; blk < whole; blk += 32)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 8; ++k) p[j][k] += a[blk + 8 * j + k] * b[blk + 8 * j + k];
    float t = 0.0f;
    for (size_t i = whole; i < n; ++i) t += a[i] * b[i];
    if (whole == 0) return t;
    float res = t;
    for (int j = 0; j < 4; ++j)
        res = res + ((((p[j][0] + p[j][1]) + (p[j][2] + p[j][3])) + (p[j][4] + p[j][5])) + (p[j][6] + p[j][7]));
    return res;
}

// x is multiplied by inv first and by the weight second; combining inv and the weight first would
// round differently.
std::vector<float> ref_norm32(const std::vector<float>& x, const float* w) {
    float s = 0.0f;
    for (float e : x) s += e * e;
    const float eps = 1e-6f;
    const float inv = 1.0f / std::sqrt(s / float(x.size()) + eps);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = (x[i] * inv) * w[i];
    return y;
}

// The bias is added after the finished product. ref_lin() starts its sum from the bias, which is
// harmless within a tolerance but would change bits here.
std::vector<float> ref_lin32(const std::vector<float>& w, const std::vector<float>& b, const std::vector<float>& x) {
    std::vector<float> y(b.size());
    for (size_t r = 0; r < b.size(); ++r) y[r] = ref_dot8(&w[r * x.size()], x.data(), x.size()) + b[r];
    return y;
}

// Follows the same path as ref_step(), with brackets that fix each rounding. kc and vc gain one
// row per layer and call, so pos must count up from 0 here too.
std::vector<float> ref_step32(const PlaygenModel& m, std::vector<std::vector<std::vector<float>>>& kc,
                              std::vector<std::vector<std::vector<float>>>& vc, Tok t, size_t pos) {
    const size_t d = m.d_model, hd = d / m.n_heads;
    std::vector<float> x(d);
    for (size_t i = 0; i < d; ++i)
        x[i] = (((m.tok_emb[t.id * d + i] + m.suit_emb[t.suit * d + i]) + m.seat_emb[t.seat * d + i]) +
                m.segment_emb[t.segment * d + i]) + m.pos_emb[pos * d + i];
    kc.resize(m.n_layers), vc.resize(m.n_layers);
    for (size_t l = 0; l < m.n_layers; ++l) {
        const Block& b = m.blocks[l];
        const auto qkv = ref_lin32(b.w_qkv, b.b_qkv, ref_norm32(x, b.norm1.data()));
        kc[l].emplace_back(qkv.begin() + d, qkv.begin() + 2 * d);
        vc[l].emplace_back(qkv.begin() + 2 * d, qkv.end());
        std::vector<float> out(d, 0.0f);
        // Scores are multiplied by a reciprocal and not divided by the root. The softmax does the
        // same with 1 / z, because the two forms can differ in the last bit.
        const float c = 1.0f / std::sqrt(float(hd));
        for (size_t g = 0; g < m.n_heads; ++g) {
            std::vector<float> sc(pos + 1), e(pos + 1);
            for (size_t p = 0; p <= pos; ++p) {
                float s = 0.0f;
                for (size_t i = 0; i < hd; ++i) s += qkv[g * hd + i] * kc[l][p][g * hd + i];
                sc[p] = s * c;
            }
            float mx = -INFINITY;
            for (float s : sc) mx = std::max(mx, s);
            float z = 0.0f;
            for (size_t p = 0; p <= pos; ++p) e[p] = std::exp(sc[p] - mx);
            for (size_t p = 0; p <= pos; ++p) z += e[p];
            const float r = 1.0f / z;
            // Positions are added from oldest to newest, and each weight is finished before it
            // multiplies the value. Both choices affect the bits.
            for (size_t p = 0; p <= pos; ++p)
                for (size_t i = 0; i < hd; ++i) out[g * hd + i] = vc[l][p][g * hd + i] * (e[p] * r) + out[g * hd + i];
        }
        const auto o = ref_lin32(b.w_o, b.b_o, out);
        for (size_t j = 0; j < d; ++j) x[j] = o[j] + x[j];
        const auto h2 = ref_norm32(x, b.norm2.data());
        auto a = ref_lin32(b.w_gate, b.b_gate, h2);
        const auto u = ref_lin32(b.w_up, b.b_up, h2);
        for (size_t j = 0; j < a.size(); ++j) {
            const float av = a[j];
            // 0.7978846 is sqrt(2 / pi) in single precision. The cubic is built from left to right
            // starting at av * 0.044715.
            const float th = std::tanh((((av * 0.044715f) * av) * av + av) * 0.7978846f);
            a[j] = ((th + 1.0f) * (av * 0.5f)) * u[j];
        }
        const auto y = ref_lin32(b.w_down, b.b_down, a);
        for (size_t j = 0; j < d; ++j) x[j] = y[j] + x[j];
    }
    return x;
}

}  // namespace

TEST(PlaygenInfer, StepFollowsTheWrittenFloatOrderBitForBit) {
    // d = 72: rows of 72 (two blocks and a tail of 8), ffn 192 (six whole blocks), 3 heads of 24.
    PlaygenModel m = random_model(2, 72, 2, 3, 31);
    for (Kernel kernel : kernels()) {
        SCOPED_TRACE(kernel_name(kernel));
        UseKernel use(kernel);
        // Cache and reference start empty for every kernel, since both only accept positions in
        // order.
        KvCache cache = KvCache::make(m);
        std::vector<std::vector<std::vector<float>>> kc, vc;
        const Tok seq[] = {start_token(), position_token(3, 1), card_token(5, 2, 0, 0), prompt_token(2, 1),
                           bid_token(17, 2), prompt_token(3, 1), bid_token(COINCHE, 3)};
        for (size_t p = 0; p < std::size(seq); ++p) {
            const auto x = m.forward_token(cache, seq[p], p);
            const auto r = ref_step32(m, kc, vc, seq[p], p);
            // The assertion stops the test at the first difference. Past this line x and r are the
            // same bits, so the heads can be checked against a norm computed from r.
            ASSERT_TRUE(same_bits(x.data(), r.data(), m.d_model)) << p;
            const auto nrm = ref_norm32(r, m.final_norm.data());
            const auto lg = m.logits(x);
            const auto bl = m.bid_logits(x);
            for (size_t c = 0; c < 32; ++c)
                ASSERT_EQ(lg[c], ref_dot8(&m.card_head_w[c * m.d_model], nrm.data(), m.d_model) + m.card_head_b[c]) << c;
            for (size_t k = 0; k < 43; ++k)
                ASSERT_EQ(bl[k], ref_dot8(&m.bid_head_w[k * m.d_model], nrm.data(), m.d_model) + m.bid_head_b[k]) << k;
        }
    }
}

// Three sequences start from one shared prefix. Row 0 continues it, row 1 stays idle, and row 2
// takes other tokens, so any mixing between rows would show against the two single caches.
TEST(PlaygenInfer, BatchedStepsEqualSingleStepsBitForBit) {
    PlaygenModel m = random_model(2, 40, 2, 4, 12);
    const size_t d = 40;
    const Tok seq[] = {start_token(), position_token(2, 3), card_token(0, 1, 0, 0), card_token(7, 3, 0, 0),
                       prompt_token(3, 1), bid_token(PASS, 3), prompt_token(0, 1), bid_token(39, 0)};
    KvCache prefix = KvCache::make(m);
    for (size_t p = 0; p < 5; ++p) (void)m.forward_token(prefix, seq[p], p);

    KvCacheBatch batch = KvCacheBatch::from_prefix(m, prefix, 3);
    EXPECT_EQ(batch.lens, (std::vector<uint64_t>{5, 5, 5}));
    // Each sequence owns context * d floats per layer. Positions past the prefix must be zero and
    // not leftovers.
    for (size_t s = 0; s < 3; ++s)
        for (size_t i = 5 * d; i < m.context * d; ++i) ASSERT_EQ(batch.k[1][s * m.context * d + i], 0.0f);
    ASSERT_TRUE(same_bits(batch.v[0].data() + 2 * m.context * d, prefix.v[0].data(), 5 * d));

    KvCache single = prefix;
    KvCache other = prefix;
    const Tok other_seq[] = {prompt_token(1, 2), card_token(4, 0, 1, 2), prompt_token(2, 2)};
    for (size_t p = 5; p < 8; ++p) {
        // The idle row still carries a valid token, which must have no effect: its output is zero
        // and its length stays at 5.
        const std::vector<Tok> toks = {seq[p], prompt_token(0, 2), other_seq[p - 5]};
        const std::vector<uint8_t> active = {1, 0, 1};
        const auto out = m.forward_tokens_batch(batch, toks, active);
        const auto x = m.forward_token(single, seq[p], p);
        const auto y = m.forward_token(other, other_seq[p - 5], p);
        EXPECT_TRUE(same_bits(out.data(), x.data(), d)) << p;
        EXPECT_TRUE(same_bits(out.data() + 2 * d, y.data(), d)) << p;
        for (size_t i = 0; i < d; ++i) EXPECT_EQ(out[d + i], 0.0f);
        const auto la = m.logits(std::span<const float>(out.data(), d));
        const auto lb = m.logits(x);
        EXPECT_TRUE(same_bits(la.data(), lb.data(), 32));
    }
    EXPECT_EQ(batch.lens, (std::vector<uint64_t>{8, 5, 8}));
    EXPECT_TRUE(same_bits(batch.k[1].data(), single.k[1].data(), 8 * d));
}

// ------------------------------------------------------------------ vector and portable kernels

namespace {

// Values of very different sizes, with zeros of both signs, so that any change in the order
// of a sum shows in its bits.
std::vector<float> awkward(size_t n, Rng& rng) {
    std::vector<float> v(n);
    for (float& x : v) {
        const uint32_t w = rng.next_u32();
        // About one value in 17 is a zero, with its sign taken from another bit of the word. The
        // others are scaled by powers of two from -12 to 11.
        if (w % 17 == 0) x = (w & 32) ? -0.0f : 0.0f;
        else x = std::ldexp(draw_unit_f32(rng) * 2.0f - 1.0f, static_cast<int>(w % 24) - 12);
    }
    return v;
}

// Both matmul forms on the same inputs, into outputs prefilled with a marker; they must
// agree bit for bit and leave the rows of inactive sequences as they were.
void expect_same_matmul(size_t in, size_t out, const std::vector<uint8_t>& active, Rng& rng) {
    const size_t n = active.size();
    const auto w = awkward(in * out, rng), b = awkward(out, rng), x = awkward(in * n, rng);
    // A quiet NaN with a recognisable payload. Products of finite inputs do not produce it, so
    // finding it afterwards means that the element was never written.
    const float marker = std::bit_cast<float>(0x7fc01234u);
    std::vector<float> yp(n * out, marker), yv(n * out, marker);
    matmul_batch_portable(w.data(), b.data(), x.data(), active, in, out, yp.data());
    matmul_batch_avx2(w.data(), b.data(), x.data(), active, in, out, yv.data());
    ASSERT_TRUE(same_bits(yp.data(), yv.data(), n * out));
    // Works in both directions: active rows must have lost the marker everywhere, and inactive
    // rows must have kept it everywhere.
    for (size_t s = 0; s < n; ++s)
        for (size_t r = 0; r < out; ++r)
            ASSERT_EQ(std::bit_cast<uint32_t>(yp[s * out + r]) == 0x7fc01234u, !active[s]) << s << " " << r;
}

}  // namespace

TEST(PlaygenKernels, VectorProductsEqualPortableBitForBit) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2";
    Rng rng = Rng::from_seed(71);
    std::vector<size_t> lengths;
    // Lengths 1 to 63 cover every tail with no block and with one block; 64 to 70 add a second
    // block.
    for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    for (size_t n : {64, 96, 170, 256, 682}) lengths.push_back(n);  // rows of the model shapes
    for (size_t n : lengths) {
        const auto a = awkward(n, rng), b = awkward(n, rng);
        const float p = dot8_portable(a.data(), b.data(), n);
        ASSERT_EQ(std::bit_cast<uint32_t>(p), std::bit_cast<uint32_t>(dot8_avx2(a.data(), b.data(), n))) << n;
    }
    // Odd lengths and row counts under every active pattern of seven sequences: one to four
    // active share a tile, more go in groups of four.
    for (size_t in = 1; in <= 70; ++in)
        for (size_t out : {1, 9, 17})
            for (unsigned pattern = 0; pattern < 128; ++pattern) {
                // All 128 subsets of seven rows are tried, including the empty one, where nothing
                // may be written.
                std::vector<uint8_t> active(7);
                for (size_t s = 0; s < 7; ++s) active[s] = pattern >> s & 1;
                SCOPED_TRACE(testing::Message() << in << "x" << out << " pattern " << pattern);
                expect_same_matmul(in, out, active, rng);
            }
    // The weight shapes of d 64 and d 256 models, and their heads, with batches of 16.
    const std::pair<size_t, size_t> shapes[] = {{64, 192}, {64, 64}, {64, 170}, {170, 64}, {64, 43},
                                                {256, 768}, {256, 256}, {256, 682}, {682, 256}, {256, 32}};
    // The patterns leave different remainders after groups of four: 0x01FF has nine active rows
    // and 0x1FFF thirteen, one over in each case, and 0xFFFE has fifteen, three over. 0x5555
    // spreads its eight rows with gaps.
    for (auto [in, out] : shapes)
        for (unsigned pattern : {0xFFFFu, 0x0001u, 0x8000u, 0x5555u, 0x01FFu, 0x1FFFu, 0xFFFEu}) {
            std::vector<uint8_t> active(16);
            for (size_t s = 0; s < 16; ++s) active[s] = pattern >> s & 1;
            SCOPED_TRACE(testing::Message() << in << "x" << out << " pattern " << pattern);
            expect_same_matmul(in, out, active, rng);
        }
}

namespace {

// A token that indexes every table of a version-2 model: random id, suit, seat and segment.
Tok random_token(Rng& rng) {
    // The limits are the table sizes: 31 ids, 5 suits, 5 seats and 3 segments. A step refuses
    // values beyond them.
    const uint32_t w = rng.next_u32();
    return Tok{static_cast<uint8_t>(w % 31), static_cast<uint8_t>((w >> 8) % 5), static_cast<uint8_t>((w >> 16) % 5),
               static_cast<uint8_t>((w >> 24) % 3)};
}

// Every output of a run: single steps over the whole context with both heads, then batched
// steps under random active patterns, each active row checked against single steps of its
// own sequence.
std::vector<float> step_outputs(const PlaygenModel& m, uint64_t seed) {
    std::vector<float> all;
    // Tokens and active patterns come from this one generator, so two runs with the same seed line
    // up element by element.
    Rng rng = Rng::from_seed(seed);
    KvCache cache = KvCache::make(m);
    for (uint64_t p = 0; p < m.context; ++p) {
        const auto x = m.forward_token(cache, random_token(rng), p);
        const auto lg = m.logits(x);
        const auto bl = m.bid_logits(x);
        all.insert(all.end(), x.begin(), x.end());
        all.insert(all.end(), lg.begin(), lg.end());
        all.insert(all.end(), bl.begin(), bl.end());
    }
    const size_t d = m.d_model, n = 6;
    KvCache prefix = KvCache::make(m);
    // Three positions plus at most 40 steps stay well within the context, even for row 0, which is
    // active at every step.
    for (uint64_t p = 0; p < 3; ++p) (void)m.forward_token(prefix, random_token(rng), p);
    KvCacheBatch batch = KvCacheBatch::from_prefix(m, prefix, n);
    std::vector<KvCache> single(n, prefix);
    for (int step = 0; step < 40; ++step) {
        std::vector<Tok> toks(n);
        std::vector<uint8_t> active(n);
        const uint32_t pattern = rng.next_u32();
        // Row 0 is forced on, so no step runs with an empty batch. The other rows fall behind by
        // different amounts, which makes one batch hold sequences of different lengths.
        for (size_t s = 0; s < n; ++s) toks[s] = random_token(rng), active[s] = (pattern >> s & 1) || s == 0;
        const auto out = m.forward_tokens_batch(batch, toks, active);
        for (size_t s = 0; s < n; ++s) {
            if (!active[s]) continue;
            // The position is the sequence's own length, because a row moves on only in the steps
            // where it is active.
            const auto x = m.forward_token(single[s], toks[s], single[s].len);
            EXPECT_TRUE(same_bits(out.data() + s * d, x.data(), d)) << "step " << step << " row " << s;
        }
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// The outputs of step_outputs are the same bits under every kernel.
void expect_steps_agree(const PlaygenModel& m, uint64_t seed) {
    // The first run is the portable one and serves as the reference. Without AVX2 it is compared
    // with itself, and the batch-against-single checks inside step_outputs() do the real work.
    std::vector<std::vector<float>> runs;
    for (Kernel kernel : kernels()) {
        SCOPED_TRACE(testing::Message() << "d " << m.d_model << " " << kernel_name(kernel));
        UseKernel use(kernel);
        runs.push_back(step_outputs(m, seed));
    }
    for (const auto& r : runs) {
        ASSERT_EQ(r.size(), runs[0].size());
        EXPECT_TRUE(same_bits(r.data(), runs[0].data(), r.size())) << "d " << m.d_model;
    }
}

}  // namespace

TEST(PlaygenKernels, StepsAgreeAcrossKernelsAndBatchesOverTheWholeContext) {
    // d 64 / 4 heads and d 72 / 3 heads are whole vectors; d 44 / 4 heads has heads of 11,
    // rows with no whole block of 32 and ffn 117 (a tail of 21); d 20 has no block at all.
    const uint32_t shapes[][3] = {{64, 2, 4}, {72, 1, 3}, {44, 2, 4}, {20, 1, 2}};
    for (const auto& sh : shapes) expect_steps_agree(random_model(2, sh[0], sh[1], sh[2], 90 + sh[0], 0.3f), sh[0]);
}

TEST(PlaygenKernels, WideHeadsAgreeAcrossKernels) {
    // Heads of 36 and 80 indexes: the weighted values run 32 indexes at a time, then 8, then
    // one by one.
    const uint32_t shapes[][3] = {{72, 1, 2}, {80, 1, 1}};
    // A head of 36 is one run of 32 and four single indexes; a head of 80 is two runs of 32 and
    // two of 8.
    for (const auto& sh : shapes) expect_steps_agree(random_model(2, sh[0], sh[1], sh[2], 50 + sh[0], 0.3f), sh[0]);
}

namespace {

// Replays given words, then zeros; counts every word drawn.
struct Replay final : RandomSource {
    std::vector<uint32_t> words;
    size_t at = 0;
    // The count goes up even past the end. A row given too few words can then finish on zeros, and
    // the count still tells how many it wanted.
    uint32_t next_u32() override { return at < words.size() ? words[at++] : (++at, 0u); }
};

// A source that hands out words of a seeded generator and keeps them.
struct Recorder final : RandomSource {
    Rng rng;
    std::vector<uint32_t> words;
    explicit Recorder(uint64_t seed) : rng(Rng::from_seed(seed)) {}
    // emplace_back() returns the stored element, so the word kept and the word handed out are the
    // same.
    uint32_t next_u32() override { return words.emplace_back(rng.next_u32()); }
};

// The defaulted comparison checks all three lists, and order counts: the same worlds in another
// order are not equal.
struct Generated {
    std::vector<World> worlds, deals;
    std::vector<float> marginals;
    bool operator==(const Generated&) const = default;
};

}  // namespace

// Compares whole results, not just steps: any difference in a logit could change a drawn card and
// everything after it.
TEST(PlaygenKernels, GenerationIsTheSameUnderBothKernelsAndAnyBatchSize) {
    PlaygenModel built = random_model(2, 64, 2, 4, 97, 0.1f);
    for (int c = 0; c < 32; ++c) built.card_head_b[c] = -0.5f * c;
    const auto model = playgen_model(tmp().write("kernels.bin", serialize(built, 2)));
    ASSERT_TRUE(model.has_value()) << model.error();

    std::vector<Generated> runs;
    for (Kernel kernel : kernels()) {
        SCOPED_TRACE(kernel_name(kernel));
        UseKernel use(kernel);
        Generated gen;
        // Worlds of a deal in its third trick.
        PlaygenSampler s(*model);
        GameState g = start_play_followed(s, 5, 2, 0);
        // Eight cards are two full tricks, which leaves 24 cards to generate in each of the 16
        // rows.
        play_cards(s, g, 8);
        Recorder rec(21);
        gen.worlds = s.generate_worlds_batch(g, 16, rec, 1.0f);
        EXPECT_GE(gen.worlds.size(), 8u);
        // Each row alone, given the words it drew in the batch, makes the same world. At each
        // card the rows still active draw one word each, in row order; which rows those are
        // follows from how many words each row draws alone: starting from "all of them",
        // each round settles at least one more card.
        std::vector<size_t> drawn(16, 32 - 8);
        std::vector<World> alone;
        for (bool settled = false; !settled;) {
            std::vector<Replay> words(16);
            size_t at = 0;
            // Deals the recorded words back out, card by card and row by row. If one row stopped
            // after 3 draws, it takes a word for cards 0 to 2 and is skipped from card 3 on, so
            // the later words go to the remaining rows.
            for (size_t k = 0; k < 32 - 8; ++k)
                for (size_t row = 0; row < 16; ++row)
                    if (drawn[row] > k && at < rec.words.size()) words[row].words.push_back(rec.words[at++]);
            // A guess is right only if it uses up every recorded word and, below, each row draws
            // exactly the number assumed.
            settled = at == rec.words.size();
            alone.clear();
            // Rows are run in order and a row that dies adds nothing, so this list also checks
            // that the batch returns its worlds in row order.
            for (size_t row = 0; row < 16; ++row) {
                for (const World& w : s.generate_worlds_batch(g, 1, words[row], 1.0f)) alone.push_back(w);
                settled &= words[row].at == drawn[row];
                drawn[row] = words[row].at;
            }
        }
        EXPECT_EQ(alone, gen.worlds);

        PlaygenAnalyst analyst(*model, 3);
        // Hands the analyst a sampler that has already followed the game, so the deal need not be
        // observed again.
        analyst.sampler = s;
        const auto marg = analyst.marginals(g, 40, 1.0f);
        ASSERT_TRUE(marg.has_value());
        for (const auto& row : *marg) gen.marginals.insert(gen.marginals.end(), row.begin(), row.end());

        Rng deal_rng = Rng::from_seed(77);
        GameState a = deal_random(0, deal_rng);
        PlaygenSampler bidder(*model);
        bidder.init_deal(a, 1);
        for (Action act : {bid_action(8, 0), PASS}) {
            bidder.record_action(a, a.player, act);
            step(a, act);
        }
        Rng rng = Rng::from_seed(5);
        gen.deals = bidder.sample_auction_deals(a, 8, 1.0f, rng);
        // Two empty results would compare equal and prove nothing, so something must have been
        // generated.
        EXPECT_FALSE(gen.deals.empty());
        runs.push_back(std::move(gen));
    }
    for (const Generated& r : runs) EXPECT_TRUE(r == runs[0]);
}

// These calls break a precondition of a step or a head, and each must throw and not read outside a
// table.
TEST(PlaygenInfer, BrokenInvariantsFail) {
    PlaygenModel m = random_model(1, 8, 1, 2, 13);
    KvCache c = KvCache::make(m);
    EXPECT_THROW((void)m.forward_token(c, start_token(), 1), InternalFailure);      // pos != len
    EXPECT_THROW((void)m.forward_token(c, Tok{31, 4, 4, 0}, 0), InternalFailure);   // id past vocab
    EXPECT_THROW((void)m.forward_token(c, Tok{1, 5, 4, 0}, 0), InternalFailure);    // suit row
    EXPECT_THROW((void)m.forward_token(c, Tok{1, 4, 4, 3}, 0), InternalFailure);    // segment row
    std::vector<float> h(8, 1.0f);
    EXPECT_THROW((void)m.bid_logits(h), InternalFailure);
    // Starts at position 0 on the same cache, so it also shows that the refused calls above did
    // not advance it.
    for (uint64_t p = 0; p < m.context; ++p) (void)m.forward_token(c, start_token(), p);
    EXPECT_THROW((void)m.forward_token(c, start_token(), m.context), InternalFailure);

    PlaygenModel z = random_model(2, 8, 1, 2, 13);
    // The cache can still be made for zero heads; it is the step that must refuse.
    z.n_heads = 0;
    KvCache zc = KvCache::make(z);
    EXPECT_THROW((void)z.forward_token(zc, start_token(), 0), InternalFailure);
}

// ------------------------------------------------------------------ tokens and sampler

TEST(PlaygenTokens, BidHeadDealAndAuctionTokens) {
    // The queue starts with a start token, a position token and the eight cards of the observer.
    // Each bid then adds two tokens, a prompt for the seat and the bid itself, so bid n sits at
    // indexes 10 + 2n and 11 + 2n. Seats are written relative to the observer, who is 0, and 4
    // stands in the suit or seat field when a token has none.
    PlaygenSampler s(shared(random_model(2, 8, 1, 2, 20)));
    CardSet hands[4] = {};
    hands[2] = bit(0) | bit(7) | bit(9) | bit(14) | bit(17) | bit(23) | bit(28) | bit(31);
    GameState g = GameState::initial(hands, 3);
    s.init_deal(g, 2);
    ASSERT_EQ(s.pending.size(), 10u);
    EXPECT_EQ(s.pending[0], (Tok{1, 4, 4, 0}));
    // Observer 2 sits three places after dealer 3, which gives id 2 + 3 = 5.
    EXPECT_EQ(s.pending[1], (Tok{5, 4, 4, 0}));
    const Card cards[8] = {0, 7, 9, 14, 17, 23, 28, 31};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.pending[2 + i], (Tok{uint8_t(6 + rank_of(cards[i])), suit_of(cards[i]), 0, 0})) << i;
    EXPECT_EQ(s.cache.len, 0u);
    // The id is the lowest byte, followed by suit, seat and segment.
    EXPECT_EQ(s.pending[0].word(), 0x00040401u);

    // Player after dealer 3 is seat 0, the observer's partner.
    s.record_action(g, 0, 6);  // 90 hearts
    EXPECT_EQ(s.pending[10], (Tok{29, 4, 2, 1}));
    // Action 6 is the second level in the second suit, written as id 15 + 1 and suit 1. The prompt
    // before it has id 27 plus the relative seat, here 2.
    EXPECT_EQ(s.pending[11], (Tok{16, 1, 2, 1}));
    s.record_action(g, 1, PASS);
    EXPECT_EQ(s.pending[13], (Tok{14, 4, 3, 1}));
    s.record_action(g, 2, capot_action(2));
    EXPECT_EQ(s.pending[15], (Tok{24, 2, 0, 1}));
    s.record_action(g, 3, COINCHE);
    s.record_action(g, 0, SURCOINCHE);
    EXPECT_EQ(s.pending[17], (Tok{25, 4, 1, 1}));
    EXPECT_EQ(s.pending[19], (Tok{26, 4, 2, 1}));
    // Actions end at 42 and seats at 3; anything above is refused.
    EXPECT_THROW(s.record_action(g, 1, 43), InternalFailure);
    EXPECT_THROW(s.record_action(g, 4, PASS), InternalFailure);
}

// There is room for 24 bids: 10 opening tokens, 48 for the bids and 64 for 32 cards fill the 122
// positions. One bid more marks the sampler as overflowed, and from then on its queries return
// nothing.
TEST(PlaygenTokens, TwentyFifthBidOverflows) {
    PlaygenSampler s(shared(random_model(2, 8, 1, 2, 21)));
    Rng rng = Rng::from_seed(5);
    GameState g = deal_random(0, rng);
    s.init_deal(g, 1);
    for (int i = 0; i < 24; ++i) s.record_action(g, i & 3, PASS);
    EXPECT_FALSE(s.overflow);
    EXPECT_EQ(s.pending.size(), 10u + 48u);
    EXPECT_TRUE(s.bid_policy(g.player, Phase::Bidding).has_value());
    s.record_action(g, 0, PASS);
    EXPECT_TRUE(s.overflow);
    // The refused bid leaves no tokens behind. The sum is checked because bid_policy() has moved
    // queued tokens into the history.
    EXPECT_EQ(s.history.size() + s.pending.size(), 58u);
    EXPECT_FALSE(s.bid_policy(g.player, Phase::Bidding).has_value());
    GameState p = g;
    start_play(p);
    EXPECT_FALSE(s.play_gen_spec(p).has_value());
    EXPECT_TRUE(s.generate_worlds_batch(p, 4, rng, 1.0f).empty());
    EXPECT_TRUE(s.sample_auction_deals(g, 4, 1.0f, rng).empty());
}

// Version 1 numbers the suits from the trump, which is known only after the auction. Nothing is
// queued until the first card, when hand and bids are written at once.
TEST(PlaygenTokens, VersionOneEmitsItsPrefixAtTheFirstCard) {
    PlaygenSampler s(shared(random_model(1, 8, 1, 2, 22)));
    Rng rng = Rng::from_seed(6);
    GameState g = deal_random(0, rng);
    s.init_deal(g, 1);
    EXPECT_TRUE(s.pending.empty());
    EXPECT_FALSE(s.play_gen_spec(g).has_value());
    // 26 rising bids and three passes make 29, five more than fit. The oldest five are dropped,
    // and version 1 carries on where version 2 would overflow.
    for (Action a = 1; a <= 26; ++a) {
        s.record_action(g, g.player, a);
        step(g, a);
    }
    for (int i = 0; i < 3; ++i) {
        s.record_action(g, g.player, PASS);
        step(g, PASS);
    }
    ASSERT_EQ(g.phase(), Phase::Playing);
    ASSERT_EQ(g.contract.trump, 1);  // hearts
    EXPECT_TRUE(s.pending.empty());
    const Card c = lowest_card(legal_plays(g));
    ASSERT_EQ(g.player, 1);
    s.record_action(g, 1, c);
    ASSERT_EQ(s.pending.size(), 2u + 8u + 24u + 2u);
    // The trump becomes suit 0 and the others keep their order behind it, so here spades and
    // hearts change places.
    EXPECT_EQ(s.suit_map, (std::array<uint8_t, 4>{1, 0, 2, 3}));
    EXPECT_EQ(s.pending[1], (Tok{3, 4, 4, 0}));
    std::vector<int> renumbered;
    // Cards are queued in the order of their new numbers, so the expected list must be sorted
    // after renumbering: the seven of hearts, card 8, becomes 0 and comes first.
    for (Card h : cards_of(s.hand)) renumbered.push_back(rank_of(h) + 8 * (suit_of(h) < 2 ? 1 - suit_of(h) : suit_of(h)));
    std::sort(renumbered.begin(), renumbered.end());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(s.pending[2 + i], (Tok{uint8_t(6 + (renumbered[i] & 7)), uint8_t(renumbered[i] >> 3), 0, 0}));
    // The oldest bid kept is the sixth: action 6 (90 hearts) by seat 2, hearts written as suit 0.
    EXPECT_EQ(s.pending[10], (Tok{16, 0, 1, 1}));
    // Version 1 writes one token per bid and no prompt, so action 26 lies 26 - 6 = 20 places after
    // action 6.
    EXPECT_EQ(s.pending[10 + 20], (Tok{21, 0, 1, 1}));  // action 26 = 140 hearts by seat 2
    EXPECT_EQ(s.pending[33], (Tok{14, 4, 0, 1}));
    EXPECT_EQ(s.pending[34], (Tok{27, 4, 0, 2}));
    const uint8_t token_suit = suit_of(c) < 2 ? 1 - suit_of(c) : suit_of(c);
    EXPECT_EQ(s.pending[35], (Tok{uint8_t(6 + rank_of(c)), token_suit, 0, 2}));
    EXPECT_TRUE(s.bids.empty());
    EXPECT_FALSE(s.bid_policy(1, Phase::Bidding).has_value());
    step(g, c);
    // 34 prefix tokens + 2 per card played + 2 per card left fill the 98 positions exactly.
    EXPECT_TRUE(s.play_gen_spec(g).has_value());
}

// A policy query feeds the queued tokens for good but evaluates its prompt without keeping it. A
// repeated query must therefore give the same bits.
TEST(PlaygenTokens, BidPolicyLeavesTheCacheAsItWas) {
    auto model = shared(random_model(2, 16, 2, 2, 23));
    PlaygenSampler s(model);
    Rng rng = Rng::from_seed(7);
    GameState g = deal_random(2, rng);
    s.init_deal(g, 0);
    s.record_action(g, g.player, bid_action(8, 2));
    step(g, bid_action(8, 2));
    const auto a = s.bid_policy(g.player, Phase::Bidding);
    ASSERT_TRUE(a.has_value());
    // Ten opening tokens and two for the bid.
    EXPECT_EQ(s.cache.len, 12u);
    EXPECT_EQ(s.history.size(), 12u);
    EXPECT_EQ(s.cache.k[1].size(), 12u * 16u);
    // The direct step runs on a copy, since it would otherwise leave the prompt in the sampler's
    // own cache.
    KvCache copy = s.cache;
    const auto h = model->forward_token(copy, prompt_token(relative_seat(g.player, 0), 1), 12);
    const auto direct = model->bid_logits(h);
    EXPECT_TRUE(same_bits(a->data(), direct.data(), 43));
    const auto b = s.bid_policy(g.player, Phase::Bidding);
    EXPECT_TRUE(same_bits(a->data(), b->data(), 43));
    EXPECT_FALSE(s.bid_policy(g.player, Phase::Playing).has_value());
}

// Derives what a played card reveals: voids has one bit per suit the player cannot hold, ceilings
// one bit per trump rank.
TEST(PlaygenTokens, DeducedPlayConstraints) {
    constexpr uint8_t N = NO_CARD;
    constexpr unsigned H = 1;  // hearts trump
    struct Case {
        const char* name;
        uint8_t trick[4];
        unsigned lead, n, player, card;
        uint8_t voids, ceilings;
    };
    // A spade discard on an opponent's nine of hearts shows no spades and no trump above the nine,
    // so ceilings has only the jack, bit 3 or 0x08. Lower trumps stay possible. When the partner
    // is winning there is no duty to trump, and the discard shows only the spade void. A discard
    // on an untrumped opponent's trick rules out both suits, 0x03.
    const Case cases[] = {
        {"leads", {N, N, N, N}, 0, 0, 0, 7, 0, 0},
        {"follows plain", {0, N, N, N}, 0, 1, 1, 7, 0, 0},
        {"discards on opponent trump", {0, 10, N, N}, 0, 2, 2, 21, 0x01, STRONGER_TRUMPS[R9]},
        {"discards while partner wins", {7, 0, N, N}, 0, 2, 2, 21, 0x01, 0},
        {"neither follows nor trumps", {7, N, N, N}, 0, 1, 1, 21, 0x03, 0},
        {"undertrumps", {0, 11, N, N}, 0, 2, 2, 8, 0x01, STRONGER_TRUMPS[RJ]},
        {"undertrumps the nine", {0, 10, N, N}, 0, 2, 2, 8, 0x01, 0x08},
        {"overtrumps", {0, 10, N, N}, 0, 2, 2, 11, 0x01, 0},
        {"trumps an untrumped trick", {N, N, N, 0}, 3, 1, 0, 8, 0x01, 0},
        {"follows trump lower", {N, N, 10, N}, 2, 1, 3, 8, 0, 0x08},
        {"follows trump higher", {N, N, 10, N}, 2, 1, 3, 11, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [v, x] = deduce_play_constraints(c.trick, c.lead, c.n, H, c.player, c.card);
        EXPECT_EQ(v, c.voids) << c.name;
        EXPECT_EQ(x, c.ceilings) << c.name;
    }
    const uint8_t t[4] = {0, N, N, N};
    EXPECT_THROW(deduce_play_constraints(t, 0, 1, H, 1, 32), InternalFailure);
}

// Plays random deals to the end and compares the generator's legal cards with those of the engine
// at each turn. One situation, where the two rules are meant to differ, is left out and checked by
// hand afterwards.
TEST(PlaygenWorlds, LegalForHandFollowsTheRulesAndOvertrumpsPartner) {
    Rng rng = Rng::from_seed(30);
    int compared = 0;
    for (int deal = 0; deal < 150; ++deal) {
        GameState g = deal_random(deal & 3, rng);
        g.contract = {static_cast<uint8_t>(deal % 4), 8, 0, 0};
        start_play(g);
        while (g.phase() == Phase::Playing) {
            GenState gs;
            gs.contract = g.contract;
            for (int i = 0; i < 4; ++i) gs.trick[i] = g.trick[i];
            gs.trick_lead = g.trick_lead, gs.trick_len = g.trick_len, gs.player = g.player;
            const CardSet hand = g.hands[g.player];
            const unsigned trump = g.contract.trump;
            // True when the partner is winning with a trump on a plain lead and the player holds
            // nothing but trumps. The length must be at least 2 because the partner has to have
            // played already.
            const bool special = g.trick_len >= 2 && suit_of(g.trick[g.trick_lead]) != trump &&
                                 !(hand & suit_mask(suit_of(g.trick[g.trick_lead]))) &&
                                 (hand & ~suit_mask(trump)) == 0 &&
                                 current_trick_leader(g.trick, g.trick_lead, g.trick_len, trump).seat ==
                                     partner(g.player) &&
                                 current_trick_leader(g.trick, g.trick_lead, g.trick_len, trump).best_trump >= 0;
            const CardSet legal = legal_plays(g);
            if (!special) {
                ASSERT_EQ(gs.legal_for_hand(hand), legal) << state_str(g);
                ++compared;
            }
            std::vector<Card> cs;
            for (Card c : cards_of(legal)) cs.push_back(c);
            step(g, cs[rng.below(cs.size())]);
        }
    }
    // Of 150 * 32 = 4800 turns more than 4000 must be compared, so the exception cannot quietly
    // swallow most of the test.
    EXPECT_GT(compared, 4000);

    GenState gs;
    gs.contract = {1, 8, 0, 0};
    gs.trick[0] = 0, gs.trick[1] = 10, gs.trick[2] = 1;  // 7S led, 9H trumps, 8S
    gs.trick_lead = 0, gs.trick_len = 3, gs.player = 3;
    // Seat 1, the partner, is winning with the nine. A hand of trumps only must go over it with
    // the jack if it can; without a higher trump both cards are allowed, and a hand with a plain
    // card may play anything.
    EXPECT_EQ(gs.legal_for_hand(bit(8) | bit(11)), bit(11));
    EXPECT_EQ(gs.legal_for_hand(bit(8) | bit(9)), bit(8) | bit(9));
    EXPECT_EQ(gs.legal_for_hand(bit(8) | bit(16)), bit(8) | bit(16));
    EXPECT_EQ(gs.best_trump_rank(), (std::pair<bool, uint8_t>{true, R9}));
}

TEST(PlaygenWorlds, SampleMaskedWalksTheMaskWithOneWord) {
    std::array<float, 32> lg{};
    const CardSet mask = bit(3) | bit(9) | bit(20);
    Script src;
    // With equal logits the three cards share the range in thirds. Word 0 falls in the first, the
    // largest word in the last, and 0x80000000, one half, in the middle one.
    src.words = {0u, 0xFFFFFFFFu, 0x80000000u};
    EXPECT_EQ(sample_masked(lg, mask, 1.0f, src), 3);
    EXPECT_EQ(src.at, 1u);
    EXPECT_EQ(sample_masked(lg, mask, 1.0f, src), 20);
    EXPECT_EQ(sample_masked(lg, mask, 1.0f, src), 9);
    EXPECT_EQ(src.at, 3u);

    lg[3] = 1.0f, lg[9] = 0.99f, lg[31] = 50.0f;  // card 31 is masked out
    Rng rng = Rng::from_seed(3);
    // At zero the largest logit inside the mask is taken, even when it leads by only 0.01.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(sample_masked(lg, mask, 0.0f, rng), 3);
    int nines = 0;
    for (int i = 0; i < 400; ++i) nines += sample_masked(lg, mask, 1.0f, rng) == 9;
    // Card 9 has a weight of about 2.69 out of 6.41, so some 168 draws are expected and 80 leaves
    // a wide margin.
    EXPECT_GT(nines, 80);
}

TEST(PlaygenWorlds, WorldsRespectWhatIsKnown) {
    auto model = playing_model(2, 40);
    // Hidden seats are not made to follow suit, so some histories lose most sequences to
    // self-inflicted voids: count the worlds over several histories.
    size_t total = 0;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        PlaygenSampler s(model);
        const unsigned obs = seed & 3;
        GameState g = start_play_followed(s, seed, obs, 1);
        play_cards(s, g, 6);
        const unsigned a = (obs + 1) & 3, b = (obs + 2) & 3;
        // The limits are set by hand and not deduced from play. The generator has to respect them
        // even when the real hands do not.
        s.voids[a] |= 1u << 0;  // shown void in spades
        s.ceilings[b] |= (1u << RJ) | (1u << R9);  // no trump jack or nine
        Rng rng = Rng::from_seed(seed);
        const auto worlds = s.generate_worlds_batch(g, 32, rng, 1.0f);
        total += worlds.size();
        EXPECT_LE(worlds.size(), 32u);
        // Cards on the table are added to those already played, so seen and the generated hands
        // together must make the full pack.
        CardSet seen = g.played;
        for (uint8_t t : g.trick)
            if (t != NO_CARD) seen |= bit(t);
        for (const World& w : worlds) {
            EXPECT_EQ(w.hands[obs], g.hands[obs]);
            CardSet all = 0;
            for (unsigned i = 0; i < 4; ++i) {
                EXPECT_EQ(popcount(w.hands[i]), popcount(g.hands[i]));
                EXPECT_EQ(all & w.hands[i], 0u);
                all |= w.hands[i];
            }
            EXPECT_EQ(all | seen, 0xFFFFFFFFu);
            EXPECT_EQ(w.hands[a] & suit_mask(0), 0u);
            EXPECT_EQ(w.hands[b] & (bit(make_card(1, RJ)) | bit(make_card(1, R9))), 0u);
        }
        // Same history, same seed: same worlds.
        PlaygenSampler s2(model);
        GameState g2 = start_play_followed(s2, seed, obs, 1);
        play_cards(s2, g2, 6);
        s2.voids[a] |= 1u << 0;
        s2.ceilings[b] |= (1u << RJ) | (1u << R9);
        Rng rng2 = Rng::from_seed(seed);
        EXPECT_EQ(s2.generate_worlds_batch(g2, 32, rng2, 1.0f), worlds);
        // A request for no worlds gives an empty list.
        EXPECT_TRUE(s.generate_worlds_batch(g, 0, rng, 1.0f).empty());
    }
    EXPECT_GE(total, 16u);
}

// With one card left there is nothing to guess, so every row must survive and match the real
// hands.
TEST(PlaygenWorlds, LastCardAndContextLimit) {
    auto model = shared(random_model(2, 8, 1, 2, 41));
    GameState probe;
    {
        // A first run finds who plays last. Changing the observer does not change the cards, so
        // the second run can watch from that very seat.
        PlaygenSampler s(model);
        probe = start_play_followed(s, 9, 0, 2);
        play_cards(s, probe, 31);
    }
    const unsigned obs = probe.player;
    PlaygenSampler s(model);
    GameState g = start_play_followed(s, 9, obs, 2);
    play_cards(s, g, 31);
    Rng rng = Rng::from_seed(1);
    const auto worlds = s.generate_worlds_batch(g, 3, rng, 1.0f);
    ASSERT_EQ(worlds.size(), 3u);
    for (const World& w : worlds)
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(w.hands[i], g.hands[i]);

    // 20 cards to play need history + pending + 40 positions.
    PlaygenSampler t(model);
    GameState h = start_play_followed(t, 10, 1, 0);
    play_cards(t, h, 12);
    const size_t used = t.history.size() + t.pending.size();
    // Pads the queue until exactly 40 positions remain, two for each of the 20 cards. One token
    // more must make the generation impossible.
    t.pending.insert(t.pending.end(), model->context - 40 - used, prompt_token(0, 2));
    EXPECT_TRUE(t.play_gen_spec(h).has_value());
    t.pending.push_back(prompt_token(0, 2));
    EXPECT_FALSE(t.play_gen_spec(h).has_value());
}

// Samples complete deals during the auction, when all hands but the observer's are unknown.
TEST(PlaygenDeals, AuctionDealsAreFullDisjointDeals) {
    auto model = playing_model(2, 50);
    auto follow = [&](PlaygenSampler& s) {
        Rng rng = Rng::from_seed(77);
        GameState g = deal_random(0, rng);
        s.init_deal(g, 1);
        for (Action a : {bid_action(8, 0), PASS}) {
            s.record_action(g, g.player, a);
            step(g, a);
        }
        return g;
    };
    PlaygenSampler s(model);
    const GameState g = follow(s);
    const size_t tokens = s.pending.size();
    Rng rng = Rng::from_seed(5);
    const auto deals = s.sample_auction_deals(g, 8, 1.0f, rng);
    ASSERT_FALSE(deals.empty());
    EXPECT_LE(deals.size(), 8u);
    // The queued tokens have moved into history and cache, but nothing sampled may stay there, so
    // both lengths equal the number of real tokens.
    EXPECT_TRUE(s.pending.empty());
    EXPECT_EQ(s.history.size(), tokens);
    EXPECT_EQ(s.cache.len, tokens);
    EXPECT_EQ(s.bid_count, 2u);
    for (const World& w : deals) {
        EXPECT_EQ(w.hands[1], g.hands[1]);
        CardSet all = 0;
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(popcount(w.hands[i]), 8);
            EXPECT_EQ(all & w.hands[i], 0u);
            all |= w.hands[i];
        }
        EXPECT_EQ(all, 0xFFFFFFFFu);
    }
    PlaygenSampler s2(model);
    const GameState g2 = follow(s2);
    Rng rng2 = Rng::from_seed(5);
    EXPECT_EQ(s2.sample_auction_deals(g2, 8, 1.0f, rng2), deals);

    // No deals come back for a count of zero, outside the auction, or from a version-1 model.
    EXPECT_TRUE(s.sample_auction_deals(g, 0, 1.0f, rng).empty());
    GameState playing = g;
    start_play(playing);
    EXPECT_TRUE(s.sample_auction_deals(playing, 4, 1.0f, rng).empty());
    PlaygenSampler v1(shared(random_model(1, 8, 1, 2, 51)));
    v1.init_deal(g, 1);
    EXPECT_TRUE(v1.sample_auction_deals(g, 4, 1.0f, rng).empty());
}

// The refusal happens in the constructor, and its text is compared in full. Any other exception
// type would leave the handler and fail the test.
TEST(PlaygenSampler, RefusesVersionThree) {
    auto v3 = shared(random_model(3, 8, 1, 2, 60));
    try {
        PlaygenSampler s(v3);
        FAIL() << "a version-3 model made a sampler";
    } catch (const InternalFailure& e) {
        EXPECT_STREQ(e.what(),
                     "playgen v3 (MIRBPG03) ne peut pas encore servir de source de mondes : le score de partie "
                     "n'est pas transporté jusqu'à l'inférence. Un v3 s'entraîne et s'évalue (fit_model --v3, "
                     "score_model), il ne s'échantillonne pas.");
    }
}

// ------------------------------------------------------------------ analyst

TEST(PlaygenAnalysis, QueriesAndReplay) {
    // A slope of 0 gives no preference for low cards, so few sequences may survive early in the
    // deal.
    auto model = playing_model(2, 70, 0.0f);
    Rng deal_rng = Rng::from_seed(8);
    const GameState start = deal_random(1, deal_rng);
    const unsigned obs = 3;
    PlaygenAnalyst live(model, 42);
    GameState g = start;
    live.init_deal(g, obs);
    std::vector<Action> actions;
    // Keeps the analyst, the state and the action list in step. The analyst must see the state
    // before the action is applied, and the list feeds the replays below.
    auto act = [&](Action a) {
        live.observe(g, a);
        step(g, a);
        actions.push_back(a);
    };
    act(bid_action(9, 3));

    const auto bp = live.bid_policy(g, 0.0f);
    ASSERT_TRUE(bp.has_value());
    const uint64_t legal = legal_bids(g);
    float sum = 0;
    // The result is a distribution over all 43 actions: illegal ones are exactly zero and the rest
    // add up to one.
    for (unsigned k = 0; k < 43; ++k) {
        if (!(legal >> k & 1)) {
            EXPECT_EQ((*bp)[k], 0.0f) << k;
        }
        sum += (*bp)[k];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5);
    const auto deals = live.auction_deals(g, 4, 1.0f);
    for (const World& w : deals) EXPECT_EQ(w.hands[obs], g.hands[obs]);
    // With no samples there is nothing to average, so no table is returned.
    EXPECT_FALSE(live.marginals(g, 0, 1.0f).has_value());

    for (Action a : {PASS, PASS, PASS}) act(a);
    // The auction is closed by three passes, and from here the bidding queries return nothing.
    EXPECT_FALSE(live.bid_policy(g, 1.0f).has_value());
    EXPECT_TRUE(live.auction_deals(g, 4, 1.0f).empty());
    // Late in the deal most generated sequences survive the random model.
    for (int i = 0; i < 22; ++i) act(lowest_card(legal_plays(g)));

    const auto marg = live.marginals(g, 40, 1.0f);
    ASSERT_TRUE(marg.has_value());
    // Each row gives the chance that a seat holds each card, so it adds up to the number of cards
    // in that hand. Played cards are zero, and the observer's own row is known exactly.
    for (unsigned s = 0; s < 4; ++s) {
        float row = 0;
        for (unsigned c = 0; c < 32; ++c) {
            row += (*marg)[s][c];
            if (g.played & bit(c)) {
                EXPECT_EQ((*marg)[s][c], 0.0f);
            }
            if (s == obs) {
                EXPECT_EQ((*marg)[s][c], (g.hands[obs] >> c & 1) ? 1.0f : 0.0f);
            }
        }
        EXPECT_NEAR(row, float(popcount(g.hands[s])), 1e-4) << s;
    }

    // A replayed analyst with the same seed answers the same sequence of queries alike.
    PlaygenAnalyst again = PlaygenAnalyst::replay(model, start, actions, obs, 42);
    // Two replays are compared with each other and not with live, whose random source has already
    // been used by the queries above.
    PlaygenAnalyst fresh = PlaygenAnalyst::replay(model, start, actions, obs, 42);
    const auto wa = again.play_worlds(g, 8, 1.0f);
    EXPECT_EQ(fresh.play_worlds(g, 8, 1.0f), wa);
    for (const World& w : wa) EXPECT_EQ(w.hands[obs], g.hands[obs]);
    std::vector<Action> too_long(100, PASS);
    // An action list this long is refused with an exception.
    EXPECT_THROW(PlaygenAnalyst::replay(model, start, too_long, obs, 1), InternalFailure);
}
