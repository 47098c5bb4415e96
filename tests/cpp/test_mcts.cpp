// MCTS over full-information states, information-set MCTS and the tree-search card players.
#include <gtest/gtest.h>

#include <vector>

#include "bid/bid_eval/eval_helpers.h"
#include "bidplay_util.h"
#include "engine/game.h"
#include "agent/ismcts.h"
#include "search/determinize.h"
#include "search/mcts.h"
#include "search/naive_ismcts.h"
#include "search/rollout.h"
#include "search/smart_ismcts.h"

using namespace mirbex;

namespace {

GameState seeded_deal(uint64_t seed) {
    Rng rng = Rng::from_seed(seed);
    return deal_random(static_cast<uint8_t>(seed & 3), rng);
}

// The deal bid out by the heuristic bidder, then `cards` cards played heuristically.
// nullopt when the auction ends with four passes.
std::optional<GameState> heuristic_position(uint64_t seed, unsigned cards) {
    GameState g = seeded_deal(seed);
    while (g.phase() == Phase::Bidding) apply_bid(g, heuristic_bid(g));
    if (g.phase() != Phase::Playing) return std::nullopt;
    for (unsigned i = 0; i < cards; ++i) apply_play(g, heuristic_play_action(g));
    return g;
}

// Reference value of one action: apply it, finish the deal with the heuristic
// choices, score x 0.0005 per team.
std::array<float, 2> reference_value(GameState g, Action a) {
    step(g, a);
    while (g.phase() != Phase::Done) {
        if (g.phase() == Phase::Bidding)
            apply_bid(g, heuristic_bid(g));
        else
            apply_play(g, heuristic_play_action(g));
    }
    const DealScore s = deal_score(g);
    return {static_cast<float>(s.ns) * 0.0005f, static_cast<float>(s.ew) * 0.0005f};
}

std::vector<uint8_t> legal_list(const GameState& g) {
    std::vector<uint8_t> v;
    for (uint8_t a : BitIter64{legal_actions_mask(g)}) v.push_back(a);
    return v;
}

// A rule auction, then `cards` cards played heuristically; nullopt when passed out.
std::optional<GameState> play_position(uint64_t seed, unsigned cards) {
    GameState g = seeded_deal(seed);
    while (g.phase() == Phase::Bidding) apply_bid(g, bid_with(BidFunction::ImprovedV2, g));
    if (g.phase() != Phase::Playing) return std::nullopt;
    for (unsigned i = 0; i < cards; ++i) apply_play(g, heuristic_play_action(g));
    return g;
}

GameState first_play_position(uint64_t seed, unsigned cards) {
    for (;; ++seed)
        if (auto g = play_position(seed, cards)) return *g;
}

std::vector<uint8_t> actions_of(const MctsStats& st) {
    std::vector<uint8_t> v;
    for (auto [a, n] : st.visit_counts) v.push_back(a);
    return v;
}

uint32_t sum_of(const MctsStats& st) {
    uint32_t s = 0;
    for (auto [a, n] : st.visit_counts) s += n;
    return s;
}

// A position nobody can deal: every other seat has shown a void in every suit.
GameState undealable(const GameState& g) {
    GameState b = g;
    for (unsigned s = 0; s < 4; ++s)
        if (s != b.player) b.voids[s] = 0x0F;
    return b;
}

// A seeded generator that counts its draws.
struct CountingSource final : RandomSource {
    explicit CountingSource(uint64_t seed) : rng(Rng::from_seed(seed)) {}
    uint32_t next_u32() override {
        ++draws;
        return rng.next_u32();
    }
    Rng rng;
    uint64_t draws = 0;
};

constexpr IsMctsConfig QUICK{0, 50, UCB_EXPLORATION, 3};

GameState finished_deal() {
    GameState g = seeded_deal(3);
    for (int i = 0; i < 4; ++i) apply_bid(g, PASS);
    return g;
}

}  // namespace

