/*
 * Checks positions and tables, packs table entries, and starts the alpha-beta searches that solve
 * card play exactly. solve_with_scores validates its input, moves the table to a new generation
 * and passes it to solve_root; alphabeta does the same checks but takes the stamp from its caller,
 * and shallow_order_search runs without a table. Entries of earlier solves stay in memory and are
 * ignored because their stamp differs, so a table can be reused without clearing it each time.
 */
#include "search/solver.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/bidding.h"
#include "search/solver_search.h"

namespace mirbex {

namespace {

using namespace solver_detail;

constexpr uint64_t KEY_MASK = (1ull << 52) - 1;
constexpr unsigned CHECK_SHIFT = 18;  // slot bits the check leaves out

SOLVER_INLINE uint64_t exact_key(const GameState& g) {
    uint32_t trick_word;
    std::memcpy(&trick_word, g.trick, 4);  // seat 0 in the lowest byte
    // With leader 2 the bytes come out in the order of seats 2, 3, 0, 1, which is the order of
    // play.
    const uint32_t order = std::rotr(trick_word, 8 * g.trick_lead);  // the leader's card lowest
    // Five bits hold any card; an empty seat reads 31, and the trick length (the
    // cards played, modulo 4) tells which are empty. The fourth seat never has a
    // card at a searched position.
    const uint64_t trick = (order & 0x1F) | ((order >> 3) & 0x3E0) | ((order >> 6) & 0x7C00);
    // Played cards take bits 0 to 31, the trick 32 to 46, the leader 47 and 48, and the tricks of
    // team 0 bits 49 to 51, 52 bits in all. The hands and the contract are left out, so a key has
    // meaning only within one deal, and the stamp has to keep deals apart.
    return static_cast<uint64_t>(g.played) | trick << 32 | static_cast<uint64_t>(g.trick_lead) << 47 |
           static_cast<uint64_t>(g.tricks[0]) << 49;
}

// One-to-one on 52-bit keys (odd multipliers and xor-shifts modulo 2^52), so that
// the mix's slot bits and check bits together still tell keys apart, while
// positions differing in a few cards spread over the whole table.
SOLVER_INLINE uint64_t mix_key(uint64_t key) {
    uint64_t m = (key * 0x9e3779b97f4a7c15ull) & KEY_MASK;
    m ^= m >> 26;
    m = (m * 0xff51afd7ed558ccdull) & KEY_MASK;
    return m ^ (m >> 26);
}

// The table of the solves; see TtBuffer for the entry.
struct ExactTable {
    uint64_t* entries;
    uint64_t mask;
    // Must be even and fit in 16 bits, because bit 0 of an entry belongs to the bound. It must
    // also not be 0, which is what a cleared entry carries.
    uint64_t stamp;

    struct Slot {
        uint64_t* entry;
        uint64_t check;
    };
    SOLVER_INLINE Slot locate(const GameState& g) const {
        const uint64_t m = mix_key(exact_key(g));
        // The slot number fixes at least the low 18 bits of the mix and the check holds the other
        // 34, so a match of both means the same key. This depends on a table of at least 2^18
        // entries.
        return {entries + (m & mask), m >> CHECK_SHIFT};
    }
    SOLVER_INLINE bool read(const Slot& s, TableHit& hit) const {
        const uint64_t e = *s.entry;
        if ((e & 0xFFFE) != stamp || (e >> 30) != s.check) return false;
        // Bit 0 is the high bit of the bound, 1 to 15 the stamp, 16 to 20 the card, 21 the low bit
        // of the bound, 22 to 29 the relative value and 30 to 63 the check. A bound of 2 is thus
        // stored as bit 0 set and bit 21 clear.
        hit = {static_cast<int>((e >> 22) & 0xFF), static_cast<unsigned>(((e >> 21) & 1) | ((e & 1) << 1)),
               static_cast<unsigned>((e >> 16) & 31)};
        return true;
    }
    // Replaces whatever the slot held. A negative relative value turns into a huge unsigned number
    // and is dropped by the same test as one above 255.
    SOLVER_INLINE void write(const Slot& s, unsigned card, unsigned bound, int relative) const {
        // 0..252 whenever the points add up (points taken plus points still out at
        // most 152); a position whose points do not is searched without an entry.
        if (static_cast<unsigned>(relative) > 0xFF) [[unlikely]]
            return;
        *s.entry = (bound >> 1) | (stamp & 0xFFFE) | static_cast<uint64_t>(card) << 16 |
                   static_cast<uint64_t>(bound & 1) << 21 | static_cast<uint64_t>(relative) << 22 | s.check << 30;
    }
};

void check_entries(std::span<uint64_t> entries) {
    const size_t n = entries.size();
    // A power of two is required because locate masks with size - 1 instead of taking a remainder.
    if (n < TT_DEFAULT_ENTRIES || (n & (n - 1)) != 0) [[unlikely]]
        fail("solver: transposition table size must be a power of two of at least 0x40000 entries");
}

}  // namespace

void check_solvable(const GameState& g) {
    if (g.phase() != Phase::Playing) return;
    const unsigned player = seat_index(g.player);
    const unsigned lead = seat_index(g.trick_lead);
    suit_index(g.contract.trump);
    if (g.trick_len > 3) fail("solver: trick length out of range");
    // Leader 3 with two cards down means player 1 is to act, since (3 + 2) & 3 = 1.
    if (player != ((lead + g.trick_len) & 3)) fail("solver: the player to act does not follow the trick");
    CardSet on_table = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Walks the seats from the leader on: the first trick_len slots must hold cards and the
        // rest must be empty, which exact_key relies on when it packs the trick.
        const uint8_t c = g.trick[(lead + i) & 3];
        if (i >= g.trick_len) {
            if (c != NO_CARD) fail("solver: a trick slot does not match the trick length");
            continue;
        }
        const CardSet b = bit(card_index(c));
        if (on_table & b) fail("solver: a card lies twice on the trick");
        on_table |= b;
    }
    if (on_table & ~g.played) fail("solver: a card on the trick is not played");
    // Starts from the played cards, so one pass finds both a held card that was already played and
    // a card held by two seats.
    CardSet seen = g.played;
    for (const CardSet h : g.hands) {
        if (h & seen) fail("solver: hands overlap each other or the played cards");
        seen |= h;
    }
    // Seven is also the largest trick count that fits the three bits it gets in exact_key.
    if (g.tricks[0] + g.tricks[1] > 7) fail("solver: more than seven tricks done");
}

