/*
 * Turns solver values, which are NS card points, into deal-score margins and made flags, and runs
 * its own searches for two questions: the value under each trump suit and the best card. The
 * scoring queries share one path: belote is read from hands plus played cards, EW's total is
 * derived from NS's, and both go through the same margin helper. The searches allocate one table
 * per call and reset the history and killer tables before the first search that uses them.
 */
#include "search/dd_queries.h"

#include <algorithm>
#include <cstdlib>

#include "engine/play.h"
#include "engine/scoring.h"

namespace mirbex {

namespace {

// x and y are the card points of NS and EW without belote, which is passed apart. The result is
// seen from NS, whichever team took the contract, and only the taker's 252 sets the last argument.
int margin_of(const GameState& g, int x, int y, const std::array<int, 2>& belote) {
    const unsigned taker = checked(g.contract.team, 2, "contract team out of range");
    const int taker_total = taker == 0 ? x : y;
    const auto s = deal_score_signed(g.contract, {x, y}, belote, taker_total == 252);
    return static_cast<int16_t>(s[0] - s[1]);
}

GameState play_start(const std::array<CardSet, 4>& hands, uint8_t dealer, uint8_t trump) {
    const CardSet h[4] = {hands[0], hands[1], hands[2], hands[3]};
    GameState g = GameState::initial(h, seat_index(dealer));
    g.contract = Contract{trump, 8, 0, 0};
    start_play(g);
    return g;
}

}  // namespace

std::array<int, 2> dd_belote_points(const GameState& g, const PlayedBySeat& played_by) {
    const unsigned trump = suit_index(g.contract.trump);
    const CardSet pair = bit(make_card(trump, RQ)) | bit(make_card(trump, RK));
    std::array<int, 2> b{};
    // Joining hand and played cards keeps the belote after one of the pair has gone: King played
    // and Queen in hand still give 20. A pair split between partners gives nothing.
    for (unsigned s = 0; s < 4; ++s)
        if (((g.hands[s] | played_by[s]) & pair) == pair) b[team_of(s)] = 20;
    return b;
}

int dd_ew_total(const GameState& g, int x) {
    if (x == 252) return 0;
    // NS on 0 leaves EW 252 only while NS has no trick in g; with a trick already won, 0 leaves EW
    // 162. Otherwise the totals share 162, so 100 leaves 62.
    if (x == 0 && g.tricks[0] == 0) return 252;
    return 162 - x;
}

DdOutcome dd_outcome(const GameState& g, int x, const PlayedBySeat& played_by) {
    const auto belote = dd_belote_points(g, played_by);
    const int y = dd_ew_total(g, x);
    const unsigned taker = checked(g.contract.team, 2, "contract team out of range");
    const int taker_total = taker == 0 ? x : y;
    DdOutcome o;
    o.margin = static_cast<int16_t>(margin_of(g, x, y, belote));
    // A capot needs all 252 points and belote does not help. Other levels count it: level 9 with
    // 75 card points and a belote gives 95, enough for 90.
    o.made = g.contract.level == CAPOT_LEVEL ? taker_total == 252
                                             : 10 * g.contract.level <= taker_total + belote[taker];
    return o;
}

int deal_score_step(const GameState& g, const PlayedBySeat& played_by) {
    if (g.contract.level == 0) return 0;
    const auto belote = dd_belote_points(g, played_by);
    // The walk starts from the margin at x = 0, the one total whose EW share depends on tricks
    // already won. Margins of -160, -160 and 90 in a row would give a step of 250.
    int prev = margin_of(g, 0, g.tricks[0] == 0 ? 252 : 162, belote);
    int step = 0;
    for (int x = 1; x <= 252; ++x) {
        const int m = margin_of(g, x, x == 252 ? 0 : 162 - x, belote);
        step = std::max(step, std::abs(m - prev));
        prev = m;
    }
    return step;
}

DdSolveReport solve_scores_report(const GameState& g, const PlayedBySeat& played_by) {
    const SolveScores s = solve_with_scores(g, nullptr);
    DdSolveReport r;
    r.count = s.count;
    r.best_card = s.best_card;
    for (size_t i = 0; i < s.count; ++i) {
        const DdOutcome o = dd_outcome(g, s.scores[i].score, played_by);
        r.cards[i] = {s.scores[i].card, s.scores[i].score, o.margin, o.made};
    }
    return r;
}

std::array<std::array<uint8_t, 2>, 4> solve_all_suits(const std::array<CardSet, 4>& hands, uint8_t dealer) {
    TtBuffer table = new_tt_buffer();
    HistoryTable history;
    KillerTable killers;
    std::array<std::array<uint8_t, 2>, 4> out{};
    for (uint8_t t = 0; t < 4; ++t) {
        const GameState g = play_start(hands, dealer, t);
        reset_search_tables(history, killers);
        // The four solves share a table that is not cleared between suits, and the fifth argument
        // differs for each: 2, 4, 6, 8. History and killers are reset every time.
        const int v = alphabeta(g, 0, 252, table.entries, 2u * (t + 1u), history, killers, 0);
        // Before the first trick, 0 and 252 both mean one side took everything, so the pair sums
        // to 252: v = 0 gives 252. Any other value sums to 162. Both fit in a byte.
        const int w = (v == 0 || v == 252) ? 252 - v : 162 - v;
        out[t] = {static_cast<uint8_t>(v), static_cast<uint8_t>(w)};
    }
    return out;
}

uint8_t oracle_dd_best_card(const GameState& g) {
    if (g.phase() != Phase::Playing) return 0;
    check_solvable(g);
    TtBuffer table = new_tt_buffer();
    HistoryTable history;
    KillerTable killers;
    reset_search_tables(history, killers);
    const CardSet legal = legal_plays(g);
    if (legal == 0) return 0;
    if (popcount(legal) > 8) fail("solver: more than eight legal cards");
    const MoveList order = order_moves_iid(g, legal, NO_CARD, history, {NO_CARD, NO_CARD}, OrderHint{});
    const bool ns_moves = (g.player & 1) == 0;
    const unsigned trump = suit_index(g.contract.trump);
    const uint8_t root_ply = static_cast<uint8_t>(std::min(position_ply(g), 255u));
    uint8_t best_card = lowest_card(legal);
    // The starting value lies beyond any score, so the first card searched always replaces it. NS
    // seeks the highest NS total, EW the lowest.
    int best = ns_moves ? -32768 : 32767;
    for (unsigned i = 0; i < order.count; ++i) {
        const uint8_t c = order.cards[i];
        GameState child = g;
        apply_play(child, c);
        // Playing the last card ends the deal, so its points are read directly instead of
        // searched. The window stays 0 to 252 for every card: narrowing it to the best so far
        // could return bounds, and the tie test below needs exact values.
        const int v = child.phase() == Phase::Done
                          ? child.pts[0]
                          : alphabeta(child, 0, 252, table.entries, 2, history, killers, root_ply);
        if ((ns_moves ? v > best : v < best) || (v == best && cheaper_card(c, best_card, trump))) {
            best = v;
            best_card = c;
        }
    }
    return best_card;
}

}  // namespace mirbex
