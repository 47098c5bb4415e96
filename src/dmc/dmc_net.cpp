/*
 * Works out a value network's shape from its number of floats, cuts the weights into three hidden
 * layers and a head, and runs observations through them. load_with_hidden chains these steps: read
 * the file, infer width and head type, then build with from_floats. evaluate writes to two buffers
 * owned by the net, so one net cannot serve two calls at once.
 */
#include "dmc/dmc_net.h"

#include "engine/failure.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {
// h(2h + 9) + head: every float except layer 0's h*d weights.
uint64_t overhead(uint64_t h, bool dueling) {
    const uint64_t body = cmul(h, cadd(cmul(2, h), 9));
    return cadd(body, dueling ? cadd(cmul(33, h), 33) : cadd(cmul(32, h), 32));
}
bool preferred(uint64_t d) { return d == 372 || d == 415 || d == 444; }
}  // namespace

uint64_t dmc_float_count(uint64_t h, uint64_t d, bool dueling) { return cadd(cmul(h, d), overhead(h, dueling)); }

std::expected<DmcArch, IoError> infer_dmc_arch(uint64_t n, uint64_t h) {
    auto fit = [&](bool dueling, uint64_t& d) {
        const uint64_t g = overhead(h, dueling);
        // The order matters: h = 0 would divide by zero, a count stuck at COUNT_MAX is no real
        // size, and n below g would wrap the subtraction. With h = 256, 246816 floats less 141600
        // leave 105216, so d = 411.
        if (h == 0 || g == COUNT_MAX || n <= g || (n - g) % h != 0) return false;
        d = (n - g) / h;
        return true;
    };
    uint64_t d_std = 0, d_duel = 0;
    const bool std_fits = fit(false, d_std);
    const bool duel_fits = fit(true, d_duel);
    // The two overheads differ by h + 1, so both can fit only when h is 1. The standard head then
    // wins unless only the dueling width is a preferred one.
    if (std_fits && duel_fits) {
        if (!preferred(d_std) && preferred(d_duel)) return DmcArch{d_duel, true};
        return DmcArch{d_std, false};
    }
    if (std_fits) return DmcArch{d_std, false};
    if (duel_fits) return DmcArch{d_duel, true};
    return std::unexpected(IoError::invalid(
        strfmt("cannot infer obs_dim: {} floats, hidden={} (neither standard nor dueling layout fits)", n, h)));
}

std::expected<DmcNet, IoError> DmcNet::from_floats(std::span<const float> floats, uint64_t hidden, uint64_t obs_dim,
                                                   bool dueling) {
    const uint64_t n = floats.size();
    const uint64_t expected = dmc_float_count(hidden, obs_dim, dueling);
    // Without this test 32 floats would match a standard net of hidden size 0.
    if (hidden == 0) return std::unexpected(IoError::invalid("invalid architecture: hidden=0"));
    if (n != expected)
        return std::unexpected(IoError::invalid(strfmt("weight file has {} floats, expected {} for hidden={}, dueling={}",
                                                       n, expected, hidden, dueling)));
    DmcNet net;
    net.obs_dim_ = obs_dim;
    net.hidden_ = hidden;
    FloatCursor cur(floats.data(), floats.size());
    for (size_t i = 0; i < 3; ++i) net.layers_[i] = take_dense_layer(cur, i == 0 ? obs_dim : hidden, hidden);
    net.head_ = take_value_head(cur, DMC_OUTPUTS, hidden, dueling);
    net.a_.assign(hidden, 0.0f);
    net.b_.assign(hidden, 0.0f);
    return net;
}

std::expected<DmcNet, IoError> DmcNet::load_with_hidden(const std::string& path, uint64_t hidden) {
    auto f = read_weight_file(path);
    if (!f) return std::unexpected(f.error());
    auto arch = infer_dmc_arch(f->size(), hidden);
    if (!arch) return std::unexpected(arch.error());
    return from_floats(*f, hidden, arch->obs_dim, arch->dueling);
}

std::array<float, DMC_OUTPUTS> DmcNet::evaluate(std::span<const float> obs) {
    if (obs.size() < obs_dim_)
        fail(strfmt("card-play observation has {} floats, the net reads {}", obs.size(), obs_dim_));
    float* a = a_.data();
    float* b = b_.data();
    hidden_layer(layers_[0], obs.data(), a);
    // The buffers swap roles so that no layer reads and writes the same one, and the last result
    // lands in a for the head.
    hidden_layer(layers_[1], a, b, residual);
    hidden_layer(layers_[2], b, a, residual);
    std::array<float, DMC_OUTPUTS> q{};
    value_head(head_, a, hidden_, q.data(), DMC_OUTPUTS, true);
    return q;
}

}  // namespace mirbex
