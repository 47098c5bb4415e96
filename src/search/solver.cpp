#include "search/solver.h"

#include <algorithm>
#include <climits>

#include "engine/bidding.h"
#include "engine/play.h"
#include "engine/trick.h"

namespace mirbex {

namespace {

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;
constexpr uint64_t CHECK_MASK = ~((1ull << 40) - 1);

// Mask of the 7/8/9 bits to drop, by (legal 7/8/9 bits) * 2 + (suit's 8 outstanding).
constexpr std::array<uint8_t, 16> EQUIVALENT_DROP = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 3, 3};

constexpr int SHALLOW_DEPTH = 5;
constexpr unsigned IID_PLY_SPAN = 3;
constexpr unsigned IID_MAX_PLAYED = 8;

// Bit count without the library call the baseline x86-64 target falls back to.
constexpr int count_bits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}
constexpr bool several(uint32_t v) { return (v & (v - 1)) != 0; }

// Hands larger than eight cards (given deals) would overflow the move lists.
CardSet solver_legal(const GameState& g) {
    const CardSet legal = legal_plays(g);
    if (count_bits(legal) > 8) [[unlikely]]
        fail("solver: more than eight legal cards");
    return legal;
}

bool ns_to_move(const GameState& g) { return (g.player & 1) == 0; }

void check_entries(std::span<uint64_t> entries) {
    const size_t n = entries.size();
    if (n == 0 || (n & (n - 1)) != 0) [[unlikely]]
        fail("solver: transposition table size must be a non-zero power of two");
}

// NS points plus the cards on the table when NS would win the trick as it stands.
int shallow_leaf(const GameState& g) {
    int v = g.pts[0];
    if (g.phase() != Phase::Playing || g.trick_len == 0) return v;
    const unsigned trump = suit_index(g.contract.trump);
    const TrickLeader w = current_trick_leader(g.trick, g.trick_lead, g.trick_len, trump);
    if (team_of(w.seat) != 0) return v;
    const unsigned lead = seat_index(g.trick_lead);
    for (unsigned i = 0; i < g.trick_len && i < 4; ++i)
        v += card_points(card_index(g.trick[(lead + i) & 3]), trump);
    return v;
}

int32_t add_saturating(int32_t a, int32_t b) {
    const int64_t s = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

}  // namespace

SolverCounters& solver_counters() {
    thread_local SolverCounters c;
    return c;
}

TtBuffer new_tt_buffer() {
    TtBuffer t;
    t.entries.assign(TT_DEFAULT_ENTRIES, 0);
    t.generation = 0;
    return t;
}

uint64_t position_key(const GameState& g) {
    uint64_t h = FNV_OFFSET;
    h = (h ^ static_cast<uint64_t>(g.played)) * FNV_PRIME;
    const uint64_t w = static_cast<uint64_t>(g.trick[0]) | (static_cast<uint64_t>(g.trick[1]) << 8) |
                       (static_cast<uint64_t>(g.trick[2]) << 16) | (static_cast<uint64_t>(g.trick[3]) << 24) |
                       (static_cast<uint64_t>(g.trick_lead) << 32) | (static_cast<uint64_t>(g.trick_len) << 40);
    h = (h ^ w) * FNV_PRIME;
    h = (h ^ static_cast<uint64_t>(g.tricks[0])) * FNV_PRIME;
    h ^= h >> 33;
    return h * 0xff51afd7ed558ccdull;
}

bool cheaper_card(uint8_t a, uint8_t b, unsigned trump) {
    const int pa = card_points(card_index(a), trump), pb = card_points(card_index(b), trump);
    return pa != pb ? pa < pb : a < b;
}

