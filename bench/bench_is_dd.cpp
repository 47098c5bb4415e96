// IS-DD timings: worlds solved per second at the opening lead on one thread and on the
// whole worker pool, in slices of 64 worlds (with the speed-up, measured in the same run),
// the time of one count-mode decision with 20, 100 and 500 worlds from the uniform source,
// and how long time-mode decisions take against their budget, from one calling thread and
// from four sharing the pool.
//
//   bench_is_dd [--full] [--worlds N] [--deals K] [--timed D]
//
// --full sets the long sizes (K 5, D 200 instead of K 2, D 40); the other flags override it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/game.h"
#include "progress.h"
#include "search/determinize.h"
#include "search/is_dd.h"
#include "search/pool.h"
#include "search/rollout.h"
#include "search/solver.h"
#include "worlds/sources.h"

using namespace mirbex;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A seeded deal bid 80 in a suit by the first bidder, at the opening lead.
GameState opening(uint64_t i) {
    Rng rng = Rng::from_seed(i);
    GameState g = deal_random(static_cast<uint8_t>(i & 3), rng);
    for (Action a : {bid_action(8, static_cast<unsigned>(i % 4)), PASS, PASS, PASS}) step(g, a);
    return g;
}

// The opening deal after three tricks of heuristic play: the leader of the fourth trick,
// five cards in hand, so every decision has a choice.
GameState mid_play(uint64_t i) {
    GameState g = opening(i);
    while (popcount(g.played) < 12) apply_play(g, heuristic_play_action(g));
    return g;
}

void pool_against_one_thread(size_t n_worlds) {
    bench::phase("worlds solved on one thread and on the pool, in turns (%zu worlds)", n_worlds);
    // Worlds of several opening positions, each dealt for the player on lead.
    std::vector<GameState> worlds;
    Rng rng = Rng::from_seed(7);
    for (size_t i = 0; worlds.size() < n_worlds; ++i) {
        const GameState g = opening(i % 16);
        if (auto w = determinize_greedy(g, g.player, rng)) worlds.push_back(*w);
    }
    TtBuffer table = new_tt_buffer();
    solve_worlds(std::span(worlds).first(std::min<size_t>(8, worlds.size())), false, table);  // warm-up

    // One thread and the pool take the worlds in turns, a slice at a time, each going first
    // every other slice: the speed of a shared machine drifts within seconds, and both sides
    // of the ratio then see the same drift.
    constexpr size_t SLICE = 64;
    double seq_ms = 0, par_ms = 0;
    bool differ = false;
    {
        bench::Progress progress("worlds", worlds.size());
        for (size_t i = 0; i < worlds.size(); i += SLICE) {
            const auto slice = std::span(worlds).subspan(i, std::min(SLICE, worlds.size() - i));
            std::vector<SolveScores> seq, par;
            for (int turn = 0; turn < 2; ++turn) {
                const bool parallel = (turn == 0) == ((i / SLICE) % 2 == 0);
                const auto t0 = Clock::now();
                (parallel ? par : seq) = solve_worlds(slice, parallel, table);
                (parallel ? par_ms : seq_ms) += ms_since(t0);
            }
            differ |= seq != par;
            progress.step(slice.size());
        }
    }
    if (differ) std::fprintf(stderr, "parallel and sequential results differ\n");

    std::printf("opening-lead worlds: %zu in slices of %zu, pool threads: %zu\n", worlds.size(), SLICE, pool_threads());
    std::printf("  1 thread : %8.1f worlds/s  (%.3f ms/world)\n", worlds.size() / (seq_ms / 1000.0),
                seq_ms / worlds.size());
    std::printf("  pool     : %8.1f worlds/s  (%.3f ms/world)\n", worlds.size() / (par_ms / 1000.0),
                par_ms / worlds.size());
    std::printf("  speed-up : %.2fx\n", seq_ms / par_ms);
}

