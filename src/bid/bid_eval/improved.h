// The improved rule bidders: opening, support, own-suit response, overcall and
// coinche rules over the suit values.
#pragma once
#include <cstdint>

#include "bid/bid_eval/eval_helpers.h"

namespace mirbex {

// Parameters of the configurable bidder; the defaults are the "v2_def_l1" configuration.
struct ImprovedV2Config {
    const char* name = "v2_def_l1";  // label only
    uint32_t void_coinche_aces = 3;  // 0 = off
    uint16_t opener_team_bonus = 1;  // 0 = off
    uint16_t fourth_seat_min = 15;   // 0 = off
    int16_t respond_jack_bonus = 0;
    int16_t respond_nine_bonus = 0;
    int16_t respond_side_ace_bonus = 0;
    int16_t respond_length_bonus = 0;
    int16_t respond_void_bonus = -3;
    bool v2_respond = true;
};

Action improved_bid(const GameState& g);
Action improved_v2_configurable_bid(const GameState& g, const ImprovedV2Config& cfg);
Action improved_v3_bid(const GameState& g);

// Answers to partner's bid of `level` in `partner_suit` / to the opponents' bid.
Action improved_respond(unsigned level, unsigned partner_suit, CardSet hand, uint64_t legal);
Action improved_overcall(unsigned level, unsigned opp_suit, CardSet hand, uint64_t legal);

}  // namespace mirbex
