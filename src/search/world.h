// A full deal of the hidden cards: four card sets, one per seat.
#pragma once
#include "engine/card.h"

namespace mirbex {

struct World {
    CardSet hands[4] = {};
    bool operator==(const World&) const = default;
};

}  // namespace mirbex
