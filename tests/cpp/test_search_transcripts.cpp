// The optimised solver and the two dealers checked against plain, slow versions
// written straight from their rules. Results of the solver are also checked
// against minimax elsewhere; here the point is what minimax cannot see: the
// table entries left behind, the history and killer tables, the root order and
// best card, and for the dealers every random word drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/game.h"
#include "engine/play.h"
#include "search/determinize.h"
#include "search/solver.h"

using namespace mirbex;

namespace {

namespace slow {

// Indexed by rank in the order 7, 8, 9, J, Q, K, 10, A. Among trumps the nine and the jack move to
// the top, 6 and 7; in a plain suit the rank index itself is the strength.
constexpr int TRUMP_ORDER[8] = {0, 1, 6, 7, 2, 3, 4, 5};
constexpr int TRUMP_PTS[8] = {0, 0, 14, 20, 3, 4, 10, 11};
constexpr int PLAIN_PTS[8] = {0, 0, 0, 2, 3, 4, 10, 11};

int pts(unsigned c, unsigned trump) { return c / 8 == trump ? TRUMP_PTS[c % 8] : PLAIN_PTS[c % 8]; }
int count(CardSet s) { return __builtin_popcount(s); }
// Number of cards played so far: four for each finished trick plus those on the table.
unsigned ply(const GameState& g) { return 4u * (g.tricks[0] + g.tricks[1]) + g.trick_len; }

// Played cards, the leader's card and the next two seats' (31 when empty), the
// leader and NS's tricks.
uint64_t key(const GameState& g) {
    // Bits 0-31 hold the played cards, 32-46 three cards of five bits, 47-48 the leader and the
    // rest NS's tricks. Before the end of the deal NS has at most 7, so the key fits in 52 bits.
    // An empty slot looks like card 31, but the number of played cards tells how many slots are
    // filled.
    uint64_t k = g.played;
    for (unsigned i = 0; i < 3; ++i) k |= static_cast<uint64_t>(g.trick[(g.trick_lead + i) % 4] % 32) << (32 + 5 * i);
    return k | static_cast<uint64_t>(g.trick_lead) << 47 | static_cast<uint64_t>(g.tricks[0]) << 49;
}

uint64_t mix(uint64_t k) {
    const uint64_t m52 = (1ull << 52) - 1;
    // Multiplying by an odd number modulo 2^52 and xoring with a right shift can both be undone,
    // so two different 52-bit keys keep different mixed values.
    uint64_t m = (k * 0x9e3779b97f4a7c15ull) & m52;
    m ^= m >> 26;
    m = (m * 0xff51afd7ed558ccdull) & m52;
    return m ^ (m >> 26);
}

// Drops cards that are interchangeable with a higher one in the same hand, which shrinks the tree
// without changing the value. The highest card of each group stays, so a non-empty set stays
// non-empty.
CardSet reduce(const GameState& g, CardSet legal) {
    static constexpr uint8_t DROP[16] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 3, 3};
    const unsigned trump = g.contract.trump;
    CardSet out = legal;
    for (unsigned s = 0; s < 4; ++s) {
        const unsigned b = (legal >> (8 * s)) & 0xFF;
        if (count(b) < 2) continue;
        if (s == trump) {
            // The 7 and 8 of trumps are both worth 0 and adjacent in strength, so the 8 stands for
            // both.
            if ((b & 3) == 3) out &= ~(1u << (8 * s));
        } else {
            const Card eight = static_cast<Card>(8 * s + 1);
            const bool on_trick = std::find(std::begin(g.trick), std::end(g.trick), eight) != std::end(g.trick);
            // The 7, 8 and 9 of a plain suit are worth nothing, but a 7 and 9 are equal only if no
            // 8 can come between them. With 7 and 9 held, b & 7 is 5: an 8 on the table or in
            // another hand selects DROP[11] = 0 and keeps both, while an 8 from an earlier trick
            // selects DROP[10] = 1 and drops the 7.
            const bool eight_elsewhere = on_trick || !(((g.played | g.hands[g.player]) >> eight) & 1);
            out &= ~(static_cast<CardSet>(DROP[(b & 7) * 2 + (eight_elsewhere ? 1 : 0)]) << (8 * s));
        }
    }
    return out;
}

std::vector<uint8_t> order(const GameState& g, CardSet cand, uint8_t table_move, const HistoryTable& hist,
                           uint8_t k0, uint8_t k1, const std::vector<uint8_t>* hint) {
    std::vector<uint8_t> out;
    auto put = [&](uint8_t c) {
        // Ignores NO_CARD, cards outside the candidates and repeats, so callers can offer moves
        // unchecked.
        if (c < 32 && (cand >> c & 1) && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    };
    put(table_move);
    put(k0);
    put(k1);
    std::vector<std::pair<long, uint8_t>> rest;
    const unsigned trump = g.contract.trump;
    for (unsigned c = 0; c < 32; ++c) {
        if (!(cand >> c & 1) || std::find(out.begin(), out.end(), c) != out.end()) continue;
        long bonus = 0;
        if (hint) {
            const auto it = std::find(hint->begin(), hint->end(), c);
            // The first hinted card gets 80000, the second 70000 and so on, steps large enough to
            // outweigh ordinary history counts.
            if (it != hint->end()) bonus = (8 - (it - hint->begin())) * 10000;
        } else if (g.trick_len == 0) {
            // On lead, the offset of 100 puts trumps ahead of plain cards, whose bonus is at most
            // 11.
            bonus = c / 8 == trump ? TRUMP_ORDER[c % 8] + 100 : PLAIN_PTS[c % 8];
        } else {
            const unsigned led = g.trick[g.trick_lead] / 8;
            // Trumps and cards of the led suit come first, dearest first; discards get a negative
            // bonus, so the cheapest is tried before an ace.
            bonus = (c / 8 == trump || c / 8 == led) ? pts(c, trump) + 50 : -PLAIN_PTS[c % 8];
        }
        rest.push_back({hist[g.player & 1][c] + bonus, static_cast<uint8_t>(c)});
    }
    // Cards were added in rising order, and the stable sort keeps that order among equal scores.
    // The order decides which cuts happen, and with them the table contents.
    std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& r : rest) out.push_back(r.second);
    return out;
}

int leaf(const GameState& g) {
    int v = g.pts[0];
    // With no trick open, the points already taken are the whole estimate.
    if (g.phase() == Phase::Done || g.trick_len == 0) return v;
    const unsigned trump = g.contract.trump, lead = g.trick_lead, led = g.trick[lead] / 8;
    int best_trump = -1, best_led = -1;
    unsigned trump_seat = lead, led_seat = lead;
    for (unsigned i = 0; i < g.trick_len; ++i) {
        const unsigned s = (lead + i) & 3, c = g.trick[s];
        // Trumps and cards of the led suit are tracked apart, and a discard matches neither
        // branch. If any trump was played, its best seat wins over the best card of the led suit.
        if (c / 8 == trump && TRUMP_ORDER[c % 8] > best_trump) {
            best_trump = TRUMP_ORDER[c % 8];
            trump_seat = s;
        } else if (c / 8 != trump && c / 8 == led && static_cast<int>(c % 8) > best_led) {
            best_led = c % 8;
            led_seat = s;
        }
    }
    // An unfinished trick counts for NS if an NS seat is winning it. With AS led by seat 0 and 7S
    // from seat 1, the estimate rises by 11; if EW were ahead it would stay as it is.
    if (((best_trump >= 0 ? trump_seat : led_seat) & 1) == 0)
        for (unsigned i = 0; i < g.trick_len; ++i) v += pts(g.trick[(lead + i) & 3], trump);
    return v;
}

// Depth-limited search used to order moves: NS maximises, EW minimises, and leaf estimates the
// value where the depth runs out. It touches neither the table nor the history and killers, so it
// leaves no trace in the compared state.
int shallow(const GameState& g, int alpha, int beta, int depth) {
    if (depth == 0 || g.phase() == Phase::Done) return leaf(g);
    const bool ns = (g.player & 1) == 0;
    int best = ns ? -32768 : 32767;
    for (Card c : cards_of(reduce(g, legal_plays(g)))) {
        GameState ch = g;
        apply_play(ch, c);
        const int v = shallow(ch, alpha, beta, depth - 1);
        if (ns) {
            best = std::max(best, v);
            if (best >= beta) return best;
            alpha = std::max(alpha, best);
        } else {
            best = std::min(best, v);
            if (best <= alpha) return best;
            beta = std::min(beta, best);
        }
    }
    return best;
}

// Everything that lives across the recursion of one search. The stamp is an even number, twice the
// generation in solve, and the killers are indexed by ply.
struct Tables {
    std::vector<uint64_t> entries;
    uint64_t stamp;
    HistoryTable history;
    KillerTable killers;
    unsigned root_ply;
};

// Returns NS's final points, exact inside the window and a bound outside it. It has to match the
// fast solver in visiting order as well as in value, since each node may write to the table, the
// killers and the history.
int alphabeta(const GameState& g, int alpha, int beta, Tables& t) {
    if (g.phase() == Phase::Done) return g.pts[0];
    const int ns = g.pts[0];
    // NS can still reach 252 while EW has no trick, otherwise 162, less what EW has taken. With EW
    // on 30 points and one trick, the limit is 132. NS's own points never fall, which gives the
    // lower limit.
    const int upper = (g.tricks[1] == 0 ? 252 : 162) - g.pts[1];
    if (upper <= alpha) return upper;
    if (beta <= ns) return ns;
    const CardSet legal = legal_plays(g);
    // A forced card is played without reading or writing the table, so such positions leave no
    // entry.
    if (count(legal) == 1) {
        GameState ch = g;
        apply_play(ch, lowest_card(legal));
        return ch.phase() == Phase::Done ? ch.pts[0] : alphabeta(ch, alpha, beta, t);
    }
    const uint64_t m = mix(key(g));
    // The vector is not resized during the search, so this reference survives the recursion.
    // Deeper nodes may overwrite the slot; this node writes last.
    uint64_t& entry = t.entries[m % t.entries.size()];
    uint8_t table_move = NO_CARD;
    // An entry counts if its stamp belongs to this search and its upper 34 bits equal those of m.
    // With 2^18 slots the index supplies the other 18 bits, so the match covers all 52.
    if ((entry & 0xFFFE) == t.stamp && entry >> 30 == m >> 18) {
        // The key leaves out the points taken, so the entry stores what NS gains from here on, and
        // NS's present points are added back.
        const int v = static_cast<int>((entry >> 22) & 0xFF) + ns;
        // 0 is an exact value, 1 a lower bound (bit 21) and 2 an upper bound (bit 0).
        const unsigned bound = ((entry >> 21) & 1) + 2 * (entry & 1);
        if (bound == 0) return v;
        if (bound == 1) alpha = std::max(alpha, v);
        if (bound == 2) beta = std::min(beta, v);
        if (alpha >= beta) return v;
        const unsigned stored = (entry >> 16) & 31;
        // Tested against all legal cards, not the reduced set. A stored card that reduction
        // removes still switches off the shallow search below, and order then leaves it out.
        if (legal >> stored & 1) table_move = static_cast<uint8_t>(stored);
    }
    const CardSet reduced = reduce(g, legal);
    const unsigned p = ply(g);
    std::vector<uint8_t> hint;
    // The costly shallow pass is kept to positions near the root and early in the deal, where good
    // ordering saves the largest subtrees.
    if (table_move == NO_CARD && p <= t.root_ply + 3 && count(g.played) <= 8 && count(reduced) >= 2) {
        std::vector<std::pair<int, uint8_t>> recs;
        for (Card c : cards_of(reduced)) {
            if (recs.size() == 8) break;
            GameState ch = g;
            apply_play(ch, c);
            const int v = shallow(ch, 0, 252, 5);
            // NS's values are negated, so an ascending sort puts the best card first for either
            // side, with the lower card number first on ties.
            recs.push_back({(g.player & 1) == 0 ? -v : v, c});
        }
        std::sort(recs.begin(), recs.end());
        table_move = recs[0].second;
        for (const auto& r : recs) hint.push_back(r.second);
    }
    const auto moves = order(g, reduced, table_move, t.history, t.killers[p][0], t.killers[p][1],
                             hint.empty() ? nullptr : &hint);
    const bool ns_moves = (g.player & 1) == 0;
    // a and b tighten as moves are searched, while alpha and beta keep the window that later
    // decides the re-search and the kind of bound.
    int a = alpha, b = beta, best = 0, cut = -1;
    uint8_t best_card = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        const uint8_t c = moves[i];
        GameState ch = g;
        apply_play(ch, c);
        const bool done = ch.phase() == Phase::Done;
        int v;
        if (i == 0) {
            v = done ? ch.pts[0] : alphabeta(ch, a, b, t);
            best = v;
            best_card = c;
        } else {
            if (done) {
                v = ch.pts[0];
            } else if (ns_moves) {
                // Later moves are first asked only whether they beat the best so far. With a = 80
                // the window is 80 to 81; a result of 81 or more, but below beta, is searched
                // again up to beta for its true value.
                v = alphabeta(ch, a, a + 1, t);
                if (a < v && v < beta) v = alphabeta(ch, a, beta, t);
            } else {
                v = alphabeta(ch, b - 1, b, t);
                if (alpha < v && v < b) v = alphabeta(ch, alpha, b, t);
            }
            // The comparison is strict, so the earlier move is kept on a tie.
            if (ns_moves ? v > best : v < best) {
                best = v;
                best_card = c;
            }
        }
        if (ns_moves) a = std::max(a, v);
        else b = std::min(b, v);
        if (a >= b) {
            cut = c;
            break;
        }
    }
    if (cut >= 0) {
        // A cut by the card already in front changes nothing; a new one pushes it to second place,
        // so the two slots do not hold the same card.
        if (t.killers[p][0] != cut) {
            t.killers[p][1] = t.killers[p][0];
            t.killers[p][0] = static_cast<uint8_t>(cut);
        }
        // Cuts early in the deal weigh more: after 3 finished tricks 5 are left and the card gains
        // 25.
        const int left = 8 - (g.tricks[0] + g.tricks[1]);
        t.history[g.player & 1][cut] += left * left;
    }
    // alpha and beta may have been narrowed by the table entry, and the bound is judged against
    // those values.
    const uint64_t bound = best <= alpha ? 2 : best >= beta ? 1 : 0;
    // The gain has to fit in eight bits, otherwise the old entry stays.
    if (best - ns >= 0 && best - ns <= 255)
        entry = bound / 2 | t.stamp | static_cast<uint64_t>(best_card) << 16 | (bound % 2) << 21 |
                static_cast<uint64_t>(best - ns) << 22 | (m >> 18) << 30;
    return best;
}

