/*
 * Checks the text form of a game position in both directions. The writer turns a state into three
 * sections separated by single spaces: dealer and remaining hands, tricks, and auction or
 * contract. The reader parses them in that order, puts the played cards back into the hands and
 * replays them, returning the state with the play order and the cards played by each seat. Fixed
 * positions pin the exact text and error messages, and a random walk through legal play checks
 * that writing and reading undo each other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cfn.h"
#include "engine/game.h"
#include "engine/rng.h"

using namespace mirbex;

namespace {

CardSet cards(std::initializer_list<int> cs) {
    CardSet s = 0;
    for (int c : cs) s |= bit(c);
    return s;
}

// Spades 0..7, hearts 8..15, diamonds 16..23, clubs 24..31; rank 7 8 9 J Q K T A.
constexpr int S(int r) { return r; }
constexpr int H(int r) { return 8 + r; }
constexpr int D(int r) { return 16 + r; }
constexpr int C(int r) { return 24 + r; }

// Seat s holds suit s entirely.
GameState suit_per_seat(uint8_t dealer) {
    // The seat after the dealer acts first, so a test picks its first speaker through the dealer:
    // dealer 3 gives N, dealer 0 gives E.
    const CardSet h[4] = {suit_mask(0), suit_mask(1), suit_mask(2), suit_mask(3)};
    return GameState::initial(h, dealer);
}

std::string error_of(std::string_view text) {
    auto r = from_cfn(text);
    // Returns a word instead of failing, so an input that should have been refused shows up as a
    // text mismatch beside the expected message.
    if (r) return "accepted";
    return r.error().display();
}

}  // namespace

TEST(Cfn, WritesFreshDeal) {
    CardSet h[4] = {cards({S(RA), S(R10), S(RK), H(RQ), H(R7), C(RJ), C(R9), C(R8)}), 0,
                    cards({D(RA)}), cards({D(R7), D(R8)})};
    const GameState g = GameState::initial(h, 0);
    // Suit groups run spades, hearts, diamonds, clubs with the highest plain rank first, and an
    // empty hand is a dash. The last letter is the seat to speak.
    EXPECT_EQ(to_cfn(g), "N:ATK.Q7..J98/-/..A./..87. - bid:0/p0/E");
    // The hands start at N even though W deals; the leading letter names the dealer alone.
    EXPECT_EQ(to_cfn(suit_per_seat(3)),
              "W:ATKQJ987.../.ATKQJ987../..ATKQJ987./...ATKQJ987 - bid:0/p0/N");
}

TEST(Cfn, WritesTricksAndContract) {
    GameState g = suit_per_seat(3);  // N leads
    step(g, bid_action(9, 1));       // N: 90 hearts
    // The coinche is followed by three passes, which close the auction, so the text switches from
    // the bid form to a contract with one x.
    step(g, COINCHE);
    step(g, PASS);
    step(g, PASS);
    step(g, PASS);
    EXPECT_EQ(to_cfn(g).substr(to_cfn(g).find(' ')), " - 90hNSx");
    // N leads the spade ace, E trumps... E holds hearts = trump.
    step(g, S(RA));
    // Hearts are trump, so E wins the first trick with the 7 and leads again. The fifth card opens
    // a new group after the slash.
    step(g, H(R7));
    step(g, D(R7));
    step(g, C(R7));
    step(g, H(RJ));  // E won and leads
    const std::string t = to_cfn(g);
    EXPECT_EQ(t.substr(t.find(' ')), " As7h7d7c/Jh 90hNSx");
}

TEST(Cfn, WritesAuctionForms) {
    GameState g = suit_per_seat(0);
    step(g, PASS);
    step(g, bid_action(10, 3));  // S: 100 clubs
    step(g, PASS);
    const std::string t = to_cfn(g);
    // Two passes were made but p1 is written, because the bid by S restarted the count.
    EXPECT_EQ(t.substr(t.find(' ')), " - bid:100cS/p1/c0/N");

    GameState p = suit_per_seat(1);
    // Four passes without a bid end the deal, and the contract section is then a bare 0.
    for (int i = 0; i < 4; ++i) step(p, PASS);
    const std::string d = to_cfn(p);
    EXPECT_EQ(d.substr(d.find(' ')), " - 0");
    auto r = from_cfn(d);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state.phase(), Phase::Done);
    EXPECT_EQ(r->state.contract.level, 0);

    GameState c = suit_per_seat(0);
    step(c, capot_action(2));
    step(c, COINCHE);
    // The surcoinche ends the auction at once: the text is already a contract, with no passes
    // needed.
    step(c, SURCOINCHE);
    const std::string s = to_cfn(c);
    EXPECT_EQ(s.substr(s.find(' ')), " - 250dEWxx");
}

TEST(Cfn, ReadsContractSections) {
    struct Case { const char* section; bool ok; };
    // Levels are multiples of ten, so 85 and 8 fail, and 170 fails although 250 is accepted. A
    // single plus sign before a number is allowed, two are not. p256 is one past what a byte can
    // hold. With three parts the seat follows the passes directly; with four, the third must be a
    // coinche count starting with c.
    const Case cases[] = {
        {"bid:0/p2/W", true},        {"bid:110sE/p0/c1/N", true}, {"250cEWxx", true},
        {"90hNSx", true},            {"+80dEW", true},            {"bid:+90hS/p+3/c+2/E", true},
        {"bid:80sS/p0/N/extra/x", true},
        {"85sNS", false},            {"170hEW", false},           {"80sNE", false},
        {"bid:80zS/p0/c0/N", false}, {"bid:80sS/p0", false},      {"70sNS", false},
        {"sNS", false},              {"NS", false},               {"", false},
        {"80sNSxxx", false},         {"bid:80sS/p256/N", false},  {"bid:80sS/q0/N", false},
        {"bid:80sS/p0/c0/NE", false}, {"bid:80sS/p0/d0/N", false}, {"bid:8sS/p0/N", false},
        {"bid:0/p/N", false},        {"bid:0/p1/\xC3\xA9", false}, {"bid:80sX/p0/N", false},
        {"bid:/p0/N", false},        {"bid:0/p0/X", false},       {"++80sNS", false},
    };
    for (const Case& c : cases) {
        // The parser writes into the state it is given, so each case starts from an empty one.
        GameState g{};
        auto r = parse_contract_section(c.section, g);
        EXPECT_EQ(r.has_value(), c.ok) << c.section;
        if (!r) {
            EXPECT_EQ(r.error().kind, CfnErrorKind::InvalidContract);
            EXPECT_EQ(r.error().display(), std::string("invalid contract: ") + c.section);
        }
    }
    GameState g{};
    ASSERT_TRUE(parse_contract_section("bid:110sE/p0/c1/N", g));
    EXPECT_EQ(g.phase(), Phase::Bidding);
    // Levels are stored in tens: 110 becomes 11, and 250 becomes 25 below.
    EXPECT_EQ(g.bid_level, 11);
    EXPECT_EQ(g.bid_suit, 0);
    EXPECT_EQ(g.bidder, 1);
    EXPECT_EQ(g.passes, 0);
    EXPECT_EQ(g.bid_coinche, 1);
    EXPECT_EQ(g.player, 0);
    g = {};
    ASSERT_TRUE(parse_contract_section("bid:0/p2/W", g));
    EXPECT_EQ(g.bid_level, 0);
    EXPECT_EQ(g.passes, 2);
    EXPECT_EQ(g.player, 3);
    g = {};
    // Five parts are read like three: the seat is the third part and the coinche stays 0.
    ASSERT_TRUE(parse_contract_section("bid:80sS/p0/N/extra/x", g));  // more than four parts
    EXPECT_EQ(g.bid_coinche, 0);
    EXPECT_EQ(g.player, 0);
    g = {};
    ASSERT_TRUE(parse_contract_section("250cEWxx", g));
    EXPECT_EQ(g.phase(), Phase::Playing);
    EXPECT_EQ(g.contract.trump, 3);
    EXPECT_EQ(g.contract.level, 25);
    EXPECT_EQ(g.contract.team, 1);
    EXPECT_EQ(g.contract.coinche, 2);
    g = {};
    ASSERT_TRUE(parse_contract_section("90hNSx", g));
    EXPECT_EQ(g.contract.level, 9);
    EXPECT_EQ(g.contract.coinche, 1);
    // Filled on purpose with another contract (trump, level, team, coinche), to show that a
    // passed-out section clears what was there.
    g.contract = {1, 9, 1, 1};
    ASSERT_TRUE(parse_contract_section("0", g));
    EXPECT_EQ(g.phase(), Phase::Done);
    EXPECT_EQ(g.contract.level, 0);
    EXPECT_EQ(g.contract.trump, 0);
}

TEST(Cfn, LetterHelpers) {
    // The index is the rank number, with the ten between king and ace. Ranks and seats are upper
    // case and suits lower case; the wrong case is an unknown letter.
    const char* ranks = "789JQKTA";
    for (int r = 0; r < 8; ++r) EXPECT_EQ(*char_to_rank(ranks[r]), r);
    const char* suits = "shdc";
    for (int s = 0; s < 4; ++s) EXPECT_EQ(*char_to_suit(suits[s]), s);
    const char* seats = "NESW";
    for (int s = 0; s < 4; ++s) EXPECT_EQ(*char_to_player(seats[s]), s);
    EXPECT_EQ(char_to_rank('t').error().display(), "invalid card: unknown rank 't'");
    EXPECT_EQ(char_to_suit('S').error().display(), "invalid card: unknown suit 'S'");
    EXPECT_EQ(char_to_player('n').error(), (CfnError{CfnErrorKind::InvalidDealer, "unknown player 'n'"}));
}

TEST(Cfn, ErrorTexts) {
    // Four empty hands, so the cases built on it can name any card in a trick without an overlap
    // with a hand.
    const std::string H4 = "N:-/-/-/-";
    struct Case { std::string text; const char* want; };
    // Two spaces in a row, or one at either end, enclose an empty section, hence "got 4". Trick
    // length is checked in bytes before the number of cards: 11 characters are reported as odd
    // length, not as too many cards. A two-byte letter passes that check and fails later as an
    // incomplete card.
    const Case cases[] = {
        {"N:-/-/-/- -", "invalid CFN format: expected 3 space-separated sections, got 2"},
        {"N:-/-/-/-  - 0", "invalid CFN format: expected 3 space-separated sections, got 4"},
        {" N:-/-/-/- - 0", "invalid CFN format: expected 3 space-separated sections, got 4"},
        {"N:-/-/-/- - 0 ", "invalid CFN format: expected 3 space-separated sections, got 4"},
        {"N-/-/-/- - 0", "invalid CFN format: missing ':' in hands section"},
        {"NE:-/-/-/- - 0", "invalid dealer: NE"},
        {":-/-/-/- - 0", "invalid dealer: "},
        {"X:-/-/-/- - 0", "invalid dealer: unknown player 'X'"},
        {"\xC3\xA9:-/-/-/- - 0", "invalid dealer: \xC3\xA9"},
        {"N:-/-/- - 0", "invalid hand: expected 4 hands, got 3"},
        {"N:-/-/-/-/- - 0", "invalid hand: expected 4 hands, got 5"},
        {"N:AK.Q.T9/-/-/- - 0", "invalid hand: expected 4 suit groups, got 3 in 'AK.Q.T9'"},
        {"N:/-/-/- - 0", "invalid hand: expected 4 suit groups, got 1 in ''"},
        {"N:A.X../-/-/- - 0", "invalid hand: unknown rank 'X' in 'A.X..'"},
        {"N:a.../-/-/- - 0", "invalid hand: unknown rank 'a' in 'a...'"},
        {"N:\xC3\xA9.../-/-/- - 0", "invalid hand: unknown rank '\xC3\xA9' in '\xC3\xA9...'"},
        {"N:A.../A.../-/- - 0", "overlapping cards between hands/tricks"},
        {H4 + " A 80sNS", "invalid trick: odd-length trick group 'A'"},
        {H4 + " As7sKsTs9h 80sNS", "invalid trick: trick has 5 cards (max 4)"},
        {H4 + " As7sKsTs9h8 80sNS", "invalid trick: odd-length trick group 'As7sKsTs9h8'"},
        {H4 + " \xC3\xA9 80sNS", "invalid card: incomplete card"},
        {H4 + " A\xC3\xA9s 80sNS", "invalid card: incomplete card"},
        {H4 + " Xs 80sNS", "invalid card: unknown rank 'X'"},
        {H4 + " Az 80sNS", "invalid card: unknown suit 'z'"},
        {H4 + " AS 80sNS", "invalid card: unknown suit 'S'"},
        {H4 + " AsAs 80sNS", "overlapping cards between hands/tricks"},
        {"N:A.../-/-/- As 80sNS", "overlapping cards between hands/tricks"},
        {H4 + " As bid:0/p0/E", "invalid trick: tricks present but contract is bidding"},
        {H4 + " As 0", "invalid trick: tricks present but no contract"},
        {"N:AKQJT987.../.AKQJT987../..AKQJT987./...AKQJT98 7c 0", "invalid trick: tricks present but no contract"},
        {H4 + " - 85sNS", "invalid contract: 85sNS"},
        {H4 + " - bid:80sS/p0", "invalid contract: bid:80sS/p0"},
        // The first failure wins: the hands are read before the tricks and the contract.
        {"N:AK.Q.T9/-/-/- Xs 85sNS", "invalid hand: expected 4 suit groups, got 3 in 'AK.Q.T9'"},
        {H4 + " Xs 85sNS", "invalid card: unknown rank 'X'"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
    // Repeated ranks within a group and hands of unequal sizes are accepted as written.
    auto r = from_cfn("N:AA.../...7/-/- - 0");
    ASSERT_TRUE(r);
    // The second A sets the same bit again, so the hand holds one card.
    EXPECT_EQ(r->state.hands[0], bit(S(RA)));
    EXPECT_EQ(r->state.hands[1], bit(C(R7)));
}

TEST(Cfn, ReplayRefusesMissingCard) {
    CardSet h[4] = {cards({S(RA)}), cards({H(R7), H(R8)}), 0, 0};
    GameState g = GameState::initial(h, 3);  // N leads
    g.contract = {0, 8, 0, 0};
    // N's ace is accepted and the replay stops at the second card: E holds two hearts and no
    // spade. The message names the seat, the missing card and the cards it does hold.
    const Card play[] = {S(RA), S(R7)};
    auto r = replay_tricks(g, play);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid trick: player 1 doesn't have card 7s (7H 8H)");
}

TEST(Cfn, TricksRegroupedByFour) {
    // The same five cards with the slash in different places. Groups are joined and cut again
    // after every fourth card, so both texts must give one state.
    auto a = from_cfn("W:Q.../-/-/- As7s/KsTs/8s 80hNS");
    auto b = from_cfn("W:Q.../-/-/- As7sKsTs/8s 80hNS");
    ASSERT_TRUE(a) << a.error().display();
    ASSERT_TRUE(b);
    // Compares the raw bytes, so fields not named in this test have to agree as well.
    EXPECT_EQ(std::memcmp(&a->state, &b->state, sizeof(GameState)), 0);
    EXPECT_EQ(a->play_order, b->play_order);
    // W dealt, N led As; E 7s, S Ks, W Ts; N's ace wins and leads 8s.
    const GameState& g = a->state;
    EXPECT_EQ(g.tricks[0], 1);
    // Hearts are trump, so the spades count as plain cards: ace 11, seven 0, king 4, ten 10, which
    // makes 25 for the side of N.
    EXPECT_EQ(g.pts[0], 11 + 4 + 10);
    EXPECT_EQ(g.trick_len, 1);
    EXPECT_EQ(g.trick[0], S(R8));
    EXPECT_EQ(g.player, 1);
    EXPECT_EQ(g.hands[0], bit(S(RQ)));
    EXPECT_EQ(a->play_order, (std::vector<Card>{S(RA), S(R7), S(RK), S(R10), S(R8)}));
    EXPECT_EQ(a->played_by[0], cards({S(RA), S(R8)}));
    EXPECT_EQ(a->played_by[3], cards({S(R10)}));
    // The writer uses groups of four however the input was split.
    EXPECT_EQ(to_cfn(g), "W:Q.../-/-/- As7sKsTs/8s 80hNS");
}

TEST(Cfn, WriterRefusesStatesTheRulesNeverMake) {
    GameState base = suit_per_seat(0);
    step(base, bid_action(8, 0));
    for (int i = 0; i < 3; ++i) step(base, PASS);
    step(base, H(RA));  // E leads
    // The unchanged state must be writable; otherwise the throws below would not show that the
    // single altered field caused them.
    ASSERT_NO_THROW(to_cfn(base));
    const auto bad = [&](auto mutate) {
        // Works on a copy, so one alteration does not carry over into the next check.
        GameState g = base;
        mutate(g);
        return g;
    };
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.dealer = 4; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.contract.trump = 5; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.contract.team = 2; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.contract.coinche = 3; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.phase_byte = 3; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.trick_lead = 4; })), InternalFailure);
    // Cards are numbered 0 to 31, so 200 is none.
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.trick[1] = 200; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.trick_len = 9; })), InternalFailure);
    // A deal of 32 cards has eight tricks at most.
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.tricks[0] = 9; })), InternalFailure);
    // Four bytes of 0xC8, which is 200: a completed trick is recorded, but its cards are not valid
    // ones.
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.tricks[0] = 1; g.trick_history[0] = 0xC8C8C8C8; })),
                 InternalFailure);
    EXPECT_THROW(to_cfn(bad([](GameState& g) { g.tricks[0] = 1; })), InternalFailure)
        << "a completed trick without its cards";
    // The bid fields are written while the auction is open, so these checks need a state that is
    // still bidding. Each lambda replaces its copy of the base with this one before altering it.
    GameState auction = suit_per_seat(0);
    step(auction, bid_action(8, 0));
    EXPECT_THROW(to_cfn(bad([&](GameState& g) { g = auction; g.bidder = 7; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([&](GameState& g) { g = auction; g.bid_suit = 4; })), InternalFailure);
    EXPECT_THROW(to_cfn(bad([&](GameState& g) { g = auction; g.player = 9; })), InternalFailure);
}

// Writing then reading gives the position back, for positions reached by random legal
// play: everything but the auction fields of a deal past its auction, and the player of a
// passed-out deal (the reader puts the seat after the dealer there).
TEST(Cfn, RoundTripsRandomPositions) {
    // A fixed seed, so a failure comes back with the same deals on the next run.
    Rng rng = Rng::from_seed(20240611);
    int positions = 0;
    for (int deal = 0; deal < 150; ++deal) {
        GameState g = deal_random(rng.below(4), rng);
        // A record of the play kept apart from the engine, to compare with what the reader
        // rebuilds from the text.
        std::vector<Card> order;
        CardSet by[4] = {};
        while (true) {
            const std::string text = to_cfn(g);
            auto r = from_cfn(text);
            ASSERT_TRUE(r) << text << ": " << r.error().display();
            GameState want = g;
            if (g.phase() != Phase::Bidding) {
                // A contract section does not tell how the auction went, so the reader leaves
                // these fields at zero and the expected state must do the same.
                want.bid_level = want.bid_suit = want.bidder = want.passes = want.bid_coinche = 0;
                if (g.contract.level == 0) want.player = next_seat(g.dealer);
            }
            ASSERT_EQ(std::memcmp(&want, &r->state, sizeof(GameState)), 0)
                << text << "\n" << state_str(want) << "\n" << state_str(r->state);
            ASSERT_EQ(r->play_order, order) << text;
            for (int s = 0; s < 4; ++s) ASSERT_EQ(r->played_by[s], by[s]) << text;
            ASSERT_EQ(to_cfn(r->state), text);
            ++positions;
            // Leaves after the checks, so finished and passed-out deals are tested too.
            if (g.phase() == Phase::Done) break;
            uint64_t legal = legal_actions_mask(g);
            // Mostly passes in the auction, so that most deals reach the play.
            if (g.phase() == Phase::Bidding && rng.below(3) != 0) legal = 1;
            std::vector<uint8_t> acts;
            for (uint8_t a : BitIter64{legal}) acts.push_back(a);
            const uint8_t a = acts[rng.below(acts.size())];
            // Recorded before the step, which moves the turn on and would credit the card to the
            // wrong seat.
            if (g.phase() == Phase::Playing) {
                order.push_back(a);
                by[g.player] |= bit(a);
            }
            step(g, a);
        }
    }
    // Guards against a walk that mostly passes out. A deal played to the end gives 33 positions
    // after its auction, with 0 to 32 cards played, so about 90 such deals of the 150 are enough.
    EXPECT_GT(positions, 3000);
}
