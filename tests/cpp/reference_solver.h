// Plain reference searches for checking the double-dummy solver: a full minimax
// and an alpha-beta without table, both over every legal card, written straight
// from the rules (NS maximises its final card points, EW minimises them).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/game.h"
#include "engine/play.h"

namespace mirbex::ref {

inline int points_of(unsigned c, unsigned trump) {
    static constexpr int T[8] = {0, 0, 14, 20, 3, 4, 10, 11};
    static constexpr int P[8] = {0, 0, 0, 2, 3, 4, 10, 11};
    return (c / 8 == trump) ? T[c % 8] : P[c % 8];
}

inline int minimax(const GameState& g, uint64_t* nodes = nullptr) {
    if (nodes) ++*nodes;
    if (g.phase() == Phase::Done) return g.pts[0];
    const bool ns = (g.player % 2) == 0;
    int best = ns ? -1 : 1000;
    for (Card c : cards_of(legal_plays(g))) {
        GameState ch = g;
        apply_play(ch, c);
        const int v = minimax(ch, nodes);
        best = ns ? std::max(best, v) : std::min(best, v);
    }
    return best;
}

// Fail-hard alpha-beta; cards tried most valuable first, so it finishes full
// deals in reasonable time.
inline int alphabeta(const GameState& g, int alpha, int beta, uint64_t* nodes = nullptr) {
    if (nodes) ++*nodes;
    if (g.phase() == Phase::Done) return std::clamp<int>(g.pts[0], alpha, beta);
    const bool ns = (g.player % 2) == 0;
    const unsigned trump = g.contract.trump;
    std::array<Card, 8> cards{};
    int n = 0;
    for (Card c : cards_of(legal_plays(g))) cards[n++] = c;
    std::stable_sort(cards.begin(), cards.begin() + n,
                     [&](Card a, Card b) { return points_of(a, trump) > points_of(b, trump); });
    for (int i = 0; i < n; ++i) {
        GameState ch = g;
        apply_play(ch, cards[i]);
        const int v = alphabeta(ch, alpha, beta, nodes);
        if (ns) {
            if (v >= beta) return beta;
            alpha = std::max(alpha, v);
        } else {
            if (v <= alpha) return alpha;
            beta = std::min(beta, v);
        }
    }
    return ns ? alpha : beta;
}

struct RootResult {
    std::vector<std::pair<int, int>> scores;  // (card, value) in ascending card order
    int best_card = -1;
};

// Exact value of each legal card with `value(child)`, and the best card for the
// mover: best value, then fewer points, then lower index.
template <class F>
RootResult root_scores(const GameState& g, F value) {
    RootResult r;
    const bool ns = (g.player % 2) == 0;
    const unsigned trump = g.contract.trump;
    int best = 0;
    for (Card c : cards_of(legal_plays(g))) {
        GameState ch = g;
        apply_play(ch, c);
        const int v = value(ch);
        r.scores.push_back({c, v});
        const bool better = r.best_card < 0 || (ns ? v > best : v < best) ||
                            (v == best && (points_of(c, trump) < points_of(r.best_card, trump) ||
                                           (points_of(c, trump) == points_of(r.best_card, trump) &&
                                            static_cast<int>(c) < r.best_card)));
        if (better) {
            best = v;
            r.best_card = c;
        }
    }
    return r;
}

// A deal with contract 80 in `trump` by `team`, the play started.
inline GameState opening_position(uint64_t seed, unsigned trump, unsigned team) {
    Rng rng = Rng::from_seed(seed);
    GameState g = deal_random(static_cast<uint8_t>(seed & 3), rng);
    g.contract = Contract{static_cast<uint8_t>(trump), 8, static_cast<uint8_t>(team), 0};
    start_play(g);
    return g;
}

}  // namespace mirbex::ref
