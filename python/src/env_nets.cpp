// Env's bid and card-play networks: loading, the bidding observation, and their answers.
#include <chrono>

#include "bid/bid_eval/improved.h"
#include "bid/bid_obs.h"
#include "engine/strfmt.h"
#include "env_methods.h"
#include "suit_perm.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;

namespace {

// One evaluation's result: the chosen action, and a value for each legal action in the order they
// were visited. With no legal action, values is empty and best keeps 0.
struct NetAnswer {
    uint8_t best = 0;
    std::vector<std::pair<uint8_t, float>> values;
};

// The shared core of bid_a_dd and action_bid_nn.
NetAnswer bid_net_answer(BidNet& net, bool canonical, const GameState& g, const std::vector<BidEntry>& history,
                         const int32_t (&scores)[2]) {
    // The input width selects the observation layout, so an unsupported width has to stop here,
    // before the buffer is sized and written.
    const size_t d = net.obs_dim();
    if (!bid_obs_width_supported(d))
        fail(strfmt("Unsupported bid NN obs_dim={} (expected one of [108, 110, 113, 117, 123])", d));
    // Scores go in from the bidder's side: with scores {300, 120} and a player of team 1, mine is
    // 120 and theirs is 300.
    const unsigned me = team_of(g.player);
    const int32_t mine = scores[me], theirs = scores[1 - me];
    std::vector<float> obs(d, 0.0f);
    SuitPerm perm = IDENTITY_PERM;
    // The canonical writer returns the suit permutation it applied. The same perm must relabel the
    // legal actions and translate the answers back, or values would be read for the wrong suits.
    if (canonical) perm = write_bid_observation_canonical(obs, g, history, mine, theirs, d);
    else write_bid_observation_dim(obs, g, history, mine, theirs, d);
    uint64_t legal = 0;
    // Rebuilds the legal set in the network's own action numbering, because values is indexed by
    // that numbering.
    for (uint8_t a : BitIter64{legal_actions_mask(g)})
        legal |= 1ull << (canonical ? bid_action_to_canonical(a, perm) : a);
    const auto values = net.evaluate(obs);
    NetAnswer r;
    // The running maximum starts at -inf, so NaN values never win; when nothing beats it the
    // first legal action stands (pass while bidding).
    float best = -std::numeric_limits<float>::infinity();
    bool any = false;
    for (uint8_t a : BitIter64{legal}) {
        r.values.emplace_back(a, values[a]);
        if (!any) r.best = a;
        any = true;
        // The strict comparison keeps the earlier action on a tie: 0.2, 0.5, 0.5 leaves best on
        // the second action.
        if (values[a] > best) {
            r.best = a;
            best = values[a];
        }
    }
    // Up to here everything is in canonical numbering, while callers need real actions. The pairs
    // keep their visiting order, so the real action numbers in the list may be out of order.
    if (canonical) {
        for (auto& [a, v] : r.values) a = bid_action_from_canonical(a, perm);
        if (any) r.best = bid_action_from_canonical(r.best, perm);
    }
    return r;
}

// Gives Python a list of (action, value) tuples in the order of v.
PyObject* q_values(const std::vector<std::pair<uint8_t, float>>& v) {
    return bind::py_list(v, [](const std::pair<uint8_t, float>& p) {
        return bind::py_tuple({PyLong_FromLong(p.first), PyFloat_FromDouble(p.second)});
    });
}

// Writes the base width without match scores or suit relabelling, whatever network is loaded, so
// this can differ from what bid_net_answer feeds to a wider or canonical one.
ENV_METHOD(get_bid_observation, Borrow::Shared, {}, 0) {
    std::vector<float> obs(BID_OBS_BASE, 0.0f);
    write_bid_observation(obs, e.state, e.hist.bid_history);
    return bind::py_float_list(obs);
}
ENV_END

ENV_METHOD(load_bid_model, Borrow::Exclusive, ({"path", "hidden", "canonical"}), 1) {
    const std::string path = a.path(0);
    const auto hidden = a.opt_integer<uint64_t>(1);
    const bool canonical = a.present(2) ? a.boolean(2) : false;
    auto net = hidden ? BidNet::load_with_hidden(path, *hidden) : BidNet::load(path);
    // Raises before e is touched, so after a failed load the earlier network and its flag stay in
    // use.
    if (!net) bind::raise_io("Failed to load bid model: " + net.error().text);
    e.bid_net.emplace(std::move(*net));
    // Must change together with the network: bid_net_answer relies on the flag to know which suit
    // numbering the network expects.
    e.bid_canonical = canonical;
    return bind::py_none();
}
ENV_END

ENV_METHOD(load_dmc_model, Borrow::Exclusive, ({"path", "hidden"}), 1) {
    const std::string path = a.path(0);
    const auto hidden = a.opt_integer<uint64_t>(1);
    // An omitted width simply becomes 1024 here, whereas load_bid_model leaves the choice to its
    // loader.
    auto net = DmcNet::load_with_hidden(path, hidden.value_or(1024));
    if (!net) bind::raise_io("Failed to load DMC model: " + net.error().text);
    e.dmc_net.emplace(std::move(*net));
    return bind::py_none();
}
ENV_END

ENV_METHOD(bid_a_dd, Borrow::Exclusive, {}, 0) {
    // Outside the auction the answer is PASS, not an error as in action_bid_nn, and this holds
    // whether or not a network is loaded.
    if (e.state.phase() != Phase::Bidding) return bind::py_int(PASS);
    if (!e.bid_net) return bind::py_int(improved_v2_configurable_bid(e.state, ImprovedV2Config{}));
    return bind::py_int(bid_net_answer(*e.bid_net, e.bid_canonical, e.state, e.hist.bid_history, e.match_scores).best);
}
ENV_END

ENV_METHOD(action_bid_nn, Borrow::Exclusive, {}, 0) {
    // Same evaluation as bid_a_dd, but with no fallback: a wrong phase or an absent network
    // raises.
    if (e.state.phase() != Phase::Bidding) bind::raise_runtime("Bid NN only valid during bidding phase");
    if (!e.bid_net) bind::raise_runtime("Call load_bid_model() first");
    const NetAnswer r = bid_net_answer(*e.bid_net, e.bid_canonical, e.state, e.hist.bid_history, e.match_scores);
    bind::Dict d;
    d.set("best_action", bind::py_int(r.best)).set("q_values", q_values(r.values));
    return d.release();
}
ENV_END

ENV_METHOD(action_dmc_with_stats, Borrow::Exclusive, {}, 0) {
    if (e.state.phase() != Phase::Playing) bind::raise_runtime("DMC only valid during play phase");
    if (!e.dmc_net) bind::raise_runtime("Call load_dmc_model() first");
    // The clock covers building the observation, the evaluation and the choice of card, but not
    // the making of the result dict.
    const auto t0 = std::chrono::steady_clock::now();
    DmcNet& net = *e.dmc_net;
    const GameState& g = e.state;
    const CardSet legal = legal_plays(g);
    NetAnswer r;
    float best = -std::numeric_limits<float>::infinity();
    bool any = false;
    // As for the bids: NaN never wins, and with nothing above -inf the first legal card stands
    // (never a card outside the legal set).
    auto visit = [&](unsigned pos, float v) {
        // pos is in the numbering of the calling branch: a canonical position in the first, a real
        // card in the second.
        r.values.emplace_back(static_cast<uint8_t>(pos), v);
        if (!any) r.best = static_cast<uint8_t>(pos);
        any = true;
        if (v > best) {
            r.best = static_cast<uint8_t>(pos);
            best = v;
        }
    };
    // The network's input width alone decides the numbering: this width gets canonical inputs and
    // gives canonical answers, the others work on real card indices.
    if (net.obs_dim() == OBS_DIM_CANONICAL) {
        // Works on a copy, so that setting the dealer does not alter the Env's own history.
        EnvTracking tr = e.hist;
        tr.dealer = g.dealer;
        std::vector<float> obs(OBS_DIM_CANONICAL, 0.0f);
        write_observation_tr(obs.data(), obs.size(), g, tr);
        const unsigned p = seat_index(g.player);
        // Built from the cards still held plus those already played by this seat, so the mapping
        // does not shift as the hand empties.
        const auto order = canonical_play_order(g.contract.trump, g.hands[p] | tr.played_by[p]);
        CardSet positions = 0;
        for (Card c : cards_of(legal)) positions |= bit(card_to_canonical(c, order));
        const auto q = net.evaluate(obs);
        for (Card pos : cards_of(positions)) visit(pos, q[pos]);
        // Translates back with the same order that built positions; another order would name the
        // wrong cards.
        for (auto& [c, v] : r.values) c = static_cast<uint8_t>(card_from_canonical(c, order));
        if (any) r.best = static_cast<uint8_t>(card_from_canonical(r.best, order));
    } else {
        if (net.obs_dim() > OBS_DIM) fail(strfmt("card-play network of width {} cannot be fed", net.obs_dim()));
        const std::vector<float> obs = e.observation();
        const auto q = net.evaluate(obs);
        for (Card c : cards_of(legal)) visit(c, q[c]);
    }
    const auto dt = std::chrono::steady_clock::now() - t0;
    // A duration of double counts seconds, so 0.0125 becomes 12.5 ms.
    const double ms = std::chrono::duration<double>(dt).count() * 1000.0;
    bind::Dict d;
    d.set("best_action", bind::py_int(r.best)).set("q_values", q_values(r.values)).set("elapsed_ms", bind::py_float(ms));
    return d.release();
}
ENV_END

}  // namespace

// M(name) refers to the function env_name, so each row needs an ENV_METHOD of the same name above.
// A method without a row cannot be reached from Python.
void add_net_methods(std::vector<PyMethodDef>& m) {
    m.push_back(M(get_bid_observation,
                  "get_bid_observation($self)\n--\n\nThe 108-float bidding observation of the player to act."));
    m.push_back(M(load_bid_model, "load_bid_model($self, path, hidden=None, canonical=False)\n--\n\n"
                                  "Load a bid network into this Env (hidden widths 256, 512, 1024 tried when omitted)."));
    m.push_back(M(load_dmc_model, "load_dmc_model($self, path, hidden=None)\n--\n\n"
                                  "Load a card-play network into this Env (hidden 1024 when omitted)."));
    m.push_back(M(bid_a_dd, "bid_a_dd($self)\n--\n\nThe bid network's bid when loaded, else the default rule bid."));
    m.push_back(M(action_bid_nn, "action_bid_nn($self)\n--\n\nBid network answer: best_action and q_values."));
    m.push_back(M(action_dmc_with_stats, "action_dmc_with_stats($self)\n--\n\n"
                                         "Card-play network answer: best_action, q_values and elapsed_ms."));
}

}  // namespace pymod
