#include <gtest/gtest.h>

#include <cmath>

#include "agent/bid.h"
#include "agent/models.h"
#include "bid/bid_eval/eval_helpers.h"
#include "bidplay_util.h"
#include "engine/game.h"
#include "player_fixtures.h"
#include "weight_files.h"

using namespace mirbex;
using namespace player_fixtures;
using bidplay_test::auction;

namespace {

std::unique_ptr<BidNetPolicy> make_policy(const BidWeights& w, bool aware, bool canonical, float penalty,
                                          float temperature, uint64_t seed = 1) {
    auto p = BidNetPolicy::create(w, aware, canonical, seed, penalty, temperature);
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : nullptr;
}

float score_of(const Decision& d, uint8_t a) {
    for (auto [x, s] : d.candidates)
        if (x == a) return s;
    ADD_FAILURE() << "no candidate " << int(a);
    return NAN;
}

MatchContext context_for(const GameState& g, int32_t ns, int32_t ew) {
    MatchContext c;
    c.tracking.reset(g);
    c.match_scores[0] = ns;
    c.match_scores[1] = ew;
    return c;
}

// The opening position of dealer 3: seat 0 (NS) to bid, with a fixed hand.
GameState opening() { return auction("7C 8C 9C JC QC 7H 8H 7D", {}); }

}  // namespace

TEST(BidNetPolicy, PenaltyTermsAtTemperatureZero) {
    auto p = make_policy(bid_const(108, {}), false, false, 1.0f, 0.0f);
    const GameState g = opening();
    auto d = p->decide(g, context_for(g, 0, 0));
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->source, "bid_nn");
    EXPECT_EQ(d->candidates.size(), 41u);  // pass and bids 1..40
    EXPECT_EQ(score_of(*d, PASS), 0.0f);
    EXPECT_EQ(score_of(*d, 1), 0.0f);          // 80: level index 0
    EXPECT_EQ(score_of(*d, 9), -0.25f);        // 100: level index 2
    EXPECT_EQ(score_of(*d, 33), -1.0f);        // 160: level index 8
    EXPECT_EQ(score_of(*d, 40), -2.5f);        // capot
    EXPECT_EQ(d->action, 4);                   // every 80 and pass tie at 0: the last of them wins
    EXPECT_EQ(d->candidates[0], (std::pair<uint8_t, float>{PASS, 0.0f}));  // sorted stably
    // Coinche and surcoinche, as the term table gives them.
    EXPECT_EQ(bid_penalty_term(COINCHE, 1.0f), 0.5f);
    EXPECT_EQ(bid_penalty_term(SURCOINCHE, 2.0f), 1.0f);
    EXPECT_EQ(bid_penalty_term(PASS, 1.0f), 0.0f);
    EXPECT_EQ(bid_penalty_term(33, 0.0f), 0.0f);
    EXPECT_EQ(bid_penalty_term(33, -1.0f), 0.0f);
    // Seat 1 may coinche an opponent's 80: it loses 0.5.
    const GameState c = auction("7S 8S 9S JS QS 7H 8H 7D", {1});
    auto dc = p->decide(c, context_for(c, 0, 0));
    EXPECT_EQ(score_of(*dc, COINCHE), -0.5f);
}

