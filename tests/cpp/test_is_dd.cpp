#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/isdd.h"
#include "engine/game.h"
#include "engine/rng.h"
#include "engine/scoring.h"
#include "playgen/infer.h"
#include "playgen/tokens.h"
#include "playgen_fixtures.h"
#include "search/determinize.h"
#include "search/is_dd.h"
#include "search/solver.h"
#include "weight_files.h"
#include "worlds/retain.h"
#include "worlds/sources.h"

using namespace mirbex;
using weight_files::Floats;
using weight_files::TempDir;

namespace {

// ------------------------------------------------------------------ fixtures

// A world source answering from a script, one entry per call (nothing past its end), or,
// when `uniform_per_call` is set, up to that many greedy worlds per call.
struct TestSource final : WorldSource {
    std::vector<AgentResult<std::vector<World>>> script;
    std::optional<size_t> uniform_per_call;
    std::chrono::milliseconds sleep{0};
    std::vector<size_t> requests;
    Rng own = Rng::from_seed(99);

    const char* name() const override { return "test"; }
    void init_deal(const GameState&, uint8_t) override {}
    void observe(const GameState&, uint8_t, uint8_t) override {}
    AgentResult<std::vector<World>> worlds(const GameState& state, uint8_t observer, size_t n,
                                           RandomSource&) override {
        requests.push_back(n);
        if (sleep.count()) std::this_thread::sleep_for(sleep);
        if (uniform_per_call) {
            std::vector<World> out;
            for (size_t i = 0; i < std::min(n, *uniform_per_call); ++i)
                if (auto g = determinize_greedy(state, observer, own)) out.push_back(as_world(*g));
            return out;
        }
        const size_t k = requests.size() - 1;
        if (k < script.size()) return script[k];
        return std::vector<World>{};
    }
    size_t calls() const { return requests.size(); }
    static World as_world(const GameState& g) {
        World w;
        for (unsigned s = 0; s < 4; ++s) w.hands[s] = g.hands[s];
        return w;
    }
};

struct CountingRng final : RandomSource {
    Rng rng;
    size_t words = 0;
    explicit CountingRng(uint64_t seed) : rng(Rng::from_seed(seed)) {}
    uint32_t next_u32() override {
        ++words;
        return rng.next_u32();
    }
};

// The first bidder bids 80 in `trump`, three passes follow, then `cards` cards, each the
// lowest legal one; `seen(g, a)` hears of every action just before it is played.
template <class Seen>
void bid_and_play(GameState& g, unsigned trump, unsigned cards, Seen&& seen) {
    for (Action a : {bid_action(8, trump), PASS, PASS, PASS}) {
        seen(g, a);
        step(g, a);
    }
    for (unsigned i = 0; i < cards; ++i) {
        const Action a = lowest_card(legal_plays(g));
        seen(g, a);
        step(g, a);
    }
}
void bid_and_play(GameState& g, unsigned trump, unsigned cards) {
    bid_and_play(g, trump, cards, [](const GameState&, Action) {});
}

// A deal followed by a search from its first bid, as `bid_and_play` drives it.
struct Followed {
    GameState g{};
    IsDdSearch search;
    Seat seat = 0;

    Followed(uint64_t seed, unsigned cards, Seat observer, unsigned trump = 0, const IsDdConfig& config = {}) {
        Rng rng = Rng::from_seed(seed);
        g = deal_random(static_cast<uint8_t>(seed & 3), rng);
        seat = observer;
        search.init_deal(g, observer, config);
        bid_and_play(g, trump, cards, [&](const GameState& at, Action a) { search.record_action(at, at.player, a); });
    }
    World truth() const { return TestSource::as_world(g); }
};

// A bare playing state without any history in the search (no beliefs).
GameState playing_state(uint64_t seed, unsigned cards, unsigned trump = 0) {
    Rng rng = Rng::from_seed(seed);
    GameState g = deal_random(static_cast<uint8_t>(seed & 3), rng);
    bid_and_play(g, trump, cards);
    return g;
}

IsDdConfig count_config(uint32_t n, bool parallel = false) {
    IsDdConfig c;
    c.determinizations = n;
    c.parallel = parallel;
    return c;
}

// Tiny judges: every hidden layer sees zero weights, so the outputs are the head biases.
BidNet bias_bid_net(const std::vector<float>& bias43, size_t obs_dim = 108) {
    const uint64_t h = 2;
    Floats f;
    for (int l = 0; l < 2; ++l) f.fill((l == 0 ? obs_dim : h) * h, 0).fill(h, 0).fill(h, 1).fill(h, 0);
    f.fill(43 * h, 0);
    for (float b : bias43) f.v.push_back(b);
    auto net = BidNet::from_floats_with_layers(f.v, h, obs_dim, false, 2);
    EXPECT_TRUE(net.has_value());
    return std::move(*net);
}

std::vector<float> dmc_bias_floats(const std::vector<float>& bias32, uint64_t h, uint64_t obs_dim) {
    Floats f;
    for (int l = 0; l < 3; ++l) f.fill((l == 0 ? obs_dim : h) * h, 0).fill(h, 0).fill(h, 1).fill(h, 0);
    f.fill(32 * h, 0);
    for (float b : bias32) f.v.push_back(b);
    return f.v;
}

DmcNet bias_dmc_net(const std::vector<float>& bias32) {
    auto net = DmcNet::from_floats(dmc_bias_floats(bias32, 1, 411), 1, 411, false);
    EXPECT_TRUE(net.has_value());
    return std::move(*net);
}

void expect_same_report(const IsDdReport& a, const IsDdReport& b) {
    EXPECT_EQ(a.action, b.action);
    EXPECT_EQ(a.solved, b.solved);
    EXPECT_EQ(a.worlds, b.worlds);
    EXPECT_EQ(a.candidates, b.candidates);
}

// Restores an environment variable at the end of a test.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    explicit EnvGuard(const char* n) : name(n) {
        if (const char* v = getenv(n)) old = v;
    }
    ~EnvGuard() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

}  // namespace

// ------------------------------------------------------------------ shortcuts

