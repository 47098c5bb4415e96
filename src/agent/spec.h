// The agent spec text: a small TOML-like description of a bot ([play], [bid], [worlds],
// [belief]), its parsed record and the label built from it.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/error.h"

namespace mirbex {

// Rollout bidding: which bids make the shortlist.
enum class CandidateMode : uint8_t { Probe, Top };
// Rollout bidding: what the rollouts maximise.
enum class BidObjective : uint8_t { Margin, Winrate };
// IS-DD: what the double-dummy values are scored as.
enum class PlayObjective : uint8_t { DealScore, CardPoints };
// Where sampled worlds come from.
enum class WorldSourceKind : uint8_t { Sidecar, Playgen, Uniform };
// What happens when the world source fails.
enum class WorldFallback : uint8_t { Strict, Uniform };

// The [bid] part.
struct BidSpec {
    std::string strategy = "improved_v2";
    std::optional<std::string> model;
    std::optional<std::string> play_model;
    std::size_t hidden = 256;
    std::size_t candidates = 5;
    float penalty = 0.0f;
    float temperature = 0.0f;
    uint32_t sims = 20;
    uint32_t time_ms = 0;
    bool score_aware = false;
    bool canonical = false;
    CandidateMode candidate_mode = CandidateMode::Probe;
    bool parallel = false;
    BidObjective objective = BidObjective::Margin;
    std::optional<bool> play_residual;
};

// The [worlds] part.
struct WorldsSpec {
    std::optional<std::string> url;
    std::optional<std::string> model;
    std::chrono::milliseconds timeout{6000};
    std::size_t batch = 128;
    float temperature = 0.8f;
    WorldFallback fallback = WorldFallback::Strict;
    WorldSourceKind source = WorldSourceKind::Sidecar;
};

// Worlds to search by cards held by the player to act (entry 0 unused, always 0).
using DetsSchedule = std::array<uint32_t, 9>;

struct AgentSpec {
    BidSpec bid;

    // [play]
    std::string method = "isdd";
    std::string tiebreak = "order";
    std::optional<std::string> model;
    std::optional<std::string> cred_bid_model;
    std::optional<std::string> cred_play_model;
    std::optional<DetsSchedule> dets_schedule;
    std::optional<uint32_t> max_worlds;
    std::optional<uint32_t> min_worlds;
    uint32_t time_ms = 0;
    uint32_t determinizations = 20;
    uint32_t oracle_iters = 2000;
    float dominance_factor = 1.0f;
    float belief_frac = 1.0f;
    float cred_alpha = 0.0f;
    bool residual = false;
    PlayObjective objective = PlayObjective::DealScore;
    bool parallel = true;
    std::optional<bool> early_termination;  // absent means on
    uint8_t switch_at = 5;

    WorldsSpec worlds;

    // [belief]
    std::optional<std::string> belief_model;

    // Parses a spec text; every failure is a Config error and the first one ends the parse.
    static AgentResult<AgentSpec> from_toml_str(std::string_view text);

    // Short name of a model file for labels: "parent/stem", or the stem alone when the
    // parent is "models" or not an ordinary name.
    static std::string short_model(std::string_view path);

    // True for the play methods whose card player samples worlds.
    static bool uses_worlds(std::string_view method);

    // "bid part/play part", for example "improved_v2/isdd:20d+pg".
    std::string label() const;
};

// Building blocks of the parser, exposed for tests and for other readers of the same notation.
namespace spec_text {
// Whether the bytes are valid UTF-8 text.
bool valid_utf8(std::string_view s);
// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim(std::string_view s);
// Optional '+', then decimal digits only, at most 4294967295.
std::optional<uint32_t> parse_u32(std::string_view s);
// Optional sign, then digits with an optional fraction and exponent, or inf, infinity, nan
// in any letter case; correctly rounded to a 32-bit float.
std::optional<float> parse_f32(std::string_view s);
// Shortest text that reads back as the same float, never with an exponent ("0.5", "1").
std::string shortest_fixed(float v);
}  // namespace spec_text

}  // namespace mirbex