SolverCounters& solver_counters() {
    // One set of counters per thread, so they must be read on the thread that ran the search.
    thread_local SolverCounters c;
    return c;
}

TtBuffer new_tt_buffer() {
    TtBuffer t;
    t.entries.assign(TT_DEFAULT_ENTRIES, 0);
    t.generation = 0;
    return t;
}

uint64_t position_key(const GameState& g) { return exact_key(g); }

bool cheaper_card(uint8_t a, uint8_t b, unsigned trump) {
    const int pa = card_points(card_index(a), trump), pb = card_points(card_index(b), trump);
    // Equal points fall back to the lower card index, so two different cards never compare as
    // equal.
    return pa != pb ? pa < pb : a < b;
}

CardSet reduce_equivalent(const GameState& g, CardSet legal) {
    const unsigned trump = suit_index(g.contract.trump);
    seat_index(g.player);
    return fast_reduce(g, legal, trump);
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
    if (popcount(candidates) > 8) [[unlikely]]
        fail("solver: more than eight candidate cards");
    seat_index(g.player);
    const unsigned trump = suit_index(g.contract.trump);
    if (g.trick_len != 0) card_index(g.trick[seat_index(g.trick_lead)]);
    MoveList ml;
    order_moves(ml, g, candidates, table_move, history, killers[0], killers[1], hint, trump);
    return ml;
}

int16_t shallow_order_search(const GameState& g, int16_t alpha, int16_t beta, uint8_t depth) {
    check_solvable(g);
    // The history and killers are new for each call, so no ordering knowledge carries over from an
    // earlier search.
    HistoryTable h;
    KillerTable k;
    Search<NoTable> s{{}, h, k, 0, g.phase() == Phase::Playing ? g.contract.trump : 0u};
    const int v = shallow(s, g, alpha, beta, depth);
    s.flush();
    return static_cast<int16_t>(v);
}

int16_t alphabeta(const GameState& g, int16_t alpha, int16_t beta, std::span<uint64_t> entries, uint64_t stamp,
                  HistoryTable& history, KillerTable& killers, uint8_t root_ply) {
    if (g.phase() != Phase::Playing) {
        ++solver_counters().nodes;
        // Outside card play there is nothing to search; the points team 0 has so far are returned
        // and the window is ignored.
        return static_cast<int16_t>(g.pts[0]);
    }
    check_entries(entries);
    check_solvable(g);
    Search<ExactTable> s{{entries.data(), entries.size() - 1, stamp}, history, killers, root_ply, g.contract.trump};
    const int v = search(s, g, alpha, beta);
    s.flush();
    return static_cast<int16_t>(v);
}

SolveScores solve_with_scores(const GameState& g, TtBuffer* table) {
    TtBuffer local;
    if (table == nullptr) {
        local = new_tt_buffer();
        table = &local;
    }
    check_entries(table->entries);
    check_solvable(g);  // before the table changes
    // Stamps would start to repeat after the last generation and old entries would match again, so
    // the table is wiped and counting restarts at 1. Generation 0 is never used for a solve, as
    // its stamp would equal that of a cleared entry.
    if (table->generation >= TT_MAX_GENERATION) {
        std::fill(table->entries.begin(), table->entries.end(), 0);
        table->generation = 1;
    } else {
        table->generation += 1;
    }
    if (g.phase() != Phase::Playing) return SolveScores{};
    // Doubling leaves bit 0 free for the bound: generation 3 gives stamp 6.
    const uint64_t stamp = static_cast<uint64_t>(table->generation) * 2;
    return solve_root(g, ExactTable{table->entries.data(), table->entries.size() - 1, stamp});
}

}  // namespace mirbex
