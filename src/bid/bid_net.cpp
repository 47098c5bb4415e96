/*
 * Loads a bid value network from a flat list of floats and runs it. The list is not read for its
 * shape: infer_bid_arch solves for input width, depth and head type from the float count and an
 * assumed hidden width. from_floats_with_layers then demands an exact count before it slices the
 * floats into layers and head. evaluate passes an observation through the layers, using two
 * scratch buffers owned by the net.
 */
#include "bid/bid_net.h"

#include <algorithm>

#include "engine/failure.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {
// Input widths that win when several architectures explain the same float count.
constexpr std::array<uint64_t, 4> PREFERRED = {108, 110, 113, 114};

// One weight per hidden unit and one bias for each output: 43 actions, plus a single state value
// in the duelling head.
uint64_t head_floats(uint64_t h, bool dueling) {
    return dueling ? cadd(cmul(44, h), 44) : cadd(cmul(43, h), 43);
}
// Every hidden-layer float except layer 0's h*d weights.
uint64_t hidden_overhead(uint64_t h, uint64_t layers) {
    return cmul(h, cadd(cmul(layers - 1, cadd(h, 3)), 3));
}
}  // namespace

uint64_t bid_float_count(uint64_t h, uint64_t d, uint64_t layers, bool dueling) {
    // Zero layers would make layers - 1 wrap in hidden_overhead. For scale, h = 256, d = 108, two
    // layers and a duelling head give 27648 + 67072 + 11308 = 106028.
    if (layers == 0) return COUNT_MAX;
    return cadd(cadd(cmul(h, d), hidden_overhead(h, layers)), head_floats(h, dueling));
}

std::expected<BidArch, IoError> infer_bid_arch(uint64_t n, uint64_t h) {
    struct Cand {
        BidArch arch;
        bool preferred;
    };
    std::vector<Cand> fits;
    if (h != 0) {
        for (uint64_t layers = 2; layers <= 4; ++layers) {
            const uint64_t t = hidden_overhead(h, layers);
            for (bool dueling : {true, false}) {
                const uint64_t g = cadd(t, head_floats(h, dueling));
                // A saturated count is meaningless, and n must exceed g or the subtraction below
                // would wrap.
                if (g == COUNT_MAX || n <= g) continue;
                const uint64_t r = n - g;
                // What is left must be the h * d weights of layer 0. For h above 1 the remainder
                // of n also separates the heads: 106028 leaves 44 modulo 256, which only the
                // duelling head fits.
                if (r % h != 0) continue;
                const uint64_t d = r / h;
                if (d < 1 || d > BID_MAX_OBS_DIM) continue;
                const bool pref = std::find(PREFERRED.begin(), PREFERRED.end(), d) != PREFERRED.end();
                fits.push_back({{d, layers, dueling}, pref});
            }
        }
    }
    // Depth and width can trade off: at h = 256 one more layer costs as much as 259 more inputs,
    // so three layers with d = 108 and two layers with d = 367 have the same count. The preferred
    // width 108 settles it.
    const bool any_pref = std::any_of(fits.begin(), fits.end(), [](const Cand& c) { return c.preferred; });
    const Cand* best = nullptr;
    for (const Cand& c : fits) {
        if (any_pref && !c.preferred) continue;
        // Deeper first; at equal depth the duelling candidate (visited first) stays.
        if (!best || c.arch.layers > best->arch.layers) best = &c;
    }
    if (!best)
        return std::unexpected(IoError::invalid(
            strfmt("cannot infer architecture: {} floats, hidden={} (tried 2-4 layers, standard+dueling)", n, h)));
    return best->arch;
}

std::expected<BidNet, IoError> BidNet::from_floats_with_layers(std::span<const float> floats, uint64_t hidden,
                                                               uint64_t obs_dim, bool dueling, uint64_t layers) {
    const uint64_t n = floats.size();
    const uint64_t expected = bid_float_count(hidden, obs_dim, layers, dueling);
    if (hidden == 0 || layers == 0)
        return std::unexpected(IoError::invalid(strfmt("invalid architecture: hidden={}, layers={}", hidden, layers)));
    if (n != expected)
        return std::unexpected(IoError::invalid(
            strfmt("weight file has {} floats, expected {} for obs_dim={}, hidden={}, layers={}, dueling={}", n,
                   expected, obs_dim, hidden, layers, dueling)));
    // The count matched in 64-bit arithmetic that cannot wrap, so every size below fits.
    BidNet net;
    net.obs_dim_ = obs_dim;
    net.hidden_ = hidden;
    // The cursor moves forward as it is read, so the layers must be taken in order and the head
    // last.
    FloatCursor cur(floats.data(), floats.size());
    for (uint64_t i = 0; i < layers; ++i)
        net.layers_.push_back(take_dense_layer(cur, i == 0 ? obs_dim : hidden, hidden));
    net.head_ = take_value_head(cur, BID_ACTIONS, hidden, dueling);
    net.a_.assign(hidden, 0.0f);
    net.b_.assign(hidden, 0.0f);
    return net;
}

namespace {
std::expected<BidNet, IoError> build(const std::vector<float>& f, uint64_t hidden) {
    auto arch = infer_bid_arch(f.size(), hidden);
    if (!arch) return std::unexpected(arch.error());
    return BidNet::from_floats_with_layers(f, hidden, arch->obs_dim, arch->dueling, arch->layers);
}
}  // namespace

std::expected<BidNet, IoError> BidNet::load_with_hidden(const std::string& path, uint64_t hidden) {
    auto f = read_weight_file(path);
    if (!f) return std::unexpected(f.error());
    return build(*f, hidden);
}

std::expected<BidNet, IoError> BidNet::load(const std::string& path) {
    auto f = read_weight_file(path);
    if (!f) return std::unexpected(f.error());
    auto first = build(*f, 256);
    if (first) return first;
    // The file is read once and the same floats are tried at each width. The first fit wins, so
    // the order of widths matters for a count that fits more than one.
    for (uint64_t h : {512, 1024})
        if (auto r = build(*f, h)) return r;
    return first;
}

// Writes the scratch buffers a_ and b_, so one net must not be evaluated from two threads at once.
std::array<float, BID_ACTIONS> BidNet::evaluate(std::span<const float> obs) {
    if (obs.size() < obs_dim_) fail(strfmt("bid observation has {} floats, the net reads {}", obs.size(), obs_dim_));
    const float* x = obs.data();
    float* bufs[2] = {a_.data(), b_.data()};
    for (size_t i = 0; i < layers_.size(); ++i) {
        // The buffers alternate so that a layer never overwrites its own input: layer 0 reads obs
        // and writes a_, layer 1 reads a_ and writes b_, layer 2 writes a_ again.
        float* y = bufs[i & 1];
        hidden_layer(layers_[i], x, y);
        x = y;
    }
    std::array<float, BID_ACTIONS> q{};
    value_head(head_, x, hidden_, q.data(), BID_ACTIONS, false);
    return q;
}

// Loading does not apply this test: infer_bid_arch accepts any width from 1 to 500.
bool bid_obs_width_supported(size_t d) {
    return std::find(BID_OBS_WIDTHS.begin(), BID_OBS_WIDTHS.end(), d) != BID_OBS_WIDTHS.end();
}

}  // namespace mirbex
