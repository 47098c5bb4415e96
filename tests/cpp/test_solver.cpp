#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/game.h"
#include "reference_solver.h"
#include "search/dd_queries.h"
#include "search/solver.h"

using namespace mirbex;

namespace {

Card C(unsigned suit, unsigned rank) { return make_card(suit, rank); }

// A random position of the play: a random deal and contract, then random legal
// cards until `cards_left` cards remain in the hands.
GameState random_position(Rng& rng, unsigned cards_left) {
    GameState g = deal_random(static_cast<uint8_t>(rng.below(4)), rng);
    g.contract = Contract{static_cast<uint8_t>(rng.below(4)), 8, static_cast<uint8_t>(rng.below(2)), 0};
    start_play(g);
    while (32u - popcount(g.played) > cards_left) {
        const CardSet legal = legal_plays(g);
        unsigned k = rng.below(popcount(legal));
        CardSet l = legal;
        while (k--) l &= l - 1;
        apply_play(g, lowest_card(l));
    }
    return g;
}

void expect_matches(const SolveScores& s, const ref::RootResult& r, const GameState& g) {
    ASSERT_EQ(s.count, r.scores.size()) << state_str(g);
    std::vector<std::pair<int, int>> got;
    for (size_t i = 0; i < s.count; ++i) got.push_back({s.scores[i].card, s.scores[i].score});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.scores) << state_str(g);
    EXPECT_EQ(s.best_card, r.best_card) << state_str(g);
    for (size_t i = s.count; i < 8; ++i) EXPECT_EQ(s.scores[i], ScoredCard{}) << state_str(g);
}

// Hands given per seat; the play started with `leader` to lead, trump `trump`, NS 80.
GameState given_position(const std::array<CardSet, 4>& hands, unsigned leader, unsigned trump) {
    const CardSet h[4] = {hands[0], hands[1], hands[2], hands[3]};
    GameState g = GameState::initial(h, prev_seat(leader));
    g.contract = Contract{static_cast<uint8_t>(trump), 8, 0, 0};
    start_play(g);
    // Cards not in any hand count as played, so that the position is consistent.
    g.played = ~(h[0] | h[1] | h[2] | h[3]);
    // As many tricks done as the leader's hand is short of eight, one of them EW's
    // (so that the last trick ends the deal and no capot bonus is in play).
    const int done = std::max(0, 8 - popcount(h[leader]));
    g.tricks[1] = done > 0 ? 1 : 0;
    g.tricks[0] = static_cast<uint8_t>(done - g.tricks[1]);
    return g;
}

}  // namespace

TEST(Solver, MatchesPlainMinimaxNearTheEnd) {
    Rng rng = Rng::from_seed(7);
    TtBuffer table = new_tt_buffer();
    int positions = 0;
    for (unsigned tricks_left = 1; tricks_left <= 4; ++tricks_left) {
        const int n = tricks_left == 4 ? 500 : 1000;
        for (int i = 0; i < n; ++i) {
            // Anywhere within the trick, not only at a lead.
            const unsigned left = 4 * tricks_left - rng.below(4);
            const GameState g = random_position(rng, left);
            const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::minimax(ch); });
            expect_matches(solve_with_scores(g, &table), r, g);
            ++positions;
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(positions, 3500);
}

TEST(Solver, MatchesPlainAlphaBetaDeepPositions) {
    // A plain alpha-beta without table needs seconds to minutes per full deal, so
    // it checks a hundred positions with five tricks left and a few with six.
    Rng rng = Rng::from_seed(29);
    TtBuffer table = new_tt_buffer();
    for (int i = 0; i < 105; ++i) {
        const GameState g = random_position(rng, i < 100 ? 20 - rng.below(4) : 24);
        const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::alphabeta(ch, -1, 253); });
        expect_matches(solve_with_scores(g, &table), r, g);
        if (HasFailure()) return;
    }
}

TEST(Solver, OpeningLeadScoresAreConsistentOneCardDeeper) {
    // Each root score of a full deal equals the value of the position after that
    // card, solved on its own (other root, other table traffic, shallow ordering
    // at other plies).
    TtBuffer table = new_tt_buffer();
    for (uint64_t seed = 40; seed < 44; ++seed) {
        const GameState g = ref::opening_position(seed, seed % 4, seed % 2);
        const SolveScores s = solve_with_scores(g, &table);
        ASSERT_EQ(s.count, 8u);
        for (size_t i = 0; i < s.count; ++i) {
            GameState ch = g;
            apply_play(ch, s.scores[i].card);
            const SolveScores cs = solve_with_scores(ch, &table);
            int v = (ch.player & 1) == 0 ? -1 : 999;
            for (size_t k = 0; k < cs.count; ++k)
                v = (ch.player & 1) == 0 ? std::max<int>(v, cs.scores[k].score) : std::min<int>(v, cs.scores[k].score);
            EXPECT_EQ(s.scores[i].score, v) << seed << " card " << int(s.scores[i].card);
        }
    }
}

