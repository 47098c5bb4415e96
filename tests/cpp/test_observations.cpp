#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "belief/belief_obs.h"
#include "bid/bid_obs.h"
#include "dmc/dmc_obs.h"
#include "engine/failure.h"
#include "engine/game.h"
#include "engine/rng.h"
#include "suit_perm.h"

using namespace mirbex;

namespace {

void act(GameState& g, EnvTracking& tr, Action a) {
    tr.record(g, a);
    step(g, a);
}

void expect_floats(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "float " << i;
}

// The auction block's slot `slot` at `base`: kind, level, suit one-hot.
void slot(std::vector<float>& v, size_t base, size_t slot, float kind, float level, int suit) {
    float* f = v.data() + base + 6 * slot;
    f[0] = kind;
    f[1] = level;
    if (suit >= 0) f[2 + suit] = 1.0f;
}

constexpr CardSet suit_cards(unsigned s, std::initializer_list<unsigned> ranks) {
    CardSet c = 0;
    for (unsigned r : ranks) c |= bit(make_card(s, r));
    return c;
}

// Seat 0 all spades, 1 hearts, 2 diamonds, 3 clubs; dealer 0.
GameState one_suit_each() {
    CardSet hands[4] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u};
    return GameState::initial(hands, 0);
}

}  // namespace

// ---------------------------------------------------------------- bidding observations

TEST(BidObs, BaseLayoutBeforeAndAfterBids) {
    GameState g = one_suit_each();
    std::vector<BidEntry> hist;
    std::vector<float> o(108, 9.0f);
    write_bid_observation(o, g, hist);  // player 1, the first bidder
    std::vector<float> want(108, 0.0f);
    for (unsigned c = 8; c < 16; ++c) want[c] = 1.0f;
    want[105] = 1.0f;
    expect_floats(o, want);

    g.player = 0;  // the dealer
    write_bid_observation(o, g, hist);
    std::fill(want.begin(), want.end(), 0.0f);
    for (unsigned c = 0; c < 8; ++c) want[c] = 1.0f;
    want[104] = 1.0f;
    expect_floats(o, want);

    // Seat 1 bids 80 hearts, 2 passes, 3 bids capot in clubs; seat 0 sees them from slot 1.
    g = one_suit_each();
    EnvTracking tr;
    tr.reset(g);
    act(g, tr, bid_action(8, 1));
    act(g, tr, PASS);
    act(g, tr, capot_action(3));
    ASSERT_EQ(g.player, 0);
    write_bid_observation(o, g, tr.bid_history);
    std::fill(want.begin(), want.end(), 0.0f);
    for (unsigned c = 0; c < 8; ++c) want[c] = 1.0f;
    slot(want, 32, 1, 0.4f, 80.0f / 250.0f, 1);
    slot(want, 32, 2, 0.2f, 0.0f, -1);
    slot(want, 32, 3, 0.6f, 1.0f, 3);
    want[104] = 1.0f;
    expect_floats(o, want);

    std::vector<float> short_buf(107);
    EXPECT_THROW(write_bid_observation(short_buf, g, tr.bid_history), InternalFailure);
}

