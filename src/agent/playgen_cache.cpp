#include "agent/playgen_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/failure.h"
#include "engine/strfmt.h"

namespace mirbex {

namespace {

std::string os_error(int err) { return strfmt("{} (os error {})", std::strerror(err), err); }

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

std::expected<std::vector<uint8_t>, std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (r == 0) break;
        data.insert(data.end(), buf, buf + r);
    }
    ::close(fd);
    return data;
}

std::expected<std::shared_ptr<const PlaygenModel>, std::string> playgen_model(const std::string& path) {
    const std::string key = path;
    PlaygenCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.poisoned) fail("model cache poisoned");
    if (auto it = c.models.find(key); it != c.models.end()) return it->second;
    try {
        auto bytes = read_whole_file(key);
        if (!bytes) return std::unexpected(strfmt("{}: {}", key, bytes.error()));
        auto model = parse_playgen_model(*bytes);
        if (!model) return std::unexpected(strfmt("{}: {}", key, model.error()));
        auto shared = std::make_shared<const PlaygenModel>(std::move(*model));
        c.models.emplace(key, shared);
        return shared;
    } catch (...) {
        // A load that stopped half-way leaves the cache in an unknown state.
        c.poisoned = true;
        throw;
    }
}

}  // namespace mirbex