TEST(Solver, TableChoiceDoesNotChangeResults) {
    Rng rng = Rng::from_seed(11);
    TtBuffer reused = new_tt_buffer();
    TtBuffer large;  // other slots
    large.entries.assign(4 * TT_DEFAULT_ENTRIES, 0);
    for (int i = 0; i < 40; ++i) {
        const GameState g = random_position(rng, (i < 4 ? 32 : 24) - 4 * rng.below(3) - rng.below(4));
        TtBuffer fresh = new_tt_buffer();
        const SolveScores a = solve_with_scores(g, &fresh);
        const SolveScores b = solve_with_scores(g, nullptr);
        const SolveScores c = solve_with_scores(g, &reused);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a, c);
        // A table of another size may search differently but the values are exact.
        const SolveScores d = solve_with_scores(g, &large);
        std::vector<std::pair<int, int>> va, vd;
        for (size_t k = 0; k < a.count; ++k) va.push_back({a.scores[k].card, a.scores[k].score});
        for (size_t k = 0; k < d.count; ++k) vd.push_back({d.scores[k].card, d.scores[k].score});
        EXPECT_EQ(va, vd);
        EXPECT_EQ(a.best_card, d.best_card);
    }
    EXPECT_EQ(reused.generation, 40u);
}

TEST(Solver, GenerationWrapZeroesTheTable) {
    const GameState g = ref::opening_position(3, 1, 0);
    TtBuffer t = new_tt_buffer();
    const SolveScores expected = solve_with_scores(g, &t);
    EXPECT_EQ(t.generation, 1u);

    t.generation = 0x7FFE;
    EXPECT_EQ(solve_with_scores(g, &t), expected);
    EXPECT_EQ(t.generation, 0x7FFFu);
    size_t written = 0;
    for (uint64_t e : t.entries) {
        if (e == 0) continue;
        const uint64_t stamp = e & 0xFFFE;
        EXPECT_TRUE(stamp == 0xFFFE || stamp == 2);
        written += stamp == 0xFFFE;
    }
    EXPECT_GT(written, 0u);

    EXPECT_EQ(solve_with_scores(g, &t), expected);
    EXPECT_EQ(t.generation, 1u);
    for (uint64_t e : t.entries) {
        if (e == 0) continue;
        ASSERT_EQ(e & 0xFFFE, 2u);  // the older generations are gone
    }
}

TEST(Solver, ExtremeValuesAndBounds) {
    // Seat 0 holds every trump and leads: NS takes all eight tricks.
    const std::array<CardSet, 4> all_trumps_ns = {suit_mask(0), suit_mask(1), suit_mask(2), suit_mask(3)};
    SolveScores s = solve_with_scores(given_position(all_trumps_ns, 0, 0));
    ASSERT_EQ(s.count, 8u);
    for (size_t i = 0; i < s.count; ++i) EXPECT_EQ(s.scores[i].score, 252);
    // Seat 1 holds every trump and leads: EW takes them all.
    s = solve_with_scores(given_position(all_trumps_ns, 1, 1));
    for (size_t i = 0; i < s.count; ++i) EXPECT_EQ(s.scores[i].score, 0);

    // Once EW has a trick NS cannot exceed 162 - EW points, and without a table
    // window the bound is returned as soon as it is at or below alpha.
    GameState g = ref::opening_position(5, 2, 0);
    g.tricks[1] = 1;
    g.pts[1] = 40;
    HistoryTable h;
    KillerTable k;
    reset_search_tables(h, k);
    std::vector<uint64_t> entries(TT_DEFAULT_ENTRIES, 0);
    EXPECT_EQ(alphabeta(g, 122, 200, entries, 2, h, k, 0), 122);
    g.tricks[1] = 0;
    EXPECT_EQ(alphabeta(g, 212, 230, entries, 2, h, k, 0), 212);
    // beta at or below NS's points: NS's points.
    g.pts[0] = 30;
    EXPECT_EQ(alphabeta(g, 0, 30, entries, 2, h, k, 0), 30);
    for (uint64_t e : entries) EXPECT_EQ(e, 0u);  // cut before any table traffic
}