TEST(MctsUcb1, ScoresByHandOnTinyTree) {
    // Node with 10 visits, player to act on team 1. Scores (C = 1.4142135):
    //   A 5 visits, 2.5 -> 1.45971;  B 3, 0.3 -> 1.33897;  C 2, 0.0 -> 1.51743;  D 4, 1.8 -> 1.52298.
    // C holds a large NS sum that must not be read for team 1.
    std::vector<Node> nodes(5);
    auto child = [&](uint32_t i, uint32_t visits, float ns, float ew) {
        nodes[i].visits = visits;
        nodes[i].sums[0] = ns;
        nodes[i].sums[1] = ew;
    };
    nodes[0].visits = 10;
    child(1, 5, 0.0f, 2.5f);
    child(2, 3, 0.0f, 0.3f);
    child(3, 2, 10.0f, 0.0f);
    child(4, 4, 0.0f, 1.8f);
    const std::vector<Edge> edges = {{1, 0}, {2, 1}, {3, 2}, {4, 3}};
    EXPECT_EQ(ucb1_select(edges, nodes, 10, 1, UCB_EXPLORATION), 3u);
    // Without exploration only q counts: A (0.5) beats D (0.45).
    EXPECT_EQ(ucb1_select(edges, nodes, 10, 1, 0.0f), 0u);
    // Read for NS, C's q of 5 wins.
    EXPECT_EQ(ucb1_select(edges, nodes, 10, 0, UCB_EXPLORATION), 2u);

    // Equal scores keep the earlier edge.
    child(2, 5, 0.0f, 2.5f);
    EXPECT_EQ(ucb1_select(std::vector<Edge>{{2, 5}, {1, 6}}, nodes, 10, 1, UCB_EXPLORATION), 0u);

    // The first edge without a child, or with an unvisited child, is taken at once.
    EXPECT_EQ(ucb1_select(std::vector<Edge>{{1, 0}, {NO_CHILD, 1}, {4, 2}}, nodes, 10, 1, UCB_EXPLORATION), 1u);
    nodes[3].visits = 0;
    EXPECT_EQ(ucb1_select(std::vector<Edge>{{1, 0}, {4, 1}, {3, 2}, {NO_CHILD, 3}}, nodes, 10, 1, UCB_EXPLORATION),
              2u);
}

TEST(Mcts, ExpandAddsLegalActionsInOrder) {
    MctsSearch m;
    const GameState bidding = seeded_deal(1);
    m.search(bidding, {0, UCB_EXPLORATION});
    ASSERT_EQ(m.tree().size(), 1u);
    EXPECT_EQ(m.tree()[0].first_edge, 0u);
    EXPECT_EQ(m.tree()[0].edge_count, 41u);
    for (unsigned i = 0; i < 41; ++i) {
        EXPECT_EQ(m.root_edges()[i].action, i);
        EXPECT_EQ(m.root_edges()[i].child, NO_CHILD);
    }
    const GameState play = *heuristic_position(7, 2);
    m.expand(0, play);  // appended after the root's bidding edges
    EXPECT_EQ(m.tree()[0].first_edge, 41u);
    std::vector<uint8_t> got;
    for (const Edge& e : m.root_edges()) got.push_back(e.action);
    EXPECT_EQ(got, legal_list(play));
}

TEST(Mcts, FewOrNoIterations) {
    struct Case {
        const char* name;
        GameState state;
        uint32_t iterations;
    };
    const GameState lead = *heuristic_position(11, 0);
    const GameState bidding = seeded_deal(5);
    const Case cases[] = {
        {"bidding, 0", bidding, 0}, {"lead, 0", lead, 0}, {"bidding, 5", bidding, 5},
        {"lead, 3", lead, 3},       {"lead, 1", lead, 1},
    };
    MctsSearch m;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MctsStats st = m.search_with_stats(c.state, {c.iterations, UCB_EXPLORATION});
        const auto legal = legal_list(c.state);
        ASSERT_EQ(st.visit_counts.size(), legal.size());
        ASSERT_LT(c.iterations, legal.size());
        for (unsigned i = 0; i < legal.size(); ++i) {
            EXPECT_EQ(st.visit_counts[i].first, legal[i]);
            EXPECT_EQ(st.visit_counts[i].second, i < c.iterations ? 1u : 0u);
        }
        EXPECT_EQ(st.root_visits, c.iterations);
        EXPECT_EQ(st.best_action, c.iterations == 0 ? 0 : legal[0]);
    }
}

TEST(Mcts, FinishedRootHasNoEdges) {
    MctsSearch m;
    for (uint32_t n : {0u, 1u, 9u}) {
        const MctsStats st = m.search_with_stats(finished_deal(), {n, UCB_EXPLORATION});
        EXPECT_TRUE(st.visit_counts.empty());
        EXPECT_EQ(st.root_visits, n);
        EXPECT_EQ(st.best_action, 0);
    }
}

