/*
 * Checks which card the players choose and what they report about it, on hand-written deals and on
 * seeded deals played part of the way. Expected results are worked out beside the player: by
 * running the network on the observation writers' output, calling the solver or rule functions
 * directly, or stepping the random generator by hand. A player is built, sometimes through a
 * factory that may refuse its input, then asked to decide from a game state and a match context.
 * For the network players the context's tracking must belong to the same deal, so it is reset or
 * followed along first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "agent/dmc.h"
#include "bidplay_util.h"
#include "dmc/dmc_obs.h"
#include "engine/game.h"
#include "player_fixtures.h"
#include "rule_player.h"
#include "search/rollout.h"

using namespace mirbex;
using namespace player_fixtures;
using bidplay_test::card;
using bidplay_test::cards;
using bidplay_test::position;

namespace {

// Gives distinct values for a nonzero step, so a swapped index shows up. With step 0.01 the
// largest is 0.31, well below the 3.0 or 5.0 that tests plant on one card.
std::array<float, 32> ramp(float step) {
    std::array<float, 32> q{};
    for (int i = 0; i < 32; ++i) q[i] = step * i;
    return q;
}

std::unique_ptr<DmcPlayer> make_dmc(const DmcWeights& w, bool residual = false) {
    auto p = DmcPlayer::create(w, residual);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns void and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : nullptr;
}

// The elapsed time is compared with exactly zero, so a player that measured its own decision would
// fail here.
void expect_plain_decision(const Decision& d, const char* source) {
    EXPECT_STREQ(d.source, source);
    EXPECT_EQ(d.determinizations, 0u);
    EXPECT_EQ(d.elapsed_ms, 0.0);
    EXPECT_EQ(d.worlds, (std::array<uint32_t, 4>{}));
}

// Seat 0 leads under a spade contract with a hand whose plain suits sort D (3 cards), H
// (2 cards, A K), C (2 cards, 8 7): canonical order [S, D, H, C].
GameState canonical_lead() {
    const std::string h[4] = {"7S KH AH 7D 8D 9D 7C 8C", "8S 9S JS QS KS 10S AS 7H",
                              "8H 9H JH QH 10H JD QD KD", "10D AD 9C JC QC KC 10C AC"};
    // The numbers are trump (0, spades), level, the contract's team and the seat that leads. Seat
    // 0 leads here for its own side, so its eight cards are all legal.
    return position(h, 0, 8, 0, 0);
}

}  // namespace

TEST(DmcPlayer, NaturalNetScoresEveryLegalCardInCardOrder) {
    // Indexed by card number, 8 * suit + rank: KH is 8 + 5 = 13 and 8C is 24 + 1 = 25, so the tie
    // is met at KH first.
    std::array<float, 32> q = ramp(0.01f);
    q[card("KH")] = 5.0f;
    q[card("8C")] = 5.0f;  // a later card with the same value does not replace the first
    auto p = make_dmc(dmc_const(415, q));
    const GameState g = canonical_lead();
    MatchContext ctx;
    ctx.tracking.reset(g);
    auto d = p->decide(g, ctx);
    ASSERT_TRUE(d);
    expect_plain_decision(*d, "dmc");
    EXPECT_EQ(d->action, card("KH"));
    std::vector<std::pair<uint8_t, float>> want;
    for (const char* c : {"7S", "KH", "AH", "7D", "8D", "9D", "7C", "8C"}) want.emplace_back(card(c), q[card(c)]);
    EXPECT_EQ(d->candidates, want);
}

TEST(DmcPlayer, CanonicalNetReportsRealCardsInCanonicalOrder) {
    // Values by canonical position: slot 0 spades, 1 diamonds, 2 hearts, 3 clubs.
    std::array<float, 32> q = ramp(0.01f);
    // The natural number of KH is 13, but hearts sit in slot 2 here, so its value is read from 16
    // + 5 = 21. A player that skipped the mapping would read q[13] instead.
    q[16 + 5] = 3.0f;  // canonical K of slot 2 = KH
    auto p = make_dmc(dmc_const(411, q));
    EXPECT_TRUE(p->canonical());
    const GameState g = canonical_lead();
    MatchContext ctx;
    ctx.tracking.reset(g);
    auto [a, cands] = p->evaluate(g, ctx.tracking);
    EXPECT_EQ(a, card("KH"));
    // The order follows the slots, so diamonds come before hearts although their card numbers are
    // higher. 7D is card 16 but slot 1, rank 0, hence q[8]; AH is slot 2, rank 7, hence q[23].
    const std::vector<std::pair<uint8_t, float>> want = {
        {card("7S"), q[0]},  {card("7D"), q[8]},  {card("8D"), q[9]},  {card("9D"), q[10]},
        {card("KH"), q[21]}, {card("AH"), q[23]}, {card("7C"), q[24]}, {card("8C"), q[25]}};
    EXPECT_EQ(cands, want);
}

TEST(DmcPlayer, FeedsTheObservationsOfTheTracking) {
    // Mid-deal positions: the player's values equal the network on the observation writers'
    // output, and zero-weighted inputs past the 415th change nothing.
    for (unsigned cards_played : {0u, 5u, 13u}) {
        SCOPED_TRACE(cards_played);
        Followed f = played_deal(40 + cards_played, cards_played % 4, cards_played);
        const CardSet legal = legal_plays(f.g);

        DmcWeights w415 = dmc_random(415, 7);
        DmcNet ref = dmc_net_from_weights(w415);
        // The residual flag is set apart from the weights, so it has to be repeated here to match
        // the player made with true; otherwise the two would compute different functions.
        ref.residual = true;
        const auto obs = make_observation(f.g, f.ctx.tracking.played_by, f.ctx.tracking.play_order,
                                          f.ctx.tracking.bid_history, f.ctx.tracking.dealer);
        const auto q = ref.evaluate(obs);
        auto p = make_dmc(w415, true);
        auto [a, cands] = p->evaluate(f.g, f.ctx.tracking);
        ASSERT_EQ(cands.size(), static_cast<size_t>(std::popcount(legal)));
        for (auto [c, v] : cands) EXPECT_EQ(v, q[c]) << int(c);

        // The same first layer widened to 420 inputs, the extra columns random.
        DmcWeights w420 = w415;
        w420.obs_dim = 420;
        w420.floats.clear();
        weight_files::Lcg extra(99);
        const size_t h = w415.hidden;
        // The first layer is stored row by row, so the new columns go after each run of 415 floats
        // rather than at the end: row 1 moves from offset 415 to 420. Appending them in one block
        // would shift the later rows.
        for (size_t r = 0; r < h; ++r) {
            w420.floats.insert(w420.floats.end(), w415.floats.begin() + r * 415, w415.floats.begin() + (r + 1) * 415);
            for (int k = 0; k < 5; ++k) w420.floats.push_back(extra.next());
        }
        // What follows the first weight matrix does not depend on the input width and is copied as
        // it is.
        w420.floats.insert(w420.floats.end(), w415.floats.begin() + h * 415, w415.floats.end());
        auto wide = make_dmc(w420, true);
        auto [a2, cands2] = wide->evaluate(f.g, f.ctx.tracking);
        // The extra columns hold random weights, so equal results mean that the inputs feeding
        // them were zero.
        EXPECT_EQ(a2, a);
        EXPECT_EQ(cands2, cands);

        DmcNet cref = dmc_net_from_weights(dmc_random(411, 8));
        std::vector<float> cobs(411);
        write_observation_tr(cobs.data(), cobs.size(), f.g, f.ctx.tracking);
        const auto cq = cref.evaluate(cobs);
        const Seat s = f.g.player;
        // Cards already played are added back to the hand, so the slot order is that of the seat's
        // full hand and does not shift as cards leave it during the deal.
        const auto order = canonical_play_order(f.g.contract.trump, f.g.hands[s] | f.ctx.tracking.played_by[s]);
        auto cp = make_dmc(dmc_random(411, 8));
        for (auto [c, v] : cp->evaluate(f.g, f.ctx.tracking).second) {
            // Turns the real card back into a network index: find the slot that holds its suit,
            // then add the rank. The loop has no bound and relies on the order containing that
            // suit.
            unsigned slot = 0;
            while (order[slot] != suit_of(c)) ++slot;
            EXPECT_EQ(v, cq[8 * slot + rank_of(c)]) << int(c);
        }
    }
}

TEST(DmcPlayer, OneLegalCardNoLegalCardAndNanValues) {
    // Last card of the deal: the only legal card is the only candidate.
    Followed f = played_deal(3, 1, 31);
    auto p = make_dmc(dmc_const(415, ramp(-1.0f)));
    auto d = p->decide(f.g, f.ctx);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->candidates.size(), 1u);
    EXPECT_EQ(d->action, lowest_card(f.g.hands[f.g.player]));
    EXPECT_EQ(d->candidates[0].first, d->action);

    // Deal over: no candidate, card 0 (natural) or the trump seven (canonical).
    f.act(d->action);
    ASSERT_EQ(f.g.phase(), Phase::Done);
    d = p->decide(f.g, f.ctx);
    EXPECT_TRUE(d->candidates.empty());
    EXPECT_EQ(d->action, 0);
    auto c = make_dmc(dmc_const(411, ramp(1.0f)));
    // Index 0 means slot 0, rank 0 to a canonical net. Slot 0 is the trump suit, which is hearts
    // in this deal, so the answer is 7H and not card 0.
    EXPECT_EQ(c->decide(f.g, f.ctx)->action, make_card(1, 0));

    // Values that never beat -inf still give a legal card: the first.
    std::array<float, 32> nan{};
    nan.fill(std::numeric_limits<float>::quiet_NaN());
    auto n = make_dmc(dmc_const(415, nan));
    const GameState g = canonical_lead();
    MatchContext ctx;
    ctx.tracking.reset(g);
    EXPECT_EQ(n->decide(g, ctx)->action, card("7S"));
    // 7S and KH come before AH and are NaN. They must not become the running best, since 1.0 > NaN
    // is false and AH could then not replace them.
    nan[card("AH")] = 1.0f;
    EXPECT_EQ(make_dmc(dmc_const(415, nan))->decide(g, ctx)->action, card("AH"));
}

TEST(DmcPlayer, RefusesWidthsItCannotFeed) {
    // 412 and 414 lie between the accepted widths 411 and 415, so a plain range check would not
    // pass this test.
    for (size_t d : {372ul, 412ul, 414ul, 100ul}) {
        auto p = DmcPlayer::create(dmc_const(d, {}), false, "/m/play.bin");
        ASSERT_FALSE(p.has_value()) << d;
        EXPECT_EQ(p.error().kind, AgentError::Kind::Model);
        // rfind with position 0 matches at the start alone, so this is a prefix test. The path
        // given to create comes first in the message; without a path the message starts at the
        // text itself.
        EXPECT_EQ(p.error().text.rfind("/m/play.bin: card-play network input width " + std::to_string(d), 0), 0u)
            << p.error().text;
    }
    auto bare = DmcPlayer::create(dmc_const(372, {}), false);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().text.rfind("card-play network input width 372", 0), 0u);
    for (size_t d : {411ul, 415ul, 444ul}) EXPECT_TRUE(DmcPlayer::create(dmc_const(d, {}), false)) << d;
}

TEST(RuleAndHeuristicPlayers, DecideWithTheirProceduresAndNoCandidates) {
    RulePlayer rule;
    HeuristicPlayer heur;
    // This context is not updated for any of the positions, so the expected actions must come from
    // the game state alone.
    MatchContext ctx;
    for (unsigned n : {0u, 1u, 6u, 17u, 30u}) {
        Followed f = played_deal(60 + n, n % 4, n);
        auto r = rule.decide(f.g, ctx);
        auto h = heur.decide(f.g, ctx);
        ASSERT_TRUE(r && h);
        expect_plain_decision(*r, "rule");
        expect_plain_decision(*h, "heuristic");
        EXPECT_TRUE(r->candidates.empty() && h->candidates.empty());
        EXPECT_EQ(r->action, rule_player_action(f.g));
        EXPECT_EQ(h->action, heuristic_play_action(f.g));
    }
    // One legal card: played without further rules.
    Followed last = played_deal(5, 2, 31);
    const Card only = lowest_card(last.g.hands[last.g.player]);
    EXPECT_EQ(rule.decide(last.g, ctx)->action, only);
    EXPECT_EQ(heur.decide(last.g, ctx)->action, only);
    // Deal over: card 0, never the out-of-range "no choice".
    last.act(only);
    EXPECT_EQ(rule.decide(last.g, ctx)->action, 0);
    EXPECT_EQ(heur.decide(last.g, ctx)->action, 0);
}

TEST(RulePlayer, SecondHandBeatsTheLeadCheaplyOrPlaysItsCheapest) {
    // Spades trump; West leads 9 of hearts, North (seat 0) follows.
    const std::string beat[4] = {"7H JH AH 7D", "8S 9S 8D 9D", "8H KH 10D AD", "9H QH 7C 8C"};
    RulePlayer rule;
    MatchContext ctx;
    // JH and AH both beat the 9 and JH is the cheaper winner. 7D is not legal while North can
    // follow hearts.
    EXPECT_EQ(rule.decide(position(beat, 0, 8, 1, 3, {"9H"}), ctx)->action, card("JH"));
    const std::string low[4] = {"7H 8H KH 7D", "8S 9S 8D 9D", "9H QH 10D AD", "AH JH 7C 8C"};
    // Nothing beats a plain ace, so North gives up its lowest heart and keeps the king.
    EXPECT_EQ(rule.decide(position(low, 0, 8, 1, 3, {"AH"}), ctx)->action, card("7H"));
    // Defence leads a master ace.
    const std::string lead[4] = {"AH 9H 7D 8D", "KH 8S 9D 10D", "QH 9S JD QD", "JH 10S KD AD"};
    // Team 1 holds the contract, which makes seat 0 a defender.
    EXPECT_EQ(rule.decide(position(lead, 0, 8, 1, 0), ctx)->action, card("AH"));
}

namespace {

// A late position of a seeded deal where at least three cards share the best double-dummy
// value for the side to move and their card points differ.
struct Tied {
    Followed f;
    std::vector<uint8_t> best;  // in solver order
};

// Searches seeds in a fixed order, so it returns the same position on each run. The played counts
// are multiples of four: the seat to move leads a new trick with 5, 4 or 3 cards, and a leader may
// play any of them.
Tied tied_position() {
    OraclePlayer probe;
    for (uint64_t seed = 1; seed < 400; ++seed) {
        for (unsigned played : {12u, 16u, 20u}) {
            Followed f = played_deal(seed, seed % 4, played);
            const auto d = probe.decide(f.g, f.ctx);
            if (d->candidates.size() < 3) continue;
            // Values are counted for seats 0 and 2 whoever is to move, so those seats want the
            // maximum and seats 1 and 3 the minimum.
            const bool ns = (f.g.player & 1) == 0;
            float w = d->candidates[0].second;
            for (auto [c, v] : d->candidates) w = ns ? std::max(w, v) : std::min(w, v);
            std::vector<uint8_t> best;
            std::set<int> points;
            for (auto [c, v] : d->candidates)
                if (v == w) best.push_back(c), points.insert(card_points(c, f.g.contract.trump));
            // Two different point values are needed, or cheapest and dearest could not be told
            // apart.
            if (best.size() >= 3 && points.size() >= 2) return {f, best};
        }
    }
    // Records the failure and returns an empty list, on which the callers' ASSERT stops the test.
    ADD_FAILURE() << "no tied position";
    return {played_deal(1, 0, 0), {}};
}

}  // namespace

TEST(OraclePlayer, TieBreaksAmongCardsOfBestValue) {
    Tied t = tied_position();
    ASSERT_FALSE(t.best.empty());
    const unsigned trump = t.f.g.contract.trump;
    auto pts = [&](uint8_t c) { return card_points(c, trump); };
    // Keeps the first card unless a later one is strictly better. The comparisons below settle
    // equal points by the lower card number, so the result does not depend on solver order.
    auto by = [&](auto better) {
        uint8_t a = t.best[0];
        for (uint8_t c : t.best)
            if (better(c, a)) a = c;
        return a;
    };
    const uint8_t lowest = *std::min_element(t.best.begin(), t.best.end());
    const uint8_t highest = *std::max_element(t.best.begin(), t.best.end());
    const uint8_t cheapest = by([&](uint8_t c, uint8_t a) { return pts(c) < pts(a) || (pts(c) == pts(a) && c < a); });
    const uint8_t dearest = by([&](uint8_t c, uint8_t a) { return pts(c) > pts(a) || (pts(c) == pts(a) && c < a); });
    const SolveScores solved = solve_with_scores(t.f.g);

    const std::pair<const char*, uint8_t> cases[] = {
        {"", solved.best_card},     {"order", solved.best_card}, {"lowest", lowest},
        {"highest", highest},       {"cheapest", cheapest},      {"dearest", dearest},
    };
    for (auto [name, want] : cases) {
        SCOPED_TRACE(name);
        auto p = OraclePlayer::with_tiebreak(name);
        ASSERT_TRUE(p);
        auto d = p->decide(t.f.g, t.f.ctx);
        ASSERT_TRUE(d);
        expect_plain_decision(*d, "oracle");
        EXPECT_EQ(d->action, want);
        ASSERT_EQ(d->candidates.size(), solved.count);
        // The candidates list the solver's scores in full and in its order, not just the tied
        // cards.
        for (size_t i = 0; i < solved.count; ++i) {
            EXPECT_EQ(d->candidates[i].first, solved.scores[i].card);
            EXPECT_EQ(d->candidates[i].second, static_cast<float>(solved.scores[i].score));
        }
        EXPECT_EQ(p->random_state(), OraclePlayer::RANDOM_START);  // deterministic modes draw nothing
    }
}

TEST(OraclePlayer, RandomTieBreaksFollowTheXorshiftState) {
    Tied t = tied_position();
    ASSERT_FALSE(t.best.empty());
    const unsigned trump = t.f.g.contract.trump;
    unsigned least = 99;
    for (uint8_t c : t.best) least = std::min<unsigned>(least, card_points(c, trump));
    // Keeps solver order, because the draw below picks by position in this list.
    std::vector<uint8_t> cheap;
    for (uint8_t c : t.best)
        if (card_points(c, trump) == least) cheap.push_back(c);

    for (const char* name : {"random", "random_cheap"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t>& pool = std::string(name) == "random" ? t.best : cheap;
        auto a = OraclePlayer::with_tiebreak(name);
        auto b = OraclePlayer::with_tiebreak(name);
        uint64_t x = 0x2545F4914F6CDD1Dull;
        std::set<uint8_t> seen;
        for (int i = 0; i < 12; ++i) {
            // One xorshift step per decision, taken before the draw: the new state modulo the pool
            // size is the index. With three tied cards, a state that leaves remainder 2 picks the
            // third.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            const uint8_t want = pool[x % pool.size()];
            const uint8_t got = a->decide(t.f.g, t.f.ctx)->action;
            EXPECT_EQ(got, want) << i;
            // A second player with the same mode stays in step with the first, so the state
            // belongs to the instance and is not shared.
            EXPECT_EQ(b->decide(t.f.g, t.f.ctx)->action, got);
            EXPECT_EQ(a->random_state(), x);
            seen.insert(got);
        }
        // A pool of one card can show no variety, which may happen for the cheapest cards.
        if (pool.size() > 1) {
            EXPECT_GT(seen.size(), 1u);
        }
        a->init_deal(t.f.g);  // a new deal keeps the state
        EXPECT_EQ(a->random_state(), x);
    }
}

TEST(OraclePlayer, TieBreakNamesAndOneLegalCard) {
    for (const char* ok : {"", "order", "lowest", "highest", "cheapest", "dearest", "random", "random_cheap"})
        EXPECT_TRUE(OraclePlayer::with_tiebreak(ok)) << ok;
    // Names are matched exactly, with case and spaces counting, and the message shows the name
    // quoted with its quotes and newlines escaped.
    const std::pair<std::string, std::string> bad[] = {
        {"Lowest", "\"Lowest\""}, {"rand\"om", "\"rand\\\"om\""}, {"a\nb", "\"a\\nb\""}, {" order", "\" order\""}};
    for (const auto& [name, quoted] : bad) {
        auto p = OraclePlayer::with_tiebreak(name);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), "unknown oracle tiebreak " + quoted +
                                 " (order|lowest|highest|cheapest|dearest|random|random_cheap)");
    }
    Followed last = played_deal(7, 3, 31);
    auto p = OraclePlayer::with_tiebreak("random");
    auto d = p->decide(last.g, last.ctx);
    ASSERT_EQ(d->candidates.size(), 1u);
    EXPECT_EQ(d->action, lowest_card(last.g.hands[last.g.player]));
}
