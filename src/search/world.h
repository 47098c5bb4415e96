// Types exchanged by the determinizers, the world sources, the beliefs and the searches.
#pragma once
#include <array>

#include "engine/card.h"

namespace mirbex {

// A full deal of the hidden cards: four card sets, one per seat.
struct World {
    CardSet hands[4] = {};
    bool operator==(const World&) const = default;
};

// weights[seat][card]: the relative weight that a seat holds a card; 0 means it cannot.
using CardWeights = std::array<std::array<float, 32>, 4>;

}  // namespace mirbex
