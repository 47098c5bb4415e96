// Random deals played per second (deal, auction and eight tricks), and proof that the
// rules do not allocate: a counting global allocator watches the loop.
#include "gbench_main.h"

// The counting allocator below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/game.h"

namespace {
// Constant-initialised, so it is ready even for allocations made while other globals are being
// constructed.
std::atomic<uint64_t> allocations{0};
}

// A request for zero bytes becomes one byte, because malloc(0) may return null, which would be
// taken here for a failure.
void* operator new(size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted exactly once.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace mirbex;

static void BM_RandomDeal(benchmark::State& st) {
    Rng rng = Rng::from_seed(1);
    uint64_t deals = 0, in_rules = 0;
    for (auto _ : st) {
        // Taking the difference around one deal keeps allocations made outside the loop body out
        // of the figure.
        const uint64_t before = allocations.load(std::memory_order_relaxed);
        GameState g = deal_random(static_cast<uint8_t>(deals & 3), rng);
        while (g.phase() != Phase::Done) {
            uint64_t m = legal_actions_mask(g);
            // Keep auctions short and realistic: pass more often than not.
            if (g.phase() == Phase::Bidding && (rng.next_u32() & 3)) m &= 1;
            // Three bidding turns in four are cut down to bit 0, the pass, which must therefore be
            // legal, or m would be empty. Clearing the lowest bit k times then picks among what is
            // left.
            uint32_t k = rng.below(static_cast<uint32_t>(std::popcount(m)));
            while (k--) m &= m - 1;
            step(g, static_cast<Action>(std::countr_zero(m)));
        }
        benchmark::DoNotOptimize(deal_score(g));
        in_rules += allocations.load(std::memory_order_relaxed) - before;
        ++deals;
    }
    st.counters["deals/s"] = benchmark::Counter(static_cast<double>(deals), benchmark::Counter::kIsRate);
    // A plain average, not a rate: 0 means that dealing, playing and scoring never reached the
    // counting operators.
    st.counters["allocs/deal"] = static_cast<double>(in_rules) / static_cast<double>(deals);
}
BENCHMARK(BM_RandomDeal);

static void BM_LegalPlaysAndApply(benchmark::State& st) {
    Rng rng = Rng::from_seed(2);
    GameState g = deal_random(0, rng);
    // One bid and three passes close the auction before timing, so each iteration starts from the
    // same play position.
    apply_bid(g, 1);
    for (int i = 0; i < 3; ++i) apply_bid(g, PASS);
    const GameState start = g;
    for (auto _ : st) {
        GameState s = start;
        while (s.phase() == Phase::Playing) apply_play(s, lowest_card(legal_plays(s)));
        benchmark::DoNotOptimize(s);
    }
    // Four hands of eight cards make 32 plays per iteration.
    st.counters["cards/s"] = benchmark::Counter(32.0 * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LegalPlaysAndApply);

int main(int argc, char** argv) {
    return mirbex::bench::run_registered(argc, argv, "random deals played and the rules' card loop");
}