TEST(IsDdShortcut, SingleLegalCardAnswersAtOnce) {
    const GameState g = playing_state(3, 28);  // last trick: one card each
    ASSERT_EQ(popcount(legal_plays(g)), 1);
    for (auto [objective, value] : {std::pair{PlayObjective::DealScore, 0.0f}, {PlayObjective::CardPoints, 81.0f}}) {
        IsDdSearch s;
        TestSource src;
        src.uniform_per_call = 100;
        IsDdConfig c = count_config(5);
        c.objective = objective;
        CountingRng rng(1);
        auto rep = s.run_search(g, c, rng, &src);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(rep->action, lowest_card(legal_plays(g)));
        ASSERT_EQ(rep->candidates.size(), 1u);
        EXPECT_EQ(rep->candidates[0].first, rep->action);
        EXPECT_EQ(rep->candidates[0].second, value);
        EXPECT_EQ(rep->solved, 0u);
        EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{}));
        EXPECT_EQ(src.calls(), 0u);
        EXPECT_EQ(rng.words, 0u);

        // Without the shortcuts the passes still run.
        c.early_termination = false;
        auto full = s.run_search(g, c, rng, &src);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(full->solved, 5u);
        EXPECT_EQ(src.calls(), 1u);
    }
}

TEST(IsDdShortcut, WorldFixedByTheBeliefsIsSolvedOnce) {
    Followed f(11, 8, 0);
    const Seat me = f.g.player;
    ASSERT_GT(popcount(legal_plays(f.g)), 1);
    // Beliefs that leave each hidden card to its true holder alone.
    for (unsigned c = 0; c < 32; ++c)
        for (unsigned s = 0; s < 4; ++s)
            f.search.beliefs->weights[s][c] = (f.g.hands[s] >> c) & 1 ? 1.0f : 0.0f;
    TestSource src;
    src.uniform_per_call = 10;
    IsDdConfig c = count_config(20);
    c.objective = PlayObjective::CardPoints;
    Rng rng = Rng::from_seed(2);
    auto rep = f.search.run_search(f.g, c, rng, &src);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(rep->solved, 1u);
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{}));
    EXPECT_EQ(src.calls(), 0u);
    const SolveScores truth = solve_with_scores(f.g);
    ASSERT_EQ(rep->candidates.size(), truth.count);
    float best = (me & 1) ? 1e9f : -1e9f;
    for (size_t k = 0; k < truth.count; ++k) {
        EXPECT_EQ(rep->candidates[k].first, truth.scores[k].card);
        EXPECT_EQ(rep->candidates[k].second, static_cast<float>(truth.scores[k].score));
        best = (me & 1) ? std::min(best, rep->candidates[k].second) : std::max(best, rep->candidates[k].second);
    }
    for (auto [card, v] : rep->candidates)
        if (card == rep->action) {
            EXPECT_EQ(v, best);
        }

    // A hidden card left to two seats: no shortcut, the passes run.
    Card hidden = 0;
    for (unsigned c2 = 0; c2 < 32; ++c2)
        if (f.g.hands[(me + 1) & 3] >> c2 & 1) hidden = c2;
    f.search.beliefs->weights[(me + 2) & 3][hidden] = 1.0f;
    auto rep2 = f.search.run_search(f.g, c, rng, &src);
    ASSERT_TRUE(rep2.has_value());
    EXPECT_EQ(rep2->solved, 20u);
}

TEST(IsDdShortcut, FinishedDealIsItsOwnFixedWorld) {
    // Every card is known once the deal is played out: the state itself is the one world.
    Followed f(13, 32, 1);
    ASSERT_EQ(f.g.phase(), Phase::Done);
    TestSource src;
    src.uniform_per_call = 10;
    CountingRng rng(4);
    auto rep = f.search.run_search(f.g, count_config(20), rng, &src);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(rep->solved, 1u);
    EXPECT_TRUE(rep->candidates.empty());
    EXPECT_EQ(rep->action, 64);
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{}));
    EXPECT_EQ(src.calls(), 0u);
    EXPECT_EQ(rng.words, 0u);
}

// ------------------------------------------------------------------ gathering passes

TEST(IsDdPasses, CountModePassSizesFollowTheBatch) {
    const GameState g = playing_state(5, 12);
    IsDdSearch s;
    s.batch_override = 8;  // as with eight pool threads
    Rng rng = Rng::from_seed(3);
    auto rep = s.run_search(g, count_config(20), rng, nullptr);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(s.last_passes, (std::vector<uint32_t>{8, 8, 4}));
    EXPECT_EQ(rep->solved, 20u);
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{0, 0, 0, 20}));

    // A schedule indexed by cards in hand overrides the count; 0 reads as 1.
    IsDdConfig c = count_config(20);
    DetsSchedule sched{};
    sched[popcount(g.hands[g.player])] = 0;
    c.dets_schedule = sched;
    auto one = s.run_search(g, c, rng, nullptr);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->solved, 1u);
    EXPECT_EQ(s.last_passes, (std::vector<uint32_t>{1}));
}

TEST(IsDdPasses, SourceSurplusFirstThenDeterminizedAndDrySourceIsLeftAlone) {
    const GameState g = playing_state(6, 12);
    Rng dealer = Rng::from_seed(7);
    std::vector<World> five;
    for (int i = 0; i < 5; ++i) five.push_back(TestSource::as_world(*determinize_greedy(g, g.player, dealer)));
    TestSource src;
    src.script.push_back(five);
    IsDdSearch s;
    s.batch_override = 8;
    Rng rng = Rng::from_seed(8);
    auto rep = s.run_search(g, count_config(20), rng, &src);
    ASSERT_TRUE(rep.has_value());
    // First request: 20 at yield 1.0. Yield then 0.75 + 0.25 * 5/20 = 0.8125: ceil(12 / 0.8125) = 15.
    EXPECT_EQ(src.requests, (std::vector<size_t>{20, 15}));
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{5, 0, 0, 15}));
    EXPECT_EQ(rep->solved, 20u);
    EXPECT_TRUE(s.world_buffer.empty());
    EXPECT_DOUBLE_EQ(s.source_yield_avg, 0.75 * 0.8125);

    // The averages carry over: the next decision asks ceil(20 / max(0.609375, 5/9)) = 33.
    TestSource again;
    auto rep2 = s.run_search(g, count_config(20), rng, &again);
    ASSERT_TRUE(rep2.has_value());
    EXPECT_EQ(again.requests.front(), 33u);
}

