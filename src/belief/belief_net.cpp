/*
 * Turns a flat run of weight floats into a two-layer network, runs it on an observation and
 * converts its logits into card weights per seat. Loading works out the input width and class
 * count from the float count alone, then cuts the floats up in file order. Evaluation keeps its
 * activations in buffers owned by the net, so one instance must not be evaluated by two threads at
 * once. The conversion needs the class count of the net that produced the logits, because it sets
 * the stride through them.
 */
#include "belief/belief_net.h"

#include <cmath>
#include <limits>

#include "engine/failure.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {
// h(h + 6) + 32C*h + 32C: everything except layer 0's h*d weights.
uint64_t overhead(uint64_t h, uint64_t c) {
    // Sums stick at COUNT_MAX instead of wrapping, so a huge width cannot pass as a small count.
    // For h = 256 and c = 3: 256 * 262 + 96 * 256 + 96 = 91744.
    const uint64_t rows = cmul(32, c);
    return cadd(cadd(cmul(h, cadd(h, 6)), cmul(rows, h)), rows);
}
// The widths the observation writers produce; used to choose when both class counts fit.
bool preferred(uint64_t d) { return d == 108 || d == 304 || d == 330 || d == 380; }
}  // namespace

std::string belief_search_width_error(size_t d) {
    return strfmt("belief network input width {} cannot be fed by the IS-DD search (304, 380 or at most 330)", d);
}

uint64_t belief_float_count(uint64_t h, uint64_t d, uint64_t c) { return cadd(cmul(h, d), overhead(h, c)); }

std::expected<BeliefArch, IoError> infer_belief_arch(uint64_t n, uint64_t h) {
    BeliefArch cands[2];
    size_t count = 0;
    if (h != 0)
        for (uint64_t c : {3, 4}) {
            // The two overheads differ by 32h + 32, so both can leave a multiple of h only when h
            // divides 32. With h = 32, a count that fits 330 inputs and 3 classes also fits 297
            // inputs and 4 classes.
            const uint64_t g = overhead(h, c);
            if (g == COUNT_MAX || n <= g || (n - g) % h != 0) continue;
            cands[count++] = {(n - g) / h, c};
        }
    if (count == 0)
        return std::unexpected(IoError::invalid(
            strfmt("cannot infer obs_dim: {} floats, hidden={} (expected layout doesn't fit)", n, h)));
    // In the h = 32 case above this picks 330. If neither width is preferred, the 3-class reading
    // wins because it was tried first.
    for (size_t i = 0; i < count; ++i)
        if (preferred(cands[i].obs_dim)) return cands[i];
    return cands[0];
}

std::expected<BeliefNet, IoError> BeliefNet::from_floats(std::span<const float> floats, uint64_t hidden,
                                                         uint64_t obs_dim, uint64_t num_classes) {
    const uint64_t n = floats.size();
    const uint64_t expected = belief_float_count(hidden, obs_dim, num_classes);
    if (hidden == 0 || (num_classes != 3 && num_classes != 4))
        return std::unexpected(IoError::invalid(
            strfmt("invalid architecture: hidden={}, num_classes={}", hidden, num_classes)));
    if (n != expected)
        return std::unexpected(
            IoError::invalid(strfmt("weight file has {} floats, expected {} for obs_dim={}, hidden={}, num_classes={}",
                                    n, expected, obs_dim, hidden, num_classes)));
    BeliefNet net;
    net.obs_dim_ = obs_dim;
    net.hidden_ = hidden;
    net.num_classes_ = num_classes;
    // The cursor moves forward with each take, so layer 0, layer 1, head is the storage order and
    // cannot be rearranged.
    FloatCursor cur(floats.data(), floats.size());
    for (size_t i = 0; i < 2; ++i) net.layers_[i] = take_dense_layer(cur, i == 0 ? obs_dim : hidden, hidden);
    net.head_ = take_plain_head(cur, 32 * num_classes, hidden);
    net.a_.assign(hidden, 0.0f);
    net.b_.assign(hidden, 0.0f);
    return net;
}

std::expected<BeliefNet, IoError> BeliefNet::load_with_hidden(const std::string& path, uint64_t hidden) {
    auto f = read_weight_file(path);
    if (!f) return std::unexpected(f.error());
    auto arch = infer_belief_arch(f->size(), hidden);
    if (!arch) return std::unexpected(arch.error());
    return from_floats(*f, hidden, arch->obs_dim, arch->num_classes);
}

BeliefLogits BeliefNet::evaluate(std::span<const float> obs) {
    // A longer observation is accepted; floats past obs_dim_ are ignored.
    if (obs.size() < obs_dim_) fail(strfmt("belief observation has {} floats, the net reads {}", obs.size(), obs_dim_));
    hidden_layer(layers_[0], obs.data(), a_.data());
    hidden_layer(layers_[1], a_.data(), b_.data());
    BeliefLogits out{};
    // The kernel gives the portable dot product's bits, faster.
    linear(head_.weights.data(), head_.bias.data(), b_.data(), out.data(), hidden_, 32 * num_classes_);
    return out;
}

CardWeights belief_to_weights(const BeliefLogits& logits, size_t num_classes, const GameState& g, unsigned observer) {
    const Seat o = seat_index(observer);
    CardWeights w{};
    CardSet known = g.played | g.hands[o];
    for (unsigned s = 0; s < 4; ++s)
        if (g.trick[s] != NO_CARD) known |= card_bit(g.trick[s]);
    // Must match the class order of the head, since class k is credited to rel[k].
    const Seat rel[3] = {next_seat(o), partner(o), prev_seat(o)};
    for (unsigned c = 0; c < 32; ++c) {
        if (known & bit(c)) continue;
        if (num_classes == 3) {
            const float* l = logits.data() + 3 * c;
            float m = -std::numeric_limits<float>::infinity();
            for (int k = 0; k < 3; ++k)
                if (l[k] > m) m = l[k];
            float e[3];
            // Subtracting the maximum makes the largest term exp(0) = 1, so large finite logits
            // cannot overflow and the sum is at least 1.
            for (int k = 0; k < 3; ++k) e[k] = std::exp(l[k] - m);
            const float s = (e[0] + e[1]) + e[2];
            for (int k = 0; k < 3; ++k) w[rel[k]][c] = e[k] / s;
        } else {
            const float* l = logits.data() + 4 * c;
            float m = -std::numeric_limits<float>::infinity();
            for (int k = 0; k < 4; ++k)
                if (l[k] > m) m = l[k];
            float e[4];
            for (int k = 0; k < 4; ++k) e[k] = std::exp(l[k] - m);
            const float s = ((e[0] + e[1]) + e[2]) + e[3];
            // Class 0 is the observer, who cannot hold an unknown card, so its share is dropped
            // and the rest rescaled. Shares 0.4, 0.3, 0.2, 0.1 become 0, 0.5, 0.333, 0.167.
            w[o][c] = 0.0f;
            for (int k = 0; k < 3; ++k) w[rel[k]][c] = e[k + 1] / s;
            const float t = (((w[0][c] + 0.0f) + w[1][c]) + w[2][c]) + w[3][c];
            // If the other three shares all underflowed to 0, they stay 0 rather than becoming
            // NaN.
            if (t > 0.0f)
                for (int seat = 0; seat < 4; ++seat) w[seat][c] = w[seat][c] / t;
        }
    }
    return w;
}

}  // namespace mirbex
