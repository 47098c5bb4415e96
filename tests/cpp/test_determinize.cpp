/*
 * Exercises the greedy and the weighted dealer that fill in the other seats' hidden cards for one
 * observer. Positions come from random legal play or are built by hand; a dealer returns an
 * optional world, and expect_consistent compares it with what the observer can know. Some tests
 * check properties over many seeds, while others feed scripted random words, so the order and
 * number of draws are fixed by the tests too. Only the greedy dealer is held to the cards a seat
 * must have.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/game.h"
#include "search/determinize.h"

using namespace mirbex;

namespace {

Card C(unsigned suit, unsigned rank) { return make_card(suit, rank); }

// Words handed out in the given order; running out is a test failure.
struct ScriptedSource final : RandomSource {
    std::vector<uint32_t> words;
    size_t pos = 0;
    explicit ScriptedSource(std::vector<uint32_t> w) : words(std::move(w)) {}
    uint32_t next_u32() override {
        if (pos >= words.size()) {
            // ADD_FAILURE records the failure without stopping, so the return below is still
            // needed to keep the index inside the vector.
            ADD_FAILURE() << "more random words drawn than scripted";
            return 0;
        }
        return words[pos++];
    }
};

// The deal, the contract and the moves draw from one seeded stream, so equal arguments give the
// same position. Play stops early if the phase leaves Playing.
GameState random_play_position(uint64_t seed, unsigned cards_played) {
    Rng rng = Rng::from_seed(seed);
    GameState g = deal_random(static_cast<uint8_t>(seed & 3), rng);
    g.contract = Contract{static_cast<uint8_t>(rng.below(4)), 8, static_cast<uint8_t>(rng.below(2)), 0};
    start_play(g);
    for (unsigned i = 0; i < cards_played && g.phase() == Phase::Playing; ++i) {
        CardSet l = legal_plays(g);
        // Picks the legal card of index k: k steps clear the lowest bit, then the lowest card left
        // is played. With three legal cards and k = 2, the highest one remains.
        unsigned k = rng.below(popcount(l));
        while (k--) l &= l - 1;
        apply_play(g, lowest_card(l));
    }
    return g;
}

// Checks a dealt world against everything the observer knows.
void expect_consistent(const GameState& g, const GameState& w, unsigned o, bool check_must_have) {
    const CardSet unknown = ~(g.hands[o] | g.played);
    const BeloteFacts f = belote_facts(g);
    EXPECT_EQ(w.hands[o], g.hands[o]);
    CardSet seen = 0;
    for (unsigned s = 0; s < 4; ++s) {
        // Equal sizes, disjoint hands and the union checked after the loop together show that each
        // hidden card was dealt exactly once.
        EXPECT_EQ(popcount(w.hands[s]), popcount(g.hands[s])) << "seat " << s;
        EXPECT_EQ(seen & w.hands[s], 0u);
        seen |= w.hands[s];
        if (s == o) continue;
        EXPECT_EQ(w.hands[s] & ~unknown, 0u);
        for (unsigned u = 0; u < 4; ++u)
            if (g.voids[s] & (1u << u)) {
                EXPECT_EQ(w.hands[s] & suit_mask(u), 0u) << "void seat " << s;
            }
        EXPECT_EQ(w.hands[s] & f.cannot_have[s], 0u);
        if (check_must_have) {
            // A required card that has already been played is outside unknown and drops out; the
            // rest must lie in this hand.
            EXPECT_EQ(f.must_have[s] & unknown & ~w.hands[s], 0u);
        }
    }
    EXPECT_EQ(seen, g.hands[o] | unknown);
    GameState rest = w;
    for (auto& h : rest.hands) h = 0;
    GameState orig = g;
    for (auto& h : orig.hands) h = 0;
    EXPECT_EQ(std::memcmp(&rest, &orig, sizeof(GameState)), 0);  // only the hands change
}

// Seat 1 has announced belote (played the trump queen holding the king); observer 0.
GameState belote_position() {
    const CardSet hands[4] = {
        suit_mask(0),
        bit(C(1, RQ)) | bit(C(1, RK)) | bit(C(2, R7)) | bit(C(2, R8)) | bit(C(2, R9)) | bit(C(2, RJ)) |
            bit(C(2, RQ)) | bit(C(2, RK)),
        (suit_mask(1) & ~(bit(C(1, RQ)) | bit(C(1, RK)))) | bit(C(2, R10)) | bit(C(2, RA)),
        suit_mask(3)};
    GameState g = GameState::initial(hands, 0);
    g.contract = Contract{1, 8, 1, 0};
    start_play(g);  // seat 1 leads
    apply_play(g, C(1, RQ));
    return g;
}

CardWeights uniform_weights(float v = 1.0f) {
    CardWeights w;
    for (auto& row : w) row.fill(v);
    return w;
}

}  // namespace

TEST(Determinize, ForcedCardsFromBeloteFacts) {
    const GameState g0 = random_play_position(5, 0);
    const CardSet unknown0 = unknown_cards(g0, 2);
    const ForcedCards none = ForcedCards::make(g0, 2, unknown0);
    EXPECT_EQ(none.free, unknown0);
    for (unsigned s = 0; s < 4; ++s) EXPECT_EQ(none.forced[s], 0u);
    EXPECT_EQ(none.slots, (std::array<uint8_t, 4>{8, 8, 0, 8}));

    const GameState g = belote_position();
    const CardSet unknown = unknown_cards(g, 0);
    const ForcedCards f = ForcedCards::make(g, 0, unknown);
    EXPECT_EQ(f.forced[1], bit(C(1, RK)));
    EXPECT_EQ(f.free, unknown & ~bit(C(1, RK)));
    // Seat 1 has seven cards after playing the queen, and the forced king takes one place, leaving
    // 6. The observer has no slots.
    EXPECT_EQ(f.slots, (std::array<uint8_t, 4>{0, 6, 8, 8}));
    EXPECT_THROW(ForcedCards::make(g, 4, unknown), InternalFailure);
}

TEST(Determinize, SameSeedSameWorld) {
    const GameState g = random_play_position(17, 9);
    const CardWeights w = uniform_weights();
    for (uint64_t seed = 0; seed < 20; ++seed) {
        Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
        const auto ga = determinize_greedy(g, 1, a), gb = determinize_greedy(g, 1, b);
        ASSERT_TRUE(ga && gb);
        EXPECT_EQ(std::memcmp(&*ga, &*gb, sizeof(GameState)), 0);
        // Both generators continue from where the greedy deal left them, so this also relies on
        // the two greedy runs drawing equally many words.
        const auto wa = determinize_weighted(g, 1, w, a), wb = determinize_weighted(g, 1, w, b);
        ASSERT_TRUE(wa && wb);
        EXPECT_EQ(std::memcmp(&*wa, &*wb, sizeof(GameState)), 0);
    }
}

TEST(Determinize, VoidsAndBeloteFactsAlwaysHold) {
    int with_voids = 0, with_facts = 0, greedy_ok = 0, weighted_ok = 0;
    const CardWeights w = uniform_weights();
    for (uint64_t seed = 0; seed < 400; ++seed) {
        const GameState g = seed % 4 == 0 ? belote_position() : random_play_position(seed, 4 + seed % 20);
        const unsigned o = g.player;
        with_voids += (g.voids[0] | g.voids[1] | g.voids[2] | g.voids[3]) != 0;
        with_facts += !belote_facts(g).empty();
        Rng rng = Rng::from_seed(1000 + seed);
        if (const auto r = determinize_greedy(g, o, rng)) {
            ++greedy_ok;
            expect_consistent(g, *r, o, true);
        }
        if (const auto r = determinize_weighted(g, o, w, rng)) {
            ++weighted_ok;
            expect_consistent(g, *r, o, false);
        }
        if (HasFailure()) return;
    }
    // A dealer may return no world, so these floors keep the test from passing with little
    // checked. The fixed position supplies 100 of the 400 seeds, so random play must add some with
    // facts.
    EXPECT_GT(with_voids, 100);
    EXPECT_GT(with_facts, 100);
    EXPECT_GT(greedy_ok, 300);
    EXPECT_GT(weighted_ok, 350);
}

TEST(Determinize, UnconstrainedDealsAreUniform) {
    // Observer 0 at the opening lead: each hidden card lies with each other seat
    // with probability 1/3.
    const GameState g = random_play_position(3, 0);
    const int n = 3000;
    // Weights of 0.25 sum to 0.75 over three seats, so the dealer has to scale by the sum itself.
    const CardWeights w = uniform_weights(0.25f);
    for (int kind = 0; kind < 2; ++kind) {
        std::array<std::array<int, 32>, 4> counts{};
        Rng rng = Rng::from_seed(77 + kind);
        for (int i = 0; i < n; ++i) {
            const auto r = kind == 0 ? determinize_greedy(g, 0, rng) : determinize_weighted(g, 0, w, rng);
            ASSERT_TRUE(r);
            for (unsigned s = 1; s < 4; ++s)
                for (Card c : cards_of(r->hands[s])) counts[s][c]++;
        }
        // The mean is 1000 and sd = sqrt(3000 * 2/9), about 25.8, so the margin is about 129. That
        // is wide enough for the 144 comparisons, and fixed seeds make the outcome repeatable.
        const double sd = std::sqrt(n * (1.0 / 3) * (2.0 / 3));
        for (Card c : cards_of(unknown_cards(g, 0)))
            for (unsigned s = 1; s < 4; ++s)
                EXPECT_NEAR(counts[s][c], n / 3.0, 5 * sd) << "kind " << kind << " card " << int(c) << " seat " << s;
    }
}

TEST(Determinize, DrawOrderOfASmallCase) {
    // Observer 0; hidden 7S, 8S, 7H, one card each for seats 1, 2, 3.
    GameState g = random_play_position(1, 0);
    g.hands[0] = suit_mask(3) | bit(C(2, R7));
    g.hands[1] = bit(C(0, R7));
    g.hands[2] = bit(C(0, R8));
    g.hands[3] = bit(C(1, R7));
    g.played = ~(g.hands[0] | g.hands[1] | g.hands[2] | g.hands[3]);

    // Greedy: shuffle of the spades [7S, 8S] (below(2) = 1, no change), hearts
    // [7H] draw nothing; 7S: below(3) with one rejected word, then 2 -> seat 3;
    // 8S: below(2) = 0 -> seat 1; 7H: the only seat left, below(1) = 0 -> seat 2.
    ScriptedSource src({0x80000000u, 0xFFFFFFFFu, 0xAAAAAAABu, 0u, 5u});
    auto r = determinize_greedy(g, 0, src);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hands[1], bit(C(0, R8)));
    EXPECT_EQ(r->hands[2], bit(C(1, R7)));
    EXPECT_EQ(r->hands[3], bit(C(0, R7)));
    // Five words for three cards: one for the shuffle, one rejected and one per card. The last
    // card uses a word although below(1) has a single result.
    EXPECT_EQ(src.pos, 5u);

    // Weighted, weights 1, 1, 2 for seats 1..3, order 7S, 8S, 7H:
    // 7S: p = 1, 1, 2, u = 0.5, target 2 -> seat 2; 8S: p = 1, 0, 2, u just below 1
    // -> seat 3; 7H: seat 1 alone.
    CardWeights w = uniform_weights();
    w[3].fill(2.0f);
    // The first target, 2, falls exactly on the running sum after seat 2 (1 + 1); such a tie goes
    // to that seat, not to seat 3.
    ScriptedSource ws({0x80000000u, 0xFFFFFFFFu, 0u});
    r = determinize_weighted(g, 0, w, ws);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hands[1], bit(C(1, R7)));
    EXPECT_EQ(r->hands[2], bit(C(0, R7)));
    EXPECT_EQ(r->hands[3], bit(C(0, R8)));
    EXPECT_EQ(ws.pos, 3u);

    // The most constrained card goes first: seat 2 void in hearts makes 7H a
    // two-seat card, dealt before the spades.
    g.voids[2] = 1u << 1;
    // With u = 0 the first seat able to take the card wins: 7S skips seat 1, already full, and 8S
    // is left with seat 3.
    ScriptedSource vs({0u, 0u, 0u});
    r = determinize_weighted(g, 0, uniform_weights(), vs);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hands[1], bit(C(1, R7)));  // 7H first: u = 0 -> seat 1
    EXPECT_EQ(r->hands[2], bit(C(0, R7)));
    EXPECT_EQ(r->hands[3], bit(C(0, R8)));
}

TEST(Determinize, EdgeCases) {
    // Everything known: the position itself, no draw.
    GameState g = random_play_position(2, 0);
    GameState known = g;
    // No card is unknown although the other hands still hold theirs, so those hands must come back
    // as they are. The empty script turns any draw into a failure.
    known.played = ~known.hands[0];
    ScriptedSource nothing({});
    auto r = determinize_greedy(known, 0, nothing);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::memcmp(&*r, &known, sizeof(GameState)), 0);
    r = determinize_weighted(known, 0, uniform_weights(), nothing);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::memcmp(&*r, &known, sizeof(GameState)), 0);

    // A card no seat may take: every other seat void in spades.
    GameState voided = g;
    // Bit 0 of a void mask is suit 0. A hidden spade then has no seat, and the result is empty
    // rather than a broken void.
    for (unsigned s = 1; s < 4; ++s) voided.voids[s] = 1;
    Rng rng = Rng::from_seed(1);
    EXPECT_FALSE(determinize_greedy(voided, 0, rng));
    EXPECT_FALSE(determinize_weighted(voided, 0, uniform_weights(), rng));

    // One seat with zero weight on every card while holding cards.
    CardWeights w = uniform_weights();
    // Seat 2 has eight places to fill but may take no card, so no complete world exists.
    w[2].fill(0.0f);
    EXPECT_FALSE(determinize_weighted(g, 0, w, rng));

    // The belote holder always gets the king from the greedy dealer.
    const GameState b = belote_position();
    for (uint64_t seed = 0; seed < 50; ++seed) {
        Rng rs = Rng::from_seed(seed);
        const auto d = determinize_greedy(b, 0, rs);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->hands[1] & bit(C(1, RK)));
    }

    // A seat outside 0 to 3 is a caller's error and throws, whereas an impossible deal gives an
    // empty result.
    EXPECT_THROW(determinize_greedy(g, 4, rng), InternalFailure);
    EXPECT_THROW(determinize_weighted(g, 7, uniform_weights(), rng), InternalFailure);
}

TEST(Determinize, WeightsOfAnyValueNeverLeaveCardsUnplaced) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two weights of 3e38 already overflow to infinity when added as floats, and the smallest
    // denormal can vanish when scaled down, so sums and targets are strained at both ends.
    const std::array<float, 10> values = {nan,  inf, -inf, 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                                          1e-30f, 1.0f, 3e38f, -5.0f};
    Rng pick = Rng::from_seed(99);
    int ok = 0;
    for (uint64_t seed = 0; seed < 300; ++seed) {
        const GameState g = random_play_position(seed, seed % 24);
        const unsigned o = (g.player + 1) & 3;
        CardWeights w;
        for (auto& row : w)
            for (auto& x : row) x = values[pick.below(values.size())];
        if (seed % 3 == 0)  // many infinities: the target turns into NaN
            for (unsigned s = 0; s < 4; ++s) w[s][pick.below(32)] = inf;
        const CardWeights before = w;
        Rng rng = Rng::from_seed(seed);
        const auto r = determinize_weighted(g, o, w, rng);
        // Bytes are compared because NaN is not equal to itself.
        EXPECT_EQ(std::memcmp(&before, &w, sizeof w), 0);
        if (!r) continue;
        ++ok;
        expect_consistent(g, *r, o, false);
        for (unsigned s = 0; s < 4; ++s) {
            if (s == o) continue;
            // This comparison is false for NaN too, so a card may lie only where its weight is
            // positive; infinity and the smallest denormal qualify.
            for (Card c : cards_of(r->hands[s])) EXPECT_GT(w[s][c], 0.0f) << "seat " << s << " card " << int(c);
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(ok, 0);

    // All-infinite weights: every draw's target is inf or NaN, yet worlds come out whole.
    const GameState g = random_play_position(8, 5);
    Rng rng = Rng::from_seed(8);
    for (int i = 0; i < 20; ++i) {
        const auto r = determinize_weighted(g, g.player, uniform_weights(inf), rng);
        ASSERT_TRUE(r);
        expect_consistent(g, *r, g.player, false);
    }
}
