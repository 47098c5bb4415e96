// The smart rule bidder: openings from jack and 9 holdings and side aces.
#pragma once
#include "bid/bid_eval/eval_helpers.h"

namespace mirbex {

Action smart_bid(const GameState& g);

}  // namespace mirbex
