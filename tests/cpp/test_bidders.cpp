#include <gtest/gtest.h>

#include "bid/bid_eval/eval_helpers.h"
#include "bid/bid_eval/improved.h"
#include "bid/bid_eval/smart.h"
#include "bid/maxi.h"
#include "bidplay_util.h"
#include "search/rollout.h"

using namespace mirbex;
using bidplay_test::auction;
using bidplay_test::cards;

namespace {

constexpr uint64_t ANY_BID = (1ull << 41) - 1;
constexpr Action bid(unsigned level, unsigned suit) { return bid_action(level, suit); }
constexpr unsigned S = 0, H = 1, D = 2, C = 3;

const BidFunction ALL_KINDS[] = {BidFunction::Heuristic,  BidFunction::Smart,      BidFunction::Improved,
                                 BidFunction::ImprovedV2, BidFunction::ImprovedV3, BidFunction::Maxi};

}  // namespace

TEST(BidHelpers, SuitValueOfTheWorkedHand) {
    const SuitEval e = evaluate_suit(cards("JS 9S AS AH 7H 7D 7C 8C"), S);
    EXPECT_EQ(e.trump_len, 3);
    EXPECT_EQ(e.points, 24);
    EXPECT_TRUE(e.has_jack);
    EXPECT_TRUE(e.has_nine);
    EXPECT_EQ(evaluate_suit(cards("JS 9S AS AH 7H 7D 7C 8C"), H).points, 8);
    EXPECT_THROW(evaluate_suit(0, 4), InternalFailure);
}

