// Env's tree searches: oracle MCTS, naive and belief-weighted ("smart") IS-MCTS.
#include <chrono>

#include "bid/bid_eval/improved.h"
#include "env_methods.h"
#include "search/naive_ismcts.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;

namespace {

// Common settings of the naive and smart searches, which differ between calls only in the time
// given. The exploration constant is the square root of 2, the usual choice for UCT.
IsMctsConfig ismcts_config(uint32_t time_ms) {
    IsMctsConfig c;
    c.time_ms = time_ms;
    c.iterations = 50;
    c.exploration = 1.4142135f;
    c.bid_kind = 3;
    return c;
}

// The default rule bid, which the naive and smart actions return during the auction in place of a
// search.
uint8_t improved_v2(const GameState& g) { return improved_v2_configurable_bid(g, ImprovedV2Config{}); }

// Builds the result of both _with_stats methods. In the auction they pass no visits, 0 root visits
// and 0.0 ms, so Python finds the same keys in either phase.
PyObject* stats_dict(uint8_t best, const std::vector<std::pair<uint8_t, uint32_t>>& visits, uint32_t root,
                     double ms) {
    bind::Dict d;
    d.set("best_action", bind::py_int(best))
        .set("visit_counts", bind::py_list(visits,
                                           [](const std::pair<uint8_t, uint32_t>& v) {
                                               // Visit counts are unsigned 32-bit, and a signed
                                               // long can be too narrow for them on some platforms,
                                               // hence the unsigned conversion.
                                               return bind::py_tuple(
                                                   {PyLong_FromLong(v.first), PyLong_FromUnsignedLong(v.second)});
                                           }))
        .set("root_visits", bind::py_uint(root))
        .set("elapsed_ms", bind::py_float(ms));
    return d.release();
}

// Relies on the steady clock, so a change of the system time during a search cannot distort the
// result.
double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000.0;
}

MctsStats naive(Env& e, uint32_t time_ms) {
    // The search object is created at first use and then stays in the Env for later calls.
    if (!e.naive_search) e.naive_search = std::make_unique<MctsSearch>();
    // Needed as an argument of search_with; its value is not reported to Python.
    uint32_t worlds = 0;
    return NaiveIsMctsSearch::search_with(*e.naive_search, e.state, ismcts_config(time_ms), e.rng, worlds);
}

// Must run before smart(), which dereferences smart_searchers without a check. smart_ismcts_init
// sets this flag once the searchers exist.
void require_smart(const Env& e) {
    if (!e.smart_ready) bind::raise_runtime("Call smart_ismcts_init() first");
}

// There is one searcher per seat, and the one belonging to the player to act answers.
MctsStats smart(Env& e, uint32_t time_ms) {
    return (*e.smart_searchers)[seat_index(e.state.player)].search_with_stats(e.state, ismcts_config(time_ms), e.rng);
}

ENV_METHOD(action_oracle_mcts, Borrow::Exclusive, {"time_ms"}, 1) {
    const uint32_t time_ms = a.integer<uint32_t>(0);
    if (e.state.phase() != Phase::Playing) bind::raise_runtime("Oracle MCTS only valid during play phase");
    // Local to the call, so nothing from this search is carried into the next one.
    MctsSearch search;
    MctsConfig c;
    // The budget becomes a number of iterations, not a deadline: time_ms = 100 asks for 70000
    // iterations, however long they take.
    c.iterations = time_ms * 700u;
    c.exploration = 1.4142135f;
    return bind::py_int(search.search_with_stats(e.state, c).best_action);
}
ENV_END

ENV_METHOD(action_naive_ismcts, Borrow::Exclusive, {"time_ms"}, 1) {
    const uint32_t time_ms = a.integer<uint32_t>(0);
    if (!e.naive_search) e.naive_search = std::make_unique<MctsSearch>();
    // In the auction no search runs and time_ms has no effect.
    if (e.state.phase() == Phase::Bidding) return bind::py_int(improved_v2(e.state));
    return bind::py_int(naive(e, time_ms).best_action);
}
ENV_END

ENV_METHOD(action_naive_ismcts_with_stats, Borrow::Exclusive, {"time_ms"}, 1) {
    const uint32_t time_ms = a.integer<uint32_t>(0);
    if (e.state.phase() == Phase::Bidding) return stats_dict(improved_v2(e.state), {}, 0, 0.0);
    // Started before naive(), so a first call also counts the creation of the search object.
    const auto t0 = std::chrono::steady_clock::now();
    const MctsStats s = naive(e, time_ms);
    return stats_dict(s.best_action, s.visit_counts, s.root_visits, ms_since(t0));
}
ENV_END

