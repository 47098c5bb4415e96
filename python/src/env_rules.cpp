// Env's rule bidders, simple card bots and random rollouts.
#include <limits>

#include "bid/bid_eval/eval_helpers.h"
#include "bid/bid_eval/improved.h"
#include "bid/maxi.h"
#include "env_methods.h"
#include "search/rollout.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;

namespace {

// Makes no phase check, unlike the card bots below: the state goes to the bidder as it stands.
ENV_METHOD(bid_improved, Borrow::Shared, {}, 0) {
    return bind::py_int(improved_v2_configurable_bid(e.state, ImprovedV2Config{}));
}
ENV_END
ENV_METHOD(bid_improved_v2, Borrow::Shared, {}, 0) {
    // Repeats the call of bid_improved, so a change to the default configuration must be made in
    // both for the alias to hold.
    return bind::py_int(improved_v2_configurable_bid(e.state, ImprovedV2Config{}));
}
ENV_END
ENV_METHOD(bid_improved_v1, Borrow::Shared, {}, 0) { return bind::py_int(improved_bid(e.state)); }
ENV_END
ENV_METHOD(bid_maxi, Borrow::Shared, {}, 0) { return bind::py_int(maxi_bid(e.state)); }
ENV_END

ENV_METHOD(evaluate_hand, Borrow::Shared, {"player"}, 1) {
    const uint8_t player = a.integer<uint8_t>(0);
    // player indexes the four hands, so it is checked before the loop reads them.
    if (player > 3) bind::raise_value("player must be 0-3");
    int scores[4];
    int best = 0;
    for (unsigned s = 0; s < 4; ++s) {
        scores[s] = evaluate_suit(e.state.hands[player], s).points;
        // The strict comparison favours the lower suit index on a tie: points 40, 62, 62, 10 give
        // best_suit 1. At s = 0 the score meets itself and best stays 0.
        if (scores[s] > scores[best]) best = static_cast<int>(s);
    }
    bind::Dict d;
    d.set("scores", bind::py_list(scores, [](int v) { return PyLong_FromLong(v); }))
        .set("best_suit", bind::py_int(best))
        .set("best_score", bind::py_int(scores[best]));
    return d.release();
}
ENV_END

ENV_METHOD(action_maxi_play, Borrow::Shared, {}, 0) {
    // Checked here so that the bot is asked for a card only in the play phase;
    // action_heuristic_play does the same.
    if (e.state.phase() != Phase::Playing) bind::raise_runtime("Maxi play only valid during play phase");
    return bind::py_int(maxi_play_action(e.state));
}
ENV_END

ENV_METHOD(action_heuristic_play, Borrow::Shared, {}, 0) {
    if (e.state.phase() != Phase::Playing) bind::raise_runtime("Heuristic play only valid during play phase");
    return bind::py_int(heuristic_play_action(e.state));
}
ENV_END

ENV_METHOD(rollout, Borrow::Exclusive, {"n"}, 1) {
    const uint32_t rounds = a.integer<uint32_t>(0);
    float sum[2] = {0.0f, 0.0f};
    for (uint32_t i = 0; i < rounds; ++i) {
        // Draws from the Env's own generator, which is why the method borrows exclusively. Two
        // calls in a row may therefore give different means.
        const auto v = rollout_random(e.state, e.rng);
        sum[0] += v[0];
        sum[1] += v[1];
    }
    // No rounds means no mean, so the answer is a pair of NaN, not an error. Callers must test it
    // with isnan, since NaN never equals itself.
    if (rounds == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return bind::py_pair_floats(nan, nan);
    }
    // For example, two rounds scoring {100, 62} and {0, 162} sum to 100 and 224, and give (50,
    // 112).
    return bind::py_pair_floats(sum[0] / static_cast<float>(rounds), sum[1] / static_cast<float>(rounds));
}
ENV_END

}  // namespace

// Reached through ENV_METHOD_GROUPS; the rows are appended, so those of other groups already in m
// are kept.
void add_rules_methods(std::vector<PyMethodDef>& m) {
    m.push_back(M(bid_improved, "bid_improved($self)\n--\n\nThe default rule bid (improved v2, \"v2_def_l1\")."));
    m.push_back(M(bid_improved_v2, "bid_improved_v2($self)\n--\n\nAlias of bid_improved."));
    m.push_back(M(bid_improved_v1, "bid_improved_v1($self)\n--\n\nThe first improved rule bidder."));
    m.push_back(M(bid_maxi, "bid_maxi($self)\n--\n\nThe maxi rule bidder."));
    m.push_back(M(evaluate_hand, "evaluate_hand($self, player)\n--\n\nSuit values of a seat's hand per trump suit."));
    m.push_back(M(action_maxi_play, "action_maxi_play($self)\n--\n\n"
                                    "Get maxi play action (perfect-info convention-linked heuristic).\n"
                                    "Only valid during play phase."));
    m.push_back(M(action_heuristic_play, "action_heuristic_play($self)\n--\n\n"
                                         "Get heuristic play action (perfect-info deterministic heuristic).\n"
                                         "Only valid during play phase."));
    m.push_back(M(rollout, "rollout($self, n)\n--\n\nMean deal score [NS, EW] of n random play-outs."));
}

}  // namespace pymod
