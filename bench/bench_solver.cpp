// Timing of the double-dummy solver on seeded deals at the opening lead, and of a
// plain alpha-beta without table measured in the same run.
//
//   bench_solver [--full] [--deals N] [--key-deals M] [--baseline-deals K] [--full-baseline]
//
// By default N 150 and M 100; --full sets N 1000 and M 400, and the other flags override
// either. K is 50 in both.
//
// The solver's table (2 MiB, one 64-bit word per entry, the exact key spread over
// slot and check) is also compared with the table it replaced (the same size, a
// hashed key with a 24-bit check that let two positions of a solve share an
// entry): the same search on both, deal by deal, alternating which goes first so
// that machine noise hits both.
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
#include "progress.h"
#include "search/dd_queries.h"
#include "search/solver.h"
#include "search/solver_search.h"

using namespace mirbex;

namespace {

// The replaced table: FNV-1a over whole words and one finaliser step, the slot
// from the key, and only the key's top 24 bits kept as the check.
struct HashedKeyTable {
    uint64_t* entries;
    uint64_t mask;
    uint64_t stamp;

    struct Slot {
        uint64_t* entry;
        uint64_t key;
    };
    static uint64_t key_of(const GameState& g) {
        uint64_t h = 0xcbf29ce484222325ull;
        h = (h ^ static_cast<uint64_t>(g.played)) * 0x100000001b3ull;
        uint32_t trick_word;
        std::memcpy(&trick_word, g.trick, 4);
        const uint64_t w = static_cast<uint64_t>(trick_word) | (static_cast<uint64_t>(g.trick_lead) << 32) |
                           (static_cast<uint64_t>(g.trick_len) << 40);
        h = (h ^ w) * 0x100000001b3ull;
        h = (h ^ static_cast<uint64_t>(g.tricks[0])) * 0x100000001b3ull;
        h ^= h >> 33;
        return h * 0xff51afd7ed558ccdull;
    }
    [[gnu::always_inline]] Slot locate(const GameState& g) const {
        const uint64_t key = key_of(g);
        return {entries + ((key ^ (key >> 33)) & mask), key};
    }
    [[gnu::always_inline]] bool read(const Slot& s, solver_detail::TableHit& hit) const {
        const uint64_t e = *s.entry;
        if ((e & 0xFFFE) != stamp || (e ^ s.key) >= (1ull << 40)) return false;
        hit = {static_cast<int16_t>(static_cast<uint16_t>(e >> 24)), static_cast<unsigned>((e >> 21) & 7),
               static_cast<unsigned>((e >> 16) & 31)};
        return true;
    }
    [[gnu::always_inline]] void write(const Slot& s, unsigned card, unsigned bound, int relative) const {
        *s.entry = (stamp & 0xFFFF) | static_cast<uint64_t>(card) << 16 | static_cast<uint64_t>(bound) << 21 |
                   static_cast<uint64_t>(static_cast<uint16_t>(relative)) << 24 | (s.key & ~((1ull << 40) - 1));
    }
};

struct HashedKeyBuffer {
    std::vector<uint64_t> entries = std::vector<uint64_t>(0x40000, 0);  // 2 MiB
    uint32_t generation = 0;
};

SolveScores solve_hashed_key(const GameState& g, HashedKeyBuffer& t) {
    if (++t.generation > TT_MAX_GENERATION) {
        std::fill(t.entries.begin(), t.entries.end(), 0);
        t.generation = 1;
    }
    const HashedKeyTable table{t.entries.data(), t.entries.size() - 1, t.generation * 2ull};
    return solver_detail::solve_root(g, table);
}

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

struct Run {
    std::vector<double> ms, nodes;
    size_t differing = 0;
};

template <class F>
void timed(Run& r, F solve) {
    const SolverCounters c0 = solver_counters();
    const auto t0 = Clock::now();
    solve();
    r.ms.push_back(ms_since(t0));
    r.nodes.push_back(static_cast<double>(solver_counters().nodes + solver_counters().shallow_nodes - c0.nodes -
                                          c0.shallow_nodes));
}

void compare_keys(int deals) {
    bench::phase("table key at the opening lead (%d deals, each solved with both tables)", deals);
    TtBuffer exact = new_tt_buffer();
    HashedKeyBuffer hashed;
    Run e, h;
    bench::Progress progress("deals", deals);
    for (int i = 0; i < deals; ++i) {
        const GameState g = opening(i);
        SolveScores se, sh;
        if (i % 2 == 0) {
            timed(h, [&] { sh = solve_hashed_key(g, hashed); });
            timed(e, [&] { se = solve_with_scores(g, &exact); });
        } else {
            timed(e, [&] { se = solve_with_scores(g, &exact); });
            timed(h, [&] { sh = solve_hashed_key(g, hashed); });
        }
        e.differing += se != sh;
        progress.step();
    }
    progress.finish();
    const Stats te = stats_of(e.ms), th = stats_of(h.ms), ne = stats_of(e.nodes), nh = stats_of(h.nodes);
    std::printf("table key at the opening lead, %d deals, interleaved:\n", deals);
    std::printf("  %-34s %12s %10s %10s %12s\n", "", "mean ms", "p50 ms", "p99 ms", "nodes mean");
    std::printf("  %-34s %12.3f %10.3f %10.3f %12.0f\n", "hashed key, 24-bit check (before)", th.mean, th.p50,
                th.p99, nh.mean);
    std::printf("  %-34s %12.3f %10.3f %10.3f %12.0f\n", "exact key (now)", te.mean, te.p50, te.p99, ne.mean);
    std::printf("  exact / hashed: time x%.3f, nodes x%.3f; %zu deals with other scores or best card\n",
                te.mean / std::max(1e-9, th.mean), ne.mean / std::max(1.0, nh.mean), e.differing);
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = bench::has_flag(argc, argv, "--full");
    int deals = full ? 1000 : 150, baseline_deals = 50, key_deals = full ? 400 : 100;
    bool full_baseline = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--deals") && i + 1 < argc) deals = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--baseline-deals") && i + 1 < argc) baseline_deals = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--key-deals") && i + 1 < argc) key_deals = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--full-baseline")) full_baseline = true;
    }
    compare_keys(key_deals);

    // solve_with_scores at the opening lead, one table reused as the searches do.
    bench::phase("solve_with_scores at the opening lead (%d deals)", deals);
    TtBuffer table = new_tt_buffer();
    std::vector<double> times, nodes;
    uint64_t ab_nodes = 0, shallow_nodes = 0;
    bench::Progress progress("deals", deals);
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
        progress.step();
    }
    progress.finish();
    Stats st = stats_of(times), sn = stats_of(nodes);
    std::printf("solve_with_scores, opening lead, %d deals: mean %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                deals, st.mean, st.p50, st.p99, st.max);
    std::printf("  nodes (alpha-beta + ordering search): mean %.0f  p99 %.0f  -> %.1f ns/node\n", sn.mean, sn.p99,
                st.mean * 1e6 / std::max(1.0, sn.mean));
    std::printf("  alpha-beta nodes mean %.0f, ordering-search nodes mean %.0f\n",
                static_cast<double>(ab_nodes) / std::max(1, deals), static_cast<double>(shallow_nodes) / std::max(1, deals));

    // A fresh table per call, as Env.solve_scores does.
    {
        const int n = std::min(deals, 100);
        bench::phase("solve_with_scores with a fresh table per call (%d deals)", n);
        std::vector<double> tf;
        bench::Progress fresh("deals", n);
        for (int i = 0; i < n; ++i) {
            const GameState g = opening(i);
            const auto t0 = Clock::now();
            (void)solve_with_scores(g, nullptr);
            tf.push_back(ms_since(t0));
            fresh.step();
        }
        fresh.finish();
        const Stats s = stats_of(tf);
        std::printf("solve_with_scores, fresh table per call, %zu deals: mean %.3f ms  p99 %.3f ms\n", tf.size(),
                    s.mean, s.p99);
    }

    // solve_all_suits: four full-window solves sharing one table.
    bench::phase("solve_all_suits (%d deals)", deals);
    std::vector<double> ta, na;
    bench::Progress all_suits("deals", deals);
    for (int i = 0; i < deals; ++i) {
        const GameState g = opening(i);
        const uint64_t n0 = solver_counters().nodes + solver_counters().shallow_nodes;
        const auto t0 = Clock::now();
        const auto r = solve_all_suits({g.hands[0], g.hands[1], g.hands[2], g.hands[3]}, g.dealer);
        ta.push_back(ms_since(t0));
        na.push_back(static_cast<double>(solver_counters().nodes + solver_counters().shallow_nodes - n0));
        (void)r;
        all_suits.step();
    }
    all_suits.finish();
    st = stats_of(ta);
    sn = stats_of(na);
    std::printf("solve_all_suits, %d deals: mean %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms  nodes mean %.0f\n",
                deals, st.mean, st.p50, st.p99, st.max, sn.mean);

    // Plain alpha-beta without table versus the solver on the same positions.
    {
        bench::phase("plain alpha-beta against the solver, six tricks left (%d positions)", baseline_deals);
        double base = 0, solver = 0;
        int n = 0;
        bench::Progress six_left("positions", baseline_deals);
        for (int i = 0; i < baseline_deals; ++i) {
            const GameState g = played_down(i, 24);
            base += baseline_root(g);
            const auto t0 = Clock::now();
            (void)solve_with_scores(g, &table);
            solver += ms_since(t0);
            ++n;
            six_left.step();
        }
        six_left.finish();
        std::printf("six tricks left, %d positions: plain alpha-beta %.3f ms, solver %.3f ms, speed-up x%.1f\n", n,
                    base / n, solver / n, base / std::max(1e-9, solver));
    }
    if (full_baseline) {
        double base = 0, solver = 0;
        const int n = std::max(1, std::min(baseline_deals, 5));
        bench::phase("plain alpha-beta against the solver at the opening lead (%d deals, minutes each)", n);
        bench::Progress opening_left("deals", n);
        for (int i = 0; i < n; ++i) {
            const GameState g = opening(i);
            base += baseline_root(g);
            const auto t0 = Clock::now();
            (void)solve_with_scores(g, &table);
            solver += ms_since(t0);
            opening_left.step();
        }
        opening_left.finish();
        std::printf("opening lead, %d deals: plain alpha-beta %.1f ms, solver %.3f ms, speed-up x%.1f\n", n,
                    base / n, solver / n, base / std::max(1e-9, solver));
    }
    return 0;
}