TEST(IsDdPasses, BufferIsLastInFirstOut) {
    const GameState g = playing_state(9, 8);
    World good = TestSource::as_world(g);
    World bad = good;
    bad.hands[(g.player + 1) & 3] |= bit(lowest_card(g.hands[g.player]));  // overlaps the searcher
    for (auto [script, solved] : {std::pair{std::vector<World>{good, bad}, 0u}, {std::vector<World>{bad, good}, 1u}}) {
        TestSource src;
        src.script.push_back(script);
        IsDdSearch s;
        s.batch_override = 1;
        Rng rng = Rng::from_seed(1);
        auto rep = s.run_search(g, count_config(1), rng, &src);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(rep->solved, solved);
        EXPECT_EQ(rep->worlds[0], solved);
        EXPECT_TRUE(s.world_buffer.empty());
    }
}

TEST(IsDdPasses, BadWorldsAreRejectedBeforeSolving) {
    const GameState g = playing_state(10, 10);
    const Seat me = g.player;
    const Seat other = (me + 1) & 3, third = (me + 2) & 3;
    const World good = TestSource::as_world(g);
    const Card mine = lowest_card(g.hands[me]);
    const Card theirs = lowest_card(g.hands[other]);
    const Card played = lowest_card(g.played);

    World overlap = good;
    overlap.hands[third] |= bit(theirs);
    World missing = good;
    missing.hands[other] &= ~bit(theirs);
    World swapped_count = good;  // right cards in all, wrong counts
    swapped_count.hands[other] &= ~bit(theirs);
    swapped_count.hands[third] |= bit(theirs);
    World played_again = good;
    played_again.hands[other] = (played_again.hands[other] & ~bit(theirs)) | bit(played);
    World not_mine = good;  // searcher's hand swapped with another seat's card
    not_mine.hands[me] = (good.hands[me] & ~bit(mine)) | bit(theirs);
    not_mine.hands[other] = (good.hands[other] & ~bit(theirs)) | bit(mine);
    World everything = good;  // a hand of 32 cards
    everything.hands[other] = 0xFFFFFFFFu;

    struct Case {
        World w;
        bool fits;
    } cases[] = {{good, true},          {overlap, false},      {missing, false}, {swapped_count, false},
                 {played_again, false}, {not_mine, false},     {everything, false}};
    std::vector<World> script;
    for (const Case& c : cases) {
        EXPECT_EQ(world_fits(c.w, g, me), c.fits);
        script.push_back(c.w);
    }
    TestSource src;
    src.script.push_back(script);
    IsDdSearch s;
    s.batch_override = 7;
    Rng rng = Rng::from_seed(4);
    auto rep = s.run_search(g, count_config(7, true), rng, &src);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(rep->solved, 1u);
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{1, 0, 0, 0}));
}

TEST(IsDdPasses, SourceErrorOnTheSecondCallLeavesAnEmptyBuffer) {
    const GameState g = playing_state(12, 12);
    Rng dealer = Rng::from_seed(5);
    std::vector<World> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(TestSource::as_world(*determinize_greedy(g, g.player, dealer)));
    TestSource src;
    src.script.push_back(ten);
    src.script.push_back(std::unexpected(AgentError::world_source("boom")));
    IsDdSearch s;
    s.batch_override = 8;
    Rng rng = Rng::from_seed(6);
    auto rep = s.run_search(g, count_config(20), rng, &src);
    ASSERT_FALSE(rep.has_value());
    EXPECT_EQ(rep.error().kind, AgentError::Kind::WorldSource);
    EXPECT_EQ(rep.error().text, "boom");
    EXPECT_EQ(src.calls(), 2u);
    EXPECT_TRUE(s.world_buffer.empty());
}

TEST(IsDdPasses, TimeModeClosesASlowSource) {
    const GameState g = playing_state(13, 16);
    TestSource src;
    src.uniform_per_call = 6;
    src.sleep = std::chrono::milliseconds(120);
    IsDdSearch s;
    s.batch_override = 4;
    IsDdConfig c = count_config(20);
    c.time_ms = 400;  // four cards in hand: 200 ms
    c.batch = 6;
    Rng rng = Rng::from_seed(1);
    auto rep = s.run_search(g, c, rng, &src);
    ASSERT_TRUE(rep.has_value());
    // One call of 120 ms; with less than that left the source is closed and the six
    // buffered worlds finish the decision.
    EXPECT_EQ(src.requests, (std::vector<size_t>{6}));
    EXPECT_EQ(rep->solved, 6u);
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{6, 0, 0, 0}));
    EXPECT_EQ(s.last_passes, (std::vector<uint32_t>{4, 2}));
    EXPECT_GE(s.source_time_avg, 120000.0);
}

TEST(IsDdPasses, MaxWorldsCapsRequestsAndPasses) {
    const GameState g = playing_state(14, 16);
    IsDdConfig c = count_config(20);
    c.time_ms = 60000;
    c.max_worlds = 10;
    {
        TestSource src;
        src.uniform_per_call = 1000;
        IsDdSearch s;
        s.batch_override = 4;
        Rng rng = Rng::from_seed(2);
        auto rep = s.run_search(g, c, rng, &src);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(src.requests, (std::vector<size_t>{10}));  // min(max(128, 4), 10)
        EXPECT_EQ(s.last_passes, (std::vector<uint32_t>{4, 4, 2}));
        EXPECT_EQ(rep->solved, 10u);
    }
    {
        IsDdSearch s;  // no source: whole passes until the cap is reached
        s.batch_override = 4;
        Rng rng = Rng::from_seed(2);
        auto rep = s.run_search(g, c, rng, nullptr);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(rep->solved, 12u);
    }
}

TEST(IsDdPasses, MinWorldsPastTheDeadline) {
    {
        const GameState g = playing_state(15, 8);
        IsDdSearch s;
        s.batch_override = 4;
        IsDdConfig c = count_config(1);
        c.time_ms = 1;
        c.min_worlds = 12;
        Rng rng = Rng::from_seed(3);
        auto rep = s.run_search(g, c, rng, nullptr);
        ASSERT_TRUE(rep.has_value());
        EXPECT_GE(rep->solved, 12u);
        EXPECT_EQ(rep->solved % 4, 0u);
    }
    {
        // Determinizations that always fail: every other seat is void in a suit that still
        // has hidden cards. A dry source call uses up the budget; 64 empty passes end it.
        GameState g = playing_state(16, 0);
        const Seat me = g.player;
        for (unsigned s = 0; s < 4; ++s)
            if (s != me) g.voids[s] |= 1u << suit_of(lowest_card(~g.hands[me]));
        TestSource src;
        src.sleep = std::chrono::milliseconds(3);
        IsDdSearch s;
        s.batch_override = 2;
        IsDdConfig c = count_config(1);
        c.time_ms = 1;
        c.min_worlds = 5;
        Rng rng = Rng::from_seed(3);
        auto rep = s.run_search(g, c, rng, &src);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(rep->solved, 0u);
        EXPECT_EQ(s.last_passes.size(), 64u);
        EXPECT_EQ(src.calls(), 1u);
        EXPECT_EQ(rep->action, lowest_card(legal_plays(g)));
    }
}