TEST(Solver, EdgeCasesOfTheRoot) {
    struct Case {
        const char* name;
        std::array<CardSet, 4> hands;
        unsigned leader, trump;
        size_t count;
        std::vector<ScoredCard> scores;  // root order
        uint8_t best;
    };
    const CardSet AS = bit(C(0, RA)), KS = bit(C(0, RK)), S7 = bit(C(0, R7)), S8 = bit(C(0, R8));
    const CardSet AH = bit(C(1, RA)), H7 = bit(C(1, R7)), H8 = bit(C(1, R8)), KH = bit(C(1, RK));
    const CardSet D7 = bit(C(2, R7)), D8 = bit(C(2, R8)), C7 = bit(C(3, R7)), C8 = bit(C(3, R8));
    const std::vector<Case> cases = {
        // Last trick, seat 0 to lead its only card.
        {"single card", {AS, S7, H7, D7}, 0, 3, 1, {{C(0, RA), 21}}, C(0, RA)},
        // Two tricks left, seat 0 leads spades, the only trumps: either order takes
        // both tricks, so the cheaper 7 is best though the ace is searched first.
        {"tie to cheaper", {AS | S7, H7 | H8, D7 | D8, C7 | C8}, 0, 0, 2, {{C(0, RA), 21}, {C(0, R7), 21}}, C(0, R7)},
        // Equal points: the lower index.
        {"tie to lower index", {S7 | S8, H7 | H8, D7 | D8, C7 | C8}, 0, 0, 2, {{C(0, R8), 10}, {C(0, R7), 10}},
         C(0, R7)},
        // Leading with trumps (hearts) and plain cards: trumps first, strongest first
        // (A before K), then the plain cards by points.
        {"lead order", {AS | KH | AH | S7, KS | S8 | H7 | H8, D7 | D8 | bit(C(2, R9)) | bit(C(2, RJ)),
                        C7 | C8 | bit(C(3, R9)) | bit(C(3, RJ))},
         0, 1, 4, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GameState g = given_position(c.hands, c.leader, c.trump);
        const SolveScores s = solve_with_scores(g);
        ASSERT_EQ(s.count, c.count);
        if (!c.scores.empty()) {
            for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(s.scores[i], c.scores[i]) << i;
            EXPECT_EQ(s.best_card, c.best);
        }
        const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::minimax(ch); });
        expect_matches(s, r, g);
    }
    // Root order when leading: AH (trump A), KH (trump K), then AS (11), 7S (0).
    const SolveScores lead = solve_with_scores(given_position(cases[3].hands, 0, 1));
    const std::vector<uint8_t> want = {C(1, RA), C(1, RK), C(0, RA), C(0, R7)};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lead.scores[i].card, want[i]);
}

TEST(Solver, RootOrderWithinATrick) {
    // Seat 1 leads the 7 of spades, seat 2 (NS) is void in spades and has trumps
    // (hearts) and discards: trumps and spades by descending points + 50, then the
    // discards, the most valuable last.
    GameState g = given_position({bit(C(0, R8)) | bit(C(0, R9)),
                                  bit(C(0, R7)) | bit(C(0, RJ)),
                                  bit(C(1, R9)) | bit(C(2, RA)),
                                  bit(C(3, R7)) | bit(C(3, R8))},
                                 1, 1);
    apply_play(g, C(0, R7));
    // Seat 2: void in spades, holds trump 9 and AD; partner not winning, no trump on
    // the trick, so only trumps are legal.
    SolveScores s = solve_with_scores(g);
    ASSERT_EQ(s.count, 1u);
    EXPECT_EQ(s.scores[0].card, C(1, R9));

    // Seat 2 void in spades and trumps: every card legal: discards by ascending points.
    g = given_position({bit(C(0, R8)) | bit(C(0, R9)) | bit(C(0, RQ)),
                        bit(C(0, R7)) | bit(C(0, RJ)) | bit(C(0, RK)),
                        bit(C(2, R7)) | bit(C(2, RA)) | bit(C(2, RK)),
                        bit(C(3, R7)) | bit(C(3, R8)) | bit(C(3, R9))},
                       1, 1);
    apply_play(g, C(0, R7));
    s = solve_with_scores(g);
    ASSERT_EQ(s.count, 3u);
    EXPECT_EQ(s.scores[0].card, C(2, R7));
    EXPECT_EQ(s.scores[1].card, C(2, RK));
    EXPECT_EQ(s.scores[2].card, C(2, RA));
    const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::minimax(ch); });
    expect_matches(s, r, g);
}

TEST(Solver, RootCardEndingTheDealIsScoredDirectly) {
    GameState g = given_position({bit(C(0, RA)), bit(C(0, R7)), bit(C(0, R8)), bit(C(0, R9))}, 0, 1);
    g.tricks[0] = 4;
    g.tricks[1] = 3;
    g.pts[0] = 90;
    g.pts[1] = 52;
    apply_play(g, C(0, RA));
    apply_play(g, C(0, R7));
    apply_play(g, C(0, R8));
    const SolveScores s = solve_with_scores(g);
    ASSERT_EQ(s.count, 1u);
    EXPECT_EQ(s.scores[0].score, 90 + 11 + 10);
}