TEST(Mcts, RootVisitsAndDeterminism) {
    MctsSearch a, b;
    for (uint64_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(seed);
        const auto pos = heuristic_position(seed, seed % 5);
        const GameState g = pos ? *pos : seeded_deal(seed);
        for (const GameState& s : {g, seeded_deal(seed)}) {
            const MctsStats x = a.search_with_stats(s, {300, UCB_EXPLORATION});
            b.search_with_stats(seeded_deal(seed + 100), {50, UCB_EXPLORATION});  // reuse must not leak
            const MctsStats y = b.search_with_stats(s, {300, UCB_EXPLORATION});
            EXPECT_EQ(x.visit_counts, y.visit_counts);
            EXPECT_EQ(x.root_visits, y.root_visits);
            EXPECT_EQ(x.best_action, y.best_action);
            EXPECT_EQ(x.root_visits, 300u);
            uint32_t sum = 0;
            for (auto [act, v] : x.visit_counts) sum += v;
            EXPECT_EQ(sum, 300u);  // every iteration passes one root edge
            // The tree grew one node per iteration.
            EXPECT_EQ(a.tree().size(), 301u);
        }
    }
}

TEST(Mcts, BackedUpValuesFollowTheMoversTeam) {
    // After one visit per legal action, the next visit goes to the action with the
    // best heuristic play-out value for the mover's team (exploration terms are equal).
    MctsSearch m;
    int checked_cases = 0;
    for (uint64_t seed = 30; seed < 60; ++seed) {
        const auto pos = heuristic_position(seed, seed % 28);
        if (!pos) continue;
        const auto legal = legal_list(*pos);
        if (legal.size() < 2) continue;
        const unsigned team = team_of(pos->player);
        unsigned best = 0;
        float best_v = 0.0f;
        for (unsigned i = 0; i < legal.size(); ++i) {
            const float v = reference_value(*pos, legal[i])[team];
            if (i == 0 || v > best_v) best = i, best_v = v;
        }
        const MctsStats st = m.search_with_stats(*pos, {static_cast<uint32_t>(legal.size() + 1), UCB_EXPLORATION});
        for (unsigned i = 0; i < legal.size(); ++i) EXPECT_EQ(st.visit_counts[i].second, i == best ? 2u : 1u);
        // The children visited once hold their play-out values.
        for (unsigned i = 0; i < legal.size(); ++i) {
            if (i == best) continue;
            const Node& c = m.tree()[m.root_edges()[i].child];
            const auto v = reference_value(*pos, legal[i]);
            EXPECT_EQ(c.sums[0], v[0]);
            EXPECT_EQ(c.sums[1], v[1]);
        }
        ++checked_cases;
    }
    EXPECT_GT(checked_cases, 10);
}

TEST(Mcts, FourPassPlayOutScoresZero) {
    // Two-card suits only, and no suit worth more than 9 to the heuristic bidder
    // counting side aces, so it passes the deal out.
    CardSet h[4];
    h[0] = bidplay_test::cards("AS 7S AH 8H QD KD 10C 7C");
    h[1] = bidplay_test::cards("JS 8S 9H KH 9D 10D JC QC");
    h[2] = bidplay_test::cards("QS KS 10H 7H AD 7D AC 8C");
    h[3] = bidplay_test::cards("9S 10S JH QH JD 8D 9C KC");
    GameState g = GameState::initial(h, 0);
    {
        GameState t = g;
        while (t.phase() == Phase::Bidding) apply_bid(t, heuristic_bid(t));
        ASSERT_EQ(t.contract.level, 0);
    }
    MctsSearch m;
    m.search(g, {1, UCB_EXPLORATION});
    ASSERT_EQ(m.tree().size(), 2u);
    EXPECT_EQ(m.root_edges()[0].action, PASS);
    EXPECT_EQ(m.tree()[1].visits, 1u);
    EXPECT_FALSE(m.tree()[1].terminal);
    EXPECT_EQ(m.tree()[0].sums[0], 0.0f);
    EXPECT_EQ(m.tree()[0].sums[1], 0.0f);
    // Three passes in: the pass edge ends the deal in a terminal leaf worth (0, 0).
    for (int i = 0; i < 3; ++i) apply_bid(g, PASS);
    m.search(g, {1, UCB_EXPLORATION});
    EXPECT_TRUE(m.tree()[1].terminal);
    EXPECT_EQ(m.tree()[1].edge_count, 0u);
    EXPECT_EQ(m.tree()[0].sums[0], 0.0f);
    EXPECT_EQ(m.tree()[0].sums[1], 0.0f);
}