TEST(IsDdPasses, BeliefFractionAndWeights) {
    // belief_frac 0: every world greedy, yet one word drawn per attempt before dealing.
    Followed f(17, 8, 2);
    ASSERT_TRUE(f.search.beliefs.has_value());
    ASSERT_GT(popcount(legal_plays(f.g)), 1);
    IsDdConfig c = count_config(4);
    c.belief_frac = 0.0f;
    f.search.batch_override = 4;
    CountingRng rng(21);
    auto rep = f.search.run_search(f.g, c, rng, nullptr);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(rep->worlds, (std::array<uint32_t, 4>{0, 0, 0, 4}));
    CountingRng ref(21);
    for (int i = 0; i < 4; ++i) {
        draw_unit_f32(ref);
        ASSERT_TRUE(determinize_greedy(f.g, f.g.player, ref).has_value());
    }
    EXPECT_EQ(rng.words, ref.words);

    // belief_frac 1 with beliefs: weighted worlds.
    c.belief_frac = 1.0f;
    auto rep2 = f.search.run_search(f.g, c, rng, nullptr);
    ASSERT_TRUE(rep2.has_value());
    EXPECT_EQ(rep2->worlds, (std::array<uint32_t, 4>{0, 0, 4, 0}));

    // No beliefs and no network: no weights, no draw, greedy only.
    IsDdSearch bare;
    EXPECT_FALSE(bare.compute_weights(f.g, f.g.player, true).has_value());

    // Weights from the beliefs: each card's four weights sum to 1 (or all 0 for known cards).
    auto w = f.search.compute_weights(f.g, f.g.player, false);
    ASSERT_TRUE(w.has_value());
    for (unsigned card = 0; card < 32; ++card) {
        float sum = 0;
        for (unsigned s = 0; s < 4; ++s) sum += (*w)[s][card];
        if (sum != 0.0f) {
            EXPECT_NEAR(sum, 1.0f, 1e-6f);
        }
    }
}

TEST(IsDdPasses, ParallelAndSequentialGiveTheSameReport) {
    const GameState g = playing_state(18, 4);
    IsDdReport reports[2];
    for (int par = 0; par < 2; ++par) {
        IsDdSearch s;
        s.batch_override = 8;
        Rng rng = Rng::from_seed(31);
        auto rep = s.run_search(g, count_config(16, par == 1), rng, nullptr);
        ASSERT_TRUE(rep.has_value());
        reports[par] = *rep;
    }
    expect_same_report(reports[0], reports[1]);
    EXPECT_EQ(reports[0].solved, 16u);

    Rng rng = Rng::from_seed(32);
    std::vector<GameState> worlds;
    for (int i = 0; i < 12; ++i) worlds.push_back(*determinize_greedy(g, g.player, rng));
    TtBuffer t = new_tt_buffer();
    EXPECT_EQ(solve_worlds(worlds, false, t), solve_worlds(worlds, true, t));
}

// ------------------------------------------------------------------ values and choice

TEST(IsDdChoice, TieBreaksAndDefaults) {
    GameState g = playing_state(19, 0);
    // A hand where the player to act leads with four legal cards we pick.
    const CardSet legal = legal_plays(g);
    std::vector<Card> cards;
    for (Card c : cards_of(legal)) cards.push_back(c);
    ASSERT_GE(cards.size(), 3u);
    const Card a = cards[0], b = cards[1];

    struct Case {
        unsigned searcher;
        // (card, weight, points sum, value sum); with `fill` every other legal card is
        // scored badly for the mover (weight 1, 81 points, value -1000 for NS, +1000 for EW).
        std::vector<std::tuple<Card, double, double, double>> sums;
        bool fill;
        uint32_t solved;
        Card expected;
    };
    const std::vector<Case> cases = {
        {0, {{a, 1, 80, 10}, {b, 1, 90, 10}}, true, 1, b},      // NS: equal value, more points
        {1, {{a, 1, 80, 10}, {b, 1, 90, 10}}, true, 1, a},      // EW: equal value, fewer points
        {1, {{a, 1, 90, 10}, {b, 1, 80, 10}}, true, 1, b},
        {0, {{a, 1, 80, 10}, {b, 1, 80, 10}}, true, 1, a},      // all equal: the lower card
        {1, {{a, 1, 80, 10}, {b, 1, 80, 10}}, true, 1, a},
        {1, {{a, 2, 160, 20}, {b, 1, 80, 10}}, true, 1, a},     // equal means from different weights
        {0, {{a, 1, 80, -5}, {b, 1, 60, 5}}, true, 1, b},       // NS: higher value wins
        {1, {{a, 1, 80, -5}, {b, 1, 60, 5}}, true, 1, a},       // EW: lower value wins
        {0, {{a, 1e-9, 200, 200}, {b, 1, 80, 5}}, true, 1, b},  // 1e-9 is no weight: a gets the default 0
        {1, {{b, 1, 80, 5}}, false, 1, a},                      // EW: an unscored card's default 0 beats 5
        {0, {{b, 1, 80, -5}}, false, 1, a},                     // NS: the default 0 beats -5
        {0, {{b, 1, 80, 50}}, true, 0, a},                      // nothing solved: the first legal card
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        IsDdSums sums;
        if (cases[i].fill)
            for (Card c : cards) {
                sums.weight[c] = 1;
                sums.points[c] = 81;
                sums.value[c] = cases[i].searcher & 1 ? 1000 : -1000;
            }
        for (auto [card, w, p, v] : cases[i].sums) {
            sums.weight[card] = w;
            sums.points[card] = p;
            sums.value[card] = v;
        }
        const IsDdReport rep = sums.finish(g, cases[i].searcher, PlayObjective::DealScore, cases[i].solved, {});
        EXPECT_EQ(rep.action, cases[i].expected) << "case " << i;
        ASSERT_EQ(rep.candidates.size(), cards.size());
        for (size_t k = 0; k < cards.size(); ++k) EXPECT_EQ(rep.candidates[k].first, cards[k]);
    }
    // Defaults: 0.0 under the deal score, 81.0 under card points.
    IsDdSums none;
    none.weight[a] = 1e-9;
    EXPECT_EQ(none.finish(g, 0, PlayObjective::DealScore, 0, {}).candidates[0].second, 0.0f);
    EXPECT_EQ(none.finish(g, 0, PlayObjective::CardPoints, 0, {}).candidates[0].second, 81.0f);
    // A finished deal: no candidates, action 64.
    GameState done = playing_state(19, 32);
    ASSERT_EQ(done.phase(), Phase::Done);
    const IsDdReport fin = none.finish(done, 0, PlayObjective::DealScore, 0, {});
    EXPECT_TRUE(fin.candidates.empty());
    EXPECT_EQ(fin.action, 64);
    IsDdSearch s;
    Rng rng = Rng::from_seed(1);
    auto rep = s.run_search(done, count_config(3), rng, nullptr);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(rep->action, 64);
}

