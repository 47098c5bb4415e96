// One observer's heuristic picture of where the hidden cards are: per seat and
// card a non-negative weight (0 = cannot hold it), updated action by action.
#pragma once
#include <cstdint>
#include <optional>

#include "engine/state.h"
#include "search/world.h"

namespace mirbex {

struct CardBeliefs {
    CardWeights weights{};
    float factor = 1.0f;  // dominance factor of the follow-suit-low hint
    Seat seat = 0;        // the observer
    uint8_t soft = 1;     // whether record_action applies the soft hints

    // Certain knowledge of `observer` in `state`: own hand, cards played, voids, belote.
    static CardBeliefs make(const GameState& state, Seat observer);

    // One bid or card of `who`; `before` is the state before the action.
    void record_action(const GameState& before, Seat who, Action action);

    void apply_belote_facts(const GameState& state);
    // Zeroes the weights of `who` on every trump stronger than the trump of rank index `rank`.
    void apply_trump_ceiling(Seat who, Suit trump, uint8_t rank);
    // Rank index of the strongest trump on the current trick, walked from the leader.
    static std::optional<uint8_t> best_trump_rank_on_trick(const GameState& state, Suit trump);
    // Multiplies the eight weights of `who` in `suit` by 1.4.
    void apply_suit_factor(Seat who, Suit suit);

private:
    void bid_hint(const GameState& before, Seat who, Action action);
    void play_facts_and_hints(const GameState& before, Seat who, Card c);
    void scale(Seat s, Card c, float m) { weights[s][c] *= m; }
    // Every seat other than `who` and the observer.
    template <class F>
    void for_others(Seat who, F&& f) const {
        for (Seat s = 0; s < 4; ++s)
            if (s != who && s != seat) f(s);
    }
};

}  // namespace mirbex
