// The solver's recursion, generic over the transposition table so that its
// benchmark can run the same search on another table layout. Only solver.cpp and
// the benchmark include this; everyone else uses solver.h.
//
// A table type provides
//   Slot locate(const GameState&)                  where the position's entry lives
//   bool read(const Slot&, TableHit&)              the entry, when it is the position's
//   void write(const Slot&, card, bound, relative) replace the entry
#pragma once
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "engine/play.h"
#include "engine/trick.h"
#include "search/solver.h"

namespace mirbex::solver_detail {

// Mask of the 7/8/9 bits to drop, by (legal 7/8/9 bits) * 2 + (suit's 8 with another player).
inline constexpr std::array<uint8_t, 16> EQUIVALENT_DROP = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 3, 3};

inline constexpr int SHALLOW_DEPTH = 5;
inline constexpr unsigned IID_PLY_SPAN = 3;
inline constexpr unsigned IID_MAX_PLAYED = 8;

#define SOLVER_INLINE [[gnu::always_inline]] inline

constexpr bool several(uint32_t v) { return (v & (v - 1)) != 0; }

// Card points by [trump][card].
inline constexpr auto POINTS = [] {
    std::array<std::array<uint8_t, 32>, 4> t{};
    for (unsigned tr = 0; tr < 4; ++tr)
        for (unsigned c = 0; c < 32; ++c) t[tr][c] = card_points(c, tr);
    return t;
}();

// Ordering bonus without a hint, by [trump][led suit, 4 when leading][card].
inline constexpr auto ORDER_BONUS = [] {
    std::array<std::array<std::array<int16_t, 32>, 5>, 4> t{};
    for (unsigned tr = 0; tr < 4; ++tr)
        for (unsigned led = 0; led < 5; ++led)
            for (unsigned c = 0; c < 32; ++c) {
                const unsigned s = suit_of(c), r = rank_of(c);
                int b;
                if (led == 4) b = s == tr ? TRUMP_STRENGTH[r] + 100 : PLAIN_POINTS[r];
                else if (s == tr || s == led) b = card_points(c, tr) + 50;
                else b = -static_cast<int>(PLAIN_POINTS[r]);
                t[tr][led][c] = static_cast<int16_t>(b);
            }
    return t;
}();

// apply_play restricted to what the search reads (hands, played cards, trick,
// turn, points, tricks, phase): voids, belote and the trick history play no part
// in a double-dummy value.
SOLVER_INLINE void fast_play(GameState& g, unsigned card, unsigned trump) {
    const unsigned p = g.player;
    const CardSet b = bit(card);
    g.hands[p] &= ~b;
    g.played |= b;
    g.trick[p] = static_cast<uint8_t>(card);
    if (++g.trick_len == 4) {
        const unsigned idx = g.completed_tricks();
        if (idx >= 8) [[unlikely]]
            fail("more than eight tricks");
        const unsigned w = trick_leader_trusted(g.trick, g.trick_lead, 4, trump).seat;
        const auto& pt = POINTS[trump];
        const unsigned pts = pt[g.trick[0]] + pt[g.trick[1]] + pt[g.trick[2]] + pt[g.trick[3]];
        const unsigned wt = team_of(w);
        g.pts[wt] += pts;
        g.tricks[wt] += 1;
        if (idx == 7) {
            g.pts[wt] += g.tricks[wt] == 8 ? 100 : 10;
            g.set_phase(Phase::Done);
        } else {
            g.trick_lead = g.player = static_cast<uint8_t>(w);
            g.trick_len = 0;
            std::memset(g.trick, NO_CARD, sizeof g.trick);
        }
    } else {
        g.player = next_seat(p);
    }
}

// The suit's 8 is neither in the mover's hand nor gone in a completed trick. An 8
// lying on the current trick counts: the 9 beats it and the 7 ducks under it.
SOLVER_INLINE bool eight_elsewhere(const GameState& g, CardSet hand, unsigned suit) {
    const unsigned c8 = make_card(suit, R8);
    if (!((g.played | hand) & bit(c8))) return true;
    return g.trick[0] == c8 || g.trick[1] == c8 || g.trick[2] == c8 || g.trick[3] == c8;
}