TEST(IsDdChoice, DealScoreValues) {
    GameState g = playing_state(20, 8);  // 80 spades taken by the first bidder's team
    const CardSet qk = bit(make_card(0, RQ)) | bit(make_card(0, RK));
    for (auto& h : g.hands)
        if ((h & qk) == qk) h &= ~bit(make_card(0, RK));  // no belote unless a case adds it
    const CardSet none[4] = {};
    auto oracle = [&](unsigned ns, unsigned ew, bool capot) {
        const uint16_t pts[2] = {static_cast<uint16_t>(ns), static_cast<uint16_t>(ew)};
        const uint16_t bel[2] = {0, 0};
        const DealScore d = deal_score_from_card_points(g.contract, pts, bel, capot);
        return static_cast<double>(d.ns - d.ew);
    };
    // Card points: the points themselves.
    EXPECT_EQ(solved_card_value(g, none, 97, PlayObjective::CardPoints), 97.0);
    // NS takes everything: EW 0, capot when NS is the taker.
    EXPECT_EQ(solved_card_value(g, none, 252, PlayObjective::DealScore), oracle(252, 0, g.contract.team == 0));
    EXPECT_EQ(solved_card_value(g, none, 100, PlayObjective::DealScore), oracle(100, 62, false));
    GameState z = g;
    z.tricks[0] = 0;
    EXPECT_EQ(solved_card_value(z, none, 0, PlayObjective::DealScore), oracle(0, 252, z.contract.team == 1));
    z.tricks[0] = 1;  // NS took a trick of no points: EW has 162
    EXPECT_EQ(solved_card_value(z, none, 0, PlayObjective::DealScore), oracle(0, 162, false));
    // Belote counts from the cards held and the cards played.
    const CardSet played_qk[4] = {0, 0, 0, bit(make_card(0, RQ))};
    GameState bz = g;
    for (auto& h : bz.hands) h &= ~qk;
    bz.hands[3] |= bit(make_card(0, RK));
    const uint16_t pts[2] = {100, 62}, bel[2] = {0, 20};
    const DealScore d = deal_score_from_card_points(bz.contract, pts, bel, false);
    EXPECT_EQ(solved_card_value(bz, played_qk, 100, PlayObjective::DealScore), static_cast<double>(d.ns - d.ew));
}

// ------------------------------------------------------------------ credibility

TEST(IsDdCredibility, JudgedBidsScaleTheWeight) {
    Rng deal = Rng::from_seed(40);
    const GameState start = deal_random(3, deal);  // seat 0 bids first
    struct Case {
        std::vector<Action> better;  // bids valued above the one made
        float factor;
    } cases[] = {{{}, 1.0f}, {{5}, 0.7f}, {{5, 9}, 0.7f}, {{5, 9, 13}, 0.35f}, {{2, 3, 4, 5, 6}, 0.35f}};
    for (const Case& k : cases) {
        std::vector<float> bias(43, -1.0f);
        bias[1] = 0.0f;  // the bid made: 80 spades
        for (Action a : k.better) bias[a] = 1.0f;
        bias[41] = 5.0f;  // coinche is not legal on the opening bid
        IsDdSearch s;
        s.init_deal(start, 2, {});
        s.bid_judge = bias_bid_net(bias);
        s.record_action(start, 0, 1);
        GameState after = start;
        step(after, 1);
        EXPECT_FLOAT_EQ(static_cast<float>(s.credibility(after, 2, 1.0f)), k.factor);
        EXPECT_FLOAT_EQ(static_cast<float>(s.credibility(after, 2, 0.5f)), std::pow(k.factor, 0.5f));
        EXPECT_EQ(s.credibility(after, 2, 0.0f), 1.0);  // off
        EXPECT_EQ(s.credibility(after, 0, 1.0f), 1.0);  // the searcher's own bid is not judged
    }
    // No judge, or no start state: 1.0.
    IsDdSearch s;
    EXPECT_EQ(s.credibility(start, 2, 1.0f), 1.0);
    s.init_deal(start, 2, {});
    EXPECT_EQ(s.credibility(start, 2, 1.0f), 1.0);
}

TEST(IsDdCredibility, JudgedPlaysAndWrongHandSizes) {
    // Spades trumps; seat 0 leads the trump ace holding the ten, king and queen too.
    const CardSet hands[4] = {
        0xF0u | (0x0Fu << 8),  // spades Q K 10 A, hearts 7 8 9 J
        0x0Fu | (0xF0u << 8),  // spades 7 8 9 J, hearts Q K 10 A
        0xFFu << 16,
        0xFFu << 24,
    };
    CardSet all = 0;
    for (CardSet h : hands) {
        ASSERT_EQ(popcount(h), 8);
        ASSERT_EQ(all & h, 0u);
        all |= h;
    }
    const GameState start = GameState::initial(hands, 3);
    for (auto [better, factor] : {std::pair{0, 1.0f}, {1, 0.7f}, {3, 0.35f}}) {
        std::vector<float> bias(32, -1.0f);
        bias[RA] = 0.0f;  // trumps sit in canonical slot 0: position = rank index
        const Rank others[3] = {R10, RK, RQ};
        for (int i = 0; i < better; ++i) bias[others[i]] = 1.0f;
        IsDdSearch s;
        s.init_deal(start, 1, {});
        s.play_judge = bias_dmc_net(bias);
        GameState g = start;
        bid_and_play(g, 0, 0, [&](const GameState& at, Action a) { s.record_action(at, at.player, a); });
        s.record_action(g, 0, make_card(0, RA));
        step(g, make_card(0, RA));
        EXPECT_FLOAT_EQ(static_cast<float>(s.credibility(g, 1, 1.0f)), factor);
        // A world whose initial hands do not hold eight cards each weighs 1.0.
        GameState odd = g;
        odd.hands[2] &= odd.hands[2] - 1;  // one card short
        EXPECT_EQ(s.credibility(odd, 1, 1.0f), 1.0);
    }
}

