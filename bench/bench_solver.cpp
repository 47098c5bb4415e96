// Timing of the double-dummy solver on seeded deals at the opening lead, and of a
// plain alpha-beta without table measured in the same run.
//
//   bench_solver [--deals N] [--baseline-deals K] [--full-baseline]
//
// The plain baseline needs seconds to minutes per full deal, so by default it is
// compared on positions with six tricks left (24 cards); --full-baseline compares
// it on the first K opening-lead deals as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/cpp/reference_solver.h"
#include "engine/game.h"
#include "search/dd_queries.h"
#include "search/solver.h"

using namespace mirbex;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
    double mean = 0, p50 = 0, p99 = 0, max = 0;
};

Stats stats_of(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / v.size();
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
    s.max = v.back();
    return s;
}

GameState opening(uint64_t i) {
    Rng rng = Rng::from_seed(i);
    GameState g = deal_random(static_cast<uint8_t>(i & 3), rng);
    g.contract = Contract{static_cast<uint8_t>(i % 4), 8, 0, 0};
    start_play(g);
    return g;
}

// The opening deal played on with random legal cards until `left` cards remain.
GameState played_down(uint64_t i, unsigned left) {
    GameState g = opening(i);
    Rng rng = Rng::from_seed(i + 1000000);
    while (32u - popcount(g.played) > left) {
        CardSet l = legal_plays(g);
        unsigned k = rng.below(popcount(l));
        while (k--) l &= l - 1;
        apply_play(g, lowest_card(l));
    }
    return g;
}

double baseline_root(const GameState& g) {
    const auto t0 = Clock::now();
    const auto r = ref::root_scores(g, [](const GameState& ch) { return ref::alphabeta(ch, -1, 253); });
    const double ms = ms_since(t0);
    (void)r;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int deals = 1000, baseline_deals = 50;
    bool full_baseline = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--deals") && i + 1 < argc) deals = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--baseline-deals") && i + 1 < argc) baseline_deals = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--full-baseline")) full_baseline = true;
    }

    // solve_with_scores at the opening lead, one table reused as the searches do.
    TtBuffer table = new_tt_buffer();
    std::vector<double> times, nodes;
    uint64_t ab_nodes = 0, shallow_nodes = 0;
    for (int i = 0; i < deals; ++i) {
        const GameState g = opening(i);
        const uint64_t n0 = solver_counters().nodes + solver_counters().shallow_nodes;
        const SolverCounters c0 = solver_counters();
        const auto t0 = Clock::now();
        const SolveScores s = solve_with_scores(g, &table);
        times.push_back(ms_since(t0));
        nodes.push_back(static_cast<double>(solver_counters().nodes + solver_counters().shallow_nodes - n0));
        ab_nodes += solver_counters().nodes - c0.nodes;
        shallow_nodes += solver_counters().shallow_nodes - c0.shallow_nodes;
        if (s.count != 8) std::printf("unexpected count %zu at deal %d\n", s.count, i);
    }
    Stats st = stats_of(times), sn = stats_of(nodes);
    std::printf("solve_with_scores, opening lead, %d deals: mean %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                deals, st.mean, st.p50, st.p99, st.max);
    std::printf("  nodes (alpha-beta + ordering search): mean %.0f  p99 %.0f  -> %.1f ns/node\n", sn.mean, sn.p99,
                st.mean * 1e6 / std::max(1.0, sn.mean));
    std::printf("  alpha-beta nodes mean %.0f, ordering-search nodes mean %.0f\n",
                static_cast<double>(ab_nodes) / std::max(1, deals), static_cast<double>(shallow_nodes) / std::max(1, deals));

    // A fresh table per call, as Env.solve_scores does.
    {
        std::vector<double> tf;
        for (int i = 0; i < std::min(deals, 100); ++i) {
            const GameState g = opening(i);
            const auto t0 = Clock::now();
            (void)solve_with_scores(g, nullptr);
            tf.push_back(ms_since(t0));
        }
        const Stats s = stats_of(tf);
        std::printf("solve_with_scores, fresh table per call, %zu deals: mean %.3f ms  p99 %.3f ms\n", tf.size(),
                    s.mean, s.p99);
    }

    // solve_all_suits: four full-window solves sharing one table.
    std::vector<double> ta, na;
    for (int i = 0; i < deals; ++i) {
        const GameState g = opening(i);
        const uint64_t n0 = solver_counters().nodes + solver_counters().shallow_nodes;
        const auto t0 = Clock::now();
        const auto r = solve_all_suits({g.hands[0], g.hands[1], g.hands[2], g.hands[3]}, g.dealer);
        ta.push_back(ms_since(t0));
        na.push_back(static_cast<double>(solver_counters().nodes + solver_counters().shallow_nodes - n0));
        (void)r;
    }
    st = stats_of(ta);
    sn = stats_of(na);
    std::printf("solve_all_suits, %d deals: mean %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms  nodes mean %.0f\n",
                deals, st.mean, st.p50, st.p99, st.max, sn.mean);

    // Plain alpha-beta without table versus the solver on the same positions.
    {
        double base = 0, solver = 0;
        int n = 0;
        for (int i = 0; i < baseline_deals; ++i) {
            const GameState g = played_down(i, 24);
            base += baseline_root(g);
            const auto t0 = Clock::now();
            (void)solve_with_scores(g, &table);
            solver += ms_since(t0);
            ++n;
        }
        std::printf("six tricks left, %d positions: plain alpha-beta %.3f ms, solver %.3f ms, speed-up x%.1f\n", n,
                    base / n, solver / n, base / std::max(1e-9, solver));
    }
    if (full_baseline) {
        double base = 0, solver = 0;
        const int n = std::max(1, std::min(baseline_deals, 5));
        for (int i = 0; i < n; ++i) {
            const GameState g = opening(i);
            base += baseline_root(g);
            const auto t0 = Clock::now();
            (void)solve_with_scores(g, &table);
            solver += ms_since(t0);
        }
        std::printf("opening lead, %d deals: plain alpha-beta %.1f ms, solver %.3f ms, speed-up x%.1f\n", n,
                    base / n, solver / n, base / std::max(1e-9, solver));
    }
    return 0;
}
