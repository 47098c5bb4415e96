// Double-dummy solver: perfect play by all four seats, NS maximising and EW
// minimising NS's final card points (0..252, the last-trick or all-tricks bonus
// included). Copy-make alpha-beta with a transposition table; nothing is
// allocated inside the recursion.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/state.h"

namespace mirbex {

constexpr size_t TT_DEFAULT_ENTRIES = 0x40000;  // 2 MiB of 64-bit entries, also the least a table holds
constexpr uint32_t TT_MAX_GENERATION = 0x7FFF;  // stamp = generation * 2 fits in 16 bits

// Transposition table kept between solves. Each solve takes a new generation,
// which turns every older entry into a miss, so the table is never cleared
// (except on generation wrap).
//
// Entry: bit 0 upper bound, bits 1-15 the generation (entry & 0xFFFE is the stamp
// of the solve that wrote it), 16-20 best card, 21 lower bound, 22-29 the value
// minus NS's points (0..252), 30-63 the check. The position's exact key (52 bits)
// is mixed one-to-one; the low bits of the mix choose the slot and the top 34 are
// the check, so with at least 2^18 slots slot and check together are the whole
// key: two positions of one solve never share an entry.
struct TtBuffer {
    std::vector<uint64_t> entries;  // power-of-two length, at least TT_DEFAULT_ENTRIES
    uint32_t generation = 0;
};

TtBuffer new_tt_buffer();

struct ScoredCard {
    uint8_t card = 0;
    int16_t score = 0;
    bool operator==(const ScoredCard&) const = default;
};

struct SolveScores {
    std::array<ScoredCard, 8> scores{};  // root order; (0, 0) beyond `count`
    size_t count = 0;
    uint8_t best_card = 0;
    bool operator==(const SolveScores&) const = default;
};

// history[mover's partnership][card]
using HistoryTable = std::array<std::array<int32_t, 32>, 2>;
// killers[ply][slot], slot 0 the most recent; NO_CARD when empty
using KillerTable = std::array<std::array<uint8_t, 2>, 32>;

inline void reset_search_tables(HistoryTable& h, KillerTable& k) {
    for (auto& row : h) row.fill(0);
    for (auto& row : k) row.fill(NO_CARD);
}

struct MoveList {
    std::array<uint8_t, 8> cards{};
    uint8_t count = 0;
};

struct OrderHint {
    uint8_t kind = 0;  // 0 none, 1 shallow-search list
    std::array<uint8_t, 8> cards{};
    uint8_t count = 0;
};

// Cards played in the deal: 4 * completed tricks + cards on the current trick.
inline unsigned position_ply(const GameState& g) { return 4u * (g.tricks[0] + g.tricks[1]) + g.trick_len; }

// Exact key of a position within one solve (52 bits). The hands are fixed there,
// so the played cards, the trick's cards, the leader and NS's tricks identify the
// position: the trick length follows from the number of cards played, and the
// points taken so far do not change what is still to win (values are stored
// relative to NS's points). Bits 0-31 the played cards, 32-46 the low five bits
// of the trick bytes of the leader and the next two seats (an empty seat's 0xFF
// reads 31), 47-48 the leader, 49-51 NS's tricks.
uint64_t position_key(const GameState& g);

// Refuses, with the internal failure, a Playing position the solver cannot
// trust: bytes out of range, a turn that is not the leader plus the trick length,
// trick slots that do not match the trick length, trick cards not played or
// repeated, hands that overlap each other or the played cards, or more than
// seven tricks done. Every solve checks its root once; the search then only
// makes positions that stay consistent.
void check_solvable(const GameState& g);

// Legal cards of g.player without the low cards that are equivalent to a kept one.
CardSet reduce_equivalent(const GameState& g, CardSet legal);

// Legal cards of the mover reduced by equivalence while Playing, legal bids while
// Bidding, nothing when the deal is over (bits are actions).
uint64_t legal_actions_reduced(const GameState& g);

MoveList order_moves_iid(const GameState& g, CardSet candidates, uint8_t table_move,
                         const HistoryTable& history, const std::array<uint8_t, 2>& killers,
                         const OrderHint& hint);

int16_t shallow_order_search(const GameState& g, int16_t alpha, int16_t beta, uint8_t depth);

// Fail-soft value of g within (alpha, beta). `entries` must have a power-of-two
// length of at least TT_DEFAULT_ENTRIES; `stamp` is generation * 2 of the current solve.
int16_t alphabeta(const GameState& g, int16_t alpha, int16_t beta, std::span<uint64_t> entries,
                  uint64_t stamp, HistoryTable& history, KillerTable& killers, uint8_t root_ply);

// Exact NS final card points of every legal card of g.player, and the best card.
// A null table means a fresh table for this call only.
SolveScores solve_with_scores(const GameState& g, TtBuffer* table = nullptr);

// Nodes visited by alphabeta and shallow_order_search on this thread (for
// measurements; never reset by the solver).
struct SolverCounters {
    uint64_t nodes = 0;
    uint64_t shallow_nodes = 0;
};
SolverCounters& solver_counters();

// True when `a` is a cheaper card than `b` (fewer points, then lower index):
// the tie-break between equally scored root cards.
bool cheaper_card(uint8_t a, uint8_t b, unsigned trump);

}  // namespace mirbex