TEST(IsDdCredibility, WeightsReachTheSums) {
    // With a judge that finds every bid a blunder, weights shrink but the choice and the
    // counts still come from the same worlds.
    Followed f(41, 8, 1);
    std::vector<float> bias(43, 1.0f);
    bias[0] = -1.0f;
    bias[bid_action(8, 0)] = -1.0f;
    f.search.bid_judge = bias_bid_net(bias);
    IsDdConfig c = count_config(6);
    c.cred_alpha = 1.0f;
    f.search.batch_override = 3;
    Rng r1 = Rng::from_seed(5);
    auto weighted = f.search.run_search(f.g, c, r1, nullptr);
    c.cred_alpha = 0.0f;
    Rng r2 = Rng::from_seed(5);
    auto plain = f.search.run_search(f.g, c, r2, nullptr);
    ASSERT_TRUE(weighted && plain);
    EXPECT_EQ(weighted->solved, plain->solved);
    EXPECT_EQ(weighted->worlds, plain->worlds);
    // Every world has the same weight here (the judged bids are the same in all), so the
    // means agree up to rounding.
    for (size_t k = 0; k < plain->candidates.size(); ++k)
        EXPECT_NEAR(weighted->candidates[k].second, plain->candidates[k].second, 1e-3);
}

// ------------------------------------------------------------------ world sources

TEST(WorldSources, UniformDealsGreedyWorlds) {
    const GameState g = playing_state(50, 7);
    UniformWorldSource u;
    EXPECT_STREQ(u.name(), "uniform");
    CountingRng rng(1);
    auto none = u.worlds(g, g.player, 0, rng);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(rng.words, 0u);

    Rng a = Rng::from_seed(2), b = Rng::from_seed(2);
    auto got = u.worlds(g, g.player, 5, a);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 5u);
    for (const World& w : *got) {
        EXPECT_EQ(w, TestSource::as_world(*determinize_greedy(g, g.player, b)));
        EXPECT_TRUE(world_fits(w, g, g.player));
    }
    EXPECT_THROW((void)u.worlds(g, 4, 1, a), InternalFailure);
}

TEST(WorldSources, PolicyWrapperFallsBackOrPassesTheError) {
    const GameState g = playing_state(51, 5);
    auto failing = [] {
        auto t = std::make_unique<TestSource>();
        for (int i = 0; i < 3; ++i) t->script.push_back(std::unexpected(AgentError::world_source("down")));
        return t;
    };
    PolicyWorldSource fallback(failing(), true);
    EXPECT_STREQ(fallback.name(), "test");
    Rng a = Rng::from_seed(3), b = Rng::from_seed(3);
    auto got = fallback.worlds(g, g.player, 6, a);
    ASSERT_TRUE(got.has_value());
    auto want = UniformWorldSource{}.worlds(g, g.player, 6, b);
    EXPECT_EQ(*got, *want);

    PolicyWorldSource strict(failing(), false);
    auto err = strict.worlds(g, g.player, 6, a);
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().text, "down");

    // A short answer is passed on as it is.
    auto shorty = std::make_unique<TestSource>();
    shorty->script.push_back(std::vector<World>{TestSource::as_world(g)});
    PolicyWorldSource pass(std::move(shorty), true);
    auto one = pass.worlds(g, g.player, 6, a);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->size(), 1u);
}

TEST(WorldSources, LocalBatchesOfSixteen) {
    std::vector<size_t> sizes;
    std::vector<World> out;
    gather_local_batches(out, 40, [&](size_t b, std::vector<World>& into) {
        sizes.push_back(b);
        into.resize(into.size() + b);
        return true;
    });
    EXPECT_EQ(sizes, (std::vector<size_t>{16, 16, 8}));
    EXPECT_EQ(out.size(), 40u);

    // A batch that keeps nothing, or nothing to generate, ends the loop.
    sizes.clear();
    out.clear();
    gather_local_batches(out, 40, [&](size_t b, std::vector<World>& into) {
        sizes.push_back(b);
        if (sizes.size() == 1) into.resize(into.size() + 3);
        return true;
    });
    EXPECT_EQ(sizes, (std::vector<size_t>{16, 16}));
    sizes.clear();
    out.clear();
    gather_local_batches(out, 40, [&](size_t b, std::vector<World>&) {
        sizes.push_back(b);
        return false;
    });
    EXPECT_EQ(sizes.size(), 1u);
}

namespace {
// A model of zero weights: every card and bid equally likely.
std::shared_ptr<const PlaygenModel> zero_model(int version) {
    return std::make_shared<const PlaygenModel>(playgen_fixtures::blank_playgen(version));
}
}  // namespace

TEST(WorldSources, LocalPlaygenSource) {
    Rng deal = Rng::from_seed(52);
    GameState g = deal_random(1, deal);
    LocalPlaygenSource v1(PlaygenSampler(zero_model(1)), 1.0f);
    EXPECT_STREQ(v1.name(), "playgen_local");
    v1.init_deal(g, 0);
    Rng rng = Rng::from_seed(1);
    auto during_auction = v1.worlds(g, 0, 10, rng);
    ASSERT_TRUE(during_auction.has_value());
    EXPECT_TRUE(during_auction->empty());

    // A version-2 model in the play: whatever it keeps fits the position.
    LocalPlaygenSource v2(PlaygenSampler(zero_model(2)), 1.0f);
    v2.init_deal(g, 0);
    bid_and_play(g, 1, 5, [&](const GameState& at, Action a) { v2.observe(at, at.player, a); });
    auto got = v2.worlds(g, 0, 20, rng);
    ASSERT_TRUE(got.has_value());
    EXPECT_LE(got->size(), 20u);
    for (const World& w : *got) EXPECT_TRUE(world_fits(w, g, 0));
}