CardSet reduce_equivalent(const GameState& g, CardSet legal) {
    const unsigned trump = suit_index(g.contract.trump);
    const CardSet hand = g.hands[seat_index(g.player)];
    CardSet out = legal;
    for (unsigned s = 0; s < 4; ++s) {
        const uint8_t byte = suit_byte(legal, s);
        if (!several(byte)) continue;
        if (s == trump) {
            if ((byte & 3) == 3) out &= ~bit(make_card(s, R7));
        } else {
            const bool eight_out = !((g.played | hand) & bit(make_card(s, R8)));
            const unsigned drop = EQUIVALENT_DROP[(byte & 7) * 2 + (eight_out ? 1 : 0)];
            out &= ~(static_cast<CardSet>(drop) << (8 * s));
        }
    }
    return out;
}

uint64_t legal_actions_reduced(const GameState& g) {
    switch (g.phase()) {
        case Phase::Bidding: return legal_bids(g);
        case Phase::Playing: return reduce_equivalent(g, legal_plays(g));
        default: return 0;
    }
}

MoveList order_moves_iid(const GameState& g, CardSet candidates, uint8_t table_move,
                         const HistoryTable& history, const std::array<uint8_t, 2>& killers,
                         const OrderHint& hint) {
    if (count_bits(candidates) > 8) [[unlikely]]
        fail("solver: more than eight candidate cards");
    MoveList ml;
    CardSet placed = 0;
    auto place = [&](uint8_t c) {
        if (c < 32 && (candidates & bit(c)) && !(placed & bit(c))) {
            ml.cards[ml.count++] = c;
            placed |= bit(c);
        }
    };
    place(table_move);
    place(killers[0]);
    place(killers[1]);

    const unsigned team = team_of(seat_index(g.player));
    const unsigned trump = suit_index(g.contract.trump);
    const bool leading = g.trick_len == 0;
    const unsigned led = leading ? 4 : suit_of(card_index(g.trick[seat_index(g.trick_lead)]));
    const unsigned hint_count = std::min<unsigned>(hint.count, 8);

    struct Item {
        int64_t score;
        uint8_t card;
    };
    std::array<Item, 8> items{};
    unsigned n = 0;
    for (Card c : cards_of(candidates & ~placed)) {
        int64_t bonus = 0;
        if (hint.kind == 1) {
            for (unsigned p = 0; p < hint_count; ++p)
                if (hint.cards[p] == c) { bonus = (8 - static_cast<int64_t>(p)) * 10000; break; }
        } else if (leading) {
            bonus = suit_of(c) == trump ? TRUMP_STRENGTH[rank_of(c)] + 100 : PLAIN_POINTS[rank_of(c)];
        } else if (suit_of(c) == trump || suit_of(c) == led) {
            bonus = card_points(c, trump) + 50;
        } else {
            bonus = -static_cast<int64_t>(PLAIN_POINTS[rank_of(c)]);
        }
        // Stable insertion, descending score.
        const Item it{history[team][c] + bonus, c};
        unsigned j = n++;
        while (j > 0 && items[j - 1].score < it.score) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = it;
    }
    for (unsigned i = 0; i < n; ++i) ml.cards[ml.count++] = items[i].card;
    return ml;
}

int16_t shallow_order_search(const GameState& g, int16_t alpha_in, int16_t beta_in, uint8_t depth) {
    ++solver_counters().shallow_nodes;
    if (depth == 0 || g.phase() != Phase::Playing) return static_cast<int16_t>(shallow_leaf(g));
    const CardSet legal = legal_plays(g);
    if (legal == 0) return static_cast<int16_t>(shallow_leaf(g));
    const CardSet moves = reduce_equivalent(g, legal);
    int alpha = alpha_in, beta = beta_in;
    if (ns_to_move(g)) {
        int best = -32768;
        for (Card c : cards_of(moves)) {
            GameState child = g;
            apply_play(child, c);
            const int v = shallow_order_search(child, static_cast<int16_t>(alpha), static_cast<int16_t>(beta),
                                               depth - 1);
            best = std::max(best, v);
            if (best >= beta) return static_cast<int16_t>(best);
            alpha = std::max(alpha, best);
        }
        return static_cast<int16_t>(best);
    }
    int best = 32767;
    for (Card c : cards_of(moves)) {
        GameState child = g;
        apply_play(child, c);
        const int v =
            shallow_order_search(child, static_cast<int16_t>(alpha), static_cast<int16_t>(beta), depth - 1);
        best = std::min(best, v);
        if (best <= alpha) return static_cast<int16_t>(best);
        beta = std::min(beta, best);
    }
    return static_cast<int16_t>(best);
}