TEST(Mcts, ReservedArraysCoverTwoThousandIterations) {
    MctsSearch m;
    const size_t nodes = m.node_capacity(), edges = m.edge_capacity();
    EXPECT_GE(nodes, MctsSearch::RESERVED_NODES);
    EXPECT_GE(edges, MctsSearch::RESERVED_EDGES);
    m.search(*heuristic_position(2, 0), {2000, UCB_EXPLORATION});
    EXPECT_EQ(m.tree().size(), 2001u);
    EXPECT_EQ(m.node_capacity(), nodes);
    EXPECT_EQ(m.edge_capacity(), edges);
}

TEST(Mcts, BrokenStatesFail) {
    // A player to act without a card cannot be played out.
    GameState g = *heuristic_position(4, 0);
    g.hands[g.player] = 0;
    MctsSearch m;
    EXPECT_THROW(m.search(g, {1, UCB_EXPLORATION}), InternalFailure);
    GameState bad = seeded_deal(4);
    bad.phase_byte = 7;
    EXPECT_THROW(m.search(bad, {1, UCB_EXPLORATION}), InternalFailure);
}

TEST(IsMctsScaling, PerWorldIterationsAndBudget) {
    struct Case {
        unsigned cards;
        uint32_t value;
        uint32_t iterations;
        uint64_t budget_ms;
    };
    const Case cases[] = {
        {8, 50, 50, 50},  {1, 50, 6, 6},       {1, 7, 1, 1},     {3, 100, 37, 37},
        {8, 0, 1, 1},     {0, 50, 1, 1},       {5, 1, 1, 1},
        // The iteration product is 32-bit and wraps; the budget product is 64-bit.
        {8, 0x40000000u, 1, 0x40000000u},      {8, 0xFFFFFFFFu, 0x1FFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cards << " cards, " << c.value);
        EXPECT_EQ(ismcts_world_iterations(c.cards, c.value), c.iterations);
        EXPECT_EQ(ismcts_budget_ms(c.cards, c.value), c.budget_ms);
    }
}

TEST(IsMctsCollect, BestActionRules) {
    const GameState play = first_play_position(1, 0);  // eight legal cards at the lead
    const auto legal = legal_list(play);
    GameState done = play;
    while (done.phase() == Phase::Playing) apply_play(done, heuristic_play_action(done));

    std::array<uint32_t, 64> counts{};
    // Counts on illegal actions are never reported.
    for (unsigned a = 0; a < 64; ++a) counts[a] = 1000 + a;
    counts[legal[2]] = 7;
    counts[legal[5]] = 7;
    for (unsigned i : {0u, 1u, 3u, 4u, 6u, 7u}) counts[legal[i]] = 3;
    MctsStats st = ismcts_detail::collect(play, counts, 4);
    EXPECT_EQ(actions_of(st), legal);
    EXPECT_EQ(st.root_visits, 6 * 3 + 14u);
    EXPECT_EQ(st.best_action, legal[2]);  // tie with legal[5] keeps the lower action

    counts = {};
    st = ismcts_detail::collect(play, counts, 0);
    EXPECT_EQ(st.best_action, legal[0]);
    EXPECT_EQ(st.root_visits, 0u);
    st = ismcts_detail::collect(play, counts, 3);  // worlds searched, no visit at all
    EXPECT_EQ(st.best_action, 0);

    // A finished deal: nothing reported; 0 when a world was searched, 64 when none was.
    counts[0] = 9;
    st = ismcts_detail::collect(done, counts, 2);
    EXPECT_TRUE(st.visit_counts.empty());
    EXPECT_EQ(st.root_visits, 0u);
    EXPECT_EQ(st.best_action, 0);
    EXPECT_EQ(ismcts_detail::collect(done, counts, 0).best_action, 64);
}