TEST(WorldSources, RetainValidDropsAWorldBreakingBelote) {
    // Hearts trumps; seat 0 leads the trump queen keeping the king: it must still hold it.
    const CardSet hands[4] = {
        (0x30u << 8) | 0x3Fu,           // hearts Q K, spades 7 to K
        0xC0u | (0x3Fu << 16),          // spades 10 A, diamonds 7 to K
        (0xC0u << 16) | (0x3Fu << 24),  // diamonds 10 A, clubs 7 to K
        (0xC0u << 24) | (0xCFu << 8),   // clubs 10 A, hearts 7 8 9 J 10 A
    };
    GameState g = GameState::initial(hands, 3);
    bid_and_play(g, 1, 0);
    step(g, make_card(1, RQ));
    const World truth = TestSource::as_world(g);
    World moved = truth;  // the trump king swapped for one of seat 2's diamonds
    const Card king = make_card(1, RK);
    const Card other = lowest_card(moved.hands[2] & suit_mask(2));
    moved.hands[0] = (moved.hands[0] & ~bit(king)) | bit(other);
    moved.hands[2] = (moved.hands[2] & ~bit(other)) | bit(king);
    std::vector<World> ws = {truth, moved};
    retain_valid(ws, g, 1);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0], truth);
}

// ------------------------------------------------------------------ the player and its builder

namespace {
struct FakeEarly final : CardPlayer {
    int decisions = 0, deals = 0, observed = 0;
    uint32_t budget = 0;
    void init_deal(const GameState&) override { ++deals; }
    void observe(const GameState&, uint8_t, uint8_t) override { ++observed; }
    AgentResult<Decision> decide(const GameState& state, const MatchContext&) override {
        ++decisions;
        Decision d;
        d.action = lowest_card(legal_plays(state));
        d.source = "dmc";
        return d;
    }
    void set_time_budget(uint32_t ms) override { budget = ms; }
};

AgentSpec uniform_spec() {
    AgentSpec spec;
    spec.worlds.source = WorldSourceKind::Uniform;
    spec.determinizations = 4;
    return spec;
}
}  // namespace

TEST(IsDdPlayer, DecidesWithTheSearchAndHandsEarlyTricksOver) {
    auto built = build_isdd(uniform_spec(), 1, 77);
    ASSERT_TRUE(built.has_value());
    IsDdPlayer& p = **built;
    auto early = std::make_unique<FakeEarly>();
    FakeEarly* fe = early.get();
    p.set_early(std::move(early), 5);
    EXPECT_EQ(p.switch_at(), std::optional<uint8_t>(5));

    Rng rng = Rng::from_seed(78);
    GameState g = deal_random(0, rng);
    p.init_deal(g);
    EXPECT_EQ(fe->deals, 1);
    MatchContext ctx;
    std::vector<const char*> sources;
    bid_and_play(g, 2, 0, [&](const GameState& at, Action a) { p.observe(at, at.player, a); });
    while (g.phase() == Phase::Playing) {
        Action a = lowest_card(legal_plays(g));
        if (g.player == 1) {
            auto d = p.decide(g, ctx);
            ASSERT_TRUE(d.has_value());
            EXPECT_STREQ(d->source, g.completed_tricks() < 5 ? "dmc" : "isdd");
            if (g.completed_tricks() >= 5 && popcount(legal_plays(g)) > 1) {
                EXPECT_GT(d->determinizations, 0u);
                EXPECT_GE(d->elapsed_ms, 0.0);
            }
            EXPECT_TRUE(legal_plays(g) >> d->action & 1);
            a = d->action;
        }
        p.observe(g, g.player, a);
        step(g, a);
    }
    EXPECT_EQ(fe->decisions, 5);
    EXPECT_EQ(p.search().plays.size(), 32u);

    // Count mode stays count mode; a time budget is passed to the early player too.
    p.set_time_budget(300);
    EXPECT_FALSE(p.config().time_ms.has_value());
    EXPECT_EQ(fe->budget, 300u);
    AgentSpec timed = uniform_spec();
    timed.time_ms = 200;
    auto t = build_isdd(timed, 0, 1);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ((*t)->config().time_ms, std::optional<uint32_t>(200));
    (*t)->set_time_budget(300);
    EXPECT_EQ((*t)->config().time_ms, std::optional<uint32_t>(300));
}

TEST(IsDdBuild, ConfigFromTheSpec) {
    AgentSpec spec = uniform_spec();
    spec.worlds.fallback = WorldFallback::Uniform;
    spec.worlds.batch = 64;
    spec.max_worlds = 30;
    auto b = build_isdd(spec, 2, 5);
    ASSERT_TRUE(b.has_value());
    const IsDdConfig& c = (*b)->config();
    EXPECT_FALSE(c.time_ms.has_value());
    EXPECT_TRUE(c.early_termination);
    EXPECT_FALSE(c.use_belief_net);
    EXPECT_EQ(c.soft_beliefs, 0);
    EXPECT_EQ(c.batch, 64u);
    EXPECT_EQ(c.max_worlds, std::optional<uint32_t>(30));
    EXPECT_EQ((*b)->seat(), 2);
    EXPECT_STREQ((*b)->source().name(), "uniform");
    auto* policy = dynamic_cast<PolicyWorldSource*>(&(*b)->source());
    ASSERT_NE(policy, nullptr);
    EXPECT_TRUE(policy->fallback_uniform());
    EXPECT_EQ((*b)->search().tt.entries.size(), 0x40000u);
    EXPECT_EQ((*b)->search().source_time_avg, 0.0);
    EXPECT_EQ((*b)->search().source_yield_avg, 1.0);
    EXPECT_FALSE((*b)->search().beliefs.has_value());

    // cred_alpha 0 loads no judge even when the files do not exist.
    spec.cred_bid_model = "/nonexistent/bid.bin";
    spec.cred_play_model = "/nonexistent/play.bin";
    EXPECT_TRUE(build_isdd(spec, 0, 1).has_value());
}