SOLVER_INLINE CardSet fast_reduce(const GameState& g, CardSet legal, unsigned trump) {
    const CardSet hand = g.hands[g.player];
    CardSet out = legal;
    for (unsigned s = 0; s < 4; ++s) {
        const uint8_t byte = suit_byte(legal, s);
        if (!several(byte)) continue;
        if (s == trump) {
            if ((byte & 3) == 3) out &= ~bit(make_card(s, R7));
        } else {
            const unsigned low = byte & 7;
            // Only the row "7 and 9" depends on where the 8 is.
            const bool elsewhere = low == 5 && eight_elsewhere(g, hand, s);
            const unsigned drop = EQUIVALENT_DROP[low * 2 + (elsewhere ? 1 : 0)];
            out &= ~(static_cast<CardSet>(drop) << (8 * s));
        }
    }
    return out;
}

// NS points plus the cards on the table when NS would win the trick as it stands.
SOLVER_INLINE int shallow_leaf(const GameState& g, unsigned trump) {
    int v = g.pts[0];
    if (g.phase() != Phase::Playing || g.trick_len == 0) return v;
    const unsigned len = g.trick_len;
    if (team_of(trick_leader_trusted(g.trick, g.trick_lead, len, trump).seat) != 0) return v;
    const unsigned lead = g.trick_lead;
    for (unsigned i = 0; i < len; ++i) v += POINTS[trump][g.trick[(lead + i) & 3]];
    return v;
}

