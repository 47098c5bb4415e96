// Env.bid_belief_sample_deals: deals that are plausible from one seat during the auction.
#include "belief/belief_net.h"
#include "belief/belief_obs.h"
#include "engine/strfmt.h"
#include "env_methods.h"
#include "objects.h"
#include "search/determinize.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;

namespace {

// Turns a belief network's view from the observer's seat into card weights, then deals worlds from
// them. The network is loaded again on each call and not kept in the Env. The list can be shorter
// than n_worlds, and None is returned when it would be empty.
ENV_METHOD(bid_belief_sample_deals, Borrow::Exclusive, ({"observer", "n_worlds", "model_path"}), 3) {
    const uint8_t observer = a.integer<uint8_t>(0);
    const uint64_t n_worlds = a.integer<uint64_t>(1);
    const std::string path = a.path(2);
    if (observer > 3) bind::raise_value("observer must be 0-3");
    if (e.state.phase() != Phase::Bidding) bind::raise_runtime("state must be in bidding phase");
    // Tries hidden width 512, then 256. If both fail, the error text raised is that of the second
    // try.
    auto net = BeliefNet::load_with_hidden(path, 512);
    if (!net) net = BeliefNet::load_with_hidden(path, 256);
    if (!net) bind::raise_io("Failed to load belief net: " + net.error().text);
    // The auction observation has 108 floats; a wider network cannot be fed.
    if (!belief_sampling_width_ok(net->obs_dim()))
        bind::raise_io(strfmt("Failed to load belief net: network takes {} inputs, the auction observation has {}",
                              net->obs_dim(), BELIEF_OBS_AUCTION));
    // State and history are copied before the GIL is released; rng stays a reference, and the
    // exclusive borrow reserves it for this call.
    const GameState g = e.state;
    const std::vector<BidEntry> history = e.hist.bid_history;
    Rng& rng = e.rng;
    const std::vector<World> deals = bind::without_gil([&] {
        std::vector<float> obs(BELIEF_OBS_AUCTION, 0.0f);
        write_belief_observation_auction(obs, g, history, observer);
        const auto logits = net->evaluate(obs);
        const CardWeights from_net = belief_to_weights(logits, net->num_classes(), g, observer);
        CardWeights w{};
        const CardSet own = g.hands[observer];
        for (unsigned c = 0; c < 32; ++c) {
            if (own & bit(c)) {
                // The other seats keep the 0 from the initialisation, so the observer's own cards
                // are certain.
                w[observer][c] = 1.0f;
            } else {
                // A card the observer lacks cannot be his: for observer 2, weights 0.2, 0.3, 0.4,
                // 0.1 become 0.2, 0.3, 0, 0.1, without rescaling.
                for (unsigned s = 0; s < 4; ++s) w[s][c] = s == observer ? 0.0f : from_net[s][c];
            }
        }
        std::vector<World> out;
        for (uint64_t i = 0; i < n_worlds; ++i) {
            auto dealt = determinize_weighted(g, observer, w, rng);
            // The fallback ignores the weights and gets two tries; if both fail, this world is
            // skipped.
            if (!dealt) dealt = determinize_greedy(g, observer, rng);
            if (!dealt) dealt = determinize_greedy(g, observer, rng);
            if (!dealt) continue;
            World world;
            for (unsigned s = 0; s < 4; ++s) world.hands[s] = dealt->hands[s];
            out.push_back(world);
        }
        return out;
    });
    if (deals.empty()) return bind::py_none();
    return bind::py_list(deals, [](const World& w) { return py_hands(w.hands); });
}
ENV_END

}  // namespace

void add_sampling_methods(std::vector<PyMethodDef>& m) {
    m.push_back(M(bid_belief_sample_deals, "bid_belief_sample_deals($self, observer, n_worlds, model_path)\n--\n\n"));
}

}  // namespace pymod