TEST(BidHelpers, LevelBandBoundaries) {
    struct Row { int v; unsigned heuristic, opening, own, overcall; };
    const Row rows[] = {
        {-3, 0, 0, 0, 0},    {9, 0, 0, 0, 0},     {10, 8, 8, 0, 0},    {12, 8, 8, 0, 0},
        {13, 8, 9, 0, 9},    {14, 9, 9, 0, 9},    {15, 9, 9, 0, 9},    {16, 9, 9, 9, 9},
        {17, 10, 10, 10, 10}, {19, 10, 10, 10, 10}, {20, 11, 11, 11, 11}, {22, 11, 11, 11, 11},
        {23, 12, 11, 11, 11}, {24, 12, 11, 11, 11}, {25, 12, 12, 12, 12}, {26, 13, 12, 12, 12},
        {60, 13, 12, 12, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(heuristic_band(r.v), r.heuristic);
        EXPECT_EQ(opening_band(r.v), r.opening);
        EXPECT_EQ(own_suit_band(r.v), r.own);
        EXPECT_EQ(overcall_band(r.v), r.overcall);
    }
}

// Openings by the first bidder (seat 0, dealer 3): the bands through the bidders.
TEST(RuleBidders, OpeningsByHandValue) {
    struct Row { const char* hand; Action heuristic, improved, v2, v3, smart; };
    const Row rows[] = {
        // spades worth 9: passes, except v2/v3 whose opener bonus lifts it to 10
        {"JS 7S 7H 7D 8D QD 7C 8C", PASS, PASS, bid(8, S), bid(8, S), PASS},
        // 10
        {"JS KS 7H 7D 8D QD 7C 8C", bid(8, S), bid(8, S), bid(8, S), bid(8, S), PASS},
        // 13: 80 with the heuristic band, 90 with the opening band
        {"JS 10S 7H 7D 7C 8C QC KC", bid(8, S), bid(9, S), bid(9, S), bid(9, S), PASS},
        // 26: 130 heuristic, 120 improved, 100 smart (jack, 9 and four trumps)
        {"JS 9S AS 7S 7H 8H 9H 7D", bid(13, S), bid(12, S), bid(12, S), bid(12, S), bid(10, S)},
        // spades and hearts both 10: spades
        {"JS KS JH KH 7D 8C 7C QC", bid(8, S), bid(8, S), bid(8, S), bid(8, S), PASS},
        // nothing worth a bid
        {"7S 8S 7H 8H 7D 8D 7C 8C", PASS, PASS, PASS, PASS, PASS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hand);
        const GameState g = auction(r.hand, {});
        EXPECT_EQ(heuristic_bid(g), r.heuristic);
        EXPECT_EQ(improved_bid(g), r.improved);
        EXPECT_EQ(improved_v2_configurable_bid(g, {}), r.v2);
        EXPECT_EQ(improved_v3_bid(g), r.v3);
        EXPECT_EQ(smart_bid(g), r.smart);
    }
    // Second seat is not in the opening team: no bonus for value 9.
    EXPECT_EQ(improved_v2_configurable_bid(auction("JS 7S 7H 7D 8D QD 7C 8C", {PASS}), {}), PASS);
    EXPECT_EQ(improved_v3_bid(auction("JS 7S 7H 7D 8D QD 7C 8C", {PASS})), PASS);
}

TEST(RuleBidders, HeuristicOverExistingBids) {
    // Over an opponent's 80 a hand worth 80 passes: the level must be strictly higher.
    EXPECT_EQ(heuristic_bid(auction("JS KS 7H 7D 8D QD 7C 8C", {bid(8, H)})), PASS);
    // Hearts worth 12: 80 is not above an opponent's 80; over partner's hearts it gains 3 -> 90.
    EXPECT_EQ(heuristic_bid(auction("JH 10H 7S 8S KS 7D 8D 7C", {bid(8, H)})), PASS);
    EXPECT_EQ(heuristic_bid(auction("JH 10H 7S 8S KS 7D 8D 7C", {bid(8, H), PASS})), bid(9, H));
}

TEST(RuleBidders, EveryKindPassesOnceCoinched) {
    const char* strong = "JS 9S AS 10S KS QS AH AD";
    for (BidFunction k : ALL_KINDS) {
        SCOPED_TRACE(static_cast<int>(k));
        // The bidder's partner could surcoinche; the rule bidders never do.
        EXPECT_EQ(bid_with(k, auction(strong, {bid(8, S), COINCHE})), PASS);
        EXPECT_EQ(bid_with(k, auction(strong, {bid(8, H), COINCHE, PASS})), PASS);
    }
}

TEST(RuleBidders, CoincheRules) {
    struct Row { const char* hand; std::initializer_list<Action> auction; bool heuristic, smart, improved, v2, v3, maxi; };
    const Row rows[] = {
        {"JH 9H 7S 8S 7D 8D 7C 8C", {bid(8, H)}, false, true, true, true, true, true},      // jack and 9
        {"7H 8H QH KH AS 7D 8D 7C", {bid(8, H)}, false, true, true, true, true, true},      // four and a side ace
        {"AS 7S AD 7D 8D AC 7C 8C", {bid(8, H)}, false, false, false, true, true, true},    // void, three aces
        {"7H 8H QH AS 7S 7D 8D 7C", {bid(12, H)}, false, true, false, false, false, false}, // smart at 120
        {"7H 8H QH AS 7S 7D 8D 7C", {bid(11, H)}, false, false, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hand);
        const GameState g = auction(r.hand, r.auction);
        EXPECT_EQ(heuristic_bid(g) == COINCHE, r.heuristic);
        EXPECT_EQ(smart_bid(g) == COINCHE, r.smart);
        EXPECT_EQ(improved_bid(g) == COINCHE, r.improved);
        EXPECT_EQ(improved_v2_configurable_bid(g, {}) == COINCHE, r.v2);
        EXPECT_EQ(improved_v3_bid(g) == COINCHE, r.v3);
        EXPECT_EQ(maxi_bid(g) == COINCHE, r.maxi);
    }
    // The aces rule is off at 0.
    ImprovedV2Config cfg;
    cfg.void_coinche_aces = 0;
    EXPECT_NE(improved_v2_configurable_bid(auction("AS 7S AD 7D 8D AC 7C 8C", {bid(8, H)}), cfg), COINCHE);
}

TEST(RuleBidders, RespondAndOvercall) {
    const CardSet strong_hearts = cards("JH 9H AH 10H KH QH AS AD");
    EXPECT_EQ(improved_respond(12, H, strong_hearts, ANY_BID), PASS);  // no band reaches 130
    EXPECT_EQ(improved_respond(13, H, strong_hearts, ANY_BID), PASS);
    EXPECT_EQ(improved_respond(11, H, strong_hearts, ANY_BID), bid(12, H));
    EXPECT_EQ(improved_respond(8, H, cards("JH 10H 7S 7D 7C 8C QC KC"), ANY_BID), bid(9, H));  // support 13
    // Support 12 gives 80, not above partner's 80; no own suit worth more than 15: pass.
    EXPECT_EQ(improved_respond(8, H, cards("JH 10H 7S 8S KS 7D 8D 7C"), ANY_BID), PASS);
    // No support (void), own spades worth 24: 110.
    EXPECT_EQ(improved_respond(8, H, cards("JS 9S 10S 7S 7D 8D 7C 8C"), ANY_BID), bid(11, S));

    EXPECT_EQ(improved_overcall(8, H, cards("JS 10S 7H 7D 8D 7C 8C QC"), ANY_BID), PASS);       // 12
    EXPECT_EQ(improved_overcall(8, H, cards("JS 10S 7H 7D 7C 8C QC KC"), ANY_BID), bid(9, S));  // 13
    EXPECT_EQ(improved_overcall(9, H, cards("JS 10S 7H 7D 7C 8C QC KC"), ANY_BID), PASS);
    EXPECT_EQ(improved_overcall(11, H, cards("JS 9S AS 7S 7H 8H 9H 7D"), ANY_BID), bid(12, S));
    EXPECT_EQ(improved_overcall(12, H, cards("JS 9S AS 7S 7H 8H 9H 7D"), ANY_BID), PASS);
    // An illegal bid is not made.
    EXPECT_EQ(improved_overcall(8, H, cards("JS 10S 7H 7D 7C 8C QC KC"), ANY_BID & ~(1ull << bid(9, S))), PASS);
}

TEST(RuleBidders, ConfigurableFourthSeatAndSupport) {
    const ImprovedV2Config def;
    EXPECT_STREQ(def.name, "v2_def_l1");
    // Fourth seat after three passes (the dealer, not in the opening team).
    EXPECT_EQ(improved_v2_configurable_bid(auction("JS 9S 7H 8H 7D 8D 7C 8C", {PASS, PASS, PASS}), def), PASS);
    ImprovedV2Config off = def;
    off.fourth_seat_min = 0;
    EXPECT_EQ(improved_v2_configurable_bid(auction("JS 9S 7H 8H 7D 8D 7C 8C", {PASS, PASS, PASS}), off), bid(9, S));
    EXPECT_EQ(improved_v2_configurable_bid(auction("AS 10S KS QS 7H 7D 7C 8C", {PASS, PASS, PASS}), def), PASS);
    EXPECT_EQ(improved_v2_configurable_bid(auction("JS 9S 7H 7D 8D 9D 7C 8C", {PASS, PASS, PASS}), def), bid(9, S));
    EXPECT_EQ(improved_v3_bid(auction("JS 9S 7H 7D 8D 9D 7C 8C", {PASS, PASS, PASS})), bid(9, S));
    EXPECT_EQ(improved_v3_bid(auction("JS 9S 7H 8H 7D 8D 7C 8C", {PASS, PASS, PASS})), PASS);

    // Partner opened 80 hearts. Void: support 0 - 3 < 10, so the own suit decides (24 -> 110).
    EXPECT_EQ(improved_v2_configurable_bid(auction("JS 9S 10S 7S 7D 8D 7C 8C", {bid(8, H), PASS}), def), bid(11, S));
    // Support 13 raises to 90; a jack bonus of 7 makes it 20 -> 110.
    const GameState g = auction("JH 10H 7S 7D 7C 8C QC KC", {bid(8, H), PASS});
    EXPECT_EQ(improved_v2_configurable_bid(g, def), bid(9, H));
    ImprovedV2Config jack = def;
    jack.respond_jack_bonus = 7;
    EXPECT_EQ(improved_v2_configurable_bid(g, jack), bid(11, H));
    ImprovedV2Config v1 = def;
    v1.v2_respond = false;
    EXPECT_EQ(improved_v2_configurable_bid(g, v1), improved_respond(8, H, g.hands[2], legal_bids(g)));
}

TEST(RuleBidders, SmartBidder) {
    struct Row { const char* hand; std::initializer_list<Action> auction; Action expected; };
    const Row rows[] = {
        {"JH 7H AS 10S KS QS AD 7C", {}, bid(8, S)},  // jack alone: two aces, best suit spades
        {"JS 9S AH AD 7H 7D 7C 8C", {}, bid(10, S)},  // jack, 9, two side aces
        {"JS 9S AH 7H 8H 7D 8D 7C", {}, bid(9, S)},   // one side ace
        {"JS 9S 7H 8H 7D 8D 7C 8C", {}, bid(8, S)},
        {"JS 9S 7S 8S 7H 8H 7D 8D", {}, bid(10, S)},  // four trumps
        {"9S 7S 8S 7H 8H 7D 8D 7C", {}, bid(8, S)},   // 9 with three cards
        {"JS 9S AS 7S 7H 8H 9H 7D", {bid(10, H)}, PASS},        // over an opponents' 100
        {"JS 9S AS 7S 7H 8H 9H 7D", {bid(8, H)}, bid(9, S)},    // overcall at 90
        {"JS 9S AS 7S 7H 8H 9H 7D", {bid(9, H), PASS}, PASS},   // over partner's 90
        {"JS 9S AS 7S 7H 8H 9H 7D", {bid(8, H), PASS}, bid(9, H)},  // partner's 80, holding the 9
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hand);
        EXPECT_EQ(smart_bid(auction(r.hand, r.auction)), r.expected);
    }
}