SOLVER_INLINE int32_t add_saturating(int32_t a, int32_t b) {
    const int64_t s = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

// Fills `ml` in place: returning the list by value made the caller reload the
// freshly stored bytes as one wide word, a store-forwarding stall on every node.
SOLVER_INLINE void order_moves(MoveList& ml, const GameState& g, CardSet candidates, uint8_t table_move,
                               const HistoryTable& history, uint8_t killer0, uint8_t killer1,
                               const OrderHint& hint, unsigned trump) {
    ml.count = 0;
    CardSet placed = 0;
    auto place = [&](uint8_t c) {
        if (c < 32 && (candidates & bit(c)) && !(placed & bit(c))) {
            ml.cards[ml.count++] = c;
            placed |= bit(c);
        }
    };
    place(table_move);
    place(killer0);
    place(killer1);

    CardSet rest = candidates & ~placed;
    if (rest == 0) return;
    const auto& hist = history[team_of(g.player)];
    const auto& bonus = ORDER_BONUS[trump][g.trick_len == 0 ? 4 : suit_of(g.trick[g.trick_lead])];
    int64_t scores[8];
    uint8_t cards[8];
    unsigned n = 0;
    for (; rest; rest &= rest - 1) {
        const unsigned c = lowest_card(rest);
        int64_t b;
        if (hint.kind == 1) {
            b = 0;
            const unsigned hint_count = std::min<unsigned>(hint.count, 8);
            for (unsigned p = 0; p < hint_count; ++p)
                if (hint.cards[p] == c) {
                    b = (8 - static_cast<int64_t>(p)) * 10000;
                    break;
                }
        } else {
            b = bonus[c];
        }
        // Stable insertion, descending score.
        const int64_t sc = hist[c] + b;
        unsigned j = n++;
        while (j > 0 && scores[j - 1] < sc) {
            scores[j] = scores[j - 1];
            cards[j] = cards[j - 1];
            --j;
        }
        scores[j] = sc;
        cards[j] = static_cast<uint8_t>(c);
    }
    for (unsigned i = 0; i < n; ++i) ml.cards[ml.count++] = cards[i];
}

// An entry read back: the value relative to NS's points, the bound (0 exact,
// 1 lower, 2 upper) and the best card.
struct TableHit {
    int relative;
    unsigned bound;
    unsigned card;
};

template <class Table>
struct Search {
    Table table;
    HistoryTable& history;
    KillerTable& killers;
    unsigned root_ply;
    unsigned trump;
    uint64_t nodes = 0;
    uint64_t shallow_nodes = 0;

    void flush() {
        SolverCounters& c = solver_counters();
        c.nodes += nodes;
        c.shallow_nodes += shallow_nodes;
        nodes = shallow_nodes = 0;
    }
};

// Stands in for a table where none is used.
struct NoTable {
    struct Slot {};
    Slot locate(const GameState&) const { return {}; }
    bool read(const Slot&, TableHit&) const { return false; }
    void write(const Slot&, unsigned, unsigned, int) const {}
};

template <class S>
int shallow(S& s, const GameState& g, int alpha, int beta, unsigned depth) {
    ++s.shallow_nodes;
    const unsigned trump = s.trump;
    if (depth == 0 || g.phase() != Phase::Playing) return shallow_leaf(g, trump);
    const CardSet legal = legal_plays_trusted(g, trump);
    if (legal == 0) return shallow_leaf(g, trump);
    const CardSet moves = fast_reduce(g, legal, trump);
    if ((g.player & 1) == 0) {
        int best = -32768;
        for (CardSet m = moves; m; m &= m - 1) {
            GameState child = g;
            fast_play(child, lowest_card(m), trump);
            const int v = shallow(s, child, alpha, beta, depth - 1);
            best = std::max(best, v);
            if (best >= beta) return best;
            alpha = std::max(alpha, best);
        }
        return best;
    }
    int best = 32767;
    for (CardSet m = moves; m; m &= m - 1) {
        GameState child = g;
        fast_play(child, lowest_card(m), trump);
        const int v = shallow(s, child, alpha, beta, depth - 1);
        best = std::min(best, v);
        if (best <= alpha) return best;
        beta = std::min(beta, best);
    }
    return best;
}

template <class S>
int search(S& s, const GameState& g_in, int alpha_in, int beta_in) {
    const unsigned trump = s.trump;
    // A mover with a single legal card hands the same window to the next position;
    // done here in a loop rather than by recursion, counting each position.
    const GameState* gp = &g_in;
    GameState fwd;
    CardSet legal;
    for (;;) {
        ++s.nodes;
        const GameState& g = *gp;
        const int ns = g.pts[0];
        if (g.phase() != Phase::Playing) return ns;
        const int upper = (g.tricks[1] == 0 ? 252 : 162) - g.pts[1];
        if (upper <= alpha_in) return upper;
        if (beta_in <= ns) return ns;
        legal = legal_plays_trusted(g, trump);
        if (legal == 0) return ns;  // mover without a card: the position as it stands
        if (several(legal)) break;
        if (gp != &fwd) {
            fwd = g;
            gp = &fwd;
        }
        fast_play(fwd, lowest_card(legal), trump);
        if (fwd.phase() == Phase::Done) return fwd.pts[0];
    }
    const GameState& g = *gp;
    if (popcount(legal) > 8) [[unlikely]]
        fail("solver: more than eight legal cards");
    const int ns = g.pts[0];

    int alpha = alpha_in, beta = beta_in;
    const auto slot = s.table.locate(g);
    TableHit hit;
    uint8_t table_move = NO_CARD;
    if (s.table.read(slot, hit)) {
        const int v = hit.relative + ns;
        if (hit.bound == 0) return v;
        if (hit.bound == 1) alpha = std::max(alpha, v);
        else if (hit.bound == 2) beta = std::min(beta, v);
        if (alpha >= beta) return v;
        if (legal & bit(hit.card)) table_move = static_cast<uint8_t>(hit.card);
    }

    const CardSet reduced = fast_reduce(g, legal, trump);
    const bool ns_moves = (g.player & 1) == 0;
    const unsigned ply = position_ply(g);
    OrderHint hint;
    if (table_move == NO_CARD && ply <= s.root_ply + IID_PLY_SPAN &&
        static_cast<unsigned>(popcount(g.played)) <= IID_MAX_PLAYED && several(reduced)) {
        struct Rec {
            int32_t key;
            uint8_t card;
        };
        std::array<Rec, 8> recs{};
        unsigned n = 0;
        for (CardSet m = reduced; m && n < 8; m &= m - 1) {
            const unsigned c = lowest_card(m);
            GameState child = g;
            fast_play(child, c, trump);
            const int32_t v = shallow(s, child, 0, 252, SHALLOW_DEPTH);
            const Rec r{ns_moves ? -v : v, static_cast<uint8_t>(c)};
            unsigned j = n++;
            while (j > 0 && (recs[j - 1].key > r.key || (recs[j - 1].key == r.key && recs[j - 1].card > r.card))) {
                recs[j] = recs[j - 1];
                --j;
            }
            recs[j] = r;
        }
        table_move = recs[0].card;
        hint.kind = 1;
        hint.count = static_cast<uint8_t>(n);
        for (unsigned i = 0; i < n; ++i) hint.cards[i] = recs[i].card;
    }

    const uint8_t k0 = ply < 32 ? s.killers[ply][0] : NO_CARD;
    const uint8_t k1 = ply < 32 ? s.killers[ply][1] : NO_CARD;
    MoveList moves;
    order_moves(moves, g, reduced, table_move, s.history, k0, k1, hint, trump);

    int a = alpha, b = beta;
    int best = 0;
    uint8_t best_card = moves.cards[0];
    bool cutoff = false;
    uint8_t cut_card = NO_CARD;
    for (unsigned i = 0; i < moves.count; ++i) {
        const uint8_t c = moves.cards[i];
        GameState child = g;
        fast_play(child, c, trump);
        const bool done = child.phase() == Phase::Done;
        int v;
        if (i == 0) {
            v = done ? child.pts[0] : search(s, child, a, b);
            best = v;
            best_card = c;
        } else {
            if (done) {
                v = child.pts[0];
            } else if (ns_moves) {
                v = search(s, child, a, a + 1);
                if (a < v && v < beta) v = search(s, child, a, beta);
            } else {
                v = search(s, child, b - 1, b);
                if (alpha < v && v < b) v = search(s, child, alpha, b);
            }
            if (ns_moves ? v > best : v < best) {
                best = v;
                best_card = c;
            }
        }
        if (ns_moves) a = std::max(a, v);
        else b = std::min(b, v);
        if (a >= b) {
            cutoff = true;
            cut_card = c;
            break;
        }
    }

    if (cutoff) {
        if (ply < 32 && s.killers[ply][0] != cut_card) {
            s.killers[ply][1] = s.killers[ply][0];
            s.killers[ply][0] = cut_card;
        }
        const int left = 8 - static_cast<int>(g.completed_tricks());
        int32_t& h = s.history[ns_moves ? 0 : 1][cut_card];
        h = add_saturating(h, left * left);
    }

    const unsigned bound = best <= alpha ? 2 : (best >= beta ? 1 : 0);
    s.table.write(slot, best_card & 31u, bound, best - ns);
    return best;
}

// Every legal card of the root's mover scored as solve_with_scores describes;
// the position has been checked and the table's generation advanced.
template <class Table>
SolveScores solve_root(const GameState& g, const Table& table) {
    SolveScores result;
    HistoryTable history;
    KillerTable killers;
    reset_search_tables(history, killers);
    const uint8_t root_ply = static_cast<uint8_t>(std::min(position_ply(g), 255u));

    const CardSet legal = legal_plays(g);
    if (popcount(legal) > 8) [[unlikely]]
        fail("solver: more than eight legal cards");
    const MoveList order = order_moves_iid(g, legal, NO_CARD, history, {NO_CARD, NO_CARD}, OrderHint{});
    result.count = order.count;
    if (order.count == 0) return result;
    result.best_card = order.cards[0];

    const bool ns_moves = (g.player & 1) == 0;
    const unsigned trump = g.contract.trump;
    Search<Table> s{table, history, killers, root_ply, trump};
    int best = ns_moves ? -32768 : 32767;
    int previous = 0;
    for (unsigned i = 0; i < order.count; ++i) {
        const uint8_t c = order.cards[i];
        GameState child = g;
        fast_play(child, c, trump);
        int score;
        if (child.phase() == Phase::Done) {
            score = child.pts[0];
        } else if (i == 0) {
            score = search(s, child, 0, 252);
        } else {
            const int lo = previous - 8, hi = previous + 8;
            score = search(s, child, lo, hi);
            if (score <= lo || score >= hi) score = search(s, child, 0, 252);
        }
        result.scores[i] = {c, static_cast<int16_t>(score)};
        previous = score;
        if (i == 0) {
            best = score;
            result.best_card = c;
        } else if ((ns_moves ? score > best : score < best) ||
                   (score == best && cheaper_card(c, result.best_card, trump))) {
            best = score;
            result.best_card = c;
        }
    }
    s.flush();
    return result;
}

}  // namespace mirbex::solver_detail