TEST(BidNetPolicy, MatchScoreTerms) {
    struct Case {
        const char* what;
        int32_t mine, theirs;
        uint8_t action;
        float term;
    };
    const Case cases[] = {
        {"both below 1600", 1590, 1599, 33, 0.0f},
        {"ahead: 160", 1750, 1400, 33, -0.08f},
        {"ahead: 130", 1750, 1400, 21, -0.02f},
        {"ahead: 140", 1750, 1400, 25, -0.04f},
        {"ahead: capot", 1750, 1400, 39, -0.15f},
        {"ahead: pass", 1750, 1400, PASS, 0.0f},
        {"behind: pass", 1300, 1800, PASS, -0.1f},
        {"behind: 160", 1300, 1800, 33, 0.08f},
        {"behind: 80", 1300, 1800, 2, -0.04f},
        {"behind: 110", 1300, 1800, 14, 0.0f},
        {"behind: 120", 1300, 1800, 17, 0.016f},
        {"behind: 130", 1300, 1800, 21, 0.032f},
        {"behind: capot", 1300, 1800, 37, 0.0f},
        {"close: 160", 1650, 1500, 36, -0.04f},
        {"close: capot", 1650, 1500, 40, -0.08f},
        {"close: pass", 1650, 1500, PASS, 0.0f},
        {"apart but neither rule", 1650, 1400, 33, 0.0f},
        {"extreme scores do not wrap", INT32_MAX, INT32_MIN, 33, -0.08f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(bid_score_term(c.action, c.mine, c.theirs), c.term);
    }

    // Through the policy: seat 1 (EW) bids, so its own score is the EW one.
    const GameState g = auction("7S 8S 9S JS QS 7H 8H 7D", {PASS});
    auto aware = make_policy(bid_const(108, {}), true, false, 0.0f, 0.0f);
    auto d = aware->decide(g, context_for(g, 1300, 1800));
    EXPECT_EQ(score_of(*d, PASS), 0.0f);  // EW is ahead: mine 1800, theirs 1300
    EXPECT_FLOAT_EQ(score_of(*d, 33), -0.08f);
    EXPECT_FLOAT_EQ(score_of(*d, 37), -0.15f);
    d = aware->decide(g, context_for(g, 1800, 1300));
    EXPECT_FLOAT_EQ(score_of(*d, PASS), -0.1f);
    EXPECT_FLOAT_EQ(score_of(*d, 33), 0.08f);

    // No effect on a net of 109 inputs or more, nor when sampling.
    auto wide = make_policy(bid_const(113, {}), true, false, 0.0f, 0.0f);
    EXPECT_EQ(score_of(*wide->decide(g, context_for(g, 1800, 1300)), PASS), 0.0f);
    auto hot = make_policy(bid_const(108, {}), true, false, 1.0f, 0.5f);
    auto h = hot->decide(g, context_for(g, 1800, 1300));
    for (auto [a, s] : h->candidates) EXPECT_EQ(s, 0.0f) << int(a);
}

TEST(BidNetPolicy, EqualBestScoresTakeTheLaterActionAndListTheEarlierFirst) {
    std::array<float, 43> v{};
    v.fill(-1.0f);
    v[6] = 2.0f;
    v[19] = 2.0f;
    auto p = make_policy(bid_const(110, v), false, false, 0.0f, 0.0f);
    const GameState g = opening();
    auto d = p->decide(g, context_for(g, 0, 0));
    EXPECT_EQ(d->action, 19);
    ASSERT_GE(d->candidates.size(), 3u);
    EXPECT_EQ(d->candidates[0].first, 6);
    EXPECT_EQ(d->candidates[1].first, 19);
    EXPECT_EQ(d->candidates[2], (std::pair<uint8_t, float>{PASS, -1.0f}));
    // No legal bid (the auction is over): pass and an empty list.
    GameState done = g;
    done.set_phase(Phase::Done);
    auto e = p->decide(done, context_for(done, 0, 0));
    EXPECT_EQ(e->action, PASS);
    EXPECT_TRUE(e->candidates.empty());
}

TEST(BidNetPolicy, CanonicalNetAnswersInNaturalActions) {
    // Values by canonical action index.
    std::array<float, 43> v{};
    for (int i = 0; i < 43; ++i) v[i] = 0.01f * i;
    // Clubs 5, hearts 2, diamonds 1, spades 0: canonical suits [C, H, D, S].
    const GameState g = opening();
    auto c = make_policy(bid_const(108, v), false, true, 0.0f, 0.0f);
    auto d = c->decide(g, context_for(g, 0, 0));
    EXPECT_EQ(d->action, 37);  // capot spades sits at canonical 40
    EXPECT_FLOAT_EQ(score_of(*d, 37), 0.40f);
    EXPECT_FLOAT_EQ(score_of(*d, 4), 0.01f);   // 80 clubs = canonical 80 of slot 0
    EXPECT_FLOAT_EQ(score_of(*d, 1), 0.04f);   // 80 spades = canonical slot 3
    EXPECT_FLOAT_EQ(score_of(*d, 2), 0.02f);   // 80 hearts = slot 1
    EXPECT_FLOAT_EQ(score_of(*d, PASS), 0.0f);
    // With a hand already in canonical order the canonical net equals the plain one.
    const GameState id = auction("7S 8S 9S JS 7H 8H 7D 7C", {});
    auto plain = make_policy(bid_random(113, 3), true, false, 0.3f, 0.0f);
    auto canon = make_policy(bid_random(113, 3), true, true, 0.3f, 0.0f);
    auto a = plain->decide(id, context_for(id, 100, 50));
    auto b = canon->decide(id, context_for(id, 100, 50));
    EXPECT_EQ(a->action, b->action);
    EXPECT_EQ(a->candidates, b->candidates);
}

TEST(BidNetPolicy, SoftmaxDrawUsesOneWordPerDecision) {
    // Equal values at temperature 1: 41 weights of 1, r = 41 u, the k-th candidate (0-based)
    // is taken at the first k with r <= k + 1.
    auto p = make_policy(bid_const(108, {}), false, false, 5.0f, 1.0f, 77);
    Rng ref = Rng::from_seed(77);
    const GameState g = opening();
    for (int i = 0; i < 6; ++i) {
        const float r = 41.0f * ref.unit_f32();
        const int k = std::max(0, static_cast<int>(std::ceil(r)) - 1);
        auto d = p->decide(g, context_for(g, 0, 0));
        EXPECT_EQ(d->action, k) << i;  // candidates 0..40 are the actions 0..40
        EXPECT_EQ(d->candidates.front().first, PASS);  // raw equal scores keep list order
    }
}

TEST(BidNetPolicy, RefusesNarrowNetsAndLoadsThroughTheCache) {
    auto narrow = BidNetPolicy::create(bid_const(100, {}), false, false, 1, 0, 0, "/m/bid.bin");
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().kind, AgentError::Kind::Model);
    EXPECT_EQ(narrow.error().text,
              "/m/bid.bin: bid network input width 100 cannot be fed (the bid observation has at least 108 floats)");
    // A 114-wide net reads the 108 layout followed by zeros.
    EXPECT_TRUE(BidNetPolicy::create(bid_const(114, {}), false, false, 1, 0, 0));

    weight_files::TempDir dir;
    const BidWeights w = bid_random(110, 5, 8);
    const std::string path = weight_files::write_floats(dir.path("bid.bin"), w.floats);
    BidWeightCache cache;
    auto cached = bid_weights(cache, path, 8);
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)->obs_dim, 110u);
    auto p = make_policy(**cached, false, false, 0.0f, 0.0f);
    auto q = make_policy(w, false, false, 0.0f, 0.0f);
    const GameState g = opening();
    EXPECT_EQ(p->decide(g, context_for(g, 0, 0))->candidates, q->decide(g, context_for(g, 0, 0))->candidates);
}