TEST(MaxiBidder, ClassifySuit) {
    struct Row { const char* hand; unsigned passes; unsigned expected; };
    const Row rows[] = {
        {"JS 9S AH KH QH JH 8H 7H", 0, 13},  // short suit, no side loser
        {"JS 9S AS 10S AH 10H 7H AD", 0, 13},
        {"JS 9S AS 10S 7H 8H 7D 8D", 0, 12},
        {"JS 9S AS 10S 7H 8H 7D 7C", 0, 11},
        {"JS 9S 7S 7H 8H 9H 7D 7C", 0, 9},   // four losers, three trumps
        {"JS 9S 7H 8H 9H 7D 8D 9D", 0, 0},   // four losers, two trumps, no side ace
        {"JS AS 7S 8S 7H 8H 7D 8D", 0, 10},
        {"AS 10S KS 7S 7H 8H AD 8D", 0, 0},
        {"AS 10S KS 7S 7H 8H AD 8D", 3, 8},
        {"9S AS 7S 7H 8H 7D 8D 7C", 0, 0},
        {"9S AS 7S 7H 8H 7D 8D 7C", 2, 8},
        {"JS KS QS 7H 8H 7D 8D 7C", 0, 8},
        {"JS 10S 7S 7H 8H 7D 8D 7C", 0, 0},
        {"JS 10S 7S 7H 8H 7D 8D 7C", 2, 8},
        {"JS 10S 7H 8H 9H 7D 8D 7C", 0, 0},  // two cards without jack and 9 together
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hand);
        const CardSet h = cards(r.hand);
        EXPECT_EQ(classify_suit(h, S, suit_profile(h, S), r.passes), r.expected);
    }
    const SuitProfile p = suit_profile(cards("KS QS 7S AH"), S);
    EXPECT_EQ(p.len, 3u);
    EXPECT_TRUE(p.has_belote && p.has_king && p.has_queen);
    EXPECT_FALSE(p.has_jack || p.has_nine || p.has_ace || p.has_ten);
    EXPECT_EQ(p.points, 1 + 1 + 2 + (3 + 1) + 3 + 3);  // K Q, length, ace singleton, two voids
}

