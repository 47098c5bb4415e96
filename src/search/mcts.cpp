/*
 * Grows a search tree over a state whose hands are all known and values each new leaf by finishing
 * the deal with heuristics. Each iteration copies the state, walks down from the root by UCB1,
 * adds at most one node, plays the copy out and adds the score to every node on the walk. Nodes
 * and edges sit in two vectors and refer to each other by index; they stay readable until the next
 * search clears them.
 */
#include "search/mcts.h"

#include <cmath>

#include "bid/bid_eval/eval_helpers.h"
#include "engine/game.h"
#include "search/rollout.h"

namespace mirbex {

namespace {

// An auction has at most 40 bids plus passes and doubles, a play 32 cards; a state
// that would run longer is broken.
constexpr unsigned MAX_PLAYOUT_STEPS = 256;

void play_out(GameState& g) {
    for (unsigned steps = 0;; ++steps) {
        if (steps >= MAX_PLAYOUT_STEPS) fail("play-out did not reach the end of the deal");
        switch (g.phase()) {
            case Phase::Bidding: apply_bid(g, heuristic_bid(g)); break;
            case Phase::Playing: apply_play(g, heuristic_play_action(g)); break;
            case Phase::Done: return;
            default: fail("phase out of range");
        }
    }
}

}  // namespace

void mcts_deal_value(const GameState& done, float (&v)[2]) {
    const DealScore s = deal_score(done);
    // A score of 400 becomes 0.2, which keeps the means in ucb1_select on a scale where the
    // exploration term still counts.
    v[0] = static_cast<float>(s.ns) * MCTS_VALUE_SCALE;
    v[1] = static_cast<float>(s.ew) * MCTS_VALUE_SCALE;
}

unsigned ucb1_select(std::span<const Edge> edges, std::span<const Node> nodes, uint32_t visits,
                     unsigned team, float exploration) {
    // A child without visits would divide by zero below, so such edges are taken first, in edge
    // order. An empty span yields 0, which is no valid index, so the caller must make sure there
    // is an edge.
    for (unsigned i = 0; i < edges.size(); ++i)
        if (edges[i].child == NO_CHILD || nodes[edges[i].child].visits == 0) return i;
    const float log_n = std::log(static_cast<float>(visits));
    unsigned best = 0;
    float best_score = 0.0f;
    for (unsigned i = 0; i < edges.size(); ++i) {
        const Node& c = nodes[edges[i].child];
        const float n = static_cast<float>(c.visits);
        const float q = c.sums[team] / n;
        // With 10 parent visits, 4 child visits, a mean of 0.05 and exploration 1.4142 this is
        // 0.05 + 1.4142 * sqrt(2.3026 / 4), about 1.12. The mean is that of the team about to act,
        // so each side maximises its own score.
        const float score = q + exploration * std::sqrt(log_n / n);
        if (i == 0 || score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

MctsSearch::MctsSearch() {
    nodes_.reserve(RESERVED_NODES);
    edges_.reserve(RESERVED_EDGES);
    path_.reserve(RESERVED_PATH);
}

std::span<const Edge> MctsSearch::root_edges() const {
    if (nodes_.empty()) return {};
    return std::span<const Edge>(edges_).subspan(nodes_[0].first_edge, nodes_[0].edge_count);
}

void MctsSearch::expand(uint32_t node, const GameState& state) {
    const uint64_t legal = legal_actions_mask(state);
    // The edges of a node form one unbroken block, which is why a start and a count are enough to
    // find them.
    const uint32_t first = static_cast<uint32_t>(edges_.size());
    for (uint8_t a : BitIter64{legal}) edges_.push_back(Edge{NO_CHILD, a});
    Node& n = nodes_[node];
    n.first_edge = first;
    n.edge_count = static_cast<uint8_t>(edges_.size() - first);
}

uint32_t MctsSearch::new_node(const GameState& state) {
    Node n;
    n.seat = state.player;
    n.terminal = state.phase() == Phase::Done;
    nodes_.push_back(n);
    return static_cast<uint32_t>(nodes_.size() - 1);
}

void MctsSearch::search(const GameState& state, const MctsConfig& config) {
    nodes_.clear();
    edges_.clear();
    path_.clear();
    // The root is never marked terminal: a finished root simply has no edge.
    nodes_.push_back(Node{});
    nodes_[0].seat = state.player;
    expand(0, state);

    for (uint32_t it = 0; it < config.iterations; ++it) {
        GameState g = state;
        path_.clear();
        path_.push_back(0);
        uint32_t cur = 0;
        while (!nodes_[cur].terminal && nodes_[cur].edge_count > 0) {
            const Node& n = nodes_[cur];
            const auto es = std::span<const Edge>(edges_).subspan(n.first_edge, n.edge_count);
            const unsigned pick = ucb1_select(es, nodes_, n.visits, team_of(n.seat), config.exploration);
            // Kept as an index because new_node and expand below may reallocate the vectors and
            // leave n and es dangling.
            const uint32_t ei = n.first_edge + pick;
            const uint32_t child = edges_[ei].child;
            step(g, edges_[ei].action);
            if (child == NO_CHILD) {
                const uint32_t c = new_node(g);
                edges_[ei].child = c;
                if (!nodes_[c].terminal) expand(c, g);
                path_.push_back(c);
                break;
            }
            path_.push_back(child);
            cur = child;
        }
        // After a walk that ended on a terminal node this returns at once, and the same final
        // score is counted again.
        play_out(g);
        float v[2];
        mcts_deal_value(g, v);
        // The path includes the root, so the root's visits end up equal to the number of
        // iterations.
        for (uint32_t i : path_) {
            Node& n = nodes_[i];
            n.visits += 1;
            n.sums[0] += v[0];
            n.sums[1] += v[1];
        }
    }
}

MctsStats MctsSearch::search_with_stats(const GameState& state, const MctsConfig& config) {
    search(state, config);
    MctsStats st;
    const auto es = root_edges();
    st.visit_counts.reserve(es.size());
    uint32_t best_visits = 0;
    for (const Edge& e : es) {
        const uint32_t v = child_visits(e);
        st.visit_counts.emplace_back(e.action, v);
        // Ties go to the lowest action, since edges ascend. Without edges or iterations
        // best_action stays 0.
        if (v > best_visits) {
            best_visits = v;
            st.best_action = e.action;
        }
    }
    st.root_visits = nodes_[0].visits;
    return st;
}

}  // namespace mirbex
