/*
 * Checks how the per-seat card weights held by one observer react to bids and plays. Positions are
 * written as compact text, parsed into a game state, and turned into beliefs for one seat;
 * recording an action must then change exactly the listed weights. Zeros stand for hard facts
 * taken from the rules of play, and other multipliers for soft hints. Actions are recorded against
 * the state as it was before they are played. The last test plays random deals and compares four
 * observers' weights with the real hands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "belief/card_beliefs.h"
#include "engine/cfn.h"
#include "engine/game.h"
#include "engine/rng.h"

using namespace mirbex;

namespace {

// Bit s stands for seat s, counted N, E, S, W from 0, so masks can be joined: E_ | W_ is 10 and
// selects seats 1 and 3.
constexpr uint8_t N_ = 1, E_ = 2, S_ = 4, W_ = 8, ALL = 15;

// "7d" -> card index (ranks 7 8 9 J Q K T A, suits s h d c).
Card card(std::string_view t) {
    // A character's position in its string is its index, so the order must match the engine's
    // numbering. The ten comes after the king: "Th" gives suit 1, rank 6.
    const std::string ranks = "789JQKTA", suits = "shdc";
    return make_card(suits.find(t[1]), ranks.find(t[0]));
}
std::vector<Card> card_list(std::string_view t) {
    std::vector<Card> out;
    // Each entry takes two characters plus a separator, hence the step of 3. A trailing space is
    // harmless, so lists from suit_cards fit, and an empty string gives no cards.
    for (size_t i = 0; i + 1 < t.size(); i += 3) out.push_back(card(t.substr(i, 2)));
    return out;
}
std::string suit_cards(char s) {
    std::string out;
    for (char r : std::string("789JQKTA")) out += std::string{r, s, ' '};
    return out;
}

GameState state_of(const std::string& cfn) {
    auto r = from_cfn(cfn);
    // Throwing with the text and the parser's message makes a mistyped position fail its test by
    // name, before an empty result is dereferenced.
    if (!r) throw std::runtime_error(cfn + ": " + r.error().display());
    return r->state;
}

// Returns an empty string when all 128 weights match. The comparison is exact, with no tolerance,
// so expected values have to be computed with the same float arithmetic as the code under test.
std::string diff(const CardWeights& got, const CardWeights& want) {
    std::ostringstream o;
    // Nine significant digits tell any two different floats apart, so a mismatch in the last bit
    // still shows in the message.
    o.precision(9);
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 32; ++c)
            if (got[s][c] != want[s][c])
                o << "seat " << s << " card " << c << ": got " << got[s][c] << " want " << want[s][c] << "\n";
    return o.str();
}

// One multiplier (0 = set to zero) on the listed cards of the listed seats.
struct Change {
    // Mask of N_, E_, S_ and W_; the multiplier applies to each seat whose bit is set.
    uint8_t seats;
    std::string cards;
    float mult;
};

// One position, one action and the complete list of weight changes it may cause. A weight that
// moves without being listed fails the case just like a listed one that doesn't.
struct Case {
    const char* name;
    std::string cfn;
    Seat observer;
    // False switches the hints off, so what remains are the facts that follow from the rules.
    bool soft;
    float factor;
    Action action;  // by the seat to act in the position
    std::vector<Change> changes;
};

// Builds the expected weights from the beliefs before the action, applies the changes in order,
// then records the action and compares. Changes to the same card multiply: in the surcoinche case
// 9h gets 2 and then 1.5, ending at 3 times its old weight.
void run_case(const Case& c) {
    SCOPED_TRACE(c.name);
    const GameState g = state_of(c.cfn);
    CardBeliefs b = CardBeliefs::make(g, c.observer);
    // Set after make, which returns beliefs with soft on and factor 1.
    b.soft = c.soft;
    b.factor = c.factor;
    // Copied before recording, so whatever make already read from the trick is part of the
    // baseline. With "As8h" on the table, E's spades are zero here and need no entry in the list.
    CardWeights want = b.weights;
    for (const Change& ch : c.changes)
        for (Card k : card_list(ch.cards))
            for (int s = 0; s < 4; ++s)
                if (ch.seats & (1 << s)) want[s][k] = ch.mult == 0.0f ? 0.0f : want[s][k] * ch.mult;
    // The state still has the actor to move and the trick without the new card. The deductions
    // depend on what was on the table when the choice was made, so recording must come before any
    // step.
    b.record_action(g, g.player, c.action);
    EXPECT_EQ(diff(b.weights, want), "");
}

// Trump hearts, W deals, N leads.
const std::string SPADES = suit_cards('s'), HEARTS = suit_cards('h');

}  // namespace

TEST(CardBeliefs, Creation) {
    // N played As, E ruffed with 8h (void in spades); S holds 7h and 7d.
    const GameState g = state_of("W:K.../.J.A./.7.7./..K.K As8h 80hNS");
    const CardBeliefs b = CardBeliefs::make(g, 2);
    EXPECT_EQ(b.seat, 2);
    EXPECT_EQ(b.factor, 1.0f);
    EXPECT_EQ(b.soft, 1);
    // Three rules give the expected weight: a played card is 0 for everybody, the observer's own
    // card is 1 for S and 0 elsewhere, and a hidden card is 1 for each seat that may hold it.
    // Weights are relative, so a hidden card can weigh 1 at several seats at once.
    for (Card c = 0; c < 32; ++c) {
        SCOPED_TRACE(int(c));
        const bool mine = g.hands[2] & bit(c), played = g.played & bit(c);
        for (Seat s = 0; s < 4; ++s) {
            float want = 0.0f;
            if (!played) {
                if (mine) want = s == 2 ? 1.0f : 0.0f;
                else if (s != 2 && !(s == 1 && suit_of(c) == 0)) want = 1.0f;
            }
            EXPECT_EQ(b.weights[s][c], want) << "seat " << int(s);
        }
    }
}

// Covers both conclusions from one played honour of the trump pair: a declared belote pins the
// other honour on that player, while a play without belote rules it out for that player.
TEST(CardBeliefs, BeloteFacts) {
    // E played the trump queen holding the king: belote, E must hold Kh.
    GameState g = state_of("W:K.../.K.A./..7.8/..K.K As 80hNS");
    step(g, card("Qh"));
    ASSERT_EQ(g.belote[1], 1);
    CardBeliefs b = CardBeliefs::make(g, 0);
    const Card kh = card("Kh");
    EXPECT_EQ(b.weights[1][kh], 1.0f);
    EXPECT_EQ(b.weights[2][kh], 0.0f);
    EXPECT_EQ(b.weights[3][kh], 0.0f);
    // A must-have card with no positive weight is raised to 1; a positive one is kept.
    b.weights[1][kh] = 0.0f;
    b.apply_belote_facts(g);
    EXPECT_EQ(b.weights[1][kh], 1.0f);
    b.weights[1][kh] = 2.5f;
    b.apply_belote_facts(g);
    EXPECT_EQ(b.weights[1][kh], 2.5f);

    // E played the trump king without the queen: E cannot hold Qh.
    GameState h = state_of("W:K.../..A./.Q.7.8/..K.K As 80hNS");
    step(h, card("Kh"));
    ASSERT_EQ(h.belote[1], 0);
    const CardBeliefs c = CardBeliefs::make(h, 0);
    EXPECT_EQ(c.weights[1][card("Qh")], 0.0f);
    // W keeps the queen as a possibility although S really holds it, because N as observer sees
    // neither hand.
    EXPECT_EQ(c.weights[3][card("Qh")], 1.0f);
}

// Hints from the auction. For suit bids the multipliers grow evenly with the level: from 80
// upwards each 10 points add 0.625 to the nine, 0.875 to the jack and 0.375 to the ace. At 120
// that is four steps, so the nine gets 3 + 4 * 0.625 = 5.5.
TEST(CardBeliefs, BidHints) {
    // E to act; observer S.
    const std::string open = "W:AK.../..A./.8..8/.J.K.K - bid:0/p0/E";
    const std::string hearts_bid = "W:AK.../..A./.8..8/.J.K.K - bid:80hN/p0/c0/E";
    // W is the bidder here and the bid is already coinched, so E, as partner, can answer with a
    // surcoinche.
    const std::string coinched = "W:AK.../..A./.8..8/.J.K.K - bid:80hW/p0/c1/E";
    // With soft off a bid changes nothing, as an auction action yields hints but no hard facts.
    // The observer's own pass changes nothing either, since that hand is known.
    const std::vector<Case> cases = {
        {"pass", open, 2, true, 1.0f, PASS,
         {{E_, "9s 9h 9d 9c", 0.7f}, {E_, "Js Jh Jd Jc", 0.6f}}},
        {"80 diamonds", open, 2, true, 1.0f, bid_action(8, 2),
         {{E_, "9d", 3.0f}, {E_, "Jd", 5.0f}, {E_, "Ad", 2.0f}}},
        {"120 clubs", open, 2, true, 1.0f, bid_action(12, 3),
         {{E_, "9c", 5.5f}, {E_, "Jc", 8.5f}, {E_, "Ac", 3.5f}}},
        {"160 spades", open, 2, true, 1.0f, bid_action(16, 0),
         {{E_, "9s", 8.0f}, {E_, "Js", 12.0f}, {E_, "As", 5.0f}}},
        {"90 hearts", open, 2, true, 1.0f, bid_action(9, 1),
         {{E_, "9h", 1.0f * 0.625f + 3.0f}, {E_, "Jh", 1.0f * 0.875f + 5.0f}, {E_, "Ah", 1.0f * 0.375f + 2.0f}}},
        {"capot hearts", open, 2, true, 1.0f, capot_action(1),
         {{E_, "Jh", 15.0f}, {E_, "9h", 10.0f}, {E_, "Ah", 8.0f}, {E_, "As Ad Ac", 4.0f}}},
        {"coinche", hearts_bid, 2, true, 1.0f, COINCHE,
         {{E_, "9h", 2.5f}, {E_, "Jh", 3.0f}, {E_, "As Ad Ac", 2.0f}}},
        {"surcoinche", coinched, 2, true, 1.0f, SURCOINCHE,
         {{E_, HEARTS, 2.0f}, {E_, "9h Jh", 1.5f}}},
        {"observer's own pass", open, 1, true, 1.0f, PASS, {}},
        {"soft off", open, 2, false, 1.0f, bid_action(8, 2), {}},
    };
    for (const Case& c : cases) run_case(c);
}

// What a play proves about the rest of the hand. Not following suit rules out the led suit.
// Discarding on an opponent's untrumped trick rules out trumps too, but not when the partner is
// winning, as there is then no duty to ruff. A trump that fails to beat the best one rules out all
// stronger trumps: 8h under Th removes 9h, Jh and Ah but leaves Qh and Kh possible.
TEST(CardBeliefs, PlayHardFacts) {
    // In the first case S discards under 8h and keeps weight on 7h: a player who can't overtrump
    // may discard, so the lower trump is not ruled out, and S does hold it.
    const std::vector<Case> cases = {
        {"discard under an opponent's trump", "W:K.../.J.A./.7.7./..K.K As8h 80hNS", 3, false, 1.0f,
         card("7d"), {{ALL, "7d", 0}, {S_, SPADES, 0}, {S_, "9h Jh Qh Kh Th Ah", 0}}},
        {"discard on an untrumped trick led by an opponent", "W:K.../..A7./.8..8/.J.K.K As 80hNS", 2,
         false, 1.0f, card("7d"), {{ALL, "7d", 0}, {E_, SPADES, 0}, {E_, HEARTS, 0}}},
        {"discard while the partner wins", "W:K.../..A./.7.7./.J.K.K As7s 80hNS", 3, false, 1.0f,
         card("7d"), {{ALL, "7d", 0}, {S_, SPADES, 0}}},
        {"weaker trump on a trump lead, partner winning", "W:K.../..A./.Q8.7./.T.K.K Ah7h 80hNS", 3,
         false, 1.0f, card("8h"), {{ALL, "8h", 0}, {S_, "9h Jh", 0}}},
        {"stronger trump on a trump lead", "W:K.../..A./.Q.7./.T.K.K 8h7h 80hNS", 3, false, 1.0f,
         card("Qh"), {{ALL, "Qh", 0}}},
        {"trump below an opponent's trump", "W:K.../..A./.8.7./.J.K.K AsTh 80hNS", 3, false, 1.0f,
         card("8h"), {{ALL, "8h", 0}, {S_, SPADES, 0}, {S_, "9h Jh Ah", 0}}},
        {"overtrump", "W:K.../..A./.A.7./.J.K.K AsTh 80hNS", 3, false, 1.0f, card("Ah"),
         {{ALL, "Ah", 0}, {S_, SPADES, 0}}},
        {"first trump on a trick", "W:K.../.7.A./.8..8/.J.K.K As 80hNS", 2, false, 1.0f, card("7h"),
         {{ALL, "7h", 0}, {E_, SPADES, 0}}},
        {"underruff while the partner wins", "W:K.../..A./.8.7./.J.K.K As7s 80hNS", 3, false, 1.0f,
         card("8h"), {{ALL, "8h", 0}, {S_, SPADES, 0}}},
        {"following a plain suit", "W:K.../7..A./.8..8/.J.K.K As 80hNS", 2, false, 1.0f, card("7s"),
         {{ALL, "7s", 0}}},
        {"a lead", "W:K.../7..A./.8..8/.J.K.K - 80hNS", 2, false, 1.0f, card("Ks"), {{ALL, "Ks", 0}}},
        {"the observer's own card", "W:K.../..A./.8.7./.J.K.K As7s 80hNS", 2, true, 0.5f, card("8h"),
         {{ALL, "8h", 0}}},
    };
    for (const Case& c : cases) run_case(c);
}

// Hints from the choice of card, on top of the hard facts. Most hints come in pairs, lowering a
// card for the player and raising it for the other hidden seats or the reverse. Cards without a
// hint, such as a led nine or a ruff with the king, are listed so that a hint spreading to them
// fails.
TEST(CardBeliefs, PlaySoftHints) {
    // Raise for the other seats when a player follows low: with factor 0.5 it is 0.5 * 0.3 + 1 =
    // 1.15, while the player's higher cards are multiplied by the factor itself. With factor 1
    // both become 1, so that case expects no change.
    const float others_half = ((1.0f - 0.5f) * 0.3f) + 1.0f;
    const std::vector<Case> cases = {
        {"lead trump", "W:K.7../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("7h"),
         {{ALL, "7h", 0}, {N_, HEARTS, 1.8f}}},
        {"lead ace", "W:AK.../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("As"),
         {{ALL, "As", 0}, {N_, "Ks", 1.8f}, {N_, "Ts", 2.5f}, {E_ | W_, "Ks", 0.8f}, {E_ | W_, "Ts", 0.7f}}},
        {"lead ten", "W:TK.../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("Ts"),
         {{ALL, "Ts", 0}, {N_, "As", 2.0f}}},
        {"lead king", "W:TK.../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("Ks"),
         {{ALL, "Ks", 0}, {N_, "As", 1.8f}}},
        {"lead seven", "W:7.../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("7s"),
         {{ALL, "7s", 0}, {N_, "As", 0.65f}, {N_, "Ts", 0.7f}, {E_ | W_, "As", 1.3f}, {E_ | W_, "Ts", 1.2f}}},
        {"lead eight", "W:8.../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("8s"),
         {{ALL, "8s", 0}, {N_, "As", 0.65f}, {N_, "Ts", 0.7f}, {E_ | W_, "As", 1.3f}, {E_ | W_, "Ts", 1.2f}}},
        {"lead nine", "W:9.../..A./.8..8/.J.K.K - 80hNS", 2, true, 1.0f, card("9s"), {{ALL, "9s", 0}}},
        {"follow low, factor 0.5", "W:7.../8..A./.8..8/.J.K.K Ks 80hNS", 2, true, 0.5f, card("8s"),
         {{ALL, "8s", 0}, {E_, "9s Js Qs Ts As", 0.5f}, {N_ | W_, "9s Js Qs Ts As", others_half}}},
        {"follow low, factor 1", "W:7.../8..A./.8..8/.J.K.K Ks 80hNS", 2, true, 1.0f, card("8s"),
         {{ALL, "8s", 0}}},
        {"follow low, partner winning", "W:-/..A./7.8..8/.J.K.K Ks8s 80hNS", 3, true, 0.5f, card("7s"),
         {{ALL, "7s", 0}}},
        {"follow with the ace", "W:7.../A..A./.8..8/.J.K.K Ks 80hNS", 2, true, 0.5f, card("As"),
         {{ALL, "As", 0}}},
        {"follow a trump lead", "W:K.../.8.A./..7.8/.J.K.K 7h 80hNS", 2, true, 0.5f, card("8h"),
         {{ALL, "8h", 0}}},
        {"ruff with a small trump", "W:K.../.7.A./.8..8/.J.K.K As 80hNS", 2, true, 1.0f, card("7h"),
         {{ALL, "7h", 0}, {E_, SPADES, 0}, {N_ | W_, "9h", 1.3f}, {N_ | W_, "Jh", 1.4f}}},
        {"ruff with the trump queen", "W:K.../.Q.A./.8..8/.J.K.K As 80hNS", 2, true, 1.0f, card("Qh"),
         {{ALL, "Qh", 0}, {E_, SPADES, 0}, {N_ | W_, "9h", 1.3f}, {N_ | W_, "Jh", 1.4f}}},
        {"ruff with the trump jack", "W:K.../.J.A./.8..8/..K.K As 80hNS", 2, true, 1.0f, card("Jh"),
         {{ALL, "Jh", 0}, {E_, SPADES, 0}, {E_, HEARTS, 1.4f}}},
        {"ruff with the trump king", "W:K.../.K.A./.8..8/.J.K.K As 80hNS", 2, true, 1.0f, card("Kh"),
         {{ALL, "Kh", 0}, {E_, SPADES, 0}}},
        {"discard", "W:K.../..A7./.8..8/.J.K.K As 80hNS", 2, true, 1.0f, card("7d"),
         {{ALL, "7d", 0}, {E_, SPADES, 0}, {E_, HEARTS, 0}, {E_, "Ad", 0.75f}, {E_, "Td", 0.8f},
          {N_ | W_, "Ad", 1.2f}, {N_ | W_, "Td", 1.15f}}},
        {"discard while the partner wins", "W:K.../..A./.7.7./.J.K.K As7s 80hNS", 3, true, 1.0f,
         card("7d"), {{ALL, "7d", 0}, {S_, SPADES, 0}, {S_, "Ad", 0.75f}, {S_, "Td", 0.8f},
                      {N_ | E_, "Ad", 1.2f}, {N_ | E_, "Td", 1.15f}}},
    };
    for (const Case& c : cases) run_case(c);
}

// Leading a king normally multiplies the leader's ace by 1.8. Hints must scale and not add, or
// they would bring back a card that a hard fact has excluded.
TEST(CardBeliefs, ZeroStaysZeroUnderHints) {
    // E's weight on As is zero before E leads the king: the hint leaves it at zero.
    const GameState g = state_of("W:TK.../..A./.8..8/.J.K.K - 80hNS");
    CardBeliefs b = CardBeliefs::make(g, 2);
    b.weights[0][card("As")] = 0.0f;
    b.record_action(g, 0, card("Ks"));
    EXPECT_EQ(b.weights[0][card("As")], 0.0f);
}

TEST(CardBeliefs, TrumpCeiling) {
    // Indexed by rank in card order, listing the ranks that beat it in trump order, J 9 A T K Q 8
    // 7. The two orders differ: index 7, the ace, is still beaten by the nine and the jack, and
    // index 3, the jack, by nothing.
    const char* stronger[8] = {"89JQKTA", "9JQKTA", "J", "", "9JKTA", "9JTA", "9JA", "9J"};
    const std::string ranks = "789JQKTA";
    for (uint8_t r = 0; r < 8; ++r) {
        CardBeliefs b;
        for (auto& row : b.weights) row.fill(1.0f);
        b.apply_trump_ceiling(1, 2, r);
        for (Seat s = 0; s < 4; ++s)
            for (Card c = 0; c < 32; ++c) {
                // The ceiling is confined to one seat and one suit; the other three seats and the
                // other suits must keep weight 1.
                const bool zeroed = s == 1 && suit_of(c) == 2 &&
                                    std::string(stronger[r]).find(ranks[rank_of(c)]) != std::string::npos;
                EXPECT_EQ(b.weights[s][c], zeroed ? 0.0f : 1.0f) << int(r) << " " << int(s) << " " << int(c);
            }
    }
}

TEST(CardBeliefs, SuitFactor) {
    CardBeliefs b;
    for (auto& row : b.weights) row.fill(2.0f);
    b.apply_suit_factor(3, 1);
    // The whole suit is scaled for seat 3, here from 2 to 2 * 1.4, and that seat's other suits
    // stay at 2.
    for (Card c = 0; c < 32; ++c) EXPECT_EQ(b.weights[3][c], suit_of(c) == 1 ? 2.0f * 1.4f : 2.0f);
    EXPECT_EQ(b.weights[2][8], 2.0f);
}

// The result is the strongest trump by trump order, not the last one played or the highest rank
// index, and it is empty when no trump has been played.
TEST(CardBeliefs, BestTrumpRankOnTrick) {
    struct Case { const char* cfn; std::optional<uint8_t> want; };
    const Case cases[] = {
        {"W:-/-/-/- - 80hNS", std::nullopt},
        {"W:-/-/-/- As7s 80hNS", std::nullopt},
        {"W:-/-/-/- As8h9s 80hNS", R8},
        {"W:-/-/-/- AsQh8h 80hNS", RQ},
        {"W:-/-/-/- 9hJh 80hNS", RJ},
        {"W:-/-/-/- Jh9hAh 80hNS", RJ},
        // Trump spades: a later, weaker trump does not replace the kept one.
        {"W:-/-/-/- Ah9sKs 80sNS", R9},
    };
    for (const Case& c : cases) {
        const GameState g = state_of(c.cfn);
        EXPECT_EQ(CardBeliefs::best_trump_rank_on_trick(g, g.contract.trump), c.want) << c.cfn;
    }
    // Empty places are skipped.
    GameState g = state_of("W:-/-/-/- As8h9s 80hNS");
    // Blanking the 8h leaves As and 9s, neither a trump, while the trick length still counts three
    // places.
    g.trick[1] = NO_CARD;
    EXPECT_EQ(CardBeliefs::best_trump_rank_on_trick(g, 1), std::nullopt);
}

// Values outside their range must raise InternalFailure before they are used as an index into
// hands, weights or suits.
TEST(CardBeliefs, RefusesStatesTheRulesNeverMake) {
    const GameState play = state_of("W:K.../..A7./.8..8/.J.K.K As 80hNS");
    const GameState auction = state_of("W:AK.../..A./.8..8/.J.K.K - bid:80hN/p0/c0/E");
    CardBeliefs b = CardBeliefs::make(play, 2);
    EXPECT_THROW(CardBeliefs::make(play, 4), InternalFailure);
    EXPECT_THROW(b.record_action(play, 5, card("7d")), InternalFailure);
    EXPECT_THROW(b.record_action(play, 1, 200), InternalFailure);
    EXPECT_THROW(b.record_action(auction, 1, 43), InternalFailure);
    // Takes the state by value, so each check starts from the valid position with a single thing
    // broken and play and auction stay intact.
    const auto bad = [](GameState g, auto mutate) {
        mutate(g);
        return g;
    };
    EXPECT_THROW(b.record_action(bad(play, [](GameState& g) { g.contract.trump = 7; }), 1, card("7d")),
                 InternalFailure);
    EXPECT_THROW(b.record_action(bad(play, [](GameState& g) { g.trick_lead = 9; }), 1, card("7d")),
                 InternalFailure);
    EXPECT_THROW(b.record_action(bad(play, [](GameState& g) { g.trick[0] = 200; }), 1, card("7d")),
                 InternalFailure);
    EXPECT_THROW(b.record_action(bad(play, [](GameState& g) { g.trick_len = 7; }), 1, card("7d")),
                 InternalFailure);
    // Belote is marked as declared and the queen as played, so the holder's seat gets looked up,
    // and 6 is not a seat.
    EXPECT_THROW(b.record_action(bad(play, [](GameState& g) { g.belote[0] = 1; g.belote_holder[0] = 6;
                                             g.played |= bit(card("Qh")); }),
                                 1, card("7d")),
                 InternalFailure);
    EXPECT_THROW(b.record_action(bad(auction, [](GameState& g) { g.bid_suit = 4; }), 1, COINCHE),
                 InternalFailure);
    EXPECT_THROW(CardBeliefs::make(bad(play, [](GameState& g) { g.contract.trump = 4;
                                            g.played |= bit(card("Qh")); }), 0),
                 InternalFailure);
    EXPECT_THROW(b.apply_trump_ceiling(4, 0, 0), InternalFailure);
    EXPECT_THROW(b.apply_trump_ceiling(0, 4, 0), InternalFailure);
    EXPECT_THROW(b.apply_trump_ceiling(0, 0, 8), InternalFailure);
    EXPECT_THROW(b.apply_suit_factor(4, 0), InternalFailure);
    EXPECT_THROW(b.apply_suit_factor(0, 4), InternalFailure);
    EXPECT_THROW(CardBeliefs::best_trump_rank_on_trick(play, 4), InternalFailure);
    // A deal that is over changes nothing beyond the belote facts.
    GameState done = play;
    done.set_phase(Phase::Done);
    // Taken after the refused calls, so the comparison measures the next call alone.
    const CardWeights before = b.weights;
    // Card 200 was refused above during play; once the deal is over the action is not examined, so
    // the same value passes without an exception.
    b.record_action(done, 1, 200);
    EXPECT_EQ(b.weights, before);
}

// Over random legal deals the hard facts are sound: the true holder of every hidden card
// keeps a positive weight, the observer's own cards stay certain, played cards are gone,
// and no weight turns negative or non-finite.
TEST(CardBeliefs, SoundOverRandomDeals) {
    // A fixed seed repeats the same deals on each run, so a failure can be reproduced from the
    // printed deal number.
    Rng rng = Rng::from_seed(77);
    for (int deal = 0; deal < 120; ++deal) {
        GameState g = deal_random(rng.below(4), rng);
        CardBeliefs beliefs[4];
        for (Seat o = 0; o < 4; ++o) {
            beliefs[o] = CardBeliefs::make(g, o);
            // Odd deals use 0.5 so that the hint for following low, which has no effect at factor
            // 1, is exercised as well.
            beliefs[o].factor = deal % 2 ? 0.5f : 1.0f;
        }
        while (g.phase() != Phase::Done) {
            uint64_t legal = legal_actions_mask(g);
            // Once there is a bid, about half of the turns are forced to pass by leaving only
            // action 0. Purely random choices would keep raising and rarely leave a low contract
            // to play.
            if (g.phase() == Phase::Bidding && g.bid_level != 0 && rng.below(2)) legal = 1;
            std::vector<uint8_t> acts;
            for (uint8_t a : BitIter64{legal}) acts.push_back(a);
            const uint8_t a = acts[rng.below(acts.size())];
            // All four observers see the action before step changes the state, in the same order
            // as in run_case.
            for (auto& b : beliefs) b.record_action(g, g.player, a);
            step(g, a);
            for (Seat o = 0; o < 4; ++o) {
                const CardWeights& w = beliefs[o].weights;
                for (Card c = 0; c < 32; ++c) {
                    for (Seat s = 0; s < 4; ++s) {
                        ASSERT_TRUE(std::isfinite(w[s][c]) && w[s][c] >= 0.0f);
                        if (g.played & bit(c)) {
                            ASSERT_EQ(w[s][c], 0.0f);
                        }
                        if (g.hands[o] & bit(c)) {
                            // Exactly 1 and 0, so hints must leave the observer's own cards alone
                            // through the whole deal, whoever acts.
                            ASSERT_EQ(w[s][c], s == o ? 1.0f : 0.0f);
                        }
                        if (g.hands[s] & bit(c)) {
                            // Zero would mean that a deduction excluded a card the seat really
                            // holds. Hints may shrink the weight but must keep it above zero.
                            ASSERT_GT(w[s][c], 0.0f)
                                << "deal " << deal << " observer " << int(o) << " seat " << int(s)
                                << " card " << int(c) << "\n" << to_cfn(g);
                        }
                    }
                }
            }
        }
    }
}
