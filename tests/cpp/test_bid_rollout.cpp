/*
 * Checks bidding by simulation: candidate bids are shortlisted from a network's ranking, full
 * deals consistent with the bidder's knowledge are gathered, and each candidate is played out on
 * those deals to score it. The tests take these stages one by one, then through decide(). Tiny
 * networks keep them fast, and a bid network with constant outputs makes its ranking known in
 * advance. Fixed seeds let two policies be compared exactly, which is how the sequential, parallel
 * and fallback paths are shown to agree. Policies fed by a sidecar or a play generator get
 * init_deal before they are asked for deals.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "agent/bid_rollout.h"
#include "bidplay_util.h"
#include "loopback_server.h"
#include "engine/game.h"
#include "player_fixtures.h"

using namespace mirbex;
using namespace player_fixtures;
using bidplay_test::auction;
using namespace std::chrono_literals;

namespace {

// Bit a stands for action a, so this sets bits 0 to 40 and leaves out coinche (41) and surcoinche
// (42).
constexpr uint64_t ALL_BIDS = (1ull << 41) - 1;  // pass and 1..40

// mask_from(9) sets bit 0 and bits 9 to 40, as if bids below 100 spades were no longer legal.
uint64_t mask_from(unsigned lowest_bid) {
    uint64_t m = 1;  // pass
    for (unsigned a = lowest_bid; a <= 40; ++a) m |= 1ull << a;
    return m;
}

// Bid values: capot spades best, coinche and surcoinche bad, the rest by `rest`.
std::array<float, 43> capot_lover() {
    std::array<float, 43> v{};
    v.fill(-1.0f);
    v[PASS] = 0.0f;
    // Bids run four suits to a level from action 1, so 37 = 1 + 4 * 9 + 0 is the tenth level,
    // capot, in the first suit. With pass at 0 and the other bids at -1, the ranking starts 37,
    // pass.
    v[37] = 2.0f;
    v[41] = v[42] = -5.0f;
    return v;
}

struct Nets {
    std::shared_ptr<const BidWeights> bid;
    std::shared_ptr<const DmcWeights> dmc;
};

// The bid network gives these values in any position. The card network is random but seeded; a
// larger dmc_hidden serves to make card play slower.
Nets tiny_nets(const std::array<float, 43>& bid_values, size_t dmc_hidden = 2) {
    return {std::make_shared<const BidWeights>(bid_const(108, bid_values)),
            std::make_shared<const DmcWeights>(dmc_hidden == 2 ? dmc_random(415, 11, 2)
                                                               : dmc_random(415, 12, dmc_hidden))};
}

std::unique_ptr<RolloutBidPolicy> make_rollout(const Nets& n, RolloutSettings s, BidWorlds w = BidWorlds::uniform(),
                                               uint64_t seed = 5, uint8_t seat = 0) {
    auto p = RolloutBidPolicy::create(n.bid, n.dmc, false, false, false, 0.0f, std::move(w), s, seat, seed);
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : nullptr;
}

// The auction after `actions` with the context that followed it.
Followed after_bids(std::initializer_list<Action> actions, uint64_t seed = 9) {
    Rng rng = Rng::from_seed(seed);
    Followed f(deal_random(3, rng));
    for (Action a : actions) f.act(a);
    return f;
}

}  // namespace

TEST(RolloutShortlist, ProbeAndTopModes) {
    struct Case {
        const char* what;
        // The network's order, best first; its head is the t of the case names. A step of 4 is one
        // level in the same suit, and a different remainder of (a - 1) / 4 is another suit.
        std::vector<uint8_t> ranked;
        uint64_t legal;
        bool probe;
        // The most bids to keep, with 0 for no limit. In the first case t = 9 is followed by pass,
        // 14 as the best bid in another suit, 9 - 4 = 5 and 9 + 4 = 13, which fills the cap of 5.
        uint64_t cap;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"t = 9: best other suit, then one level down and up", {9, 14, 2, 5, 13, 10}, ALL_BIDS, true, 5,
         {9, 0, 14, 5, 13}},
        {"t = 1: no level below, two above", {1, 3, 0, 2}, ALL_BIDS, true, 5, {1, 0, 3, 5, 9}},
        {"t = 33 with 29 legal: no capot probed", {33, 34, 29, 35, 37}, ALL_BIDS, true, 5, {33, 0, 34, 29, 35}},
        {"t = 37: pass, then the network's order", {37, 5, 0, 9}, ALL_BIDS, true, 5, {37, 0, 5, 9}},
        {"t - 4 legal: t + 8 never probed", {13, 2, 0}, ALL_BIDS, true, 0, {13, 0, 2, 9, 17}},
        {"t the lowest legal level: t + 4 and t + 8", {9, 10, 0}, mask_from(9), true, 0, {9, 0, 10, 13, 17}},
        {"only the first other-suit bid is looked at", {9, 13, 10, 11}, ALL_BIDS, true, 4, {9, 0, 10, 5}},
        {"cap 1 cuts the probes", {9, 14, 2}, ALL_BIDS, true, 1, {9}},
        {"cap 0: every legal bid, probes first", {9, 14, 0, 5}, (1ull << 0) | (1ull << 5) | (1ull << 9) |
                                                                    (1ull << 14),
         true, 0, {9, 0, 14, 5}},
        {"pass best", {0, 4, 8}, ALL_BIDS, true, 5, {0, 4, 8}},
        {"no candidate: pass alone", {}, ALL_BIDS, true, 5, {0}},
        {"top mode", {9, 14, 0, 5}, ALL_BIDS, false, 3, {9, 14, 0}},
        {"top mode without cap", {9, 14, 0, 5}, ALL_BIDS, false, 0, {9, 14, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shortlist(c.ranked, c.legal, c.probe, c.cap), c.want);
    }
}

TEST(RolloutDeals, UniformDealsRespectWhatTheObserverKnows) {
    Rng rng = Rng::from_seed(4);
    const GameState g = deal_random(1, rng);
    // Two generators with one seed: b must reproduce the deals drawn from a, which shows that a
    // deal depends on nothing but the position, the observer and the random stream.
    Rng a = Rng::from_seed(17), b = Rng::from_seed(17);
    const auto deals = uniform_deals(g, 2, 12, a);
    ASSERT_EQ(deals.size(), 12u);
    // The filter returning the list unchanged proves that each generated deal is whole and keeps
    // seat 2's hand.
    EXPECT_EQ(keep_full_deals(deals, g, 2), deals);
    EXPECT_EQ(uniform_deals(g, 2, 12, b), deals);
    EXPECT_NE(deals[0], deals[1]);

    // Mid-play: the unseen cards respect the shown voids and the hand sizes.
    Followed f = played_deal(21, 0, 9);
    // The void is set by hand, so the check on seat 1 below does not depend on how the nine cards
    // happened to fall.
    f.g.voids[1] |= 1u << 2;  // seat 1 has shown no diamonds
    const auto mid = uniform_deals(f.g, 0, 20, a);
    // The loop below would pass without checking anything if no deal came back.
    ASSERT_FALSE(mid.empty());
    for (const World& w : mid) {
        EXPECT_EQ(w.hands[0], f.g.hands[0]);
        CardSet all = 0;
        for (unsigned s = 0; s < 4; ++s) {
            EXPECT_EQ(std::popcount(w.hands[s]), std::popcount(f.g.hands[s]));
            EXPECT_EQ(all & w.hands[s], 0u);
            all |= w.hands[s];
        }
        // Together with the overlap check, this shows that each of the 32 - 9 = 23 unplayed cards
        // is dealt exactly once.
        EXPECT_EQ(all, ~f.g.played);
        EXPECT_EQ(w.hands[1] & suit_mask(2), 0u);
    }
    EXPECT_TRUE(keep_full_deals(mid, f.g, 0).empty());  // whole deals only
}

TEST(RolloutDeals, FilterKeepsWholeDealsWithTheBiddersHand) {
    Rng rng = Rng::from_seed(6);
    const GameState g = deal_random(0, rng);
    World good;
    for (unsigned s = 0; s < 4; ++s) good.hands[s] = g.hands[s];
    World other_hand = good;
    // Seats 1 and 2 trade hands: still a whole deal, but wrong for an observer in seat 1 and
    // acceptable to one in seat 0.
    std::swap(other_hand.hands[1], other_hand.hands[2]);
    World wrong_own = good;
    std::swap(wrong_own.hands[1], wrong_own.hands[3]);
    const Card from1 = lowest_card(good.hands[1]);
    World short_hand = good;
    short_hand.hands[1] &= ~bit(from1);
    // Seat 1 gets back to eight cards by borrowing one that seat 2 also holds, so the count is
    // right while one card appears twice and another is missing.
    World overlap = short_hand;
    overlap.hands[1] |= bit(lowest_card(good.hands[2]));
    const auto kept = keep_full_deals({wrong_own, good, short_hand, other_hand, overlap}, g, 1);
    // Observer 1: its hand must be kept; swapping 1 and 3 breaks it, swapping 1 and 2 too.
    EXPECT_EQ(kept, (std::vector<World>{good}));
    // For seat 0 both deals are possible, and the filter keeps them in their incoming order.
    EXPECT_EQ(keep_full_deals({other_hand, good}, g, 0), (std::vector<World>{other_hand, good}));
}

TEST(RolloutBidding, FourPassesScoreMarginZero) {
    Nets n = tiny_nets(capot_lover());
    auto nets = make_sim_nets(*n.bid, *n.dmc, false, false, false, 0.0f, 1);
    ASSERT_TRUE(nets);
    Followed f = after_bids({PASS, PASS, PASS});
    World deal;
    for (unsigned s = 0; s < 4; ++s) deal.hands[s] = f.g.hands[s];
    // The last argument is the bidder's team: seat 3 is to bid, and 3 % 2 = 1. A fourth pass ends
    // the auction without a contract, hence margin 0.
    auto m = rollout(*nets, deal, f.g, f.ctx, PASS, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, 0);
    // A played-out contract scores the difference of the two teams' deal scores.
    auto c = rollout(*nets, deal, f.g, f.ctx, 1, 1);
    ASSERT_TRUE(c);
    EXPECT_NE(*c, 0);
}

TEST(RolloutBidding, NoRolloutGivesTheNetworkDecisionRelabelled) {
    Nets n = tiny_nets(capot_lover());
    // The plain network policy at temperature 0 serves as the reference, so the expected action
    // and scores need not be written out per case.
    auto ranker = BidNetPolicy::create(*n.bid, false, false, 5, 0.0f, 0.0f);
    struct Case {
        const char* what;
        std::initializer_list<Action> bids;
        RolloutSettings s;
    };
    RolloutSettings zero_sims;
    zero_sims.sims = 0;
    RolloutSettings one_candidate;
    one_candidate.candidates = 1;
    const Case cases[] = {
        {"one legal bid: the partner bid capot", {40, PASS}, RolloutSettings{}},
        {"sims 0", {}, zero_sims},
        {"a shortlist of one", {PASS}, one_candidate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Followed f = after_bids(c.bids);
        auto p = make_rollout(n, c.s);
        auto d = p->decide(f.g, f.ctx);
        auto want = (*ranker)->decide(f.g, f.ctx);
        ASSERT_TRUE(d && want);
        EXPECT_STREQ(d->source, "bid_rollout");
        EXPECT_EQ(d->action, want->action);
        EXPECT_EQ(d->candidates, want->candidates);
        EXPECT_EQ(d->determinizations, 0u);
        // Exactly zero, not merely small: no simulation has run in these cases.
        EXPECT_EQ(d->elapsed_ms, 0.0);
    }
}

TEST(RolloutBidding, ObjectivesAndEqualScores) {
    // Fourth hand after three passes; the network's best is capot spades, which the weak
    // card play never makes: margin objective prefers passing (margin 0), the win-rate
    // objective ties at 0 and keeps the network's best.
    Nets n = tiny_nets(capot_lover());
    RolloutSettings s;
    s.sims = 4;
    // Two candidates make the shortlist {37, pass}, the two highest values of capot_lover.
    s.candidates = 2;
    Followed f = after_bids({PASS, PASS, PASS});
    auto margin = make_rollout(n, s)->decide(f.g, f.ctx);
    ASSERT_TRUE(margin);
    EXPECT_EQ(margin->determinizations, 4u);
    EXPECT_EQ(margin->worlds, (std::array<uint32_t, 4>{}));
    ASSERT_EQ(margin->candidates.size(), 2u);
    EXPECT_EQ(margin->action, PASS);
    EXPECT_EQ(margin->candidates[0], (std::pair<uint8_t, float>{PASS, 0.0f}));
    EXPECT_EQ(margin->candidates[1].first, 37);
    EXPECT_LT(margin->candidates[1].second, 0.0f);

    // The new policy starts from the same seed. A win is a margin above 0, and neither the failed
    // capot nor the passed-out deal has one, so both rates are 0 and the ranking order stands.
    s.win_rate = true;
    auto wins = make_rollout(n, s)->decide(f.g, f.ctx);
    ASSERT_TRUE(wins);
    EXPECT_EQ(wins->action, 37);
    EXPECT_EQ(wins->candidates, (Candidates{{37, 0.0f}, {PASS, 0.0f}}));
}

TEST(RolloutBidding, EveryLegalBidWithoutCapAndSequentialEqualsParallel) {
    Nets n = tiny_nets(capot_lover());
    RolloutSettings s;
    s.sims = 3;
    // No cap, so each legal bid is simulated, coinche included; the candidate count is checked
    // against legal_bids below.
    s.candidates = 0;
    Followed f = after_bids({PASS, 9});  // seat 1 bid 100 spades
    // Both policies need the same seed, 42, or they would draw different deals and the comparison
    // would mean nothing.
    auto seq = make_rollout(n, s, BidWorlds::uniform(), 42);
    s.parallel = true;
    auto par = make_rollout(n, s, BidWorlds::uniform(), 42);
    auto a = seq->decide(f.g, f.ctx);
    auto b = par->decide(f.g, f.ctx);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->candidates.size(), static_cast<size_t>(std::popcount(legal_bids(f.g))));
    EXPECT_EQ(a->action, b->action);
    EXPECT_EQ(a->candidates, b->candidates);
    EXPECT_EQ(a->determinizations, 3u);
    EXPECT_EQ(b->determinizations, 3u);

    // The same deals give the same totals both ways.
    Rng rng = Rng::from_seed(3);
    const auto deals = uniform_deals(f.g, f.g.player, 24, rng);
    // Pass, 110 spades, capot spades and a coinche of the 100, covering different ways for the
    // auction to go on. The totals come back in this order.
    const std::vector<uint8_t> bids = {PASS, 13, 37, COINCHE};
    // Called with ready-made deals, so the count is the 24 given here and not the 3 of the
    // settings. The 0 is the team of seat 2, the bidder.
    auto ts = seq->run_sequential(deals, f.g, f.ctx, bids, 0, RolloutBidPolicy::Clock::now());
    auto tp = par->run_parallel(deals, f.g, f.ctx, bids, 0);
    ASSERT_TRUE(ts && tp);
    EXPECT_EQ(ts->count, 24u);
    EXPECT_EQ(tp->count, 24u);
    EXPECT_EQ(ts->margins, tp->margins);
    EXPECT_EQ(ts->wins, tp->wins);
    // Each pass rollout after the opponents' 100: the totals are sums of single rollouts.
    auto nets = make_sim_nets(*n.bid, *n.dmc, false, false, false, 0.0f, 1);
    int64_t sum = 0;
    uint32_t won = 0;
    for (const World& w : deals) {
        // Replays action 13, which is index 1 in `bids`, to match margins[1] and wins[1]. The
        // totals are plain sums over the deals, not averages.
        const int32_t m = *rollout(*nets, w, f.g, f.ctx, 13, 0);
        sum += m;
        won += m > 0;
    }
    EXPECT_EQ(ts->margins[1], sum);
    EXPECT_EQ(ts->wins[1], won);
}

TEST(RolloutBidding, OneMillisecondBudgetPlaysOneDeal) {
    // The card network must be wide enough for one deal to outlast the 1 ms budget; a smaller
    // width could let a second deal start and break the count below.
    Nets n = tiny_nets(capot_lover(), 512);  // slow card play: several ms per deal
    RolloutSettings s;
    s.sims = 50;
    s.time_ms = 1;
    s.candidates = 2;
    Followed f = after_bids({PASS, PASS, PASS});
    auto d = make_rollout(n, s)->decide(f.g, f.ctx);
    ASSERT_TRUE(d);
    // The budget does not cut the first deal short: one of the 50 is completed, so the candidates
    // still get real scores.
    EXPECT_EQ(d->determinizations, 1u);
    EXPECT_GT(d->elapsed_ms, 1.0);
    for (auto [a, score] : d->candidates) EXPECT_EQ(score, std::round(score)) << int(a);  // one deal's margin
}

TEST(RolloutBidding, UnreachableSidecarStrictOrUniform) {
    Nets n = tiny_nets(capot_lover());
    RolloutSettings s;
    s.sims = 2;
    Followed f = after_bids({PASS});
    // Each policy takes ownership of its source, so a fresh one is made per call. The test relies
    // on nothing listening at port 1.
    auto source = [] { return std::make_unique<SidecarWorldSource>("http://127.0.0.1:1", 300ms, 1.0f); };

    auto strict = make_rollout(n, s, BidWorlds::from_sidecar(source()), 5, 1);
    strict->init_deal(f.g);
    auto e = strict->decide(f.g, f.ctx);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, AgentError::Kind::WorldSource);
    // rfind with position 0 tests for a prefix; the system's connect error that follows may vary.
    EXPECT_EQ(e.error().text.rfind("http://127.0.0.1:1/auction_deals: connect: ", 0), 0u) << e.error().text;

    s.fallback_uniform = true;
    auto lenient = make_rollout(n, s, BidWorlds::from_sidecar(source()), 5, 1);
    lenient->init_deal(f.g);
    auto d = lenient->decide(f.g, f.ctx);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->determinizations, 2u);
    // Uniform deals from the same seed decide the same.
    s.fallback_uniform = false;
    // Equal scores show that the failed request used up no random numbers: the fallback deals are
    // the ones a uniform policy draws from seed 5.
    auto uni = make_rollout(n, s, BidWorlds::uniform(), 5, 1)->decide(f.g, f.ctx);
    EXPECT_EQ(d->candidates, uni->candidates);
}

TEST(RolloutBidding, PlaygenWithoutBidHeadDealsUniformly) {
    Nets n = tiny_nets(capot_lover());
    RolloutSettings s;
    s.sims = 3;
    Followed f = after_bids({PASS});
    // A version 1 model has no bid head, so it cannot weigh deals by the auction. The policy then
    // deals uniformly, although fallback_uniform is not set here.
    auto p = make_rollout(n, s, BidWorlds::from_playgen(std::make_shared<const PlaygenModel>(blank_playgen(1))), 8, 1);
    p->init_deal(f.g);
    auto d = p->decide(f.g, f.ctx);
    auto u = make_rollout(n, s, BidWorlds::uniform(), 8, 1)->decide(f.g, f.ctx);
    ASSERT_TRUE(d && u);
    EXPECT_EQ(d->candidates, u->candidates);
    EXPECT_EQ(d->determinizations, 3u);
}

TEST(RolloutBidding, BuildBidWorldsChoicesAndErrors) {
    const auto no = std::optional<std::string>{};
    auto model = std::make_shared<const PlaygenModel>(blank_playgen(2));
    // Checks that building failed with a Config error and hands back its text. On an unexpected
    // success it compares Model instead, since error() may not be read then.
    auto cfg = [](const AgentResult<BidWorlds>& r) {
        EXPECT_FALSE(r.has_value());
        EXPECT_EQ(r ? AgentError::Kind::Model : r.error().kind, AgentError::Kind::Config);
        return r ? std::string() : r.error().text;
    };
    EXPECT_EQ(build_bid_worlds("uniform", no, nullptr, 100ms, 1.0f, no)->kind, BidWorlds::Kind::Uniform);
    EXPECT_EQ(build_bid_worlds("playgen", no, model, 100ms, 1.0f, no)->kind, BidWorlds::Kind::Playgen);
    EXPECT_EQ(cfg(build_bid_worlds("playgen", no, nullptr, 100ms, 1.0f, no)),
              "worlds.source = \"playgen\" requires worlds.model (a playgen v2 .bin)");
    const std::string url_msg =
        "bid worlds 'sidecar' needs a URL: set worlds.url or $MIRBEX_PLAYGEN_GPU_URL, or choose worlds.source = "
        "\"uniform\" to sample without a model";
    EXPECT_EQ(cfg(build_bid_worlds("sidecar", no, nullptr, 100ms, 1.0f, no)), url_msg);
    EXPECT_EQ(cfg(build_bid_worlds("sidecar", no, nullptr, 100ms, 1.0f, std::string())), url_msg);
    // A url that is present but empty still counts as the choice: the environment's address does
    // not replace it.
    EXPECT_EQ(cfg(build_bid_worlds("sidecar", std::string(), nullptr, 100ms, 1.0f, std::string("http://x"))), url_msg);
    EXPECT_EQ(cfg(build_bid_worlds("Uniform", no, nullptr, 100ms, 1.0f, no)),
              "unknown world source 'Uniform' (sidecar|playgen|uniform)");
    // The environment's address is used without a url; its failing health check comes back unchanged.
    auto env = build_bid_worlds("sidecar", no, nullptr, 300ms, 1.0f, std::string("http://127.0.0.1:1/"));
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().kind, AgentError::Kind::WorldSource);
    EXPECT_EQ(env.error().text.rfind("http://127.0.0.1:1/health: connect: ", 0), 0u) << env.error().text;
    // With both addresses given, the error names the first, so the explicit url wins over the
    // environment.
    auto spec_url = build_bid_worlds("sidecar", std::string("http://127.0.0.1:1"), nullptr, 300ms, 1.0f,
                                     std::string("http://other"));
    ASSERT_FALSE(spec_url);
    EXPECT_EQ(spec_url.error().text.rfind("http://127.0.0.1:1/health", 0), 0u);
    // An unsuitable model version throws instead of coming back as an error value.
    EXPECT_THROW(build_bid_worlds("playgen", no, std::make_shared<const PlaygenModel>(blank_playgen(3)), 100ms, 1.0f,
                                  no),
                 InternalFailure);
}

TEST(RolloutBidding, RefusesNetworksItCannotFeed) {
    auto bid = std::make_shared<const BidWeights>(bid_const(108, {}));
    // 372 inputs, against the 415 that tiny_nets uses with success; creation must refuse the
    // network before any bid is asked for.
    auto narrow = std::make_shared<const DmcWeights>(dmc_const(372, {}));
    auto p = RolloutBidPolicy::create(bid, narrow, false, false, false, 0.0f, BidWorlds::uniform(), {}, 0, 1);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind, AgentError::Kind::Model);
}

TEST(RolloutBidding, SidecarDealsAreFilteredAndToppedUp) {
    Nets n = tiny_nets(capot_lover());
    Followed f = after_bids({PASS}, 31);  // seat 1 to bid
    // One whole deal with the bidder's hand, one where seats 1 and 2 are swapped, then an
    // empty answer ends the requests.
    const CardSet* h = f.g.hands;
    // Each row holds the four hands as integer card masks in seat order. The second row swaps h[1]
    // and h[2], so it gives seat 1 a hand it does not hold and must be dropped.
    const std::string body = "{\"hands\":[[" + std::to_string(h[0]) + "," + std::to_string(h[1]) + "," +
                             std::to_string(h[2]) + "," + std::to_string(h[3]) + "],[" + std::to_string(h[0]) +
                             "," + std::to_string(h[2]) + "," + std::to_string(h[1]) + "," +
                             std::to_string(h[3]) + "]]}";
    loopback::TestServer server({loopback::ok_answer(body), loopback::ok_answer("{\"hands\":[]}")});
    ASSERT_TRUE(server.ok());
    RolloutSettings s;
    s.sims = 3;
    auto p = make_rollout(n, s, BidWorlds::from_sidecar(std::make_unique<SidecarWorldSource>(server.url(), 2000ms, 0.8f)),
                          5, 1);
    p->init_deal(f.g);
    // The policy learns the auction through observe, not from the state; this pass becomes the
    // [0,0] pair, seat and action, in the request body.
    p->observe(f.g, 0, PASS);  // what the agent heard: seat 0 passed
    auto deals = p->gather_deals(f.g);
    ASSERT_TRUE(deals) << deals.error().text;
    ASSERT_EQ(deals->size(), 3u);
    // Three deals are wanted: one of the two received survives the filter, the empty answer stops
    // the requests, and two uniform deals fill the gap.
    EXPECT_EQ((*deals)[0].hands[2], h[2]);  // the sidecar's valid deal first, then two uniform ones
    for (const World& w : *deals) EXPECT_EQ(w.hands[1], h[1]);
    const auto req = server.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].rfind("POST /auction_deals HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(req[0].find("\"actions\":[[0,0]],\"observer\":1,\"n_worlds\":3,\"temperature\":0.8}"),
              std::string::npos);
    // The second request asks for 3 - 2 = 1 deal: deals received are counted before the filter, so
    // the dropped one is not asked for again.
    EXPECT_NE(req[1].find("\"observer\":1,\"n_worlds\":1,"), std::string::npos);
}
