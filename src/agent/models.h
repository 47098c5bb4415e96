// Process-wide caches of validated bid and card-play weights, shared read-only by every agent;
// each user builds its own network from an entry.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bid/bid_net.h"
#include "dmc/dmc_net.h"
#include "engine/failure.h"
#include "nn_kernels.h"

namespace mirbex {

struct BidWeights {
    std::vector<float> floats;
    size_t hidden = 0, obs_dim = 0, layers = 0;
    bool dueling = false;
};

struct DmcWeights {
    std::vector<float> floats;
    size_t hidden = 0, obs_dim = 0;
    bool dueling = false;
};

constexpr uint64_t DMC_CACHE_HIDDEN = 1024;

// One cache: a map from key to shared weights behind a mutex held for the whole call. Entries
// are never removed. The reader of the second pass (the plain floats) is replaceable so that
// tests can make the two reads disagree.
template <class W>
class WeightCache {
public:
    using Reader = std::expected<std::vector<float>, IoError> (*)(const std::string&);
    explicit WeightCache(Reader second_read = &read_floats) : second_read_(second_read) {}

    size_t size() const {
        std::lock_guard lock(mu_);
        return map_.size();
    }

    // Validate returns the architecture (a W without floats) with the float count it was
    // validated at, or an IoError.
    template <class Validate>
    std::expected<std::shared_ptr<const W>, std::string> get(const std::string& key, const std::string& path,
                                                             Validate validate);

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<const W>> map_;
    bool poisoned_ = false;
    Reader second_read_;
};

using BidWeightCache = WeightCache<BidWeights>;
using DmcWeightCache = WeightCache<DmcWeights>;

extern BidWeightCache BID_CACHE;
extern DmcWeightCache DMC_CACHE;

// Key "{path}#{hidden}"; error text "{key}: {I/O error text}".
std::expected<std::shared_ptr<const BidWeights>, std::string> bid_weights(const std::string& path, uint64_t hidden);
std::expected<std::shared_ptr<const BidWeights>, std::string> bid_weights(BidWeightCache& cache,
                                                                          const std::string& path, uint64_t hidden);
// Key = the path; card-play width 1024; error text "{path}: {I/O error text}".
std::expected<std::shared_ptr<const DmcWeights>, std::string> dmc_weights(const std::string& path);
std::expected<std::shared_ptr<const DmcWeights>, std::string> dmc_weights(DmcWeightCache& cache,
                                                                          const std::string& path);

// Networks rebuilt from cached sets; a failure is a broken invariant (internal failure
// "bid weights validated at load time" / "DMC weights validated at load time").
BidNet bid_net_from_weights(const BidWeights& w);
DmcNet dmc_net_from_weights(const DmcWeights& w);

// ---- implementation ----

template <class W>
template <class Validate>
std::expected<std::shared_ptr<const W>, std::string> WeightCache<W>::get(const std::string& key,
                                                                         const std::string& path, Validate validate) {
    std::lock_guard lock(mu_);
    if (poisoned_) fail("model cache poisoned");
    try {
        if (auto it = map_.find(key); it != map_.end()) return it->second;
        std::expected<std::pair<W, uint64_t>, IoError> arch = validate();
        if (!arch) return std::unexpected(key + ": " + arch.error().text);
        auto floats = second_read_(path);
        if (!floats) return std::unexpected(key + ": " + floats.error().text);
        // The file may have been replaced between the two reads: never cache floats that
        // were not the ones validated.
        if (floats->size() != arch->second)
            return std::unexpected(key + ": weight file changed while loading (" + std::to_string(arch->second) +
                                   " floats validated, " + std::to_string(floats->size()) + " read)");
        W w = std::move(arch->first);
        w.floats = std::move(*floats);
        auto entry = std::make_shared<const W>(std::move(w));
        map_.emplace(key, entry);
        return entry;
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

}  // namespace mirbex