TEST(RuleBidPolicy, AsksItsRuleBidder) {
    MatchContext ctx;
    for (uint8_t kind = 0; kind < 6; ++kind) {
        RuleBidPolicy p(kind);
        for (uint64_t seed : {1, 2, 3}) {
            Rng rng = Rng::from_seed(seed);
            const GameState g = deal_random(2, rng);
            auto d = p.decide(g, ctx);
            ASSERT_TRUE(d);
            EXPECT_STREQ(d->source, "bid_rule");
            EXPECT_TRUE(d->candidates.empty());
            EXPECT_EQ(d->action, bid_with(bid_function_of(kind), g));
        }
    }
    EXPECT_THROW(RuleBidPolicy(uint8_t{6}), InternalFailure);
}

namespace {

std::shared_ptr<const PlaygenModel> bid_head_model(std::initializer_list<std::pair<int, float>> biases) {
    PlaygenModel m = blank_playgen(2);
    for (float& b : m.bid_head_b) b = -100.0f;
    for (auto [a, b] : biases) m.bid_head_b[a] = b;
    return std::make_shared<const PlaygenModel>(std::move(m));
}

}  // namespace

TEST(PlaygenBidPolicy, ArgmaxOfTheLegalLogits) {
    // Coinche (41) is not legal at the opening: the best legal logit is action 5.
    PlaygenBidPolicy p(0.0f, bid_head_model({{41, 9.0f}, {5, 3.0f}, {6, 3.0f}}), 0, 1);
    const GameState g = opening();
    MatchContext ctx;
    p.init_deal(g);
    auto d = p.decide(g, ctx);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->source, "playgen_bid");
    EXPECT_EQ(d->action, 5);  // the first of two equal logits
    EXPECT_TRUE(d->candidates.empty());
}

