// The IS-DD card player: the information-set double-dummy search with its own world source,
// optionally handing the first tricks of a deal to an early card player; and its builder.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "agent/error.h"
#include "agent/player.h"
#include "agent/spec.h"
#include "engine/rng.h"
#include "search/is_dd.h"
#include "worlds.h"

namespace mirbex {

// The environment variable holding the sidecar endpoints when [worlds] url is absent.
constexpr const char* PLAYGEN_URL_ENV = "MIRBEX_PLAYGEN_GPU_URL";
// The variable's value when it is set and valid text; read only while a bot is built.
std::optional<std::string> playgen_url_from_env();

class IsDdPlayer final : public CardPlayer {
public:
    IsDdPlayer(IsDdConfig config, std::unique_ptr<WorldSource> source, Rng rng, IsDdSearch search, uint8_t seat);

    // Gives the first `switch_at` completed tricks of each deal to `early`.
    void set_early(std::unique_ptr<CardPlayer> early, uint8_t switch_at);

    void init_deal(const GameState& state) override;
    void observe(const GameState& before, uint8_t seat, uint8_t action) override;
    AgentResult<Decision> decide(const GameState& state, const MatchContext& ctx) override;
    void set_time_budget(uint32_t ms) override;

    const IsDdConfig& config() const { return config_; }
    IsDdConfig& config() { return config_; }
    WorldSource& source() { return *source_; }
    IsDdSearch& search() { return search_; }
    const CardPlayer* early() const { return early_.get(); }
    std::optional<uint8_t> switch_at() const { return switch_at_; }
    uint8_t seat() const { return seat_; }

private:
    IsDdConfig config_;
    std::unique_ptr<WorldSource> source_;
    Rng rng_;
    std::unique_ptr<CardPlayer> early_;
    IsDdSearch search_;
    std::optional<uint8_t> switch_at_;
    uint8_t seat_;
};

// The IS-DD search settings a spec gives.
IsDdConfig isdd_config(const AgentSpec& spec);

// The IS-DD card player of an agent: settings, world source behind the fallback wrapper
// (the sidecar is health-checked here), belief network and credibility judges.
AgentResult<std::unique_ptr<IsDdPlayer>> build_isdd(const AgentSpec& spec, uint8_t seat, uint64_t seed);

}  // namespace mirbex
