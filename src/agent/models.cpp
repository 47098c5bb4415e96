/*
 * Loads bid and card-play weights through the shared caches and rebuilds networks from the
 * entries. Each loader hands the cache a callback that builds a temporary network and keeps only
 * its architecture and float count; the cache then reads the floats itself and stores both as one
 * immutable entry.
 */
#include "agent/models.h"

#include "engine/strfmt.h"

namespace mirbex {

BidWeightCache BID_CACHE;
DmcWeightCache DMC_CACHE;

std::expected<std::shared_ptr<const BidWeights>, std::string> bid_weights(BidWeightCache& cache,
                                                                          const std::string& path, uint64_t hidden) {
    // The requested width is part of the key, so one file asked for at widths 256 and 512 gives
    // two separate entries.
    const std::string key = strfmt("{}#{}", path, hidden);
    // Runs while the cache holds its non-recursive mutex, so it must not call back into the same
    // cache.
    return cache.get(key, path, [&]() -> std::expected<std::pair<BidWeights, uint64_t>, IoError> {
        auto net = BidNet::load_with_hidden(path, hidden);
        if (!net) return std::unexpected(net.error());
        BidWeights w;
        w.hidden = net->hidden();
        w.obs_dim = net->obs_dim();
        w.layers = net->layers();
        w.dueling = net->dueling();
        // w.floats is still empty here; the count lets the cache check its own read against this
        // one.
        return std::pair{std::move(w), bid_float_count(w.hidden, w.obs_dim, w.layers, w.dueling)};
    });
}

std::expected<std::shared_ptr<const BidWeights>, std::string> bid_weights(const std::string& path, uint64_t hidden) {
    return bid_weights(BID_CACHE, path, hidden);
}

std::expected<std::shared_ptr<const DmcWeights>, std::string> dmc_weights(DmcWeightCache& cache,
                                                                          const std::string& path) {
    return cache.get(path, path, [&]() -> std::expected<std::pair<DmcWeights, uint64_t>, IoError> {
        auto net = DmcNet::load_with_hidden(path, DMC_CACHE_HIDDEN);
        if (!net) return std::unexpected(net.error());
        DmcWeights w;
        w.hidden = net->hidden();
        w.obs_dim = net->obs_dim();
        w.dueling = net->dueling();
        return std::pair{std::move(w), dmc_float_count(w.hidden, w.obs_dim, w.dueling)};
    });
}

std::expected<std::shared_ptr<const DmcWeights>, std::string> dmc_weights(const std::string& path) {
    return dmc_weights(DMC_CACHE, path);
}

// Each call returns an independent network and leaves the shared entry untouched.
BidNet bid_net_from_weights(const BidWeights& w) {
    auto net = BidNet::from_floats_with_layers(w.floats, w.hidden, w.obs_dim, w.dueling, w.layers);
    if (!net) fail("bid weights validated at load time: " + net.error().text);
    return std::move(*net);
}

DmcNet dmc_net_from_weights(const DmcWeights& w) {
    auto net = DmcNet::from_floats(w.floats, w.hidden, w.obs_dim, w.dueling);
    if (!net) fail("DMC weights validated at load time: " + net.error().text);
    return std::move(*net);
}

}  // namespace mirbex
