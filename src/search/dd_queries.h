// Double-dummy queries on a deal in progress: the deal-score reading of solver
// values, solving a deal under each trump suit, and the double-dummy best card.
#pragma once
#include <array>
#include <cstdint>

#include "engine/state.h"
#include "search/solver.h"

namespace mirbex {

// Cards each seat has already played in the deal.
using PlayedBySeat = std::array<CardSet, 4>;

// Belote points [NS, EW]: 20 for a team one of whose seats holds, in its hand or
// among the cards it has played, both the trump King and Queen.
std::array<int, 2> dd_belote_points(const GameState& g, const PlayedBySeat& played_by);

// EW final card points matching NS's final x in the position g (negative for
// x in 163..251, which only the step computation visits).
int dd_ew_total(const GameState& g, int x);

struct DdOutcome {
    int16_t margin = 0;  // NS - EW deal score
    bool made = false;   // the contract is made
};

// Deal-score margin and made flag when NS ends the deal with x card points.
DdOutcome dd_outcome(const GameState& g, int x, const PlayedBySeat& played_by);

// The unit in which differences of margins are read: the largest jump of the
// margin between consecutive NS totals; 0 without a contract.
int deal_score_step(const GameState& g, const PlayedBySeat& played_by);

struct DdCardResult {
    uint8_t card = 0;
    int16_t score = 0;  // NS final card points
    int16_t margin = 0;
    bool made = false;
};

struct DdSolveReport {
    std::array<DdCardResult, 8> cards{};
    size_t count = 0;
    uint8_t best_card = 0;
};

// solve_with_scores on a fresh table, with each card's margin and made flag.
// The caller checks the phase is Playing.
DdSolveReport solve_scores_report(const GameState& g, const PlayedBySeat& played_by);

// [ns, ew] for trump suits 0..3 from the start of the play with these hands
// (80 by NS, the seat after the dealer leading), one table for the four solves.
std::array<std::array<uint8_t, 2>, 4> solve_all_suits(const std::array<CardSet, 4>& hands, uint8_t dealer);

// The double-dummy best card: every legal card searched with a full window.
// The caller checks the phase is Playing; 0 when the mover has no card.
uint8_t oracle_dd_best_card(const GameState& g);

}  // namespace mirbex