TEST(Solver, MalformedHandsAreHandledSoundly) {
    // Nine legal cards: an internal failure, not an overflow of the move list.
    std::array<CardSet, 4> nine = {suit_mask(0) | bit(C(1, R7)), suit_mask(1) & ~bit(C(1, R7)), suit_mask(2),
                                   suit_mask(3)};
    EXPECT_THROW(solve_with_scores(given_position(nine, 0, 2)), InternalFailure);
    EXPECT_THROW(oracle_dd_best_card(given_position(nine, 0, 2)), InternalFailure);
    {
        HistoryTable h;
        KillerTable k;
        reset_search_tables(h, k);
        std::vector<uint64_t> entries(TT_DEFAULT_ENTRIES, 0);
        EXPECT_THROW(alphabeta(given_position(nine, 0, 2), 0, 252, entries, 2, h, k, 0), InternalFailure);
    }

    // A mover without a card at an inner node: the position as it stands.
    GameState g = given_position({bit(C(0, RA)) | bit(C(0, R10)), 0, bit(C(0, R8)), bit(C(0, R9))}, 0, 1);
    g.pts[0] = 17;
    g.tricks[0] = 1;
    SolveScores s = solve_with_scores(g);
    ASSERT_EQ(s.count, 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(s.scores[i].score, 17);
    // And a root mover without a card: nothing to score.
    g.trick_lead = g.player = 1;
    s = solve_with_scores(g);
    EXPECT_EQ(s, SolveScores{});

    // A finished deal, or the auction: empty result.
    GameState done = ref::opening_position(1, 0, 0);
    while (done.phase() == Phase::Playing) apply_play(done, lowest_card(legal_plays(done)));
    EXPECT_EQ(solve_with_scores(done), SolveScores{});
    Rng rng = Rng::from_seed(2);
    EXPECT_EQ(solve_with_scores(deal_random(0, rng)), SolveScores{});

    // Tables that cannot be indexed, or whose slots are too few to hold the part
    // of the key the check leaves out.
    for (size_t n : {size_t{0}, TT_DEFAULT_ENTRIES + 1, TT_DEFAULT_ENTRIES / 2, size_t{64}}) {
        TtBuffer t;
        t.entries.assign(n, 0);
        EXPECT_THROW(solve_with_scores(ref::opening_position(1, 0, 0), &t), InternalFailure) << n;
    }
}

TEST(Solver, EquivalentCardReduction) {
    struct Case {
        const char* name;
        CardSet hand;        // mover's hand; the mover leads so every card is legal
        CardSet played_extra;  // cards played elsewhere
        CardSet expected;
    };
    const unsigned T = 1;  // hearts trump
    auto S = [](unsigned r) { return bit(C(0, r)); };
    auto H = [](unsigned r) { return bit(C(1, r)); };
    const std::vector<Case> cases = {
        {"trump 7 and 8: the 7 goes", H(R7) | H(R8) | H(R9), 0, H(R8) | H(R9)},
        {"trump 7 and 9 kept", H(R7) | H(R9), 0, H(R7) | H(R9)},
        {"plain 7 and 8", S(R7) | S(R8), 0, S(R8)},
        {"plain 7 and 9, 8 outstanding", S(R7) | S(R9), 0, S(R7) | S(R9)},
        {"plain 7 and 9, 8 played", S(R7) | S(R9), S(R8), S(R9)},
        {"plain 8 and 9", S(R8) | S(R9), 0, S(R9)},
        {"plain 7, 8 and 9", S(R7) | S(R8) | S(R9) | S(RA), 0, S(R9) | S(RA)},
        {"plain 7 and J kept", S(R7) | S(RJ), 0, S(R7) | S(RJ)},
        {"single 7 kept", S(R7) | H(RA), 0, S(R7) | H(RA)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState g = given_position({c.hand, 0, 0, 0}, 0, T);
        g.played = c.played_extra;
        EXPECT_EQ(reduce_equivalent(g, legal_plays(g)), c.expected);
        EXPECT_EQ(legal_actions_reduced(g), c.expected);
    }
    // Phases other than the play.
    Rng rng = Rng::from_seed(4);
    GameState bidding = deal_random(1, rng);
    EXPECT_EQ(legal_actions_reduced(bidding), legal_bids(bidding));
    GameState done = ref::opening_position(1, 0, 0);
    while (done.phase() == Phase::Playing) apply_play(done, lowest_card(legal_plays(done)));
    EXPECT_EQ(legal_actions_reduced(done), 0u);
}

TEST(Solver, OrderingKeysAndHints) {
    // The table move, then the killers, then the rest by score.
    GameState g = given_position({bit(C(0, RA)) | bit(C(0, R7)) | bit(C(2, R10)) | bit(C(1, RJ)), 0, 0, 0}, 0, 1);
    HistoryTable h;
    KillerTable k;
    reset_search_tables(h, k);
    const CardSet cand = g.hands[0];
    MoveList m = order_moves_iid(g, cand, C(0, R7), h, {C(2, R10), C(3, RA)}, OrderHint{});
    ASSERT_EQ(m.count, 4);
    EXPECT_EQ(m.cards[0], C(0, R7));
    EXPECT_EQ(m.cards[1], C(2, R10));  // the killer not in the candidates is skipped
    EXPECT_EQ(m.cards[2], C(1, RJ));   // trump J: strength 7 + 100
    EXPECT_EQ(m.cards[3], C(0, RA));
    // History counts; a large history beats the lead bonus.
    h[0][C(0, RA)] = 1000;
    m = order_moves_iid(g, cand, NO_CARD, h, {NO_CARD, NO_CARD}, OrderHint{});
    EXPECT_EQ(m.cards[0], C(0, RA));
    // A hint list ranks its cards by position; cards outside it score 0.
    OrderHint hint;
    hint.kind = 1;
    hint.count = 2;
    hint.cards[0] = C(2, R10);
    hint.cards[1] = C(0, R7);
    reset_search_tables(h, k);
    m = order_moves_iid(g, cand, NO_CARD, h, {NO_CARD, NO_CARD}, hint);
    EXPECT_EQ(m.cards[0], C(2, R10));
    EXPECT_EQ(m.cards[1], C(0, R7));
    EXPECT_EQ(m.cards[2], C(0, RA));  // ties keep ascending card order
    EXPECT_EQ(m.cards[3], C(1, RJ));
    // More than eight candidates cannot be listed.
    EXPECT_THROW(order_moves_iid(g, 0x1FF, NO_CARD, h, {NO_CARD, NO_CARD}, OrderHint{}), InternalFailure);
}

TEST(Solver, ShallowSearchWithoutCardsKeepsTheLeaf) {
    // The mover has no card: the leaf value, not the -32768 sentinel.
    GameState g = given_position({bit(C(0, RA)), 0, bit(C(0, R8)), bit(C(0, R9))}, 0, 1);
    apply_play(g, C(0, RA));
    EXPECT_EQ(shallow_order_search(g, 0, 252, 5), 11);  // NS winning the ace on the table
}

// ---- Double-dummy queries ---------------------------------------------------------

TEST(DdQueries, MarginsAndMadeFlags) {
    GameState g = ref::opening_position(9, 0, 0);  // 80 spades by NS
    const PlayedBySeat none{};
    // Remove any belote from the hands for the plain cases.
    const CardSet q = bit(C(0, RQ)), k = bit(C(0, RK));
    for (auto& h : g.hands)
        if ((h & (q | k)) == (q | k)) { h &= ~k; }
    struct Case {
        uint8_t team, coinche, level;
        uint8_t ns_tricks;
        int x;
        int margin;
        bool made;
    };
    const std::vector<Case> cases = {
        {0, 0, 8, 0, 252, 332, true},    // NS capot: y = 0
        {0, 0, 8, 0, 0, -242, false},    // NS trickless: EW 252, contract failed
        {1, 0, 8, 0, 0, -332, true},     // EW contract, x = 0 read as EW capot
        {1, 0, 8, 1, 0, -242, true},     // NS has a trick: y = 162
        {0, 0, 8, 0, 80, 78, true},      // 80 + 80 - 82
        {0, 0, 8, 0, 79, -242, false},
        {0, 1, 8, 0, 100, 322, true},    // 2 * 80 + 162
        {0, 1, 8, 0, 252, 412, true},    // 2 * 80 + 252
        {1, 2, 8, 0, 100, 402, false},   // EW surcoinched, 62 < 80: NS 3 * 80 + 162
        {0, 0, 25, 0, 252, 502, true},   // capot made
        {0, 0, 25, 0, 251, -412, false}, // capot failed: EW 250 + 162
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.team) << " " << int(c.coinche) << " " << c.x);
        g.contract = Contract{0, c.level, c.team, c.coinche};
        g.tricks[0] = c.ns_tricks;
        const DdOutcome o = dd_outcome(g, c.x, none);
        EXPECT_EQ(o.margin, c.margin);
        EXPECT_EQ(o.made, c.made);
    }
    // Belote from the hand plus the cards a seat already played.
    GameState b = given_position({q, k, 0, 0}, 0, 0);
    PlayedBySeat pb{};
    EXPECT_EQ(dd_belote_points(b, pb), (std::array<int, 2>{0, 0}));
    pb[0] = k;
    EXPECT_EQ(dd_belote_points(b, pb), (std::array<int, 2>{20, 0}));
    pb = {0, q, 0, 0};
    EXPECT_EQ(dd_belote_points(b, pb), (std::array<int, 2>{0, 20}));
}

