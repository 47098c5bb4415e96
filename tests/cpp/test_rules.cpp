/*
 * Drives the game rules through small positions and checks the auction, the legal cards, the
 * scores, the belote deductions and the text output. Auction tests start from a seeded deal and
 * advance it with step. Play tests name their cards, jump straight into the play with
 * play_position and advance with apply_play. The last test spoils fields in copies of one valid
 * position and expects InternalFailure from each.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/game.h"

using namespace mirbex;

namespace {

// Cards by name, e.g. C("JH"), C("10S").
Card C(std::string_view s) {
    // The suit is the last character and the rank is all that comes before it, so 10S splits into
    // 10 and S.
    const std::string_view rank = s.substr(0, s.size() - 1);
    const char suit = s.back();
    // The name has to exist, since both searches stop only at a match.
    unsigned r = 0;
    while (RANK_NAMES[r] != rank) ++r;
    unsigned su = 0;
    while (SUIT_LETTERS[su] != suit) ++su;
    return make_card(su, r);
}

CardSet set_of(std::initializer_list<std::string_view> cards) {
    CardSet s = 0;
    for (auto c : cards) s |= bit(C(c));
    return s;
}

// A position in the play: given hands, contract, leader = player.
GameState play_position(const CardSet (&hands)[4], unsigned trump, unsigned level, unsigned team, unsigned leader) {
    // The seat after the dealer acts first, so the dealer is put just before the leader: leader 0
    // gives dealer 3.
    GameState g = GameState::initial(hands, (leader + 3) & 3);
    g.contract = {static_cast<uint8_t>(trump), static_cast<uint8_t>(level), static_cast<uint8_t>(team), 0};
    start_play(g);
    return g;
}

}  // namespace

TEST(Rules, FreshDeal) {
    Rng rng = Rng::from_seed(3);
    const GameState g = deal_random(1, rng);
    CardSet all = 0;
    for (unsigned s = 0; s < 4; ++s) {
        EXPECT_EQ(popcount(g.hands[s]), 8);
        // No card may sit in two hands; with four hands of 8, the union must then fill all 32
        // bits.
        EXPECT_EQ(all & g.hands[s], 0u);
        all |= g.hands[s];
        EXPECT_EQ(g.trick[s], NO_CARD);
    }
    EXPECT_EQ(all, 0xFFFFFFFFu);
    EXPECT_EQ(g.player, 2);
    for (auto t : g.trick_history) EXPECT_EQ(t, 0xFFFFFFFFu);
    EXPECT_EQ(g.phase(), Phase::Bidding);
}

TEST(Rules, AuctionEndings) {
    Rng rng = Rng::from_seed(4);
    {  // four passes
        GameState g = deal_random(2, rng);
        for (int i = 0; i < 4; ++i) step(g, PASS);
        EXPECT_EQ(g.phase(), Phase::Done);
        EXPECT_EQ(g.contract.level, 0);
        // Seat 3 passes first and dealer 2 last; the closing pass leaves the turn with the dealer.
        EXPECT_EQ(g.player, 2);
        EXPECT_EQ(deal_score(g).ns, 0);
        EXPECT_EQ(deal_score(g).ew, 0);
        EXPECT_THROW(step(g, PASS), InternalFailure);
    }
    {  // 80 spades then three passes
        GameState g = deal_random(0, rng);
        // Seat 1 sits after dealer 0, so this bid is its own and the contract goes to team 1.
        step(g, 1);
        for (int i = 0; i < 3; ++i) step(g, PASS);
        EXPECT_EQ(g.phase(), Phase::Playing);
        EXPECT_EQ(g.contract.trump, 0);
        EXPECT_EQ(g.contract.level, 8);
        EXPECT_EQ(g.contract.team, 1);  // seat 1 bid
        EXPECT_EQ(g.player, 1);
        EXPECT_EQ(g.trick_lead, 1);
    }
    {  // coinche: only pass and the declarers' surcoinche
        GameState g = deal_random(0, rng);
        step(g, 5);                          // seat 1: 90 spades
        EXPECT_TRUE(legal_bids(g) & (1ull << COINCHE));  // seat 2 is an opponent
        step(g, COINCHE);
        // Bit n of the mask stands for action n, and 1ull alone is the pass.
        EXPECT_EQ(legal_bids(g), 1ull | (1ull << SURCOINCHE));  // seat 3, the bidder's partner
        step(g, PASS);
        EXPECT_EQ(legal_bids(g), 1ull);  // seat 0, opponent
        step(g, PASS);
        step(g, PASS);
        // Seats 3, 0 and 1 have passed since the coinche, and the third pass closes the auction.
        EXPECT_EQ(g.phase(), Phase::Playing);
        EXPECT_EQ(g.contract.coinche, 1);
    }
    {  // surcoinche fixes the contract at once
        GameState g = deal_random(0, rng);
        step(g, 5);
        step(g, COINCHE);
        // Made by seat 3 for its partner, seat 1; the play starts without waiting for passes.
        step(g, SURCOINCHE);
        EXPECT_EQ(g.phase(), Phase::Playing);
        EXPECT_EQ(g.contract.coinche, 2);
        EXPECT_EQ(g.contract.level, 9);
    }
    {  // nothing above capot
        GameState g = deal_random(0, rng);
        step(g, capot_action(2));
        EXPECT_EQ(legal_bids(g), 1ull | (1ull << COINCHE));
    }
}

TEST(Rules, LegalPlays) {
    struct Case {
        const char* what;
        CardSet hands[4];
        unsigned trump, leader;
        std::vector<std::string_view> before;
        CardSet expected;
    };
    // Seat 0 leads; the hand under test is the seat after the cards `before`.
    const std::vector<Case> cases = {
        {"trump led, only weaker trumps: every trump",
         {set_of({"9H", "7S"}), set_of({"8H", "QH", "7C"}), set_of({"7D"}), set_of({"8D"})},
         1, 0, {"9H"}, set_of({"8H", "QH"})},
        {"trump led, must overtrump",
         {set_of({"QH"}), set_of({"8H", "JH", "7C"}), set_of({"7D"}), set_of({"8D"})},
         1, 0, {"QH"}, set_of({"JH"})},
        {"plain led: follow, no duty to beat",
         {set_of({"AS"}), set_of({"7S", "KS", "JH"}), set_of({"7D"}), set_of({"8D"})},
         1, 0, {"AS"}, set_of({"7S", "KS"})},
        {"void, opponent trumped, only lower trumps: any card",
         {set_of({"AS", "8D"}), set_of({"JH", "7C"}), set_of({"8H", "7D", "9C"}), set_of({"8C"})},
         1, 0, {"AS", "JH"}, set_of({"8H", "7D", "9C"})},
        {"void, partner winning: any card",
         {set_of({"AS"}), set_of({"7S"}), set_of({"8H", "7D"}), set_of({"8C"})},
         1, 0, {"AS", "7S"}, set_of({"8H", "7D"})},
        {"void, opponent winning without trump: must trump",
         {set_of({"AS"}), set_of({"8H", "7D"}), set_of({"7C"}), set_of({"8C"})},
         1, 0, {"AS"}, set_of({"8H"})},
        {"void, no trump: any card",
         {set_of({"AS"}), set_of({"7D", "8C"}), set_of({"7C"}), set_of({"9C"})},
         1, 0, {"AS"}, set_of({"7D", "8C"})},
    };
    for (const auto& c : cases) {
        GameState g = play_position(c.hands, c.trump, 8, 0, c.leader);
        // Each play hands on the turn: after AS and JH from seats 0 and 1, seat 2 is the one
        // asked.
        for (auto card : c.before) apply_play(g, C(card));
        // The jack is the strongest trump and the nine comes next. On a led QH, 8H loses and JH
        // wins, so JH is the one legal card; on a led 9H neither 8H nor QH wins, so both are
        // allowed.
        EXPECT_EQ(legal_plays(g), c.expected) << c.what;
    }
}

TEST(Rules, BeloteAndScoringOfAWholeDeal) {
    // Seat 0 holds every trump (hearts) and takes all eight tricks.
    CardSet hands[4] = {suit_mask(1), suit_mask(0), suit_mask(2), suit_mask(3)};
    // Level 25 is the capot, worth 250, and team 0 is the side of seats 0 and 2.
    GameState g = play_position(hands, 1, 25, 0, 0);
    const std::string_view order[] = {"QH", "KH", "7H", "8H", "9H", "JH", "10H", "AH"};
    for (unsigned t = 0; t < 8; ++t) {
        apply_play(g, C(order[t]));
        if (t == 0) {
            // The count goes up with each of the two cards: 1 after the queen, 2 after the king in
            // the next trick.
            EXPECT_EQ(g.belote[0], 1);
            EXPECT_EQ(g.belote_holder[0], 0);
        }
        if (t == 1) {
            EXPECT_EQ(g.belote[0], 2);
        }
        // The other three hold no hearts, so their lowest card is a legal discard each time and
        // cannot win the trick.
        for (unsigned s = 1; s < 4; ++s) apply_play(g, lowest_card(g.hands[s]));
    }
    EXPECT_EQ(g.phase(), Phase::Done);
    // Trumps are worth 62 and each plain suit 30, which makes 152 in cards; taking all eight
    // tricks adds 100.
    EXPECT_EQ(g.pts[0], 252);
    EXPECT_EQ(g.tricks[0], 8);
    // The eighth trick stays on the table, so the packed history word can be rebuilt from it
    // below.
    EXPECT_EQ(g.trick_len, 4);
    // One byte per seat, seat 0 in the lowest. The bytes would otherwise be shifted as signed int,
    // hence the cast for the top one.
    const uint32_t last = g.trick[0] | g.trick[1] << 8 | g.trick[2] << 16 | static_cast<uint32_t>(g.trick[3]) << 24;
    EXPECT_EQ(g.trick_history[7], last);
    const DealScore s = deal_score(g);
    EXPECT_EQ(s.ns, 250 + 252 + 20);
    EXPECT_EQ(s.ew, 0);
}

TEST(Rules, ScoringTable) {
    struct Case {
        unsigned level, team, coinche;
        uint16_t pts_ns, pts_ew, bel_ns, bel_ew;
        bool capot;
        int ns, ew;
    };
    // A contract needs ten times its level, the declarers' belote included. Level 8 with 71 + 20 =
    // 91 is made and pays 80 + 71 + 20 = 171, while the defenders keep their 91. With 70 it fails
    // and they take 80 + 162. Coinche doubles the contract value and surcoinche triples it, so
    // level 10 counts 200 or 300, and the losing side then keeps no card points.
    const Case cases[] = {
        {8, 0, 0, 71, 91, 20, 0, false, 171, 91},   // made with belote: 71 + 20 >= 80
        {8, 0, 0, 70, 92, 0, 0, false, 0, 80 + 162},  // failed
        {10, 1, 1, 90, 72, 20, 0, false, 382, 0},   // coinched, failed, defenders' belote
        {10, 1, 1, 60, 102, 0, 0, false, 0, 200 + 162},  // coinched, made
        {10, 0, 2, 152, 10, 0, 20, false, 300 + 162 + 20, 0},  // surcoinched, made
        {25, 0, 0, 252, 0, 0, 0, true, 502, 0},     // capot made
        {25, 0, 0, 252, 0, 0, 20, true, 502, 20},   // capot made, defenders keep their belote
        {25, 0, 1, 252, 0, 0, 0, true, 500 + 252, 0},
        {25, 0, 0, 150, 12, 0, 0, false, 0, 250 + 162},
        {8, 1, 0, 252, 0, 0, 0, false, 80 + 162, 0},  // defence took all eight: 162, not 252
    };
    for (const auto& c : cases) {
        const Contract k{0, static_cast<uint8_t>(c.level), static_cast<uint8_t>(c.team),
                         static_cast<uint8_t>(c.coinche)};
        const uint16_t pts[2] = {c.pts_ns, c.pts_ew};
        const uint16_t bel[2] = {c.bel_ns, c.bel_ew};
        const DealScore s = deal_score_from_card_points(k, pts, bel, c.capot);
        EXPECT_EQ(s.ns, c.ns) << c.level << "/" << c.coinche;
        EXPECT_EQ(s.ew, c.ew) << c.level << "/" << c.coinche;
    }
    const uint16_t z[2] = {0, 0};
    // The team must be 0 or 1 and the coinche 0 to 2; each of these calls goes one past its range.
    EXPECT_THROW(deal_score_from_card_points({0, 8, 2, 0}, z, z, false), InternalFailure);
    EXPECT_THROW(deal_score_from_card_points({0, 8, 0, 3}, z, z, false), InternalFailure);
}

TEST(Rules, BeloteFacts) {
    CardSet hands[4] = {set_of({"QH", "KH", "7S"}), set_of({"8S", "9S"}), set_of({"10S", "JS"}),
                        set_of({"AS", "AH"})};
    GameState g = play_position(hands, 1, 8, 0, 0);
    // Holding both cards is not yet public: facts arise from the trump queen or king being played.
    EXPECT_TRUE(belote_facts(g).empty());
    apply_play(g, C("QH"));  // belote announced by seat 0
    BeloteFacts f = belote_facts(g);
    EXPECT_EQ(f.must_have[0], bit(C("KH")));
    for (unsigned s = 1; s < 4; ++s) EXPECT_EQ(f.cannot_have[s], bit(C("KH")));

    // A king played by a seat without belote: it cannot hold the queen.
    CardSet h2[4] = {set_of({"KH", "7S"}), set_of({"QH", "8S"}), set_of({"10S"}), set_of({"AS"})};
    GameState g2 = play_position(h2, 1, 8, 0, 0);
    apply_play(g2, C("KH"));
    f = belote_facts(g2);
    EXPECT_EQ(f.cannot_have[0], bit(C("QH")));
    // Seat 1 does hold the queen, but the play has not shown where it is, so nothing is claimed
    // for that seat.
    EXPECT_EQ(f.must_have[1], 0u);
}

TEST(Rules, PointCardsAndText) {
    // Both cards are worth 0, so the tie goes to the lower index.
    EXPECT_EQ(lowest_point_card(set_of({"7S", "8S"}), 1), C("7S"));
    // An empty set gives 32, one past the last card.
    EXPECT_EQ(lowest_point_card(0, 1), 32);
    EXPECT_EQ(highest_point_card(set_of({"10S", "10H"}), 2), C("10H"));  // tie to the highest index
    EXPECT_EQ(highest_point_card(set_of({"9H", "AS"}), 1), C("9H"));      // trump nine: 14
    EXPECT_EQ(cardset_str(set_of({"7S", "10H", "AC"})), "7S 10H AC");
    EXPECT_EQ(cardset_str(0), "");
    CardSet h[4] = {set_of({"7S"}), 0, 0, 0};
    GameState g = GameState::initial(h, 3);
    EXPECT_EQ(state_str(g),
              "GameState { phase=Bidding, player=0, dealer=3, P0: [7S] P1: [] P2: [] P3: [] pts=[0,0] tricks=[0,0] }");
    g.contract = {1, 25, 0, 2};
    start_play(g);
    // The first 81 characters end just after the team, so the rest of the text is not compared.
    // Level 25 is printed as 250.
    EXPECT_EQ(state_str(g).substr(0, 81),
              "GameState { phase=Playing, player=0, dealer=3, contract={trump=1, val=250, team=0");
}

TEST(Rules, BadBytesNeverReadOutOfBounds) {
    Rng rng = Rng::from_seed(9);
    GameState g = deal_random(0, rng);
    EXPECT_THROW(step(g, 99), InternalFailure);  // no such auction action
    step(g, 1);
    for (int i = 0; i < 3; ++i) step(g, PASS);
    // Saved before the bad calls, so each case below starts from the same position.
    const GameState playing = g;
    EXPECT_THROW(step(g, 200), InternalFailure);  // no such card
    struct Bad {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(GameState&);
    };
    const Bad bad[] = {
        {"player", [](GameState& s) { s.player = 7; }},
        {"trump", [](GameState& s) { s.contract.trump = 9; }},
        {"trick lead", [](GameState& s) { s.trick_len = 1; s.trick_lead = 200; }},
        {"trick card", [](GameState& s) { s.trick_len = 1; s.trick[s.trick_lead] = 77; }},
        {"trick count", [](GameState& s) { s.tricks[0] = 9; s.trick_len = 3; s.trick[0] = s.trick[1] = s.trick[2] = s.trick[3] = 0; }},
    };
    for (const auto& b : bad) {
        GameState s = playing;
        b.spoil(s);
        // Either call may be the one that throws. The mask keeps the test's own index within the
        // four hands when player is 7: 7 & 3 is 3.
        EXPECT_THROW(
            {
                legal_plays(s);
                step(s, lowest_card(s.hands[s.player & 3]));
            },
            InternalFailure)
            << b.what;
    }
    GameState s = playing;
    s.phase_byte = 9;
    EXPECT_THROW(step(s, 0), InternalFailure);
}