TEST(IsDdBuild, WorldSourceErrors) {
    const std::string url_msg =
        "world source 'sidecar' needs a URL: set worlds.url or $MIRBEX_PLAYGEN_GPU_URL, or choose worlds.source = "
        "\"uniform\" to sample without a model";
    EnvGuard env(PLAYGEN_URL_ENV);
    AgentSpec spec;  // sidecar by default
    unsetenv(PLAYGEN_URL_ENV);
    auto e1 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e1.has_value());
    EXPECT_EQ(e1.error().kind, AgentError::Kind::Config);
    EXPECT_EQ(e1.error().text, url_msg);

    setenv(PLAYGEN_URL_ENV, "", 1);
    EXPECT_EQ(build_isdd(spec, 0, 1).error().text, url_msg);
    setenv(PLAYGEN_URL_ENV, "http://\xff\xfe", 1);  // not valid text
    EXPECT_EQ(build_isdd(spec, 0, 1).error().text, url_msg);

    // An empty url fails even with the variable set.
    setenv(PLAYGEN_URL_ENV, "http://127.0.0.1:1", 1);
    spec.worlds.url = "";
    EXPECT_EQ(build_isdd(spec, 0, 1).error().text, url_msg);

    // A refused connection during the health check, through the url or the variable.
    spec.worlds.url = "http://127.0.0.1:1";
    auto e2 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e2.has_value());
    EXPECT_EQ(e2.error().kind, AgentError::Kind::WorldSource);
    spec.worlds.url.reset();
    auto e3 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e3.has_value());
    EXPECT_EQ(e3.error().kind, AgentError::Kind::WorldSource);
    EXPECT_EQ(e3.error().text, e2.error().text);

    AgentSpec pg;
    pg.worlds.source = WorldSourceKind::Playgen;
    auto e4 = build_isdd(pg, 0, 1);
    ASSERT_FALSE(e4.has_value());
    EXPECT_EQ(e4.error().kind, AgentError::Kind::Config);
    EXPECT_EQ(e4.error().text, "worlds.source = \"playgen\" requires worlds.model (a playgen .bin)");
    pg.worlds.model = "/nonexistent/pg.bin";
    auto e5 = build_isdd(pg, 0, 1);
    ASSERT_FALSE(e5.has_value());
    EXPECT_EQ(e5.error().kind, AgentError::Kind::Model);
    EXPECT_TRUE(e5.error().text.starts_with("/nonexistent/pg.bin: ")) << e5.error().text;
}

TEST(IsDdBuild, ModelErrorsAndWidthChecks) {
    TempDir dir;
    AgentSpec spec = uniform_spec();
    spec.belief_model = "/nonexistent/belief.bin";
    spec.cred_alpha = 0.5f;
    spec.cred_bid_model = "/nonexistent/bid.bin";
    auto e1 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e1.has_value());
    EXPECT_EQ(e1.error().kind, AgentError::Kind::Model);
    EXPECT_TRUE(e1.error().text.starts_with("/nonexistent/belief.bin: ")) << e1.error().text;

    // A belief network of a width the search cannot write.
    const std::string wide = weight_files::write_floats(
        dir.path("belief340.bin"), std::vector<float>(belief_float_count(512, 340, 3), 0.0f));
    spec.belief_model = wide;
    auto e2 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e2.has_value());
    EXPECT_EQ(e2.error().kind, AgentError::Kind::Model);
    EXPECT_TRUE(e2.error().text.starts_with(wide + ": ")) << e2.error().text;
    const std::string ok = weight_files::write_floats(
        dir.path("belief304.bin"), std::vector<float>(belief_float_count(512, 304, 3), 0.0f));
    spec.belief_model = ok;
    auto e3 = build_isdd(spec, 0, 1);  // now the missing bid judge fails
    ASSERT_FALSE(e3.has_value());
    EXPECT_TRUE(e3.error().text.starts_with("/nonexistent/bid.bin: ")) << e3.error().text;

    // The [bid] model serves as the bid judge; one narrower than 108 inputs is refused.
    spec.cred_bid_model.reset();
    const std::string narrow = weight_files::write_floats(
        dir.path("bid50.bin"), std::vector<float>(bid_float_count(256, 50, 2, false), 0.0f));
    spec.bid.model = narrow;
    auto e4 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e4.has_value());
    EXPECT_EQ(e4.error().kind, AgentError::Kind::Model);
    EXPECT_TRUE(e4.error().text.starts_with(narrow + ": ")) << e4.error().text;
    const std::string bid108 = weight_files::write_floats(
        dir.path("bid108.bin"), std::vector<float>(bid_float_count(256, 108, 2, false), 0.0f));
    spec.bid.model = bid108;
    auto b = build_isdd(spec, 0, 1);
    ASSERT_TRUE(b.has_value()) << b.error().text;
    EXPECT_TRUE((*b)->search().bid_judge.has_value());
    EXPECT_TRUE((*b)->search().belief_net.has_value());
    EXPECT_TRUE((*b)->config().use_belief_net);
    EXPECT_FALSE((*b)->search().play_judge.has_value());

    // A play judge on the 415 layout is refused.
    const std::string p415 = weight_files::write_floats(
        dir.path("play415.bin"), std::vector<float>(dmc_float_count(1024, 415, false), 0.0f));
    spec.cred_play_model = p415;
    auto e5 = build_isdd(spec, 0, 1);
    ASSERT_FALSE(e5.has_value());
    EXPECT_EQ(e5.error().kind, AgentError::Kind::Model);
    EXPECT_EQ(e5.error().text, p415 + ": play-credibility judge must be a canonical (411-dim) DMC model");
}

TEST(IsDdBuild, BeliefNetworkWeightsDrivePlay) {
    // A zero belief network of the 304 layout: uniform softmax, restricted by the beliefs.
    TempDir dir;
    AgentSpec spec = uniform_spec();
    spec.belief_model = weight_files::write_floats(dir.path("b304.bin"),
                                                   std::vector<float>(belief_float_count(512, 304, 3), 0.0f));
    auto b = build_isdd(spec, 3, 9);
    ASSERT_TRUE(b.has_value()) << b.error().text;
    IsDdPlayer& p = **b;
    Rng rng = Rng::from_seed(10);
    GameState g = deal_random(2, rng);
    p.init_deal(g);
    ASSERT_TRUE(p.search().belief_tracking.has_value());
    bid_and_play(g, 3, 6, [&](const GameState& at, Action a) { p.observe(at, at.player, a); });
    auto w = p.search().compute_weights(g, 3, true);
    ASSERT_TRUE(w.has_value());
    const CardSet hidden = ~(g.hands[3] | g.played);
    for (Card c : cards_of(hidden)) {
        float sum = 0;
        for (unsigned s = 0; s < 4; ++s) {
            if (p.search().beliefs->weights[s][c] == 0.0f) {
                EXPECT_EQ((*w)[s][c], 0.0f);
            }
            sum += (*w)[s][c];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
    if (g.player != 3) return;
    MatchContext ctx;
    auto d = p.decide(g, ctx);
    ASSERT_TRUE(d.has_value());
}