TEST(MaxiBidder, Bids) {
    struct Row { const char* hand; std::initializer_list<Action> auction; Action expected; };
    const Row rows[] = {
        {"9S AS KS QS 7H 8H 7D 8D", {}, bid(10, S)},    // king-queen with the 9: class kept
        {"JS AS KS QS 7H 8H 7D 8D", {}, bid(11, S)},    // with the jack: one level up
        {"JS 9S AS KS QS AH AD AC", {}, bid(13, S)},    // at most 130
        {"7S 8S 7H 8H 7D 8D 7C 8C", {}, PASS},
        {"JS 9S AS 10S 7H 8H 7D 8D", {bid(12, H)}, bid(13, S)},  // class 12 over 120
        {"JS 9S AS 10S 7H 8H 7D 8D", {bid(13, H)}, PASS},
        {"JH 7H 8H AS 7S 7D 8D 7C", {bid(8, H), PASS}, bid(12, H)},   // 20 + 10 + 10
        {"JS 9S AS 10S 7D 8D 7C 8C", {bid(9, H), PASS}, bid(12, S)},  // void in partner's suit
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hand);
        EXPECT_EQ(maxi_bid(auction(r.hand, r.auction)), r.expected);
    }
}

TEST(BidFunctionKind, DispatchNamesAndLegality) {
    for (unsigned k = 0; k < NUM_BID_FUNCTIONS; ++k) {
        const BidFunction f = bid_function_of(k);
        EXPECT_EQ(bid_function_from_name(bid_function_name(f)), f);
    }
    EXPECT_EQ(bid_function_from_name("improved_v2"), BidFunction::ImprovedV2);
    EXPECT_FALSE(bid_function_from_name("v2").has_value());
    EXPECT_THROW(bid_function_of(6), InternalFailure);
    static_assert(sizeof(BidFunction) == 1);

    // Over random auctions every kind answers a legal bid, and each kind is its bidder.
    Rng rng = Rng::from_seed(7);
    for (int deal = 0; deal < 300; ++deal) {
        GameState g = deal_random(deal & 3, rng);
        while (g.phase() == Phase::Bidding) {
            const uint64_t legal = legal_bids(g);
            for (BidFunction k : ALL_KINDS) {
                const Action a = bid_with(k, g);
                ASSERT_TRUE(is_legal(legal, a)) << static_cast<int>(k) << " " << int(a);
                ASSERT_NE(a, SURCOINCHE);
            }
            EXPECT_EQ(bid_with(BidFunction::Heuristic, g), heuristic_bid(g));
            EXPECT_EQ(bid_with(BidFunction::Smart, g), smart_bid(g));
            EXPECT_EQ(bid_with(BidFunction::Improved, g), improved_bid(g));
            EXPECT_EQ(bid_with(BidFunction::ImprovedV2, g), improved_v2_configurable_bid(g, {}));
            EXPECT_EQ(bid_with(BidFunction::ImprovedV3, g), improved_v3_bid(g));
            EXPECT_EQ(bid_with(BidFunction::Maxi, g), maxi_bid(g));
            // Move on with a random legal action so that auctions go further than the bidders take them.
            const uint32_t k = rng.below(std::popcount(legal));
            uint64_t m = legal;
            for (uint32_t i = 0; i < k; ++i) m &= m - 1;
            apply_bid(g, static_cast<Action>(std::countr_zero(m)));
        }
    }
}