TEST(BidObs, ScoreFeatures) {
    GameState g = one_suit_each();
    std::vector<BidEntry> hist;
    std::vector<float> o(113);
    write_bid_observation_dim(o, g, hist, 2500, -100, 110);
    EXPECT_EQ(o[108], 1.0f);
    EXPECT_EQ(o[109], 0.0f);

    write_bid_observation_dim(o, g, hist, 700, 700, 113);
    EXPECT_EQ(o[108], 0.35f);
    EXPECT_EQ(o[110], 0.5f);
    EXPECT_EQ(o[111], 0.65f);
    EXPECT_EQ(o[112], 0.0f);
    write_bid_observation_score_aware_v2(o, g, hist, 0, 0);
    EXPECT_EQ(o[111], 1.0f);

    // A general case from the formula in 32-bit floats.
    write_bid_observation_dim(o, g, hist, 1200, 400, 113);
    const float mine = 1200.0f, theirs = 400.0f;
    const float den = powf(fmaxf((2000.0f - theirs) + (2000.0f - mine), 1.0f), 0.8f) + 340.0f;
    EXPECT_EQ(o[110], 1.0f / (1.0f + expf((-1.7f * (mine - theirs)) / den)));
    EXPECT_EQ(o[111], (2000.0f - 1200.0f) / 2000.0f);
    EXPECT_EQ(o[112], 800.0f / 2000.0f);
    write_bid_observation_dim(o, g, hist, -3000, 5000, 113);
    EXPECT_EQ(o[108], 0.0f);
    EXPECT_EQ(o[109], 1.0f);
    EXPECT_EQ(o[111], 0.0f);
    EXPECT_EQ(o[112], -1.0f);

    // Any other width writes the base only and leaves the rest as it was.
    std::vector<float> wide(120, 7.0f);
    write_bid_observation_dim(wide, g, hist, 100, 100, 114);
    for (size_t i = 108; i < 120; ++i) EXPECT_EQ(wide[i], 7.0f);
    EXPECT_EQ(wide[105], 1.0f);
    std::vector<float> small(112);
    EXPECT_THROW(write_bid_observation_dim(small, g, hist, 0, 0, 113), InternalFailure);
}

TEST(BidObs, QueenKingAndSuitValues) {
    // Player 1: spades J 9 A, hearts A, diamonds 7 8, clubs Q K.
    CardSet hands[4] = {0, 0, 0, 0};
    hands[1] = suit_cards(0, {RJ, R9, RA}) | suit_cards(1, {RA}) | suit_cards(2, {R7, R8}) |
               suit_cards(3, {RQ, RK});
    GameState g = GameState::initial(hands, 0);
    std::vector<BidEntry> hist;
    std::vector<float> o(123);
    write_bid_observation_dim(o, g, hist, 0, 0, 117);
    EXPECT_EQ(o[113], 0.0f);
    EXPECT_EQ(o[116], 1.0f);
    // Suit values by hand: spades 8 + 6 + 4, length 3 (+2), side ace (+3), singleton (+1) = 24;
    // hearts 4 + spade ace 3 = 7; diamonds 3 + 3 + 1 = 7; clubs 1 + 1 + 3 + 3 + 1 = 9.
    write_bid_observation_dim(o, g, hist, 0, 0, 123);
    const float v[4] = {24, 7, 7, 9};
    for (int s = 0; s < 4; ++s) EXPECT_EQ(o[117 + s], v[s] / 35.0f) << s;
    EXPECT_EQ(o[121], 24.0f / 35.0f);
    EXPECT_EQ(o[122], 9.0f / 35.0f);
    EXPECT_EQ(o[116], 1.0f);  // the 117 floats stay in the 123 layout
    // Opponents (seat 0) bid spades: spades is left out of the best two.
    g.bid_level = 8;
    g.bid_suit = 0;
    g.bidder = 0;
    write_bid_observation_dim(o, g, hist, 0, 0, 123);
    EXPECT_EQ(o[117], 24.0f / 35.0f);
    EXPECT_EQ(o[121], 9.0f / 35.0f);
    EXPECT_EQ(o[122], 7.0f / 35.0f);
    g.bidder = 3;  // partner's bid: all four count
    write_bid_observation_dim(o, g, hist, 0, 0, 123);
    EXPECT_EQ(o[121], 24.0f / 35.0f);
    EXPECT_EQ(o[122], 9.0f / 35.0f);
}

