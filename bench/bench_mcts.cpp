// Throughput of MCTS at the opening lead and of the IS-MCTS searches per world.
#include "gbench_main.h"

#include <chrono>
#include <vector>

#include "bid/bid_eval/eval_helpers.h"
#include "engine/game.h"
#include "search/mcts.h"
#include "search/naive_ismcts.h"
#include "search/rollout.h"
#include "search/smart_ismcts.h"

using namespace mirbex;

namespace {

// Opening-lead positions after a rule auction.
const std::vector<GameState>& opening_leads() {
    static const std::vector<GameState> states = [] {
        std::vector<GameState> v;
        Rng rng = Rng::from_seed(3);
        while (v.size() < 64) {
            GameState g = deal_random(v.size() & 3, rng);
            while (g.phase() == Phase::Bidding) apply_bid(g, bid_with(BidFunction::ImprovedV2, g));
            if (g.phase() == Phase::Playing) v.push_back(g);
        }
        return v;
    }();
    return states;
}

// Baseline measured in the same run: nanoseconds of one heuristic play-out from the
// opening lead, the floor of an MCTS iteration. Taken just before and just after each
// timed loop, since the speed of a shared machine drifts within seconds.
double playout_ns() {
    const auto& v = opening_leads();
    constexpr int N = 20000;
    uint32_t sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < N; ++i) {
        GameState g = v[i % v.size()];
        while (g.phase() == Phase::Playing) apply_play(g, heuristic_play_action(g));
        sink += g.pts[0];
    }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / N;
}

// One heuristic play-out per iteration without a tree.
void BM_PlayoutOnly(benchmark::State& st) {
    const auto& v = opening_leads();
    size_t i = 0;
    for (auto _ : st) {
        GameState g = v[i++ % v.size()];
        while (g.phase() == Phase::Playing) apply_play(g, heuristic_play_action(g));
        benchmark::DoNotOptimize(g);
    }
    st.counters["playouts/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayoutOnly);

void BM_MctsOpeningLead(benchmark::State& st) {
    const auto& v = opening_leads();
    const uint32_t iters = static_cast<uint32_t>(st.range(0));
    const double before = playout_ns();
    MctsSearch m;
    size_t i = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : st) benchmark::DoNotOptimize(m.search_with_stats(v[i++ % v.size()], {iters, UCB_EXPLORATION}));
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    const double base = (before + playout_ns()) / 2;
    const double total = static_cast<double>(st.iterations()) * iters;
    st.counters["iterations/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    // One iteration against one play-out from the opening lead (play-outs from deeper
    // leaves are shorter, so this can fall below 1).
    st.counters["vs_playout"] = ns / total / base;
}
BENCHMARK(BM_MctsOpeningLead)->Arg(50)->Arg(2000);

template <class Search>
void ismcts_worlds(benchmark::State& st, bool beliefs) {
    const auto& v = opening_leads();
    Search s;
    Rng rng = Rng::from_seed(9);
    const IsMctsConfig cfg{20, 50, UCB_EXPLORATION, 3};
    size_t i = 0;
    uint64_t worlds = 0;
    for (auto _ : st) {
        const GameState& g = v[i++ % v.size()];
        if constexpr (requires { s.init_deal(g, 0); })
            if (beliefs) s.init_deal(g, g.player);
        benchmark::DoNotOptimize(s.search_with_stats(g, cfg, rng));
        worlds += s.last_worlds();
    }
    st.counters["worlds/s"] = benchmark::Counter(static_cast<double>(worlds), benchmark::Counter::kIsRate);
}
void BM_NaiveIsMcts(benchmark::State& st) { ismcts_worlds<NaiveIsMctsSearch>(st, false); }
void BM_SmartIsMcts(benchmark::State& st) { ismcts_worlds<SmartIsMctsSearch>(st, true); }
BENCHMARK(BM_NaiveIsMcts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartIsMcts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return mirbex::bench::run_registered(argc, argv, "MCTS at the opening lead and IS-MCTS worlds");
}