SolveScores solve(const GameState& g, TtBuffer& table) {
    // The stamp has 15 bits for the generation. Once 0x7FFF is reached the table is cleared and
    // counting restarts at 1, so old entries cannot pass for new ones and a zeroed entry matches
    // no generation.
    if (table.generation >= 0x7FFF) {
        std::fill(table.entries.begin(), table.entries.end(), 0);
        table.generation = 1;
    } else {
        table.generation += 1;
    }
    // The table is moved in here and back at the end, so it is not copied and its entries last
    // from solve to solve; history and killers start afresh.
    Tables t{std::move(table.entries), table.generation * 2ull, {}, {}, ply(g)};
    reset_search_tables(t.history, t.killers);
    SolveScores r;
    // The root uses all legal cards, not the reduced set, because each one must get a score.
    const auto cards = order(g, legal_plays(g), NO_CARD, t.history, NO_CARD, NO_CARD, nullptr);
    r.count = cards.size();
    const unsigned trump = g.contract.trump;
    const bool ns = (g.player & 1) == 0;
    int best = ns ? -32768 : 32767, previous = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        const uint8_t c = cards[i];
        GameState ch = g;
        apply_play(ch, c);
        int score;
        if (ch.phase() == Phase::Done) {
            score = ch.pts[0];
        } else if (i == 0) {
            score = alphabeta(ch, 0, 252, t);
        } else {
            // The previous card's score is the guess. After 100 the window is 92 to 108, and a
            // result on or beyond an edge is only a bound, so the card is searched again with the
            // full window.
            score = alphabeta(ch, previous - 8, previous + 8, t);
            if (score <= previous - 8 || score >= previous + 8) score = alphabeta(ch, 0, 252, t);
        }
        r.scores[i] = {c, static_cast<int16_t>(score)};
        previous = score;
        // Among equal scores the card worth fewer points is preferred, then the lower card number.
        const bool cheaper = pts(c, trump) != pts(r.best_card, trump) ? pts(c, trump) < pts(r.best_card, trump)
                                                                       : c < r.best_card;
        if (i == 0 || (ns ? score > best : score < best) || (score == best && cheaper)) {
            best = score;
            r.best_card = c;
        }
    }
    table.entries = std::move(t.entries);
    return r;
}