void count_mode(size_t deals) {
    bench::phase("count-mode decisions (%zu deals at 20, 100 and 500 worlds)", deals);
    std::printf("count-mode decision at the opening lead, uniform source, parallel, %zu deals:\n", deals);
    for (uint32_t n : {20u, 100u, 500u}) {
        double sum = 0, worst = 0;
        uint64_t solved = 0;
        bench::Progress progress("decisions", deals);
        for (size_t d = 0; d < deals; ++d) {
            const GameState g = opening(100 + d);
            IsDdSearch search;
            IsDdConfig config;
            config.determinizations = n;
            UniformWorldSource source;
            Rng r = Rng::from_seed(d);
            const auto t = Clock::now();
            auto rep = search.run_search(g, config, r, &source);
            const double ms = ms_since(t);
            if (!rep) std::exit(1);
            solved += rep->solved;
            sum += ms;
            worst = std::max(worst, ms);
            progress.step();
        }
        progress.finish();
        std::printf("  %3u worlds: mean %8.2f ms, max %8.2f ms (%.0f worlds solved per decision)\n", n, sum / deals,
                    worst, static_cast<double>(solved) / deals);
    }
}

// Decisions of `positions`, with the budget, spread over `threads` calling threads that each
// run a search of their own (as the players of concurrent tables do) on the shared pool.
// Prints the decisions' time quantiles and worlds solved.
void timed_decisions(const char* where, const std::vector<GameState>& positions, uint32_t budget_ms,
                     unsigned threads) {
    const size_t n = positions.size();
    std::vector<double> ms(n);
    std::vector<uint32_t> solved(n);
    bench::Progress progress("decisions", n);
    auto run = [&](unsigned t) {
        IsDdSearch search;
        IsDdConfig config;
        config.time_ms = budget_ms;
        UniformWorldSource source;
        Rng rng = Rng::from_seed(1000 + t);
        for (size_t d = t; d < n; d += threads) {
            const auto t0 = Clock::now();
            auto rep = search.run_search(positions[d], config, rng, &source);
            ms[d] = ms_since(t0);
            if (!rep) std::exit(1);
            solved[d] = rep->solved;
            progress.step();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(run, t);
    for (auto& th : pool) th.join();
    progress.finish();

    const unsigned in_hand = static_cast<unsigned>(popcount(positions[0].hands[positions[0].player]));
    const uint64_t deadline = std::max<uint64_t>(1, static_cast<uint64_t>(budget_ms) * in_hand / 8);
    double worlds = 0;
    for (uint32_t s : solved) worlds += s;
    std::sort(ms.begin(), ms.end());
    std::printf("  %-13s %4u ms %6llu ms %4u %9zu %9.1f %9.1f %9.1f %9.1f\n", where, budget_ms,
                static_cast<unsigned long long>(deadline), threads, n, ms[n / 2],
                ms[std::min(n - 1, static_cast<size_t>(n * 0.99))], ms.back(), worlds / n);
}

void time_mode(size_t decisions) {
    bench::phase("time-mode decisions (%zu per line, budgets of 20 and 200 ms, 1 and 4 calling threads)", decisions);
    std::vector<GameState> lead, mid;
    for (size_t d = 0; d < decisions; ++d) {
        lead.push_back(opening(200 + d));
        mid.push_back(mid_play(200 + d));
    }
    std::printf("time-mode decisions, uniform source, pool of %zu threads (deadline = budget x cards in hand / 8;"
                " worlds solved per decision):\n",
                pool_threads());
    std::printf("  %-13s %7s %9s %4s %9s %9s %9s %9s %9s\n", "position", "budget", "deadline", "thr", "decisions",
                "p50 ms", "p99 ms", "max ms", "worlds");
    for (const auto& [where, positions] : {std::pair{"opening lead", &lead}, std::pair{"mid-play", &mid}})
        for (uint32_t budget : {20u, 200u})
            for (unsigned threads : {1u, 4u}) timed_decisions(where, *positions, budget, threads);
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = bench::has_flag(argc, argv, "--full");
    size_t n_worlds = 256, deals = full ? 5 : 2, timed = full ? 200 : 40;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--worlds")) n_worlds = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--deals")) deals = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--timed")) timed = std::strtoul(argv[++i], nullptr, 10);
    }
    pool_against_one_thread(std::max<size_t>(n_worlds, 1));
    count_mode(std::max<size_t>(deals, 1));
    time_mode(std::max<size_t>(timed, 1));
    return 0;
}