TEST(PlaygenBidPolicy, FallsBackToImprovedV2) {
    MatchContext ctx;
    Rng rng = Rng::from_seed(8);
    const GameState g = deal_random(1, rng);
    const Action rule = bid_with(BidFunction::ImprovedV2, g);
    // Before the first init_deal.
    PlaygenBidPolicy before(0.0f, bid_head_model({{5, 3.0f}}), g.player, 1);
    auto d = before.decide(g, ctx);
    EXPECT_STREQ(d->source, "playgen_bid_fallback");
    EXPECT_EQ(d->action, rule);
    // A version-1 model has no bid head.
    PlaygenBidPolicy v1(1.0f, std::make_shared<const PlaygenModel>(blank_playgen(1)), g.player, 1);
    v1.init_deal(g);
    d = v1.decide(g, ctx);
    EXPECT_STREQ(d->source, "playgen_bid_fallback");
    EXPECT_EQ(d->action, rule);
    // After a 25th bid the sampler has overflowed.
    PlaygenBidPolicy over(0.0f, bid_head_model({{PASS, 50.0f}}), 0, 1);
    GameState a = g;
    over.init_deal(a);
    for (Action b = 1; b <= 24; ++b) {
        over.observe(a, a.player, b);
        step(a, b);
    }
    EXPECT_STREQ(over.decide(a, ctx)->source, "playgen_bid");
    EXPECT_EQ(over.decide(a, ctx)->action, PASS);
    over.observe(a, a.player, 25);
    step(a, 25);
    d = over.decide(a, ctx);
    EXPECT_STREQ(d->source, "playgen_bid_fallback");
    EXPECT_EQ(d->action, bid_with(BidFunction::ImprovedV2, a));
    // A version-3 model is accepted, and refused at the first deal.
    PlaygenModel m3 = blank_playgen(3);
    PlaygenBidPolicy v3(0.0f, std::make_shared<const PlaygenModel>(std::move(m3)), 0, 1);
    EXPECT_THROW(v3.init_deal(g), InternalFailure);
}

TEST(PlaygenBidPolicy, TemperatureBelowTheFloorSamplesAtTheFloor) {
    // Logits 1.0 (action 5) and 0.999 (action 6): at T = 0.001 action 5 weighs 1 and action
    // 6 e^-1; at 0.0005 it would weigh e^-2. A first draw u between the two thresholds
    // 1 / (1 + e^-1) and 1 / (1 + e^-2) gives action 6 at the floor, 5 at a true 0.0005.
    const double lo = 1.0 / (1.0 + std::exp(-1.0)), hi = 1.0 / (1.0 + std::exp(-2.0));
    uint64_t seed = 0;
    for (uint64_t s = 1; s < 1000 && !seed; ++s) {
        const double u = Rng::from_seed(s).unit_f32();
        if (u > lo + 0.01 && u < hi - 0.01) seed = s;
    }
    ASSERT_NE(seed, 0u);
    const GameState g = opening();
    MatchContext ctx;
    for (float t : {0.0005f, 0.001f}) {
        PlaygenBidPolicy p(t, bid_head_model({{5, 1.0f}, {6, 0.999f}}), 0, seed);
        p.init_deal(g);
        EXPECT_EQ(p.decide(g, ctx)->action, 6) << t;
    }
    // The draw advances: a long run visits both actions.
    PlaygenBidPolicy p(0.001f, bid_head_model({{5, 1.0f}, {6, 0.999f}}), 0, 3);
    p.init_deal(g);
    int sixes = 0;
    for (int i = 0; i < 40; ++i) sixes += p.decide(g, ctx)->action == 6;
    EXPECT_GT(sixes, 0);
    EXPECT_LT(sixes, 40);
}