std::optional<GameState> greedy(const GameState& g, unsigned o, Rng& rng) {
    const CardSet known = g.hands[o] | g.played;
    // With no unknown card the position is returned as it is and no random word is drawn.
    if (known == 0xFFFFFFFFu) return g;
    const CardSet unknown = ~known;
    const BeloteFacts f = belote_facts(g);
    CardSet hands[4] = {};
    CardSet free = unknown;
    int slots[4];
    for (int s = 0; s < 4; ++s) slots[s] = std::min(255, count(g.hands[s]));
    slots[o] = 0;
    if (!f.empty())
        for (unsigned s = 0; s < 4; ++s) {
            // Cards a seat is known to hold are placed first, without a draw, and use up its
            // slots.
            const CardSet c = unknown & f.must_have[s];
            if (s == o || !c) continue;
            hands[s] = c;
            free &= ~c;
            slots[s] = std::max(0, slots[s] - count(c));
        }
    std::vector<int> lists[4];
    for (int c = 0; c < 32; ++c)
        if (free >> c & 1) lists[c / 8].push_back(c);
    for (auto& l : lists)
        for (int i = static_cast<int>(l.size()) - 1; i >= 1; --i) std::swap(l[i], l[rng.below(i + 1)]);
    hands[o] = g.hands[o];
    bool leftover = false;
    for (int u = 0; u < 4; ++u) {
        std::vector<int> eligible;
        for (unsigned s = 0; s < 4; ++s)
            if (s != o && slots[s] > 0 && !(g.voids[s] >> u & 1)) eligible.push_back(s);
        for (int c : lists[u]) {
            int total = 0;
            for (int s : eligible)
                if (!(f.cannot_have[s] >> c & 1)) total += slots[s];
            // A card nobody can take uses no random word, yet the loop goes on: failure is
            // reported after the remaining draws, so the generator ends where the tested dealer's
            // does.
            if (eligible.empty() || total == 0) {
                leftover = true;
                continue;
            }
            // Seats are weighted by their free slots. With 3 and 5 slots, r runs from 0 to 7;
            // values 0 to 2 pick the first seat and 3 to 7 the second.
            int r = static_cast<int>(rng.below(total)), chosen = -1;
            for (int s : eligible) {
                if (f.cannot_have[s] >> c & 1) continue;
                if (r < slots[s]) {
                    chosen = s;
                    break;
                }
                r -= slots[s];
            }
            hands[chosen] |= 1u << c;
            if (--slots[chosen] == 0) eligible.erase(std::find(eligible.begin(), eligible.end(), chosen));
        }
    }
    if (leftover) return std::nullopt;
    for (int s = 0; s < 4; ++s)
        if (count(hands[s]) != count(g.hands[s])) return std::nullopt;
    GameState out = g;
    std::memcpy(out.hands, hands, sizeof hands);
    return out;
}