TEST(IsMcts, SearchesScaleWithTheCardsInHand) {
    // time_ms 0 still gives a 1 ms budget; every world adds cards x 50 / 8 root visits.
    struct Case {
        const char* name;
        GameState state;
        uint32_t per_world;
    };
    const Case cases[] = {
        {"opening lead", first_play_position(3, 0), 50},
        {"following", first_play_position(4, 9), 37},   // 6 cards left
        {"last card", first_play_position(5, 31), 6},
    };
    NaiveIsMctsSearch naive;
    SmartIsMctsSearch smart;
    Rng rng = Rng::from_seed(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        smart.init_deal(c.state, c.state.player);
        for (int variant = 0; variant < 2; ++variant) {
            const MctsStats st = variant == 0 ? naive.search_with_stats(c.state, QUICK, rng)
                                              : smart.search_with_stats(c.state, QUICK, rng);
            const uint32_t worlds = variant == 0 ? naive.last_worlds() : smart.last_worlds();
            EXPECT_GE(worlds, 1u);
            EXPECT_EQ(actions_of(st), legal_list(c.state));
            EXPECT_EQ(st.root_visits, worlds * c.per_world);
            EXPECT_EQ(sum_of(st), st.root_visits);
            EXPECT_TRUE(legal_actions_mask(c.state) >> st.best_action & 1);
        }
    }
}

TEST(IsMcts, NoWorldGivesTheLowestLegalAction) {
    const GameState g = undealable(first_play_position(6, 5));
    Rng rng = Rng::from_seed(2);
    ASSERT_FALSE(determinize_greedy(g, g.player, rng));
    const auto legal = legal_list(g);
    ASSERT_GE(legal.size(), 2u);
    const IsMctsConfig cfg{2, 50, UCB_EXPLORATION, 3};

    NaiveIsMctsSearch naive;
    SmartIsMctsSearch smart;
    smart.init_deal(g, g.player);
    for (const MctsStats& st : {naive.search_with_stats(g, cfg, rng), smart.search_with_stats(g, cfg, rng)}) {
        EXPECT_EQ(st.best_action, legal[0]);
        EXPECT_EQ(st.root_visits, 0u);
        EXPECT_EQ(actions_of(st), legal);
        EXPECT_EQ(sum_of(st), 0u);
    }
    EXPECT_EQ(naive.last_worlds(), 0u);
    EXPECT_EQ(smart.last_worlds(), 0u);
}

TEST(IsMcts, SmartSearchWithoutBeliefsDealsGreedyWorlds) {
    const GameState g = first_play_position(7, 0);
    SmartIsMctsSearch smart;
    EXPECT_FALSE(smart.beliefs);
    smart.record_action(g, g.player, heuristic_play_action(g));  // ignored without beliefs
    EXPECT_FALSE(smart.beliefs);
    CountingSource src(3);
    const MctsStats st = smart.search_with_stats(g, QUICK, src);
    const uint32_t worlds = smart.last_worlds();
    EXPECT_GE(worlds, 1u);
    EXPECT_EQ(st.root_visits, worlds * 50);  // eight cards in hand
    // At the opening lead nothing constrains the deal, so every attempt gave a world: the search drew
    // exactly what as many greedy deals draw from the same seed.
    CountingSource replay(3);
    for (uint32_t i = 0; i < worlds; ++i) ASSERT_TRUE(determinize_greedy(g, g.player, replay));
    EXPECT_EQ(src.draws, replay.draws);
}

TEST(IsMcts, SmartSearchFollowsTheDeal) {
    GameState g = seeded_deal(8);
    const Seat me = 2;
    SmartIsMctsSearch smart;
    smart.init_deal(g, me);
    CardBeliefs ref = CardBeliefs::make(g, me);
    ASSERT_TRUE(smart.beliefs);
    EXPECT_EQ(smart.beliefs->soft, 1);
    EXPECT_EQ(smart.beliefs->factor, 1.0f);
    for (int i = 0; i < 12 && g.phase() != Phase::Done; ++i) {
        const Action a = g.phase() == Phase::Bidding ? bid_with(BidFunction::ImprovedV2, g) : heuristic_play_action(g);
        smart.record_action(g, g.player, a);
        ref.record_action(g, g.player, a);
        step(g, a);
    }
    EXPECT_EQ(smart.beliefs->weights, ref.weights);
}