TEST(DdQueries, DealScoreStep) {
    GameState g = ref::opening_position(9, 0, 0);
    const CardSet q = bit(C(0, RQ)), k = bit(C(0, RK));
    for (auto& h : g.hands)
        if ((h & (q | k)) == (q | k)) h &= ~k;
    const PlayedBySeat none{};
    g.contract = Contract{0, 8, 0, 0};
    EXPECT_EQ(deal_score_step(g, none), 320);
    g.contract = Contract{0, 8, 1, 0};
    EXPECT_EQ(deal_score_step(g, none), 320);
    g.contract = Contract{0, 8, 0, 1};
    EXPECT_EQ(deal_score_step(g, none), 644);
    g.contract = Contract{0, 12, 1, 2};
    EXPECT_EQ(deal_score_step(g, none), 2 * (162 + 3 * 120));
    g.contract = Contract{0, 8, 0, 1};
    PlayedBySeat bel{};
    bel[1] = q | k;
    EXPECT_EQ(deal_score_step(g, bel), 2 * (162 + 160 + 20));
    g.contract = Contract{};
    EXPECT_EQ(deal_score_step(g, none), 0);
    Rng rng = Rng::from_seed(1);
    EXPECT_EQ(deal_score_step(deal_random(0, rng), none), 0);
}

