#include "agent/playgen_cache.h"

#include <mutex>
#include <span>
#include <unordered_map>

#include "engine/failure.h"
#include "engine/strfmt.h"
#include "nn_kernels.h"

namespace mirbex {

namespace {

struct PlaygenCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const PlaygenModel>> models;
    bool poisoned = false;
};

PlaygenCache& cache() {
    static PlaygenCache c;
    return c;
}

}  // namespace


std::expected<std::shared_ptr<const PlaygenModel>, std::string> playgen_model(const std::string& path) {
    const std::string key = path;
    PlaygenCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.models.find(key); it != c.models.end()) return it->second;
    if (c.poisoned) fail("model cache poisoned");
    try {
        auto bytes = read_file(key);
        if (!bytes) return std::unexpected(strfmt("{}: {}", key, bytes.error().text));
        auto model = parse_playgen_model(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
        if (!model) return std::unexpected(strfmt("{}: {}", key, model.error()));
        auto shared = std::make_shared<const PlaygenModel>(std::move(*model));
        c.models.emplace(key, shared);
        return shared;
    } catch (const InternalFailure&) {
        // A broken invariant mid-load leaves the cache in an unknown state. A failed
        // allocation changed nothing: the model is inserted only once it is whole.
        c.poisoned = true;
        throw;
    }
}

}  // namespace mirbex