TEST(BidFunctionKind, OutsideTheAuction) {
    // Everybody passed: nothing is legal, every kind passes.
    const GameState done = auction("JS 9S AS 10S KS QS AH AD", {PASS, PASS, PASS, PASS});
    ASSERT_EQ(done.phase(), Phase::Done);
    for (BidFunction k : ALL_KINDS) EXPECT_EQ(bid_with(k, done), PASS);
    // During the play the answer is still an auction action and reads nothing out of range.
    Rng rng = Rng::from_seed(3);
    for (int i = 0; i < 50; ++i) {
        GameState g = deal_random(0, rng);
        while (g.phase() == Phase::Bidding) apply_bid(g, improved_v2_configurable_bid(g, {}));
        if (g.phase() != Phase::Playing) continue;
        for (int c = 0; c < 5; ++c) apply_play(g, heuristic_play_action(g));
        for (BidFunction k : ALL_KINDS) EXPECT_LE(bid_with(k, g), SURCOINCHE);
    }
}

TEST(BidFunctionKind, BrokenStateBytesFail) {
    GameState g = auction("JS 9S AS 10S KS QS AH AD", {bid(8, H)});
    GameState bad_player = g, bad_bidder = g, bad_suit = g;
    bad_player.player = 4;
    bad_bidder.bidder = 9;
    bad_suit.bid_suit = 200;
    for (BidFunction k : ALL_KINDS) {
        SCOPED_TRACE(static_cast<int>(k));
        EXPECT_THROW(bid_with(k, bad_player), InternalFailure);
        EXPECT_THROW(bid_with(k, bad_bidder), InternalFailure);
        if (k != BidFunction::Heuristic) {
            EXPECT_THROW(bid_with(k, bad_suit), InternalFailure);
        }
    }
    // The simple bidder reads the bid suit only for partner's bid.
    GameState partner_bid = auction("JS 9S AS 10S KS QS AH AD", {bid(8, H), PASS});
    partner_bid.bid_suit = 4;
    EXPECT_THROW(heuristic_bid(partner_bid), InternalFailure);
}