ENV_METHOD(smart_ismcts_init, Borrow::Exclusive, {}, 0) {
    // Allocated once and reused for later deals; init_deal below then sets up the searchers again
    // for the current state.
    if (!e.smart_searchers) e.smart_searchers = std::make_unique<std::array<SmartIsMctsSearch, 4>>();
    // All four seats are prepared, since smart() picks its searcher by whoever is to act.
    for (uint8_t s = 0; s < 4; ++s) (*e.smart_searchers)[s].init_deal(e.state, s);
    // Set last: if init_deal throws on the first call, the Env is still marked as not ready.
    e.smart_ready = true;
    return bind::py_none();
}
ENV_END

ENV_METHOD(action_smart_ismcts, Borrow::Exclusive, {"time_ms"}, 1) {
    const uint32_t time_ms = a.integer<uint32_t>(0);
    // Comes before the phase test, so this method needs the init even to bid. The _with_stats
    // variant tests the phase first and can bid without it.
    require_smart(e);
    if (e.state.phase() == Phase::Bidding) return bind::py_int(improved_v2(e.state));
    return bind::py_int(smart(e, time_ms).best_action);
}
ENV_END

ENV_METHOD(action_smart_ismcts_with_stats, Borrow::Exclusive, {"time_ms"}, 1) {
    const uint32_t time_ms = a.integer<uint32_t>(0);
    if (e.state.phase() == Phase::Bidding) return stats_dict(improved_v2(e.state), {}, 0, 0.0);
    require_smart(e);
    const auto t0 = std::chrono::steady_clock::now();
    const MctsStats s = smart(e, time_ms);
    return stats_dict(s.best_action, s.visit_counts, s.root_visits, ms_since(t0));
}
ENV_END

ENV_METHOD(smart_ismcts_step, Borrow::Exclusive, {"action"}, 1) {
    // The callback receives the position before the move, so before.player is the seat that acted
    // and the action is recorded against the position it was chosen in.
    return step_env(e, a.integer<uint8_t>(0), [](Env& env, const GameState& before, uint8_t action) {
        // Without searchers this is a plain step, so the method can be used before
        // smart_ismcts_init.
        if (!env.smart_searchers) return;
        // All four searchers are told of the move, not just the one of the seat that played,
        // because each is kept separately.
        for (auto& s : *env.smart_searchers) s.record_action(before, before.player, action);
    });
}
ENV_END

}  // namespace

void add_search_methods(std::vector<PyMethodDef>& m) {
    m.push_back(M(action_oracle_mcts, "action_oracle_mcts($self, time_ms)\n--\n\n"
                                      "Oracle MCTS: perfect-information MCTS with time budget.\n"
                                      "Sees all hands \xe2\x80\x94 strongest possible play but \"cheats\"."));
    m.push_back(M(action_naive_ismcts,
                  "action_naive_ismcts($self, time_ms)\n--\n\n"
                  "Get Naive IS-MCTS action for current state. time_ms is the search budget in ms."));
    m.push_back(M(action_naive_ismcts_with_stats,
                  "action_naive_ismcts_with_stats($self, time_ms)\n--\n\n"
                  "Get Naive IS-MCTS action with search statistics.\n"
                  "Returns dict: {best_action, visit_counts: [(action, visits)...], root_visits, elapsed_ms}\n"
                  "During bidding, returns bid_improved_v2() with minimal stats."));
    m.push_back(M(smart_ismcts_init, "smart_ismcts_init($self)\n--\n\n"
                                     "Initialize Smart IS-MCTS beliefs for a new deal.\n"
                                     "Must be called after reset() and before action_smart_ismcts()."));
    m.push_back(M(action_smart_ismcts,
                  "action_smart_ismcts($self, time_ms)\n--\n\n"
                  "Get Smart IS-MCTS action for current state. time_ms is the search budget in ms.\n"
                  "Must call smart_ismcts_init() first and use smart_ismcts_step() for all moves."));
    m.push_back(M(action_smart_ismcts_with_stats,
                  "action_smart_ismcts_with_stats($self, time_ms)\n--\n\n"
                  "Get Smart IS-MCTS action with search statistics.\n"
                  "Returns dict: {best_action, visit_counts: [(action, visits)...], root_visits, elapsed_ms}\n"
                  "During bidding, returns bid_improved_v2() with minimal stats."));
    m.push_back(M(smart_ismcts_step, "smart_ismcts_step($self, action)\n--\n\n"
                                     "step(), keeping the four Smart IS-MCTS searchers in step."));
}

}  // namespace pymod