std::optional<GameState> weighted(const GameState& g, unsigned o, CardWeights w, Rng& rng) {
    const CardSet known = g.hands[o] | g.played;
    if (known == 0xFFFFFFFFu) return g;
    const BeloteFacts f = belote_facts(g);
    // The weights are passed by value, so clearing the impossible pairs does not reach the caller.
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 32; ++c)
            if (f.cannot_have[s] >> c & 1) w[s][c] = 0.0f;
    auto open = [&](unsigned s, int c) { return s != o && !(g.voids[s] >> (c / 8) & 1) && w[s][c] > 0.0f; };
    std::vector<std::pair<int, int>> list;  // (candidate count, card)
    for (int c = 0; c < 32; ++c)
        if (!(known >> c & 1)) {
            int n = 0;
            for (unsigned s = 0; s < 4; ++s) n += open(s, c);
            list.push_back({n, c});
        }
    // Cards with the fewest possible seats go first, while those seats still have room; equal
    // counts stay in card order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each attempt deals from scratch but continues the same random sequence, so failed attempts
    // also count in the comparison of words drawn.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int places[4];
        for (int s = 0; s < 4; ++s) places[s] = s == static_cast<int>(o) ? 0 : count(g.hands[s]);
        CardSet hands[4] = {};
        hands[o] = g.hands[o];
        bool failed = false;
        for (const auto& [n, c] : list) {
            float p[4] = {0, 0, 0, 0}, total = 0;
            for (unsigned s = 0; s < 4; ++s)
                if (places[s] > 0 && open(s, c)) p[s] = static_cast<float>(places[s]) * w[s][c];
            for (float x : p) total += x;
            // No seat with room can take the card, so the attempt ends before a word is drawn for
            // it.
            if (total <= 0.0f) {
                failed = true;
                break;
            }
            // The upper 24 bits of the word, divided by 2^24, give a fraction from 0 up to but not
            // including 1 that a float holds exactly.
            float target = total * (static_cast<float>(rng.next_u32() >> 8) * (1.0f / 16777216.0f));
            int chosen = -1, last = -1;
            for (int s = 0; s < 4; ++s) {
                if (!(p[s] > 0.0f)) continue;
                last = s;
                target -= p[s];
                if (target <= 0.0f) {
                    chosen = s;
                    break;
                }
            }
            // Rounding can leave target slightly above zero after the last subtraction; the last
            // seat with a positive share then takes the card.
            if (chosen < 0) chosen = last;
            hands[chosen] |= 1u << c;
            places[chosen] -= 1;
        }
        if (failed || std::any_of(places, places + 4, [](int x) { return x != 0; })) continue;
        GameState out = g;
        std::memcpy(out.hands, hands, sizeof hands);
        return out;
    }
    return std::nullopt;
}

}  // namespace slow

