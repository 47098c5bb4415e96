// Throughput of the rule bidders, the heuristic card choice and random rollouts.
#include "gbench_main.h"

#include <vector>

#include "bid/bid_eval/eval_helpers.h"
#include "bid/maxi.h"
#include "engine/game.h"
#include "rule_player.h"
#include "search/rollout.h"

using namespace mirbex;

namespace {

// Auction positions reached by random legal actions, so that every branch is visited.
const std::vector<GameState>& auction_states() {
    // Built once, on the first call, and shared by later calls. The benchmarks fetch the reference
    // before their timed loop, so this work stays out of the measurement.
    static const std::vector<GameState> states = [] {
        std::vector<GameState> v;
        Rng rng = Rng::from_seed(1);
        while (v.size() < 4096) {
            // The first argument runs over 0 to 3 but follows the number of stored states, not the
            // number of deals.
            GameState g = deal_random(v.size() & 3, rng);
            // The size test is repeated here so that the last auction is cut off at exactly 4096
            // states. BM_RuleBid wraps its index with a mask, which needs a power of two.
            while (g.phase() == Phase::Bidding && v.size() < 4096) {
                v.push_back(g);
                const uint64_t legal = legal_bids(g);
                uint64_t m = legal;
                // Each step clears the lowest set bit, so k steps leave the k-th legal bid (from
                // 0) lowest. With legal = 0b10110 and k = 2, m goes 10110, 10100, 10000 and action
                // 4 is bid. k must stay below the number of legal bids, or no bit would be left.
                for (uint32_t k = rng.below(std::popcount(legal)); k; --k) m &= m - 1;
                apply_bid(g, static_cast<Action>(std::countr_zero(m)));
            }
        }
        return v;
    }();
    return states;
}

// Play positions from rule auctions, cards played by the heuristic.
const std::vector<GameState>& play_states() {
    static const std::vector<GameState> states = [] {
        std::vector<GameState> v;
        Rng rng = Rng::from_seed(2);
        while (v.size() < 4096) {
            GameState g = deal_random(v.size() & 3, rng);
            while (g.phase() == Phase::Bidding) apply_bid(g, bid_with(BidFunction::ImprovedV2, g));
            while (g.phase() == Phase::Playing && v.size() < 4096) {
                // Stored before the card is played, so each state still has a card to choose.
                v.push_back(g);
                apply_play(g, heuristic_play_action(g));
            }
        }
        return v;
    }();
    return states;
}

// Opening-lead positions, the start of a search.
const std::vector<GameState>& opening_leads() {
    static const std::vector<GameState> states = [] {
        std::vector<GameState> v;
        Rng rng = Rng::from_seed(3);
        while (v.size() < 1024) {
            GameState g = deal_random(v.size() & 3, rng);
            while (g.phase() == Phase::Bidding) apply_bid(g, bid_with(BidFunction::ImprovedV2, g));
            // An auction may end without play, and such a deal is dropped. The size then stays the
            // same, but the generator has moved on, so the next try deals afresh. At most one
            // state is added per deal, which makes the final size exactly 1024.
            if (g.phase() == Phase::Playing) v.push_back(g);
        }
        return v;
    }();
    return states;
}

void BM_RuleBid(benchmark::State& st) {
    const BidFunction kind = bid_function_of(static_cast<unsigned>(st.range(0)));
    const auto& v = auction_states();
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(bid_with(kind, v[i]));
        // Wraps without a division: at 4096 states, (4095 + 1) & 4095 is 0.
        i = (i + 1) & (v.size() - 1);
    }
    st.SetItemsProcessed(st.iterations());
    st.SetLabel(std::string(bid_function_name(kind)));
}
// Both ends are included, so bidder numbers 0 to 5 give six runs over the same positions.
BENCHMARK(BM_RuleBid)->DenseRange(0, 5);

// The chooser is a template argument, fixed at compile time for each instance, and the instances
// share one set of positions, so their figures can be compared.
template <Card (*Choose)(const GameState&)>
void BM_CardChoice(benchmark::State& st) {
    const auto& v = play_states();
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(Choose(v[i]));
        i = (i + 1) & (v.size() - 1);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CardChoice<heuristic_play_action>)->Name("BM_HeuristicPlay");
BENCHMARK(BM_CardChoice<maxi_play_action>)->Name("BM_MaxiPlay");
BENCHMARK(BM_CardChoice<rule_player_action>)->Name("BM_RulePlay");

void BM_RolloutFromOpeningLead(benchmark::State& st) {
    const auto& v = opening_leads();
    // The generator runs on across iterations, so a position met again after a wrap is not
    // replayed from the same random state.
    Rng rng = Rng::from_seed(4);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(rollout_random(v[i], rng));
        i = (i + 1) & (v.size() - 1);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RolloutFromOpeningLead);

void BM_RolloutFromFreshDeal(benchmark::State& st) {
    std::vector<GameState> v;
    // Deals and rollouts draw from separate generators, and the deals are finished before timing
    // starts, so only rollouts are measured, here with the auction still to come.
    Rng deals = Rng::from_seed(5);
    for (int i = 0; i < 1024; ++i) v.push_back(deal_random(i & 3, deals));
    Rng rng = Rng::from_seed(6);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(rollout_random(v[i], rng));
        i = (i + 1) & (v.size() - 1);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RolloutFromFreshDeal);

// Baseline in the same run: a heuristic play-out (what MCTS rollouts do) from the opening lead.
void BM_HeuristicPlayoutFromOpeningLead(benchmark::State& st) {
    const auto& v = opening_leads();
    size_t i = 0;
    for (auto _ : st) {
        // Playing changes the state, so each iteration works on a copy and the shared positions
        // stay intact for the next pass.
        GameState g = v[i];
        while (g.phase() == Phase::Playing) apply_play(g, heuristic_play_action(g));
        benchmark::DoNotOptimize(deal_score(g));
        i = (i + 1) & (v.size() - 1);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_HeuristicPlayoutFromOpeningLead);

}  // namespace

int main(int argc, char** argv) {
    return mirbex::bench::run_registered(argc, argv, "rule bidders, card choice and rollouts");
}
