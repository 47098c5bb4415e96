// IS-DD timings: worlds solved per second at the opening lead on one thread and on the
// whole worker pool (with the speed-up, measured in the same run), and the time of one
// count-mode decision with 20, 100 and 500 worlds from the uniform source.
//
//   bench_is_dd [--worlds N] [--deals K]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/game.h"
#include "search/determinize.h"
#include "search/is_dd.h"
#include "search/pool.h"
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

}  // namespace

int main(int argc, char** argv) {
    size_t n_worlds = 256, deals = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--worlds")) n_worlds = std::strtoul(argv[++i], nullptr, 10);
        if (!std::strcmp(argv[i], "--deals")) deals = std::strtoul(argv[++i], nullptr, 10);
    }

    // Worlds of several opening positions, each dealt for the player on lead.
    std::vector<GameState> worlds;
    Rng rng = Rng::from_seed(7);
    for (size_t i = 0; worlds.size() < n_worlds; ++i) {
        const GameState g = opening(i % 16);
        if (auto w = determinize_greedy(g, g.player, rng)) worlds.push_back(*w);
    }
    TtBuffer table = new_tt_buffer();
    solve_worlds(std::span(worlds).first(std::min<size_t>(8, worlds.size())), false, table);  // warm-up

    auto t0 = Clock::now();
    const auto seq = solve_worlds(worlds, false, table);
    const double seq_ms = ms_since(t0);
    t0 = Clock::now();
    const auto par = solve_worlds(worlds, true, table);
    const double par_ms = ms_since(t0);
    if (seq != par) std::fprintf(stderr, "parallel and sequential results differ\n");

    std::printf("opening-lead worlds: %zu, pool threads: %zu\n", worlds.size(), pool_threads());
    std::printf("  1 thread : %8.1f worlds/s  (%.3f ms/world)\n", worlds.size() / (seq_ms / 1000.0),
                seq_ms / worlds.size());
    std::printf("  pool     : %8.1f worlds/s  (%.3f ms/world)\n", worlds.size() / (par_ms / 1000.0),
                par_ms / worlds.size());
    std::printf("  speed-up : %.2fx\n", seq_ms / par_ms);

    std::printf("count-mode decision at the opening lead, uniform source, parallel, %zu deals:\n", deals);
    for (uint32_t n : {20u, 100u, 500u}) {
        double sum = 0, worst = 0;
        uint64_t solved = 0;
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
            if (!rep) return 1;
            solved += rep->solved;
            sum += ms;
            worst = std::max(worst, ms);
        }
        std::printf("  %3u worlds: mean %8.2f ms, max %8.2f ms (%.0f worlds solved per decision)\n", n, sum / deals,
                    worst, static_cast<double>(solved) / deals);
    }
    return 0;
}