// A random position of the play, the trump Queen and King favoured so that
// belote facts come up often.
GameState random_position(Rng& rng, unsigned cards_played) {
    GameState g = deal_random(static_cast<uint8_t>(rng.below(4)), rng);
    g.contract = Contract{static_cast<uint8_t>(rng.below(4)), 8, static_cast<uint8_t>(rng.below(2)), 0};
    start_play(g);
    const CardSet qk = bit(make_card(g.contract.trump, RQ)) | bit(make_card(g.contract.trump, RK));
    for (unsigned i = 0; i < cards_played; ++i) {
        CardSet l = legal_plays(g);
        if ((l & qk) && rng.below(2)) l &= qk;
        // Clears the k lowest bits, so the lowest one left is the chosen card. Callers stay below
        // 32 cards played, which keeps the legal set non-empty.
        unsigned k = rng.below(popcount(l));
        while (k--) l &= l - 1;
        apply_play(g, lowest_card(l));
    }
    return g;
}

bool same_state(const std::optional<GameState>& a, const std::optional<GameState>& b) {
    // Compares the whole state byte for byte, so a dealer that changed anything besides the hands
    // would be caught.
    return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(GameState)) == 0);
}

}  // namespace

TEST(SolverTranscript, AlphabetaLeavesTheSameTablesBehind) {
    Rng rng = Rng::from_seed(5);
    for (int i = 0; i < 30; ++i) {
        const GameState g = random_position(rng, 4 * rng.below(4) + rng.below(4));
        // Mostly the full window, sometimes a narrow one.
        const int lo = rng.below(3) == 0 ? static_cast<int>(rng.below(120)) : 0;
        // A lower bound of 0 means the full window. With lo = 40, hi falls between 41 and 100.
        const int hi = lo == 0 ? 252 : lo + 1 + static_cast<int>(rng.below(60));
        // Stamp 6 corresponds to generation 3, and the fast search below is given the same number.
        slow::Tables t{std::vector<uint64_t>(1 << 18, 0), 6, {}, {}, slow::ply(g)};
        reset_search_tables(t.history, t.killers);
        std::vector<uint64_t> entries(1 << 18, 0);
        HistoryTable history;
        KillerTable killers;
        reset_search_tables(history, killers);
        const int want = slow::alphabeta(g, lo, hi, t);
        const int got = alphabeta(g, static_cast<int16_t>(lo), static_cast<int16_t>(hi), entries, 6, history,
                                  killers, static_cast<uint8_t>(slow::ply(g)));
        SCOPED_TRACE(state_str(g));
        ASSERT_EQ(got, want);
        ASSERT_TRUE(entries == t.entries);
        ASSERT_EQ(history, t.history);
        ASSERT_EQ(killers, t.killers);
    }
}