TEST(DdQueries, SolveScoresReport) {
    GameState g = ref::opening_position(12, 3, 1);
    const PlayedBySeat none{};
    const DdSolveReport r = solve_scores_report(g, none);
    const SolveScores s = solve_with_scores(g);
    ASSERT_EQ(r.count, s.count);
    EXPECT_EQ(r.best_card, s.best_card);
    for (size_t i = 0; i < r.count; ++i) {
        EXPECT_EQ(r.cards[i].card, s.scores[i].card);
        EXPECT_EQ(r.cards[i].score, s.scores[i].score);
        const DdOutcome o = dd_outcome(g, s.scores[i].score, none);
        EXPECT_EQ(r.cards[i].margin, o.margin);
        EXPECT_EQ(r.cards[i].made, o.made);
    }
}

TEST(DdQueries, SolveAllSuitsAgreesWithTheSolver) {
    for (uint64_t seed = 100; seed < 103; ++seed) {
        Rng rng = Rng::from_seed(seed);
        const uint8_t dealer = seed % 4;
        const GameState d = deal_random(dealer, rng);
        const std::array<CardSet, 4> hands = {d.hands[0], d.hands[1], d.hands[2], d.hands[3]};
        const auto res = solve_all_suits(hands, dealer);
        for (uint8_t t = 0; t < 4; ++t) {
            GameState g = d;
            g.contract = Contract{t, 8, 0, 0};
            start_play(g);
            const SolveScores s = solve_with_scores(g);
            int v = (g.player & 1) == 0 ? -1 : 999;
            for (size_t i = 0; i < s.count; ++i)
                v = (g.player & 1) == 0 ? std::max<int>(v, s.scores[i].score) : std::min<int>(v, s.scores[i].score);
            EXPECT_EQ(res[t][0], v);
            EXPECT_EQ(res[t][0] + res[t][1], (v == 0 || v == 252) ? 252 : 162);
        }
    }
    EXPECT_THROW(solve_all_suits({}, 4), InternalFailure);
}

TEST(DdQueries, OracleNamesTheSolverBestCard) {
    Rng rng = Rng::from_seed(21);
    for (int i = 0; i < 200; ++i) {
        const GameState g = random_position(rng, 1 + rng.below(i < 20 ? 32 : 16));
        EXPECT_EQ(oracle_dd_best_card(g), solve_with_scores(g).best_card) << state_str(g);
    }
    Rng r2 = Rng::from_seed(3);
    EXPECT_EQ(oracle_dd_best_card(deal_random(0, r2)), 0);
}

TEST(Solver, CardSetPopcountMatchesACountedLoop) {
    // The solver's move-list bounds rest on this count; it is a few arithmetic
    // steps rather than a library call.
    Rng rng = Rng::from_seed(13);
    std::vector<CardSet> sets = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu, 0x1FFu};
    for (int i = 0; i < 2000; ++i) sets.push_back(rng.next_u32() & rng.next_u32());
    for (CardSet s : sets) {
        int n = 0;
        for (unsigned c = 0; c < 32; ++c) n += (s >> c) & 1;
        EXPECT_EQ(popcount(s), n) << s;
    }
    static_assert(popcount(0xF0F0F0F0u) == 16);
}

