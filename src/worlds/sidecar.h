// The world source backed by the sidecar play-generator server, and the parts of its protocol
// that rollout bidding shares (endpoint rotation, request body, answer parser).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worlds.h"
#include "worlds/http.h"

namespace mirbex {

// Process-wide round-robin index over sidecar endpoints, shared by every sidecar source and by
// rollout bidding.
extern std::atomic<uint64_t> RR;

// The endpoint index for the next request among `count` endpoints: 0 without touching RR when
// there is one, else RR's previous value modulo count (one atomic fetch-and-add).
size_t next_endpoint_index(size_t count);

// Splits a comma-separated endpoint text: pieces trimmed, trailing '/' stripped, empty ones
// dropped; the whole text as the only entry when nothing is left.
std::vector<std::string> split_endpoints(std::string_view text);

// The numbers of the first bracketed list after "hands", grouped by four into worlds; nothing
// when the text holds no such list, a number above 2^32 - 1 or a count not a multiple of 4.
std::optional<std::vector<World>> parse_hands(std::string_view text);

// Shortest decimal text that reads back as the same 32-bit float, never with an exponent.
std::string float_text(float v);

class SidecarWorldSource final : public WorldSource {
public:
    SidecarWorldSource(std::string_view endpoint_text, std::chrono::milliseconds timeout, float temperature);

    // GET /health on every endpoint in order; the first failure is returned.
    AgentResult<void> health_check() const;

    const char* name() const override { return "playgen_sidecar"; }
    void init_deal(const GameState& state, uint8_t observer) override;
    void observe(const GameState& before, uint8_t seat, uint8_t action) override;
    AgentResult<std::vector<World>> worlds(const GameState& state, uint8_t observer, size_t n,
                                           RandomSource& rng) override;

    // The JSON body of /play_worlds and /auction_deals.
    std::string request_body(uint8_t observer, uint64_t n) const;

    // One POST /auction_deals for n whole deals (unfiltered), on the next endpoint in turn.
    AgentResult<std::vector<World>> auction_deals(uint8_t observer, uint64_t n) const;

    const std::vector<std::string>& endpoints() const { return endpoints_; }
    const std::vector<std::pair<uint8_t, uint8_t>>& actions() const { return actions_; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    const CardSet (&hands() const)[4] { return hands_; }
    float temperature() const { return temperature_; }
    uint8_t dealer() const { return dealer_; }

private:
    const std::string& next_endpoint() const;

    std::vector<std::string> endpoints_;
    std::vector<std::pair<uint8_t, uint8_t>> actions_;
    std::chrono::milliseconds timeout_;
    CardSet hands_[4] = {};
    float temperature_;
    uint8_t dealer_ = 0;
};

}  // namespace mirbex