int16_t alphabeta(const GameState& g, int16_t alpha_in, int16_t beta_in, std::span<uint64_t> entries,
                  uint64_t stamp, HistoryTable& history, KillerTable& killers, uint8_t root_ply) {
    ++solver_counters().nodes;
    const int ns = g.pts[0];
    if (g.phase() != Phase::Playing) return static_cast<int16_t>(ns);
    check_entries(entries);

    int alpha = alpha_in, beta = beta_in;
    const int upper = (g.tricks[1] == 0 ? 252 : 162) - g.pts[1];
    if (upper <= alpha) return static_cast<int16_t>(upper);
    if (beta <= ns) return static_cast<int16_t>(ns);

    const CardSet legal = solver_legal(g);
    if (legal == 0) return static_cast<int16_t>(ns);  // mover without a card: the position as it stands
    if (!several(legal)) {
        GameState child = g;
        apply_play(child, lowest_card(legal));
        if (child.phase() == Phase::Done) return child.pts[0];
        return alphabeta(child, alpha_in, beta_in, entries, stamp, history, killers, root_ply);
    }

    const uint64_t key = position_key(g);
    const size_t slot = (key ^ (key >> 33)) & (entries.size() - 1);
    const uint64_t entry = entries[slot];
    uint8_t table_move = NO_CARD;
    if ((entry & 0xFFFE) == stamp && (entry ^ key) < (1ull << 40)) {
        const int v = static_cast<int16_t>(static_cast<uint16_t>(entry >> 24)) + ns;
        const unsigned bound = (entry >> 21) & 7;
        if (bound == 0) return static_cast<int16_t>(v);
        if (bound == 1) alpha = std::max(alpha, v);
        else if (bound == 2) beta = std::min(beta, v);
        if (alpha >= beta) return static_cast<int16_t>(v);
        const uint8_t stored = (entry >> 16) & 31;
        if (legal & bit(stored)) table_move = stored;
    }

    const CardSet reduced = reduce_equivalent(g, legal);
    const bool ns_moves = ns_to_move(g);
    const unsigned ply = position_ply(g);
    OrderHint hint;
    if (table_move == NO_CARD && ply <= root_ply + IID_PLY_SPAN &&
        static_cast<unsigned>(count_bits(g.played)) <= IID_MAX_PLAYED && several(reduced)) {
        struct Rec {
            int32_t key;
            uint8_t card;
        };
        std::array<Rec, 8> recs{};
        unsigned n = 0;
        for (Card c : cards_of(reduced)) {
            if (n == 8) break;
            GameState child = g;
            apply_play(child, c);
            const int32_t v = shallow_order_search(child, 0, 252, SHALLOW_DEPTH);
            const Rec r{ns_moves ? -v : v, c};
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

    static constexpr std::array<uint8_t, 2> NO_KILLERS = {NO_CARD, NO_CARD};
    const std::array<uint8_t, 2>& killer_pair = ply < 32 ? killers[ply] : NO_KILLERS;
    const MoveList moves = order_moves_iid(g, reduced, table_move, history, killer_pair, hint);

    int a = alpha, b = beta;
    int best = 0;
    uint8_t best_card = moves.cards[0];
    bool cutoff = false;
    uint8_t cut_card = NO_CARD;
    for (unsigned i = 0; i < moves.count; ++i) {
        const uint8_t c = moves.cards[i];
        GameState child = g;
        apply_play(child, c);
        const bool done = child.phase() == Phase::Done;
        int v;
        if (i == 0) {
            v = done ? child.pts[0]
                     : alphabeta(child, static_cast<int16_t>(a), static_cast<int16_t>(b), entries, stamp,
                                 history, killers, root_ply);
            best = v;
            best_card = c;
        } else {
            if (done) {
                v = child.pts[0];
            } else if (ns_moves) {
                v = alphabeta(child, static_cast<int16_t>(a), static_cast<int16_t>(a + 1), entries, stamp,
                              history, killers, root_ply);
                if (a < v && v < beta)
                    v = alphabeta(child, static_cast<int16_t>(a), static_cast<int16_t>(beta), entries, stamp,
                                  history, killers, root_ply);
            } else {
                v = alphabeta(child, static_cast<int16_t>(b - 1), static_cast<int16_t>(b), entries, stamp,
                              history, killers, root_ply);
                if (alpha < v && v < b)
                    v = alphabeta(child, static_cast<int16_t>(alpha), static_cast<int16_t>(b), entries, stamp,
                                  history, killers, root_ply);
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
        if (ply < 32 && killers[ply][0] != cut_card) {
            killers[ply][1] = killers[ply][0];
            killers[ply][0] = cut_card;
        }
        const int left = 8 - static_cast<int>(g.completed_tricks());
        int32_t& h = history[ns_moves ? 0 : 1][cut_card];
        h = add_saturating(h, left * left);
    }

    const uint64_t bound = best <= alpha ? 2 : (best >= beta ? 1 : 0);
    entries[slot] = (stamp & 0xFFFF) | (static_cast<uint64_t>(best_card & 31) << 16) | (bound << 21) |
                    (static_cast<uint64_t>(static_cast<uint16_t>(best - ns)) << 24) | (key & CHECK_MASK);
    return static_cast<int16_t>(best);
}

SolveScores solve_with_scores(const GameState& g, TtBuffer* table) {
    TtBuffer local;
    if (table == nullptr) {
        local = new_tt_buffer();
        table = &local;
    }
    check_entries(table->entries);
    if (table->generation >= TT_MAX_GENERATION) {
        std::fill(table->entries.begin(), table->entries.end(), 0);
        table->generation = 1;
    } else {
        table->generation += 1;
    }
    const uint64_t stamp = static_cast<uint64_t>(table->generation) * 2;

    SolveScores result;
    if (g.phase() != Phase::Playing) return result;

    HistoryTable history;
    KillerTable killers;
    reset_search_tables(history, killers);
    const uint8_t root_ply = static_cast<uint8_t>(std::min(position_ply(g), 255u));

    const CardSet legal = solver_legal(g);
    const MoveList order = order_moves_iid(g, legal, NO_CARD, history, {NO_CARD, NO_CARD}, OrderHint{});
    result.count = order.count;
    if (order.count == 0) return result;
    result.best_card = order.cards[0];

    const bool ns_moves = ns_to_move(g);
    const unsigned trump = suit_index(g.contract.trump);
    int best = ns_moves ? -32768 : 32767;
    int previous = 0;
    for (unsigned i = 0; i < order.count; ++i) {
        const uint8_t c = order.cards[i];
        GameState child = g;
        apply_play(child, c);
        int score;
        if (child.phase() == Phase::Done) {
            score = child.pts[0];
        } else if (i == 0) {
            score = alphabeta(child, 0, 252, table->entries, stamp, history, killers, root_ply);
        } else {
            const int lo = previous - 8, hi = previous + 8;
            score = alphabeta(child, static_cast<int16_t>(lo), static_cast<int16_t>(hi), table->entries, stamp,
                              history, killers, root_ply);
            if (score <= lo || score >= hi)
                score = alphabeta(child, 0, 252, table->entries, stamp, history, killers, root_ply);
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
    return result;
}

}  // namespace mirbex
