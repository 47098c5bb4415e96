/*
 * Turns visit counts gathered over many dealt worlds into one report, and supplies the greedy deal
 * that the shared loop in run calls for each world. That loop fills a count per action, then
 * collect reads the counts back against the real state.
 */
#include "search/naive_ismcts.h"

#include "search/determinize.h"

namespace mirbex {

namespace ismcts_detail {

MctsStats collect(const GameState& state, const std::array<uint32_t, 64>& counts, uint32_t worlds) {
    const uint64_t legal = legal_actions_mask(state);
    MctsStats st;
    st.visit_counts.reserve(popcount(legal));
    uint32_t best_count = 0;
    uint8_t best = 0;
    for (uint8_t a : BitIter64{legal}) {
        st.visit_counts.emplace_back(a, counts[a]);
        // Only actions legal in the real state are summed, so root_visits always equals the total
        // of visit_counts.
        st.root_visits += counts[a];
        if (counts[a] > best_count) {
            best_count = counts[a];
            best = a;
        }
    }
    // Without any world the lowest legal action; 64 when there is none at all.
    st.best_action = worlds > 0 ? best : static_cast<uint8_t>(std::countr_zero(legal));
    return st;
}

}  // namespace ismcts_detail

MctsStats NaiveIsMctsSearch::search_with(MctsSearch& mcts, const GameState& state, const IsMctsConfig& config,
                                         RandomSource& rng, uint32_t& worlds) {
    const unsigned searcher = seat_index(state.player);
    return ismcts_detail::run(mcts, state, config, worlds,
                              [&] { return determinize_greedy(state, searcher, rng); });
}

}  // namespace mirbex
