// Env's double-dummy solves: they copy the position, keep a shared borrow and release
// the interpreter lock while the solver runs.
#include <chrono>

#include "env_methods.h"
#include "search/dd_queries.h"
#include "search/solver.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;

namespace {

// Answers perfect-information questions about the current position and turns the solver's reports
// into Python lists and dicts. The longer solves follow one path: check the phase where a contract
// in play is needed, copy the inputs, compute without the interpreter lock, then build Python
// objects once the lock is held again. The shared borrow lets other readers use the Env meanwhile
// but keeps out methods that need it exclusively.
PlayedBySeat played_by_of(const Env& e) {
    return {e.hist.played_by[0], e.hist.played_by[1], e.hist.played_by[2], e.hist.played_by[3]};
}

// The member pointer selects which number goes beside each card, so one function serves both
// scores and margins. The result is a list of two-element lists such as [card, value], in the
// order of the report.
template <class T>
PyObject* pairs(const DdSolveReport& r, T DdCardResult::*field) {
    bind::Ref list = bind::new_list(r.count);
    // Each inner list is owned by a Ref until it is complete, then released into the outer list,
    // so an exception midway frees what was built.
    for (size_t i = 0; i < r.count; ++i) {
        bind::Ref pair = bind::new_list(2);
        bind::list_set(pair, 0, PyLong_FromLong(r.cards[i].card));
        bind::list_set(pair, 1, PyLong_FromLong(r.cards[i].*field));
        bind::list_set(list, i, pair.release());
    }
    return list.release();
}

ENV_METHOD(solve_scores, Borrow::Shared, {}, 0) {
    if (e.state.phase() != Phase::Playing) bind::raise_runtime("solve_scores only valid during play phase");
    const GameState g = e.state;
    const PlayedBySeat played = played_by_of(e);
    // The lambda touches only the local copies and no Python object, which is required while the
    // lock is released.
    const DdSolveReport r = bind::without_gil([&] { return solve_scores_report(g, played); });
    bind::Ref made = bind::new_list(r.count);
    for (size_t i = 0; i < r.count; ++i)
        bind::list_set(made, i, bind::py_tuple({PyLong_FromLong(r.cards[i].card), PyBool_FromLong(r.cards[i].made)}));
    bind::Dict d;
    // The three lists are built from the same report, so index i refers to the same card in each.
    d.set("scores", pairs(r, &DdCardResult::score))
        .set("deal_scores", pairs(r, &DdCardResult::margin))
        .set("contract_made", made.release())
        .set("best_card", bind::py_int(r.best_card));
    return d.release();
}
ENV_END

ENV_METHOD(deal_score_step, Borrow::Shared, {}, 0) {
    // This call runs with the interpreter lock held, so it can read the Env's state directly
    // without a copy.
    return bind::py_int(mirbex::deal_score_step(e.state, played_by_of(e)));
}
ENV_END

ENV_METHOD(solve_all_suits, Borrow::Shared, {}, 0) {
    const auto t0 = std::chrono::steady_clock::now();
    // Only the hands and the dealer are passed on, not the contract, so this method has no phase
    // check, unlike solve_scores.
    const std::array<CardSet, 4> hands = {e.state.hands[0], e.state.hands[1], e.state.hands[2], e.state.hands[3]};
    const uint8_t dealer = e.state.dealer;
    const auto suits = bind::without_gil([&] { return mirbex::solve_all_suits(hands, dealer); });
    // The duration is in seconds, so 0.25 becomes 250 ms. It also includes any wait to get the
    // interpreter lock back.
    const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000.0;
    bind::Dict d;
    d.set("suits", bind::py_list(suits, [](const std::array<uint8_t, 2>& p) { return bind::py_pair_ints(p[0], p[1]); }))
        .set("elapsed_ms", bind::py_float(ms > 0 ? ms : 0.0));
    return d.release();
}
ENV_END

ENV_METHOD(action_oracle_dd, Borrow::Shared, {}, 0) {
    // The check comes before the copy and the solve, so a call during the auction or after the
    // deal raises at once.
    if (e.state.phase() != Phase::Playing) bind::raise_runtime("Oracle DD only valid during play phase");
    const GameState g = e.state;
    return bind::py_int(bind::without_gil([&] { return oracle_dd_best_card(g); }));
}
ENV_END

ENV_METHOD(legal_actions_reduced, Borrow::Shared, {}, 0) {
    const uint64_t m = mirbex::legal_actions_reduced(e.state);
    // The list is sized by the reduced mask, so it can be shorter than the one from legal_actions.
    // The indices are still ordinary action numbers that step accepts.
    bind::Ref list = bind::new_list(static_cast<size_t>(popcount(m)));
    size_t i = 0;
    for (uint8_t a : BitIter64{m}) bind::list_set(list, i++, PyLong_FromLong(a));
    return list.release();
}
ENV_END

}  // namespace

void add_dd_methods(std::vector<PyMethodDef>& m) {
    m.push_back(M(solve_scores, "solve_scores($self)\n--\n\n"
                                "Double-dummy value of every legal card: NS card points, deal-score margins,\n"
                                "whether the contract is made, and the best card."));
    m.push_back(M(deal_score_step, "deal_score_step($self)\n--\n\nThe unit in which deal-score margins move."));
    m.push_back(M(solve_all_suits, "solve_all_suits($self)\n--\n\n"
                                   "Double-dummy card points [NS, EW] of the deal for each trump suit."));
    m.push_back(M(action_oracle_dd, "action_oracle_dd($self)\n--\n\nThe double-dummy best card."));
    m.push_back(M(legal_actions_reduced,
                  "legal_actions_reduced($self)\n--\n\nLegal actions with equivalent cards collapsed."));
}

}  // namespace pymod