TEST(SolverTranscript, SolvesOnASharedTableThroughTheGenerationWrap) {
    Rng rng = Rng::from_seed(9);
    TtBuffer fast = new_tt_buffer(), reference = new_tt_buffer();
    // The tables of new_tt_buffer, shared by thirty solves.
    for (int i = 0; i < 30; ++i) {
        // Solve 15 raises the counter to 0x7FFF, solve 16 clears the table and restarts at 1, and
        // solve 29 ends on 14.
        if (i == 15) fast.generation = reference.generation = 0x7FFE;
        const GameState g = random_position(rng, 4 + 4 * rng.below(4) + rng.below(4));
        const SolveScores want = slow::solve(g, reference);
        const SolveScores got = solve_with_scores(g, &fast);
        SCOPED_TRACE(state_str(g));
        ASSERT_EQ(got, want);  // root order, scores and best card
        ASSERT_EQ(fast.generation, reference.generation);
        ASSERT_TRUE(fast.entries == reference.entries);
    }
    EXPECT_EQ(fast.generation, 14u);
}

TEST(DeterminizeTranscript, SameWorldsAndSameRandomWords) {
    Rng pick = Rng::from_seed(3);
    int greedy_ok = 0, weighted_ok = 0, with_facts = 0;
    for (int it = 0; it < 3000; ++it) {
        GameState g = random_position(pick, pick.below(30));
        const unsigned o = pick.below(4);
        if (pick.below(4) == 0)  // extra voids, so that draws also fail
            for (auto& v : g.voids) v |= pick.below(16) & pick.below(16);
        CardWeights w;
        for (auto& row : w)
            for (auto& x : row) {
                const unsigned t = pick.below(5);
                // About two weights in five are zero or negative and close that seat to the card;
                // the others range from 0 to 27.
                x = t == 0 ? 0.0f : t == 1 ? -1.0f : static_cast<float>(pick.below(1000)) / 37.0f;
            }
        if (pick.below(3) == 0)
            for (auto& row : w) row.fill(1.0f);
        with_facts += !belote_facts(g).empty();
        const uint64_t seed = pick.next_u32();

        // Both generators start from the same seed, so equal next words afterwards show that both
        // dealers drew the same number.
        Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
        const auto want_g = slow::greedy(g, o, a);
        const auto got_g = determinize_greedy(g, o, b);
        ASSERT_TRUE(same_state(got_g, want_g)) << it;
        ASSERT_EQ(a.next_u32(), b.next_u32()) << it;  // as many words drawn
        greedy_ok += want_g.has_value();

        Rng c = Rng::from_seed(seed), d = Rng::from_seed(seed);
        const auto want_w = slow::weighted(g, o, w, c);
        const auto got_w = determinize_weighted(g, o, w, d);
        ASSERT_TRUE(same_state(got_w, want_w)) << it;
        ASSERT_EQ(c.next_u32(), d.next_u32()) << it;
        weighted_ok += want_w.has_value();
    }
    // Both outcomes and the belote facts are exercised.
    EXPECT_GT(greedy_ok, 1000);
    EXPECT_LT(greedy_ok, 3000);
    EXPECT_GT(weighted_ok, 500);
    EXPECT_LT(weighted_ok, 3000);
    EXPECT_GT(with_facts, 300);
}
