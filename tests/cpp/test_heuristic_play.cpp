/*
 * Checks three card choosers and the random rollout on hand-built positions and on whole random
 * deals. In the table tests, each row of card strings goes through position to become a GameState,
 * one chooser is asked for a card, and that card is compared by its printed name. The rollout
 * tests play the same state a second time with a plain reference loop driven by an equally seeded
 * generator, so scores and the number of draws must both agree. Out-of-range fields and seats with
 * nothing to play must end in InternalFailure. The last test plays complete deals and asks only
 * for legal cards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bid/bid_eval/eval_helpers.h"

#include "bid/maxi.h"
#include "bidplay_util.h"
#include "rule_player.h"
#include "search/rollout.h"

using namespace mirbex;
using bidplay_test::card;
using bidplay_test::cards;
using bidplay_test::position;

namespace {

// Suit numbers, passed as the trump and also used as bit positions in a voids mask, as in 1u << H.
constexpr unsigned S = 0, H = 1;

// Values from 32 up are outside the deck and print as "none", so a chooser that finds no card
// gives a readable mismatch and card_str is not called with such a value.
std::string name(Card c) { return c < 32 ? card_str(c) : "none"; }

// Reference play-out written from the rules: the k-th legal action, k drawn in 0..n-1.
GameState reference_playout(GameState g, Rng& rng) {
    // The legal mask covers bids as well as cards, so the loop can start in the auction or in the
    // play. It needs a state with at least one legal action at each turn.
    while (g.phase() != Phase::Done) {
        const uint64_t legal = legal_actions_mask(g);
        // One call to below is made per action, even when a single action is legal. The rollout
        // test compares the generators afterwards, so skipping the call for forced moves could put
        // the two streams out of step.
        uint32_t k = rng.below(static_cast<uint32_t>(std::popcount(legal)));
        unsigned a = 0;
        // Walks the set bits from the lowest up. With bits 1, 4 and 9 legal and k = 1, bit 1
        // brings k down to 0 and bit 4 stops the loop with a = 4. Since k is below the number of
        // set bits, the break comes before a reaches 64.
        for (; a < 64; ++a)
            if ((legal >> a) & 1) {
                if (k == 0) break;
                --k;
            }
        step(g, static_cast<Action>(a));
    }
    return g;
}

// One table row: a position and the card it must produce. In the tables below, the leader and the
// trick length are chosen so that seat 0 is to act.
struct PlayCase {
    const char* what;
    // Indexed by seat and listed as held before the current trick, so a card in trick also appears
    // in the hand of the seat that played it.
    std::string hands[4];
    // The level counts tens, so 10 is a contract of 100. Team 0 is seats 0 and 2; with seat 0
    // choosing, team 0 makes it the declaring side and team 1 makes it a defender.
    unsigned trump, level, team, leader;
    // Cards in playing order starting from the leader: leader 2 with {"10H", "7H"} means seat 2
    // led the ten, seat 3 played the seven and seat 0 is next.
    std::initializer_list<const char*> trick;
    const char* expected;
};

}  // namespace

TEST(HeuristicPlay, Choices) {
    // Neighbouring rows often differ in a single card. When partner's 10H is winning and only seat
    // 1 is to come, AH there gives 8H, 9H there gives KH, and 7S with no heart gives 8H again
    // because it can ruff. In the last two rows seats 0 and 3 swap JS and AS: holding AS, seat 0
    // can be beaten by both JS and 9S, so it turns to AH.
    const PlayCase cases[] = {
        {"fourth, partner winning: most points of the suit",
         {"QH KH 10H 7D", "7H 8D 9D 10D", "AH JD QD KD", "8H 7C 8C 9C"}, S, 8, 0, 1, {"7H", "AH", "8H"}, "10H"},
        {"fourth, partner winning: point ties to the higher card",
         {"7H 8H 7D 8D", "9H 9D 10D JD", "AH QD KD AD", "JH 7C 8C 9C"}, S, 8, 0, 1, {"9H", "AH", "JH"}, "8H"},
        {"second: lowest card above the lead",
         {"8H AH 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "10H 7C 8C 9C"}, S, 8, 0, 3, {"10H"}, "AH"},
        {"second, cannot beat: fewest points, lower index",
         {"7H 9H 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "10H 7C 8C 9C"}, S, 8, 0, 3, {"10H"}, "7H"},
        {"trump led: the only overtrump",
         {"JS 7S 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "9S 7C 8C 9C"}, S, 8, 0, 3, {"9S"}, "JS"},
        {"void, opponent winning with a plain card: weakest trump",
         {"8S KS 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "AH 7C 8C 9C"}, S, 8, 0, 3, {"AH"}, "8S"},
        {"void, opponent trumped, cannot overtrump: weakest trump of a mixed set",
         {"7S 7D 8D", "7H 9D 10D", "8H QD KD", "JS 7C 8C"}, S, 8, 0, 1, {"7H", "8H", "JS"}, "7S"},
        {"third, partner winning, an opponent after can beat: cheapest",
         {"KH 8H 7D 8D", "AH 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"}, S, 8, 0, 2, {"10H", "7H"}, "8H"},
        {"third, partner winning, the last opponent cannot beat: dearest",
         {"KH 8H 7D 8D", "9H 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"}, S, 8, 0, 2, {"10H", "7H"}, "KH"},
        {"third, partner winning, the last opponent can ruff: cheapest",
         {"KH 8H 7D 8D", "7S 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"}, S, 8, 0, 2, {"10H", "7H"}, "8H"},
        {"third, void, partner winning and safe: dearest of the hand",
         {"QD 10D 7C 8C", "9H 9D JD KD", "10H AD 9C 10C", "7H JC QC KC"}, S, 8, 0, 2, {"10H", "7H"}, "10D"},
        {"defender with no safe lead: cheapest of the shortest plain suit",
         {"7H 8H 9H QD 7D KC 8C 7C", "AH AD AC 10H 10D 10C KH KD", "JH QH JD 9D 8D QC JC 9C",
          "7S 8S 9S JS QS KS 10S AS"}, S, 8, 1, 0, {}, "7D"},
        {"declarer leads a safe top trump",
         {"JS 7S AH 7H 7D 8D 7C 8C", "9S 8S KH QH 9D 10D 9C 10C", "10S KS QS 8H 9H JD QD JC",
          "AS JH 10H KD AD QC KC AC"}, S, 8, 0, 0, {}, "JS"},
        {"declarer whose top trump can be beaten leads a safe master",
         {"AS 7S AH 7H 7D 8D 7C 8C", "9S 8S KH QH 9D 10D 9C 10C", "10S KS QS 8H 9H JD QD JC",
          "JS JH 10H KD AD QC KC AC"}, S, 8, 0, 0, {}, "AH"},
    };
    for (const PlayCase& c : cases) {
        // All rows share the same assertions, so the row's text is needed to tell which one
        // failed.
        SCOPED_TRACE(c.what);
        const GameState g = position(c.hands, c.trump, c.level, c.team, c.leader, c.trick);
        // Stops the test before a chooser is asked about a state that is not in the play phase.
        ASSERT_EQ(g.phase(), Phase::Playing);
        const Card got = heuristic_play_action(g);
        EXPECT_EQ(name(got), c.expected);
        // Legality is checked apart from the expected name, so a row that expects a forbidden card
        // also fails.
        EXPECT_TRUE(legal_plays(g) & bit(got));
    }
}

// Both helpers judge from the opponents' actual hands, so the results follow from the exact cards
// dealt here.
TEST(HeuristicPlay, SafeLeadsAndOpponentsAfter) {
    const std::string hands[4] = {"JS 7S AH 7H 7D 8D 7C 8C", "9S 8S KH QH 9D 10D 9C 10C",
                                  "10S KS QS 8H 9H JD QD JC", "AS JH 10H KD AD QC KC AC"};
    const GameState g = position(hands, S, 8, 0, 0);
    EXPECT_TRUE(is_safe_lead(g, 0, card("JS")));
    EXPECT_FALSE(is_safe_lead(g, 0, card("7S")));   // the 9 and 8 beat it
    // Seats 1 and 3 both hold hearts, so they must follow suit and cannot ruff the ace.
    EXPECT_TRUE(is_safe_lead(g, 0, card("AH")));
    // Seat 1's KH beats 7H, and its 9D beats the 7D tried next.
    EXPECT_FALSE(is_safe_lead(g, 0, card("7H")));
    EXPECT_FALSE(is_safe_lead(g, 0, card("7D")));
    // Seat 2 leading clubs: seat 3 holds the ace of clubs.
    EXPECT_FALSE(is_safe_lead(g, 2, card("JC")));
    // Seat 3's opponents are seats 0 and 2, whose diamonds are lower; partner's hand is not read.
    EXPECT_TRUE(is_safe_lead(g, 3, card("AD")));
    // Seats run from 0 to 3 and cards from 0 to 31; the first value past each range must throw.
    EXPECT_THROW(is_safe_lead(g, 4, card("AD")), InternalFailure);
    EXPECT_THROW(is_safe_lead(g, 0, 32), InternalFailure);

    // Void with a trump makes a plain lead unsafe.
    const std::string ruff[4] = {"AH 7D", "7S 8D", "8H 9D", "9H 10D"};
    // AH is the highest heart, but seat 1 has none and holds 7S.
    EXPECT_FALSE(is_safe_lead(position(ruff, S, 8, 0, 0), 0, card("AH")));

    // Seat 0 is to act, so seat 1 is the one opponent still to play. Its AH beats partner's 10H;
    // in the next position it holds 9H instead, must follow suit and cannot win.
    const std::string t[4] = {"KH 8H 7D 8D", "AH 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"};
    EXPECT_TRUE(opponents_after_can_beat(position(t, S, 8, 0, 2, {"10H", "7H"})));
    const std::string u[4] = {"KH 8H 7D 8D", "9H 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"};
    EXPECT_FALSE(opponents_after_can_beat(position(u, S, 8, 0, 2, {"10H", "7H"})));
    // Partner's trump on the trick: only a stronger trump beats it.
    const std::string v[4] = {"KH 8H 7D 8D", "9S 9D 10D JD", "JS QD KD AD", "7H 7C 8C 9C"};
    EXPECT_FALSE(opponents_after_can_beat(position(v, S, 8, 0, 2, {"JS", "7H"})));
    const std::string v2[4] = {"KH 8H 7D 8D", "JS 9D 10D JD", "9S QD KD AD", "7H 7C 8C 9C"};
    // Among trumps the jack ranks above the nine, so exchanging the two cards between seats 1 and
    // 2 turns the answer around.
    EXPECT_TRUE(opponents_after_can_beat(position(v2, S, 8, 0, 2, {"9S", "7H"})));
    // Partner has not played yet, or everybody has: false.
    EXPECT_FALSE(opponents_after_can_beat(position(v, S, 8, 0, 3, {"7H"})));
}

TEST(HeuristicPlay, BrokenStateBytesFail) {
    const std::string hands[4] = {"8H AH 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "10H 7C 8C 9C"};
    const GameState g = position(hands, S, 8, 0, 3, {"10H"});
    // Each copy has one field pushed out of range while the others stay valid, so a missing throw
    // points to the check for that field.
    GameState bad_player = g, bad_lead = g, bad_trump = g, bad_card = g;
    bad_player.player = 4;
    bad_lead.trick_lead = 7;
    bad_trump.contract.trump = 4;
    bad_card.trick[3] = 40;
    for (const GameState* b : {&bad_player, &bad_lead, &bad_trump, &bad_card}) {
        EXPECT_THROW(heuristic_play_action(*b), InternalFailure);
        EXPECT_THROW(maxi_play_action(*b), InternalFailure);
        EXPECT_THROW(rule_player_action(*b), InternalFailure);
    }
    // Leading reads the trump and the player too.
    GameState lead = position(hands, S, 8, 0, 0);
    // With an empty trick the choosers take their leading branch, which the states above, with 10H
    // already on the table, do not reach.
    lead.contract.trump = 9;
    EXPECT_THROW(heuristic_play_action(lead), InternalFailure);
    EXPECT_THROW(maxi_play_action(lead), InternalFailure);
    EXPECT_THROW(rule_player_action(lead), InternalFailure);
}

// These rows concern leads, where the contract level and the trump count decide. King-queen with
// five trumps leads the queen, with four the king. The same defender hand leads 7S against 100 but
// AH against 110.
TEST(MaxiPlay, Choices) {
    // An empty string is a hand without cards. position accepts uneven hands, which is enough for
    // asking for one lead.
    const PlayCase cases[] = {
        {"declarer, king-queen and five trumps: the queen",
         {"KS QS 7S 8S 9S 7H 8H 9H", "JS AH 7D 8D 9D 10D JD QD", "", ""}, S, 8, 0, 0, {}, "QS"},
        {"declarer, king-queen and four trumps: the king",
         {"KS QS 7S 8S 7H 8H 9H 10H", "JS AH 7D 8D 9D 10D JD QD", "", ""}, S, 8, 0, 0, {}, "KS"},
        {"declarer at 100 with the jack and another trump: the weakest",
         {"JS 8S AH 7H 7D 8D 7C 8C", "7S KH 9D", "", ""}, S, 10, 0, 0, {}, "8S"},
        {"declarer at 100 with the bare jack",
         {"JS AH 7H 7D 8D 7C 8C", "7S KH 9D", "", ""}, S, 10, 0, 0, {}, "JS"},
        {"declarer at 110 with a safe top trump",
         {"JS 8S AH 7H", "9S KH 9D", "", "7S"}, S, 11, 0, 0, {}, "JS"},
        {"declarer at 110 whose top trump is beaten: the weakest",
         {"AS 8S AH 7H", "9S KH 9D", "", "7S"}, S, 11, 0, 0, {}, "8S"},
        {"declarer at 90 without the jack: weakest of 7, 8 and queen",
         {"9S QS AH 7H", "JS KH 9D", "", ""}, S, 9, 0, 0, {}, "QS"},
        {"declarer at 90 with 9 and ace of trumps only: smallest side suit",
         {"9S AS AH 7H 8D", "JS KH 9D", "", ""}, S, 9, 0, 0, {}, "8D"},
        {"declarer at 120, no trump left with the opponents: safe master",
         {"7S 8H AD 7D", "9H 8D", "7H", "KD"}, S, 12, 0, 0, {}, "AD"},
        {"declarer at 100, no trump left with the opponents: neutral (queen from ace-queen)",
         {"7S AH QH 7D 8D 9D", "9H 10D", "KH", "JD"}, S, 10, 0, 0, {}, "QH"},
        {"defender with one trump, ace of hearts and 10 of clubs at 100: the trump",
         {"7S AH 10C", "8H 9D 7C", "8S 7D JC", "KH 8D 8C"}, S, 10, 1, 0, {}, "7S"},
        {"the same at 110: the safe master",
         {"7S AH 10C", "8H 9D 7C", "8S 7D JC", "KH 8D 8C"}, S, 11, 1, 0, {}, "AH"},
        {"defender with two trumps: a singleton that is neither ten nor ace",
         {"7S 8S 8H 9H 7D KC", "AH", "", ""}, S, 10, 1, 0, {}, "7D"},
        {"defender with three trumps: longest side suit, the one with its ace on a tie",
         {"7S 8S 9S 7H 8H AD 7D 8C", "AH", "", ""}, S, 10, 1, 0, {}, "AD"},
        {"defender with three trumps, no ace: highest of the longest side suit",
         {"7S 8S 9S 7H KH 8D 9D 8C", "AH", "", ""}, S, 10, 1, 0, {}, "KH"},
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.what);
        const GameState g = position(c.hands, c.trump, c.level, c.team, c.leader, c.trick);
        EXPECT_EQ(name(maxi_play_action(g)), c.expected);
    }
    // Following is the heuristic choice.
    const std::string f[4] = {"KH 8H 7D 8D", "AH 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"};
    const GameState g = position(f, S, 8, 0, 2, {"10H", "7H"});
    // The heuristic table pins this same position to 8H, so equality here fixes the card for both
    // choosers.
    EXPECT_EQ(maxi_play_action(g), heuristic_play_action(g));
}

// The lead helpers see only the trump and a set of cards, so they can be tested without a game
// state.
TEST(MaxiPlay, LeadHelpers) {
    // Ace and queen without the king give the queen, although diamonds are the longer suit.
    EXPECT_EQ(name(lead_neutral(S, cards("AH QH 7D 8D 9D"))), "QH");
    EXPECT_EQ(name(lead_neutral(S, cards("AH KH QH 7D 8D 9D 10D"))), "7D");  // with the king: longest suit
    EXPECT_EQ(name(lead_neutral(S, cards("AH KH 7D QD 7S"))), "KH");  // hearts first of two of equal length: fewer points
    EXPECT_EQ(name(lead_neutral(H, cards("AH QH 7S"))), "7S");        // trump ace-queen does not count
    // With no side suit left, the choice falls back to the weakest trump.
    EXPECT_EQ(name(lead_neutral(S, cards("JS 7S"))), "7S");
    EXPECT_EQ(name(lead_smallest_side_suit(S, cards("AH KH 9D 7C 8C"))), "9D");
    EXPECT_EQ(name(lead_smallest_side_suit(S, cards("AH KD 7S"))), "AH");  // first of equal length
    EXPECT_EQ(name(lead_smallest_side_suit(S, cards("JS 7S"))), "7S");
    // An empty set yields NO_CHOICE, not an exception, so callers have to check for it.
    EXPECT_EQ(lead_smallest_side_suit(S, 0), NO_CHOICE);
}

TEST(RulePlayer, Choices) {
    // One position also stands in the heuristic table: seat 0 void, partner's 10H winning, seat 1
    // to come with 9H. There the answer is 10D, because seat 1's hand shows it cannot win; here it
    // is 7C, since nothing played so far rules out a beat.
    const PlayCase cases[] = {
        {"a single legal card",
         {"JS 7S 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "9S 7C 8C 9C"}, S, 8, 0, 3, {"9S"}, "JS"},
        {"second, able to beat: the lowest card that does",
         {"7H KH AH 8D", "9H JD QD KD", "8H 10D AD 9D", "QH 7C 8C 9C"}, S, 8, 0, 3, {"QH"}, "KH"},
        {"second, unable to beat: cheapest of the suit",
         {"7H 9H 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "10H 7C 8C 9C"}, S, 8, 0, 3, {"10H"}, "7H"},
        {"trick trumped by an opponent: cheapest of the suit",
         {"KH 8H 7D", "7H 9D 10D", "9H QD KD", "JS 7C 8C"}, S, 8, 0, 2, {"9H", "JS"}, "8H"},
        {"partner wins, last to play: dearest of the suit",
         {"KH 8H 7D", "9H 9D 10D", "AH QD KD", "7H 7C 8C"}, S, 8, 0, 1, {"9H", "AH", "7H"}, "KH"},
        {"partner wins, one opponent to come: cheapest of the suit",
         {"KH 8H 7D 8D", "AH 9D 10D JD", "10H QD KD AD", "7H 7C 8C 9C"}, S, 8, 0, 2, {"10H", "7H"}, "8H"},
        {"void, partner wins, last to play: dearest",
         {"QD 10D 7C", "9H JD KD", "AH AD 9C", "7H JC QC"}, S, 8, 0, 1, {"9H", "AH", "7H"}, "10D"},
        {"void, partner wins, an opponent to come: cheapest",
         {"QD 10D 7C 8C", "9H 9D JD KD", "10H AD 9C 10C", "7H JC QC KC"}, S, 8, 0, 2, {"10H", "7H"}, "7C"},
        {"void, opponent winning: lowest trump",
         {"8S KS 7D 8D", "KH JD QD KD", "QH 10D AD 9D", "AH 7C 8C 9C"}, S, 8, 0, 3, {"AH"}, "8S"},
        {"trump led: lowest legal trump",
         {"JS AS 7D", "8H JD QD", "QH 10D AD", "7S 7C 8C"}, S, 8, 0, 3, {"7S"}, "AS"},
        {"defender leads a master ace",
         {"AH 7H 8D 9D 7C 8C 9C 10C", "KH", "", ""}, S, 8, 1, 0, {}, "AH"},
        {"defender without a master: cheapest of the longest plain suit",
         {"7H 8D 9D 7C 8C QC", "AH AD AC", "", ""}, S, 8, 1, 0, {}, "7C"},
        {"defender with trumps only: lowest trump",
         {"AS 7S JS", "AH AD AC", "", ""}, S, 8, 1, 0, {}, "7S"},
        {"declarer leads the master trump",
         {"JS 7S 7H 8D", "9S AH", "", ""}, S, 8, 0, 0, {}, "JS"},
        {"declarer without the master trump leads a master plain card",
         {"AS 7S AH 8D", "9S KH", "", ""}, S, 8, 0, 0, {}, "AH"},
        {"declarer, trumps out, no master: cheapest of the shortest plain suit",
         {"7S 9H 8H 7D 8D QD", "JS AH AD", "", ""}, S, 8, 0, 0, {}, "8H"},
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.what);
        const GameState g = position(c.hands, c.trump, c.level, c.team, c.leader, c.trick);
        const Card got = rule_player_action(g);
        EXPECT_EQ(name(got), c.expected);
        EXPECT_TRUE(legal_plays(g) & bit(got));
    }
}

TEST(RulePlayer, ShownVoidsAndPlayedTrumps) {
    // Partner wins, p void in hearts; the one opponent to come has shown voids in hearts and trumps.
    const std::string h[4] = {"QD 10D 7C 8C", "9D JD KD QC", "10H AD 9C 10C", "7H JC KC AC"};
    GameState g = position(h, S, 8, 0, 2, {"10H", "7H"});
    // Seat 1 really holds neither hearts nor trumps, yet the cheap 7C is chosen: the decision
    // follows the recorded voids, not the hidden hand.
    EXPECT_EQ(name(rule_player_action(g)), "7C");
    g.voids[1] = (1u << H);
    EXPECT_EQ(name(rule_player_action(g)), "7C");  // it may still ruff
    g.voids[1] = (1u << H) | (1u << S);
    // With both voids recorded, nothing can beat partner's 10H, so the ten points of 10D go to the
    // winning side.
    EXPECT_EQ(name(rule_player_action(g)), "10D");

    // Declarer with every other trump already played: dearest of the longest plain suit.
    const std::string d[4] = {"7S 9H 8H 7D 8D QD", "AH AD KD", "10H KH JH", "AC KC QC"};
    GameState e = position(d, S, 8, 0, 0);
    // These seven spades and seat 0's own 7S make up all eight trumps. Only the played mask
    // changes; none of the seven is in a hand, so the state does not count a card twice.
    e.played |= cards("8S 9S JS QS KS 10S AS");
    EXPECT_EQ(name(rule_player_action(e)), "QD");

    // No legal card: a card the rules reject.
    const std::string none[4] = {"", "7H", "8H", "9H"};
    // The rule player reports an empty hand through its return value, while the rollout below
    // throws on the same position.
    EXPECT_EQ(rule_player_action(position(none, S, 8, 0, 0)), NO_CHOICE);
}

TEST(Rollout, ReproducibleAndScoredLikeTheRules) {
    // Deals come from their own generator, so a and b advance only through play-outs. They are not
    // reseeded between deals, and one extra draw in either would upset later comparisons.
    Rng deals = Rng::from_seed(11);
    Rng a = Rng::from_seed(99), b = Rng::from_seed(99);
    for (int i = 0; i < 200; ++i) {
        // The first argument cycles through 0 to 3. Even rounds leave the auction to random bids
        // as well, while odd rounds finish it by rule first.
        GameState g = deal_random(i & 3, deals);
        if (i % 2) {
            // From the opening lead, after a rule auction.
            while (g.phase() == Phase::Bidding) apply_bid(g, bid_with(BidFunction::ImprovedV2, g));
        }
        const GameState before = g;
        const auto got = rollout_random(g, a);
        const GameState end = reference_playout(g, b);
        ASSERT_EQ(end.phase(), Phase::Done);
        const DealScore d = deal_score(end);
        // Exact comparison is sound because both sides are whole-number scores converted to float.
        // Index 0 is the NS score and index 1 the EW score.
        EXPECT_EQ(got[0], static_cast<float>(d.ns));
        EXPECT_EQ(got[1], static_cast<float>(d.ew));
        EXPECT_EQ(std::memcmp(&before, &g, sizeof g), 0);  // the caller's state is a copy
    }
    EXPECT_EQ(a.next_u32(), b.next_u32());  // same number of draws
}

TEST(Rollout, DoneStatesReturnAtOnce) {
    // Everybody passed: (0, 0), no draw.
    CardSet h[4];
    bidplay_test::fill_hands(h, 0, bidplay_test::cards("JS 9S AS 10S KS QS AH AD"));
    GameState passed = GameState::initial(h, 3);
    for (int i = 0; i < 4; ++i) apply_bid(passed, PASS);
    ASSERT_EQ(passed.phase(), Phase::Done);
    // Twin generators detect hidden draws: if the rollout used r, the next words would differ. The
    // comparison takes one word from each, so they stay level for the second check at the end.
    Rng r = Rng::from_seed(5), fresh = Rng::from_seed(5);
    const auto z = rollout_random(passed, r);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(z[1], 0.0f);
    EXPECT_EQ(r.next_u32(), fresh.next_u32());

    // A finished deal: its deal score.
    Rng d = Rng::from_seed(21);
    GameState g = deal_random(0, d);
    g = reference_playout(g, d);
    const DealScore s = deal_score(g);
    const auto v = rollout_random(g, r);
    EXPECT_EQ(v[0], static_cast<float>(s.ns));
    EXPECT_EQ(v[1], static_cast<float>(s.ew));
    EXPECT_EQ(r.next_u32(), fresh.next_u32());
}

TEST(Rollout, NothingToPlayFails) {
    Rng r = Rng::from_seed(1);
    const std::string none[4] = {"", "7H", "8H", "9H"};
    // Seat 0 is on lead with no card, so the number of legal actions is zero and there is nothing
    // to draw from.
    const GameState empty = position(none, S, 8, 0, 0);
    try {
        rollout_random(empty, r);
        // Without this line a rollout that returned normally would skip the catch block and the
        // test would pass.
        FAIL() << "expected a failure";
    } catch (const InternalFailure& e) {
        EXPECT_STREQ(e.what(), "cannot sample empty range");
    }
    // A hand that runs out before the others.
    const std::string uneven[4] = {"7S", "8S 7H", "9S 8H", "JS 9H"};
    // Seat 0 has one card and the others two. All four must play their single spade to the first
    // trick, seat 3 wins it with JS and leads 9H, and seat 0 then has nothing to play.
    EXPECT_THROW(rollout_random(position(uneven, S, 8, 0, 0), r), InternalFailure);
    // A phase byte the rules never make has no legal action either.
    GameState odd = position(uneven, S, 8, 0, 0);
    odd.phase_byte = 7;
    EXPECT_THROW(rollout_random(odd, r), InternalFailure);
    GameState seat = position(uneven, S, 8, 0, 0);
    seat.player = 6;
    EXPECT_THROW(rollout_random(seat, r), InternalFailure);
}

TEST(CardChoosers, AlwaysLegalOverWholeDeals) {
    Rng rng = Rng::from_seed(17);
    using Chooser = Card (*)(const GameState&);
    // The three choosers share one signature, so a single loop can drive them all.
    const Chooser choosers[] = {heuristic_play_action, maxi_play_action, rule_player_action};
    for (int deal = 0; deal < 200; ++deal) {
        GameState start = deal_random(deal & 3, rng);
        while (start.phase() == Phase::Bidding) apply_bid(start, bid_with(BidFunction::ImprovedV2, start));
        // An auction in which everybody passes ends the deal with no cards to play.
        if (start.phase() != Phase::Playing) continue;
        for (Chooser choose : choosers) {
            // Each chooser gets a fresh copy of the same start and plays all four seats, so its
            // deal does not depend on the choosers before it.
            GameState g = start;
            while (g.phase() == Phase::Playing) {
                const Card c = choose(g);
                // The range test comes first because shifting a 32-bit value by 32 or more is
                // undefined. A failed assertion leaves the test before the illegal card reaches
                // apply_play.
                ASSERT_TRUE(c < 32 && (legal_plays(g) & bit(c))) << state_str(g);
                apply_play(g, c);
            }
            // Thirty-two cards at four a trick make eight tricks, so play must not have stopped
            // early.
            EXPECT_EQ(g.completed_tricks(), 8u);
        }
    }
}
