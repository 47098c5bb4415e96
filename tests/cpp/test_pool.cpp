/*
 * Exercises the parallel loop with real threads, then a player assembled from two scripted parts.
 * Each pool_for call gets a factory that makes a scratch value per piece of work and a body that
 * takes that value and an index; the tests look at the results, at an exception thrown in the body
 * and at several calls running at once. The player test keeps raw pointers to both parts, so it
 * can read their counters after ownership has moved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/player.h"
#include "engine/failure.h"
#include "search/pool.h"

using namespace mirbex;

TEST(Pool, ResultsInInputOrderWithAStatePerPiece) {
    EXPECT_GE(pool_threads(), 1u);
    std::vector<size_t> out(1000, 0);
    std::atomic<int> pieces{0};
    pool_for(
        out.size(), [&] { ++pieces; return std::vector<int>(16); },
        [&](std::vector<int>& scratch, size_t i) {
            scratch[i % 16] += 1;
            // Each index writes its own slot, so the vector needs no lock; the piece counter is
            // shared and has to be atomic.
            out[i] = i * i;
        });
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i * i);
    EXPECT_GE(pieces.load(), 1);
}

TEST(Pool, FailureInAWorkerReachesTheCaller) {
    EXPECT_THROW(pool_for(
                     100, [] { return 0; },
                     [](int&, size_t i) {
                         if (i == 57) fail("broken in a worker");
                     }),
                 InternalFailure);
}

TEST(Pool, SeveralCallersAtOnce) {
    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int rep = 0; rep < 20; ++rep) {
                std::atomic<long> local{0};
                pool_for(
                    64, [] { return 0; }, [&](int&, size_t i) { local += static_cast<long>(i); });
                total += local;
            }
        });
    for (auto& c : callers) c.join();
    // Indices 0 to 63 add up to 2016, and 4 callers times 20 rounds give 161280; a lost or
    // repeated index would change the sum.
    EXPECT_EQ(total.load(), 4L * 20 * (63 * 64 / 2));
}

namespace {

struct ScriptedBid final : BidPolicy {
    int inits = 0, observed = 0;
    void init_deal(const GameState&) override { ++inits; }
    void observe(const GameState&, uint8_t, uint8_t) override { ++observed; }
    AgentResult<Decision> decide(const GameState&, const MatchContext&) override {
        Decision d;
        d.action = 7;
        d.source = "bid_rule";
        return d;
    }
};

struct ScriptedCard final : CardPlayer {
    int inits = 0, observed = 0;
    uint32_t budget = 0;
    void init_deal(const GameState&) override { ++inits; }
    void observe(const GameState&, uint8_t, uint8_t) override { ++observed; }
    AgentResult<Decision> decide(const GameState&, const MatchContext&) override {
        // Fails on each call, so an error shows that this part answered and not the bidder, whose
        // answer is 7.
        return std::unexpected(AgentError::world_source("sidecar down"));
    }
    void set_time_budget(uint32_t ms) override { budget = ms; }
};

}  // namespace

TEST(ComposedPlayer, RoutesByPhaseAndForwardsEverything) {
    auto bid = std::make_unique<ScriptedBid>();
    auto card = std::make_unique<ScriptedCard>();
    // Taken before the moves below, which leave bid and card null.
    ScriptedBid* b = bid.get();
    ScriptedCard* c = card.get();
    ComposedPlayer p("label", std::move(bid), std::move(card), 2);
    CardSet hands[4] = {};
    GameState g = GameState::initial(hands, 0);
    MatchContext ctx;
    p.init_deal(g);
    p.observe(g, 1, 0);
    // One call on the player counts once in each part: 1 + 1.
    EXPECT_EQ(b->inits + c->inits, 2);
    EXPECT_EQ(b->observed + c->observed, 2);
    EXPECT_EQ(p.decide(g, ctx)->action, 7);
    EXPECT_EQ(*p.action(g, ctx), 7);
    g.set_phase(Phase::Done);  // a finished deal goes to the card player
    auto err = p.decide(g, ctx);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().kind, AgentError::Kind::WorldSource);
    EXPECT_EQ(err.error().text, "sidecar down");
    EXPECT_FALSE(p.action(g, ctx));
    p.set_time_budget(250);
    EXPECT_EQ(c->budget, 250u);
    EXPECT_EQ(p.seat(), 2);
    EXPECT_EQ(p.label(), "label");
}