TEST(Solver, MalformedPositionBytesFailBeforeTheSearch) {
    // The inner search trusts the bytes it reads, so every entry that solves
    // refuses a position it cannot trust, before touching its table.
    GameState ok = ref::opening_position(2, 0, 1);
    apply_play(ok, lowest_card(legal_plays(ok)));  // one card on the trick
    HistoryTable h;
    KillerTable k;
    reset_search_tables(h, k);
    std::vector<uint64_t> entries(TT_DEFAULT_ENTRIES, 0);
    struct Case {
        const char* name;
        void (*spoil)(GameState&);
    };
    const Case cases[] = {
        {"trick length", [](GameState& g) { g.trick_len = 4; }},
        {"player", [](GameState& g) { g.player = 4; }},
        {"trick leader", [](GameState& g) { g.trick_lead = 9; }},
        {"trump", [](GameState& g) { g.contract.trump = 4; }},
        {"card on the trick", [](GameState& g) { g.trick[g.trick_lead] = 40; }},
        {"turn not after the trick", [](GameState& g) { g.player = g.trick_lead; }},
        {"turn of the seat after the next", [](GameState& g) { g.player = (g.trick_lead + 2) & 3; }},
        {"leader on an empty slot", [](GameState& g) {
             g.trick_lead = (g.trick_lead + 3) & 3;
             g.trick_len = 2;
         }},
        {"slot filled past the trick length", [](GameState& g) { g.trick[(g.trick_lead + 2) & 3] = 31; }},
        {"trick shorter than its cards", [](GameState& g) {
             g.trick_len = 0;
             g.player = g.trick_lead;
         }},
        {"trick card not played", [](GameState& g) { g.played &= ~bit(g.trick[g.trick_lead]); }},
        {"trick card twice", [](GameState& g) {
             const unsigned next = (g.trick_lead + 1) & 3;
             g.trick[next] = g.trick[g.trick_lead];
             g.trick_len = 2;
             g.player = (next + 1) & 3;
         }},
        {"card in two hands", [](GameState& g) { g.hands[0] |= g.hands[1] & (0u - g.hands[1]); }},
        {"held card also played", [](GameState& g) { g.played |= g.hands[2] & (0u - g.hands[2]); }},
        {"eight tricks done", [](GameState& g) {
             g.tricks[0] = 5;
             g.tricks[1] = 3;
         }},
    };
    EXPECT_NO_THROW(solve_with_scores(ok));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameState g = ok;
        c.spoil(g);
        TtBuffer table = new_tt_buffer();
        EXPECT_THROW(solve_with_scores(g, &table), InternalFailure);
        EXPECT_EQ(table.generation, 0u);
        EXPECT_THROW(alphabeta(g, 0, 252, entries, 2, h, k, 0), InternalFailure);
        EXPECT_THROW(shallow_order_search(g, 0, 252, 5), InternalFailure);
        EXPECT_THROW(oracle_dd_best_card(g), InternalFailure);
    }
    for (uint64_t e : entries) EXPECT_EQ(e, 0u);
    // Hands dealt twice the same card, solved under each trump from the start.
    const auto& hd = ok.hands;
    EXPECT_THROW(solve_all_suits({hd[0] | hd[1], hd[1], hd[2], hd[3]}, 0), InternalFailure);
}

// ---- Exactness -------------------------------------------------------------------

namespace {

// The value of g for its mover: the best of its root scores.
int best_score(const GameState& g, TtBuffer& table) {
    const SolveScores s = solve_with_scores(g, &table);
    const bool ns = (g.player & 1) == 0;
    int v = ns ? -1 : 999;
    for (size_t i = 0; i < s.count; ++i) v = ns ? std::max<int>(v, s.scores[i].score) : std::min<int>(v, s.scores[i].score);
    return v;
}

void expect_children_agree(const GameState& g, TtBuffer& table, const char* what) {
    const SolveScores s = solve_with_scores(g, &table);
    for (size_t i = 0; i < s.count; ++i) {
        GameState ch = g;
        apply_play(ch, s.scores[i].card);
        const int v = ch.phase() == Phase::Done ? ch.pts[0] : best_score(ch, table);
        EXPECT_EQ(s.scores[i].score, v) << what << " card " << int(s.scores[i].card) << "\n" << state_str(g);
    }
}

GameState opening_of_seed(uint8_t dealer, uint64_t seed, unsigned trump) {
    Rng rng = Rng::from_seed(seed);
    GameState g = deal_random(dealer, rng);
    g.contract = Contract{static_cast<uint8_t>(trump), 8, 0, 0};
    start_play(g);
    return g;
}

}  // namespace

TEST(SolverExactness, PositionsThatSharedAHashedKeyKeepTheirOwnValues) {
    // In this deal the positions after 7C 9C 9D 8C KC and after 7C 9C 10D JC shared
    // one entry of a hashed key; the 7 of clubs was scored 130.
    const GameState g = opening_of_seed(1, 1129, 1);
    GameState a = g, b = g;
    for (Card c : {24, 30, 26, 25, 29}) apply_play(a, c);
    for (Card c : {24, 30, 27, 31}) apply_play(b, c);
    EXPECT_NE(position_key(a), position_key(b));
    TtBuffer table = new_tt_buffer();
    const SolveScores s = solve_with_scores(g, &table);
    const auto it = std::find_if(s.scores.begin(), s.scores.end(), [](const ScoredCard& c) { return c.card == 24; });
    ASSERT_NE(it, s.scores.end());
    EXPECT_EQ(it->score, 124);
    expect_children_agree(g, table, "deal 1129");
}