TEST(IsMcts, NormalizedWeights) {
    CardWeights w{};
    w[0][3] = 1.0f, w[1][3] = 3.0f;                    // -> 0.25, 0.75
    w[1][9] = 0.5f, w[2][9] = 0.5f, w[3][9] = 1.0f;    // -> 0.25, 0.25, 0.5
    w[2][20] = 2.0f;                                   // -> 1
    const CardWeights n = normalized_card_weights(w);
    EXPECT_EQ(n[0][3], 0.25f);
    EXPECT_EQ(n[1][3], 0.75f);
    EXPECT_EQ(n[1][9], 0.25f);
    EXPECT_EQ(n[2][9], 0.25f);
    EXPECT_EQ(n[3][9], 0.5f);
    EXPECT_EQ(n[2][20], 1.0f);
    EXPECT_EQ(n[0][0] + n[1][0] + n[2][0] + n[3][0], 0.0f);  // a zero sum is left alone
}

TEST(TreeSearchPlayers, DecisionRecords) {
    const GameState bidding = seeded_deal(13);
    const GameState play = first_play_position(14, 3);
    GameState done = play;
    while (done.phase() == Phase::Playing) apply_play(done, heuristic_play_action(done));
    const MatchContext ctx;

    SmartIsMctsPlayer smart(QUICK, bidding.player, 1);
    NaiveIsMctsPlayer naive(QUICK, 2);
    OracleMctsPlayer oracle({200, UCB_EXPLORATION});
    smart.init_deal(bidding);

    struct Case {
        const char* name;
        CardPlayer* player;
        const GameState* state;
        const char* source;
    };
    const Case cases[] = {
        {"smart, auction", &smart, &bidding, "smart_ismcts"}, {"naive, auction", &naive, &bidding, "naive_ismcts"},
        {"oracle, auction", &oracle, &bidding, "oracle_mcts"}, {"smart, play", &smart, &play, "smart_ismcts"},
        {"naive, play", &naive, &play, "naive_ismcts"},       {"oracle, play", &oracle, &play, "oracle_mcts"},
        {"oracle, done", &oracle, &done, "oracle_mcts"},
    };
    MctsSearch ref;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = c.player->decide(*c.state, ctx);
        ASSERT_TRUE(d);
        EXPECT_STREQ(d->source, c.source);
        EXPECT_TRUE(d->candidates.empty());
        EXPECT_EQ(d->determinizations, 0u);
        EXPECT_EQ(d->elapsed_ms, 0.0);
        EXPECT_EQ(d->worlds, (std::array<uint32_t, 4>{}));
        if (c.player == &oracle)
            EXPECT_EQ(d->action, ref.search_with_stats(*c.state, {200, UCB_EXPLORATION}).best_action);
        else if (c.state == &bidding)
            EXPECT_EQ(d->action, bid_with(BidFunction::ImprovedV2, bidding));
        else
            EXPECT_TRUE(legal_plays(play) & bit(d->action));
    }
    EXPECT_EQ(oracle.decide(done, ctx)->action, 0);
    EXPECT_GE(naive.last_worlds(), 1u);
}

TEST(TreeSearchPlayers, SmartPlayerFollowsTheDeal) {
    GameState g = seeded_deal(15);
    const Seat me = 1;
    SmartIsMctsPlayer p(QUICK, me, 4);
    p.set_time_budget(500);  // no effect: the config's budget holds
    EXPECT_FALSE(p.search().beliefs);
    // Without init_deal it still decides, on greedy worlds.
    const GameState lead = first_play_position(16, 0);
    SmartIsMctsPlayer fresh(QUICK, lead.player, 5);
    const auto d0 = fresh.decide(lead, MatchContext{});
    ASSERT_TRUE(d0);
    EXPECT_TRUE(legal_plays(lead) & bit(d0->action));

    p.init_deal(g);
    CardBeliefs ref = CardBeliefs::make(g, me);
    while (g.phase() != Phase::Done) {
        Action a;
        if (g.player == me) {
            const auto d = p.decide(g, MatchContext{});
            ASSERT_TRUE(d);
            a = d->action;
            ASSERT_TRUE(legal_actions_mask(g) >> a & 1);
        } else {
            a = g.phase() == Phase::Bidding ? bid_with(BidFunction::ImprovedV2, g) : heuristic_play_action(g);
        }
        p.observe(g, g.player, a);
        ref.record_action(g, g.player, a);
        step(g, a);
    }
    EXPECT_EQ(p.search().beliefs->weights, ref.weights);
}
