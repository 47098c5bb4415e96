/*
 * Builds and applies the suit relabelling that brings hands and auctions into a canonical order.
 * canonical_bid_perm ranks the natural suits; the converters then move bids and cards between the
 * two numberings. Each converter runs invert_perm, even when it needs only the forward direction,
 * so a malformed permutation fails before anything is mapped.
 */
#include "suit_perm.h"

#include <algorithm>

#include "engine/bidding.h"
#include "engine/failure.h"

namespace mirbex {

SuitPerm invert_perm(const SuitPerm& perm) {
    SuitPerm inv = {4, 4, 4, 4};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned s = checked(perm[k], 4, "suit permutation entry out of range");
        // 4 marks a position not yet filled. Four in-range entries without a repeat must cover all
        // four suits, so no 4 survives.
        if (inv[s] != 4) fail("suit permutation repeats a suit");
        inv[s] = k;
    }
    return inv;
}

SuitPerm canonical_bid_perm(CardSet hand, const std::vector<BidEntry>& history) {
    const size_t n = history.size();
    const size_t first = n > 12 ? n - 12 : 0;
    unsigned level[4] = {0, 0, 0, 0};
    unsigned first_key[4] = {0, 0, 0, 0};  // 13 - earliest window index, 0 when never bid
    for (size_t i = 0; first + i < n; ++i) {
        const Action a = history[first + i].second;
        if (a < 1 || a > 40) continue;
        const unsigned s = bid_suit_of(a);
        level[s] = std::max<unsigned>(level[s], bid_level_of(a));
        // The index i is at most 11, so a bid's key is at least 2 and cannot be mistaken for the 0
        // of an unbid suit.
        if (first_key[s] == 0) first_key[s] = 13 - static_cast<unsigned>(i);
    }
    struct Key {
        unsigned holding, level, first;
    };
    Key key[4];
    for (unsigned s = 0; s < 4; ++s)
        key[s] = {static_cast<unsigned>(popcount(suit_byte(hand, s))) * 256u + suit_byte(hand, s), level[s],
                  first_key[s]};
    SuitPerm order = IDENTITY_PERM;
    std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
        const Key &x = key[a], &y = key[b];
        if (x.holding != y.holding) return x.holding > y.holding;
        if (x.level != y.level) return x.level > y.level;
        return x.first > y.first;
    });
    return order;
}

namespace {
// Moves the suit of a bid action through `to` (natural suit -> new suit).
Action remap_bid(Action a, const SuitPerm& to) {
    checked(a, 43, "auction action out of range");
    // Bids 1 to 36 come in rows of four suits. For a = 7, a - 1 = 6 splits into row start 4 and
    // suit 2; if to[2] is 0 the result is 5.
    if (a >= 1 && a <= 36) return ((a - 1) - (a - 1) % 4) + to[(a - 1) % 4] + 1;
    if (a >= 37 && a <= 40) return 37 + to[a - 37];
    return a;
}
}  // namespace

Action bid_action_to_canonical(Action natural, const SuitPerm& perm) { return remap_bid(natural, invert_perm(perm)); }

Action bid_action_from_canonical(Action canonical, const SuitPerm& perm) {
    invert_perm(perm);  // validates the permutation
    return remap_bid(canonical, perm);
}

unsigned card_to_canonical(unsigned card, const std::array<uint8_t, 4>& order) {
    const SuitPerm inv = invert_perm(order);
    const Card c = card_index(card);
    // With order {2, 0, 1, 3}, inv[2] is 0, so rank 1 of suit 2 lands at position 1.
    return 8u * inv[suit_of(c)] + rank_of(c);
}

unsigned card_from_canonical(unsigned pos, const std::array<uint8_t, 4>& order) {
    invert_perm(order);
    const unsigned p = card_index(pos);
    return make_card(order[p / 8], p % 8);
}

}  // namespace mirbex