TEST(BidObs, CanonicalSuitOrder) {
    const CardSet low_h = suit_cards(1, {R7, R8}), low_c = suit_cards(3, {R7, R8});
    const CardSet four_s = suit_cards(0, {R7, R8, R9, RJ});
    struct Case {
        const char* what;
        CardSet hand;
        std::vector<BidEntry> hist;
        SuitPerm want;
    };
    const Case cases[] = {
        {"more cards first; equal holdings keep natural order", four_s | low_h | low_c, {}, {0, 1, 3, 2}},
        {"higher level first", low_h | low_c, {{1, bid_action(8, 1)}, {2, bid_action(9, 3)}}, {3, 1, 0, 2}},
        {"same level: bid earlier first", low_h | low_c, {{1, bid_action(8, 3)}, {2, capot_action(1)}, {3, capot_action(3)}},
         {3, 1, 0, 2}},
        {"capot beats 160", low_h | low_c, {{1, bid_action(16, 3)}, {2, capot_action(1)}}, {1, 3, 0, 2}},
        {"rank mask decides among equal counts", suit_cards(2, {RA}) | suit_cards(0, {RK}), {}, {2, 0, 1, 3}},
        {"only the last 12 entries count", low_h | low_c,
         {{1, bid_action(9, 1)}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
          {0, 0}, {1, bid_action(8, 3)}},
         {3, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canonical_bid_perm(c.hand, c.hist), c.want);
    }
}

TEST(BidObs, CanonicalObservationPermutesSuitBlocks) {
    // Player 1: four spades, 7 8 of hearts, 7 8 of clubs, and Q K... of nothing; clubs bid by 2.
    CardSet hands[4] = {0, 0, 0, 0};
    hands[1] = suit_cards(0, {R7, R8, RQ, RK}) | suit_cards(1, {R7, R8}) | suit_cards(3, {R7, R8});
    GameState g = GameState::initial(hands, 3);  // player 0 first; seat 1 after one bid
    EnvTracking tr;
    tr.reset(g);
    act(g, tr, bid_action(8, 3));  // seat 0: 80 clubs (partner of... seat 0 is an opponent of 1)
    ASSERT_EQ(g.player, 1);
    for (size_t dim : {108, 117, 123}) {
        SCOPED_TRACE(dim);
        std::vector<float> nat(dim), can(dim);
        write_bid_observation_dim(nat, g, tr.bid_history, 300, 100, dim);
        const SuitPerm perm = write_bid_observation_canonical(can, g, tr.bid_history, 300, 100, dim);
        ASSERT_EQ(perm, (SuitPerm{0, 3, 1, 2}));  // spades, clubs (bid), hearts, diamonds
        const unsigned inv[4] = {0, 2, 3, 1};
        std::vector<float> want = nat;
        for (unsigned s = 0; s < 4; ++s)
            for (unsigned r = 0; r < 8; ++r) want[8 * inv[s] + r] = nat[8 * s + r];
        for (unsigned k = 0; k < 12; ++k)
            for (unsigned s = 0; s < 4; ++s) want[32 + 6 * k + 2 + inv[s]] = nat[32 + 6 * k + 2 + s];
        if (dim >= 117)
            for (unsigned s = 0; s < 4; ++s) want[113 + inv[s]] = nat[113 + s];
        if (dim >= 123)
            for (unsigned s = 0; s < 4; ++s) want[117 + inv[s]] = nat[117 + s];
        expect_floats(can, want);
        // The clubs bid sits in slot 3 for seat 1 (dealer 3): its suit float moved to position 1.
        EXPECT_EQ(can[32 + 6 * 3 + 2 + 1], 1.0f);
        if (dim >= 117) {
            EXPECT_EQ(can[113 + 0], 1.0f);  // spades Q K stays at position 0
        }
    }
    // The identity order writes the natural floats.
    CardSet id_hands[4] = {0, suit_cards(0, {R7, R8, R9}) | suit_cards(1, {R7, R8}) | suit_cards(2, {R7}), 0, 0};
    GameState h = GameState::initial(id_hands, 0);
    std::vector<float> nat(123), can(123);
    write_bid_observation_dim(nat, h, {}, 0, 0, 123);
    EXPECT_EQ(write_bid_observation_canonical(can, h, {}, 0, 0, 123), IDENTITY_PERM);
    expect_floats(can, nat);
    std::vector<float> buf(108);
    EXPECT_THROW(write_bid_observation_canonical(buf, h, {}, 0, 0, 100), InternalFailure);

    // A width the writers do not know (124) writes the base layout; of the floats past 108 only
    // the queen-king block (113..116) is permuted, and only for the exact 123 width the suit values.
    std::vector<float> wide(124);
    for (size_t i = 108; i < wide.size(); ++i) wide[i] = static_cast<float>(i);
    ASSERT_EQ(write_bid_observation_canonical(wide, g, tr.bid_history, 0, 0, 124), (SuitPerm{0, 3, 1, 2}));
    const float qk[4] = {113, 116, 114, 115};  // position k holds natural suit perm[k]
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(wide[113 + k], qk[k]) << k;
    for (size_t i = 117; i < wide.size(); ++i) EXPECT_EQ(wide[i], static_cast<float>(i)) << i;
}

TEST(SuitPerm, ActionAndCardTranslationBothWays) {
    const SuitPerm perm = {0, 3, 1, 2};  // inverse {0, 2, 3, 1}
    EXPECT_EQ(bid_action_to_canonical(bid_action(8, 3), perm), bid_action(8, 1));
    EXPECT_EQ(bid_action_to_canonical(bid_action(16, 1), perm), bid_action(16, 2));
    EXPECT_EQ(bid_action_to_canonical(capot_action(1), perm), capot_action(2));
    EXPECT_EQ(bid_action_from_canonical(bid_action(8, 1), perm), bid_action(8, 3));
    EXPECT_EQ(bid_action_from_canonical(capot_action(2), perm), capot_action(1));
    for (Action a : {PASS, COINCHE, SURCOINCHE}) {
        EXPECT_EQ(bid_action_to_canonical(a, perm), a);
        EXPECT_EQ(bid_action_from_canonical(a, perm), a);
    }
    for (unsigned a = 0; a <= 42; ++a) {
        EXPECT_EQ(bid_action_from_canonical(bid_action_to_canonical(a, perm), perm), a);
        if (a >= 1 && a <= 40) {
            EXPECT_EQ(bid_level_of(bid_action_to_canonical(a, perm)), bid_level_of(a));
        }
    }
    EXPECT_THROW(bid_action_to_canonical(43, perm), InternalFailure);
    EXPECT_THROW(bid_action_to_canonical(1, SuitPerm{0, 0, 1, 2}), InternalFailure);

    const std::array<uint8_t, 4> order = {1, 0, 3, 2};  // hearts trump, spades, clubs, diamonds
    EXPECT_EQ(card_to_canonical(make_card(1, R7), order), 0u);
    EXPECT_EQ(card_to_canonical(make_card(2, RA), order), 31u);
    EXPECT_EQ(card_to_canonical(make_card(3, RJ), order), 19u);
    for (unsigned c = 0; c < 32; ++c) EXPECT_EQ(card_from_canonical(card_to_canonical(c, order), order), c);
    EXPECT_THROW(card_to_canonical(32, order), InternalFailure);

    // Trump hearts; three spades, three clubs, two diamonds: the higher rank mask first.
    const CardSet set = suit_cards(0, {R7, R8, RA}) | suit_cards(3, {R9, RJ, RQ}) | suit_cards(2, {RK, R10});
    EXPECT_EQ(canonical_play_order(1, set), (std::array<uint8_t, 4>{1, 0, 3, 2}));
}

// The canonical 411 layout is the 415 one with the trump one-hot removed and every card,
// void and bid suit moved to its canonical place; checked along seeded deals with a coinche.
TEST(PlayObs, CanonicalLayoutIsTheNaturalOneReordered) {
    for (uint64_t seed : {3u, 11u, 27u}) {
        Rng rng = Rng::from_seed(seed);
        GameState g = deal_random(static_cast<uint8_t>(seed & 3), rng);
        EnvTracking tr;
        tr.reset(g);
        for (Action a : {PASS, bid_action(9, seed & 3), COINCHE}) act(g, tr, a);
        while (g.phase() == Phase::Bidding) act(g, tr, PASS);
        ASSERT_EQ(g.phase(), Phase::Playing);
        for (unsigned played = 0; played < 31; ++played) {
            SCOPED_TRACE(played);
            const unsigned p = g.player;
            const auto nat = make_observation(g, tr.played_by, tr.play_order, tr.bid_history, g.dealer);
            std::vector<float> can(411, -1.0f);
            write_observation_tr(can.data(), can.size(), g, tr);
            const auto order = canonical_play_order(g.contract.trump, g.hands[p] | tr.played_by[p]);
            ASSERT_EQ(order[0], g.contract.trump);
            unsigned slot_of[4];
            for (unsigned k = 0; k < 4; ++k) slot_of[order[k]] = k;
            std::vector<float> want(411, 0.0f);
            for (unsigned b = 0; b < 8; ++b)
                for (unsigned c = 0; c < 32; ++c) want[32 * b + 8 * slot_of[c / 8] + c % 8] = nat[32 * b + c];
            for (unsigned i = 0; i < 3; ++i) want[256 + i] = nat[260 + i];
            for (unsigned k = 0; k < 3; ++k)
                for (unsigned s = 0; s < 4; ++s) want[259 + 4 * k + slot_of[s]] = nat[263 + 4 * k + s];
            for (unsigned i = 0; i < 4; ++i) want[271 + i] = nat[275 + i];
            for (unsigned k = 0; k < 12; ++k) {
                want[275 + 6 * k] = nat[279 + 6 * k];
                want[275 + 6 * k + 1] = nat[279 + 6 * k + 1];
                for (unsigned s = 0; s < 4; ++s) want[275 + 6 * k + 2 + slot_of[s]] = nat[279 + 6 * k + 2 + s];
            }
            for (unsigned b = 0; b < 2; ++b)
                for (unsigned c = 0; c < 32; ++c) want[347 + 32 * b + 8 * slot_of[c / 8] + c % 8] = nat[351 + 32 * b + c];
            expect_floats(can, want);
            const CardSet legal = legal_plays(g);
            act(g, tr, static_cast<Action>(std::countr_zero(legal)));
        }
    }
}

// ---------------------------------------------------------------- belief observations

namespace {
// Dealer 0; seat 1 bids 80 hearts, three passes; trick 1: AH (1), 7D (2), 7C (3), 7S (0), won
// by seat 1; trick 2 under way: KH (1), 8D (2). Seat 3 to play.
struct Played {
    GameState g;
    EnvTracking tr;
};
Played played_position() {
    Played p{one_suit_each(), {}};
    p.tr.reset(p.g);
    for (Action a : {bid_action(8, 1), PASS, PASS, PASS}) act(p.g, p.tr, a);
    for (Action c : {15, 16, 24, 0, 13, 17}) act(p.g, p.tr, c);
    return p;
}
// Auction as seat 3 sees it: first slot (0 + 1 - 3) & 3 = 2.
void auction_for_3(std::vector<float>& v, size_t base) {
    slot(v, base, 2, 0.4f, 80.0f / 250.0f, 1);
    slot(v, base, 3, 0.2f, 0.0f, -1);
    slot(v, base, 4, 0.2f, 0.0f, -1);
    slot(v, base, 5, 0.2f, 0.0f, -1);
}
void timing(std::vector<float>& v, size_t trick_no, size_t place) {
    for (unsigned c : {15, 16, 24, 0}) v[trick_no + c] = 0.125f;
    for (unsigned c : {13, 17}) v[trick_no + c] = 0.25f;
    v[place + 15] = 0.25f;
    v[place + 16] = 0.5f;
    v[place + 24] = 0.75f;
    v[place + 0] = 1.0f;
    v[place + 13] = 0.25f;
    v[place + 17] = 0.5f;
}
}  // namespace

TEST(BeliefObs, Layout330) {
    Played p = played_position();
    ASSERT_EQ(p.g.player, 3);
    std::vector<float> o(330, 5.0f), want(330, 0.0f);
    write_belief_observation(o, p.g, p.tr, 3);
    for (unsigned c = 25; c < 32; ++c) want[c] = 1.0f;
    want[32 + 24] = 1.0f;                       // own
    want[64 + 0] = 1.0f;                        // next (seat 0)
    want[96 + 15] = want[96 + 13] = 1.0f;       // partner (seat 1), trick card included
    want[128 + 16] = want[128 + 17] = 1.0f;     // previous (seat 2)
    timing(want, 160, 192);
    auction_for_3(want, 224);
    want[297] = 1.0f;                 // hearts
    want[300] = 80.0f / 250.0f;
    want[301] = 1.0f;                 // EW declares
    want[305] = 1.0f;                 // seat 0 void in hearts
    want[313] = 1.0f;                 // seat 2 void in hearts
    want[316] = 11.0f / 252.0f;       // the trump ace
    want[318] = 0.125f;
    want[323] = 1.0f;                 // (3 - 0) & 3
    want[325] = 1.0f;                 // hearts led
    want[328] = 0.125f;
    want[329] = 0.5f;
    expect_floats(o, want);

    // Observer 1 sees the same deal from another seat: its own and partner's blocks swap.
    write_belief_observation(o, p.g, p.tr, 1);
    EXPECT_EQ(o[32 + 15], 1.0f);
    EXPECT_EQ(o[32 + 13], 1.0f);
    EXPECT_EQ(o[96 + 24], 1.0f);
    EXPECT_EQ(o[302], 0.0f);
    EXPECT_EQ(o[301], 1.0f);
    EXPECT_EQ(o[321], 1.0f);

    std::vector<float> short_buf(329);
    EXPECT_THROW(write_belief_observation(short_buf, p.g, p.tr, 3), InternalFailure);
}

TEST(BeliefObs, ContractFloatsStayZeroDuringTheAuction) {
    GameState g = one_suit_each();
    EnvTracking tr;
    tr.reset(g);
    act(g, tr, bid_action(9, 2));
    std::vector<float> a(330, 1.0f), b(304, 1.0f), extra(96, 0.0f);
    write_belief_observation(a, g, tr, 0);
    write_belief_observation_v2(b, g, tr, 0, extra);
    for (size_t i = 296; i < 304; ++i) EXPECT_EQ(a[i], 0.0f) << i;
    for (size_t i = 200; i < 208; ++i) EXPECT_EQ(b[i], 0.0f) << i;
    for (size_t i = 32; i < 224; ++i) EXPECT_EQ(a[i], 0.0f) << i;
    EXPECT_EQ(a[224 + 6 * 1], 0.4f);  // seat 1's bid, seen by seat 0 from slot 1
}

TEST(BeliefObs, Layouts304And380) {
    Played p = played_position();
    std::vector<float> extra(96);
    for (size_t i = 0; i < 96; ++i) extra[i] = static_cast<float>(i) * 0.01f;
    std::vector<float> o(304, 3.0f), want(304, 0.0f);
    write_belief_observation_v2(o, p.g, p.tr, 3, extra);
    for (unsigned c = 25; c < 32; ++c) want[c] = 1.0f;
    want[32 + 24] = 0.25f;                       // seat 3 (the observer)
    want[32 + 0] = 0.5f;                         // seat 0 (next)
    want[32 + 15] = want[32 + 13] = 0.75f;       // seat 1 (partner)
    want[32 + 16] = want[32 + 17] = 1.0f;        // seat 2 (previous)
    timing(want, 64, 96);
    auction_for_3(want, 128);
    want[201] = 1.0f;
    want[204] = 80.0f / 250.0f;
    want[205] = 1.0f;
    for (size_t i = 0; i < 96; ++i) want[208 + i] = extra[i];
    expect_floats(o, want);

    // 380: the replay of the one completed trick (led in hearts by seat 1, who won it).
    std::vector<float> r(380, 3.0f);
    write_belief_observation_380(r, p.g, p.tr, 3, extra);
    std::vector<float> want380 = want;
    want380.resize(380, 0.0f);
    for (unsigned c : {15, 16, 24, 0, 13, 17}) want380[304 + c] = 0.4f;  // (hearts + 1) / 5
    want380[336 + 2] = 1.0f;              // winner seat 1 = partner of 3
    want380[368 + 1] = 0.125f;            // next (seat 0) failed to follow hearts
    want380[376 + 1] = 0.125f;            // previous (seat 2)
    expect_floats(r, want380);
}

TEST(BeliefObs, ReplayCountsRepeatedFailures) {
    // Seat 2 fails to follow hearts on two completed tricks.
    Played p{one_suit_each(), {}};
    p.tr.reset(p.g);
    for (Action a : {bid_action(8, 1), PASS, PASS, PASS}) act(p.g, p.tr, a);
    for (Action c : {15, 16, 24, 0, 14, 17, 25, 1}) act(p.g, p.tr, c);
    std::vector<float> r(380), extra(96, 0.0f);
    write_belief_observation_380(r, p.g, p.tr, 1, extra);
    EXPECT_EQ(r[368 + 1], 0.25f);  // next of 1 = seat 2
    EXPECT_EQ(r[372 + 1], 0.25f);  // partner = seat 3
    EXPECT_EQ(r[376 + 1], 0.25f);  // previous = seat 0
    EXPECT_EQ(r[336 + 0], 1.0f);   // seat 1 won trick 1 (relative 0)
    EXPECT_EQ(r[336 + 4], 1.0f);   // and trick 2
    for (unsigned c : {15, 16, 24, 0, 14, 17, 25, 1}) EXPECT_EQ(r[304 + c], 0.4f);
}

TEST(BeliefObs, ImpossibleCardFlagsAndTheAuctionLayout) {
    Played p = played_position();
    std::vector<float> flags(96, 7.0f);
    belief_impossible_flags(flags, p.g, 3, nullptr);
    for (float f : flags) EXPECT_EQ(f, 0.0f);
    CardWeights w;
    for (auto& row : w) row.fill(0.5f);
    w[0][20] = 0.0f;  // next (seat 0) cannot hold 10D... card 20
    w[2][8] = 0.0f;   // previous (seat 2) cannot hold card 8
    belief_impossible_flags(flags, p.g, 3, &w);
    const CardSet known = p.g.hands[3] | p.g.played;
    for (unsigned k = 0; k < 3; ++k)
        for (unsigned c = 0; c < 32; ++c) {
            const bool zero = (k == 0 && c == 20) || (k == 2 && c == 8);
            EXPECT_EQ(flags[32 * k + c], (known & bit(c)) || zero ? 1.0f : 0.0f) << k << " " << c;
        }

    // The 108 auction layout for an observer who is not the player to act.
    GameState g = one_suit_each();
    EnvTracking tr;
    tr.reset(g);
    act(g, tr, bid_action(10, 0));  // seat 1: 100 spades
    std::vector<float> o(108, 2.0f), want(108, 0.0f);
    write_belief_observation_auction(o, g, tr.bid_history, 3);
    for (unsigned c = 24; c < 32; ++c) want[c] = 1.0f;
    slot(want, 32, 2, 0.4f, 100.0f / 250.0f, 0);
    want[104 + 3] = 1.0f;
    expect_floats(o, want);
}
