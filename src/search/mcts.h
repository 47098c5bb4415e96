// Monte-Carlo tree search over a full-information state: UCB1 selection, one new
// node per iteration, play-outs by the heuristic bidder and the heuristic card
// choice, and the deal score backed up per team.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/state.h"

namespace mirbex {

constexpr uint32_t NO_CHILD = 0xFFFFFFFFu;
constexpr float UCB_EXPLORATION = 1.4142135f;
// Scale from a deal score to a search value.
constexpr float MCTS_VALUE_SCALE = 0.0005f;

struct Node {
    float sums[2] = {0.0f, 0.0f};  // values backed up through the node, [NS, EW]
    uint32_t visits = 0;
    uint32_t first_edge = 0;
    uint8_t edge_count = 0;  // 0: not expanded, or no legal action
    uint8_t seat = 0;        // player to act
    uint8_t terminal = 0;    // the node's state is Done
};

struct Edge {
    uint32_t child = NO_CHILD;
    uint8_t action = 0;
};

struct MctsConfig {
    uint32_t iterations = 0;
    float exploration = UCB_EXPLORATION;
};

struct MctsStats {
    std::vector<std::pair<uint8_t, uint32_t>> visit_counts;  // root edges in order
    uint32_t root_visits = 0;
    uint8_t best_action = 0;
};

// Value [NS, EW] of a finished deal.
void mcts_deal_value(const GameState& done, float (&v)[2]);

// Index of the edge UCB1 picks among `edges` of a node with `visits` visits whose
// player to act is on `team`: the first edge without a visited child, else the
// strictly greatest score, ties to the earlier edge.
unsigned ucb1_select(std::span<const Edge> edges, std::span<const Node> nodes, uint32_t visits,
                     unsigned team, float exploration);

class MctsSearch {
public:
    static constexpr size_t RESERVED_NODES = 2048;
    static constexpr size_t RESERVED_EDGES = 16384;
    static constexpr size_t RESERVED_PATH = 64;

    MctsSearch();

    // Builds a new tree from `state` (every hand known) and reports the root.
    MctsStats search_with_stats(const GameState& state, const MctsConfig& config);

    // Builds the tree without making the report; read it through root_edges().
    void search(const GameState& state, const MctsConfig& config);

    // One edge per legal action of `state` for node `node`, in ascending order.
    void expand(uint32_t node, const GameState& state);

    // The tree of the last search (root first).
    std::span<const Node> tree() const { return nodes_; }
    std::span<const Edge> edges() const { return edges_; }
    std::span<const Edge> root_edges() const;
    // Visits of the child behind `e`, 0 without a child.
    uint32_t child_visits(const Edge& e) const { return e.child == NO_CHILD ? 0 : nodes_[e.child].visits; }

    size_t node_capacity() const { return nodes_.capacity(); }
    size_t edge_capacity() const { return edges_.capacity(); }

private:
    uint32_t new_node(const GameState& state);

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::vector<uint32_t> path_;
};

}  // namespace mirbex