TEST(SolverExactness, KeyTellsApartEveryFieldOfThePosition) {
    // Positions of one deal that differ in one keyed field only.
    GameState g = ref::opening_position(8, 2, 0);
    apply_play(g, lowest_card(legal_plays(g)));
    apply_play(g, lowest_card(legal_plays(g)));
    const uint64_t base = position_key(g);
    EXPECT_LT(base, 1ull << 52);
    auto differs = [&](void (*change)(GameState&)) {
        GameState h = g;
        change(h);
        return position_key(h) != base;
    };
    EXPECT_TRUE(differs([](GameState& h) { h.played ^= 1u << 31; }));
    EXPECT_TRUE(differs([](GameState& h) { h.trick[h.trick_lead] ^= 1; }));
    EXPECT_TRUE(differs([](GameState& h) { h.trick[h.trick_lead] ^= 16; }));
    EXPECT_TRUE(differs([](GameState& h) { h.trick[(h.trick_lead + 1) & 3] ^= 8; }));
    EXPECT_TRUE(differs([](GameState& h) {  // the two cards of the trick swapped
        std::swap(h.trick[h.trick_lead], h.trick[(h.trick_lead + 1) & 3]);
    }));
    EXPECT_TRUE(differs([](GameState& h) {  // the same cards led from the seat opposite
        const unsigned l = h.trick_lead, o = (l + 2) & 3;
        std::swap(h.trick[l], h.trick[o]);
        std::swap(h.trick[(l + 1) & 3], h.trick[(o + 1) & 3]);
        h.trick_lead = static_cast<uint8_t>(o);
    }));
    EXPECT_TRUE(differs([](GameState& h) { h.tricks[0] = 7; }));
    // The points, EW's tricks and the hands are not keyed: within one solve they
    // follow from the keyed fields, or (the points) do not change what is still to
    // win. Nor is the trick length: it is the number of cards played, modulo 4.
    EXPECT_FALSE(differs([](GameState& h) { h.pts[0] += 10; }));
    EXPECT_FALSE(differs([](GameState& h) { h.tricks[1] = 3; }));
}

TEST(SolverExactness, RootScoresEqualTheChildrenSolvedOnTheirOwn) {
    // Every root score against the child position solved alone (another root,
    // other table traffic, ordering searches at other plies), at several depths.
    Rng rng = Rng::from_seed(31);
    TtBuffer table = new_tt_buffer();
    for (unsigned left : {28u, 24u, 20u, 16u, 12u})
        for (int i = 0; i < 6; ++i) {
            const GameState g = random_position(rng, left - rng.below(4));
            expect_children_agree(g, table, "seeded position");
            if (HasFailure()) return;
        }
    for (uint64_t seed = 50; seed < 52; ++seed) expect_children_agree(ref::opening_position(seed, seed % 4, 0), table, "opening");
}

TEST(SolverExactness, EndgamesOfFiveTricksMatchAPlainSearch) {
    // Anywhere within the trick, one to five tricks left: the plain search has no
    // table and no reduction of equivalent cards.
    Rng rng = Rng::from_seed(37);
    TtBuffer table = new_tt_buffer();
    for (unsigned tricks_left = 1; tricks_left <= 5; ++tricks_left)
        for (int i = 0; i < 60; ++i) {
            const GameState g = random_position(rng, 4 * tricks_left - rng.below(4));
            const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::alphabeta(ch, -1, 253); });
            expect_matches(solve_with_scores(g, &table), r, g);
            if (HasFailure()) return;
        }
}

TEST(SolverExactness, AnEightOnTheTrickKeepsThePlainSevenAndNine) {
    // Hearts trump. South leads the 8D; West holds 7D 9D QD and ducks with the 7.
    auto cards = [](std::initializer_list<std::pair<unsigned, unsigned>> l) {
        CardSet s = 0;
        for (auto [suit, rank] : l) s |= bit(C(suit, rank));
        return s;
    };
    const CardSet north = cards({{0, R7}, {3, R8}, {3, R10}}), east = cards({{0, R10}, {3, R7}, {3, R9}});
    const CardSet south = cards({{2, R8}, {2, RJ}, {2, RA}}), west = cards({{2, R7}, {2, R9}, {2, RQ}});
    GameState g = given_position({north, east, south, west}, 2, 1);
    g.pts[0] = g.pts[1] = 58;
    g.tricks[0] = 3;
    g.tricks[1] = 2;
    const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::minimax(ch); });
    const SolveScores s = solve_with_scores(g);
    expect_matches(s, r, g);
    const auto it = std::find_if(s.scores.begin(), s.scores.end(), [](const ScoredCard& c) { return c.card == C(2, R8); });
    ASSERT_NE(it, s.scores.end());
    EXPECT_EQ(it->score, 89);

    // West to play on the 8D: the 7D and the 9D are both kept.
    apply_play(g, C(2, R8));
    EXPECT_EQ(reduce_equivalent(g, legal_plays(g)), cards({{2, R7}, {2, R9}, {2, RQ}}));
    // Once the 8D is gone in a completed trick, the 7 and 9 are equivalent again.
    const GameState later = given_position({north, east, cards({{2, RJ}, {2, RA}}), cards({{2, R7}, {2, R9}})}, 3, 1);
    EXPECT_EQ(reduce_equivalent(later, legal_plays(later)), bit(C(2, R9)));
}
