/*
 * Deals the cards an observer cannot see into the other seats, giving a full state that agrees
 * with hand sizes, shown voids and the belote facts. The greedy version places forced cards first,
 * then deals suit by suit in a single pass, with odds set by free slots. The weighted version
 * multiplies free places by the caller's weight for each seat and card, and restarts from scratch
 * when it runs into a dead end. Both keep the observer's hand, return nothing if no full deal
 * results, and change only the hands of the copied state.
 */
#include "search/determinize.h"

#include <algorithm>

namespace mirbex {

namespace {

constexpr int WEIGHTED_ATTEMPTS = 50;

// Fisher-Yates over the first n entries: each step swaps the last open place with a uniformly
// drawn one at or below it. Lists of zero or one card draw nothing from rng.
template <size_t N>
void shuffle_cards(std::array<uint8_t, N>& v, unsigned n, RandomSource& rng) {
    for (unsigned i = n; i > 1; --i) {
        const uint32_t j = draw_below(rng, i);
        std::swap(v[i - 1], v[j]);
    }
}

GameState with_hands(const GameState& g, const std::array<CardSet, 4>& hands) {
    GameState out = g;
    for (unsigned s = 0; s < 4; ++s) out.hands[s] = hands[s];
    return out;
}

}  // namespace

// Splits the unknown cards into those a hidden seat must hold and the free rest, and lowers each
// seat's slots to match. The observer gets no slots, so dealing cannot add to its hand.
ForcedCards ForcedCards::make(const GameState& g, unsigned observer, CardSet unknown) {
    const unsigned o = seat_index(observer);
    ForcedCards f;
    f.facts = belote_facts(g);
    f.free = unknown;
    for (unsigned s = 0; s < 4; ++s) f.slots[s] = static_cast<uint8_t>(std::min(popcount(g.hands[s]), 255));
    f.slots[o] = 0;
    if (f.facts.empty()) return f;
    for (unsigned s = 0; s < 4; ++s) {
        if (s == o) continue;
        const CardSet c = unknown & f.facts.must_have[s];
        if (!c) continue;
        f.forced[s] = c;
        f.free &= ~c;
        // The clamp stops a seat with more forced cards than places from wrapping to a huge count;
        // the size check at the end of the greedy deal then rejects it.
        f.slots[s] = static_cast<uint8_t>(std::max(0, f.slots[s] - popcount(c)));
    }
    return f;
}

std::optional<GameState> determinize_greedy(const GameState& g, unsigned observer, RandomSource& rng) {
    const unsigned o = seat_index(observer);
    const CardSet known = g.hands[o] | g.played;
    // With every card seen, there is nothing to deal; the state goes back unchanged and rng is not
    // touched.
    if (known == 0xFFFFFFFFu) return g;
    const ForcedCards f = ForcedCards::make(g, o, ~known);

    std::array<std::array<uint8_t, 8>, 4> lists{};
    std::array<unsigned, 4> sizes{};
    for (Card c : cards_of(f.free)) lists[suit_of(c)][sizes[suit_of(c)]++] = c;
    for (unsigned u = 0; u < 4; ++u) shuffle_cards(lists[u], sizes[u], rng);

    std::array<CardSet, 4> hands = f.forced;
    hands[o] = g.hands[o];
    std::array<unsigned, 4> slots = {f.slots[0], f.slots[1], f.slots[2], f.slots[3]};
    bool leftover = false;

    for (unsigned u = 0; u < 4; ++u) {
        // The eligible seats are fixed once per suit, since voids apply to a whole suit. Seats
        // filled during earlier suits have no slots left and stay out.
        std::array<uint8_t, 3> eligible{};
        unsigned n_eligible = 0;
        for (unsigned s = 0; s < 4; ++s)
            if (s != o && slots[s] > 0 && !(g.voids[s] & (1u << u))) eligible[n_eligible++] = s;
        for (unsigned i = 0; i < sizes[u]; ++i) {
            const Card c = lists[u][i];
            // Exclusions for single cards are checked here, card by card, and must match those in
            // the walk below, or r could run past the last open seat.
            uint32_t total = 0;
            for (unsigned k = 0; k < n_eligible; ++k)
                if (!(f.facts.cannot_have[eligible[k]] & bit(c))) total += slots[eligible[k]];
            if (n_eligible == 0 || total == 0) {
                leftover = true;
                continue;
            }
            uint32_t r = draw_below(rng, total);
            unsigned chosen_k = 0;
            for (unsigned k = 0; k < n_eligible; ++k) {
                const unsigned s = eligible[k];
                if (f.facts.cannot_have[s] & bit(c)) continue;
                // A seat's chance is its share of the open slots. With 3 and 2 slots, r from 0 to
                // 2 picks the first seat; r = 3 fails 3 < 3, drops to 0 and picks the second.
                if (r < slots[s]) {
                    chosen_k = k;
                    break;
                }
                r -= slots[s];
            }
            const unsigned s = eligible[chosen_k];
            hands[s] |= bit(c);
            // A full seat leaves the list at once, with the order of the others kept, so that
            // n_eligible counts only seats with room.
            if (--slots[s] == 0) {
                for (unsigned k = chosen_k + 1; k < n_eligible; ++k) eligible[k - 1] = eligible[k];
                --n_eligible;
            }
        }
    }
    // A card nobody could take rejects the deal, and so does a hand of the wrong size, whether
    // short of cards or overfilled by forced ones.
    if (leftover) return std::nullopt;
    for (unsigned s = 0; s < 4; ++s)
        if (popcount(hands[s]) != popcount(g.hands[s])) return std::nullopt;
    return with_hands(g, hands);
}

std::optional<GameState> determinize_weighted(const GameState& g, unsigned observer, const CardWeights& weights_in,
                                              RandomSource& rng) {
    const unsigned o = seat_index(observer);
    const CardSet known = g.hands[o] | g.played;
    if (known == 0xFFFFFFFFu) return g;
    const CardSet unknown = ~known;
    const ForcedCards f = ForcedCards::make(g, o, unknown);
    CardWeights w = weights_in;
    // Zeroing a local copy of the weights lets the single test for a positive weight cover these
    // exclusions too.
    for (unsigned s = 0; s < 4; ++s)
        for (Card c : cards_of(f.facts.cannot_have[s])) w[s][c] = 0.0f;

    auto open_to = [&](unsigned s, Card c) { return s != o && !(g.voids[s] & (1u << suit_of(c))) && w[s][c] > 0.0f; };

    // Most constrained cards first; equal counts keep ascending card order.
    struct Candidate {
        uint8_t card;
        uint8_t count;
    };
    std::array<Candidate, 32> list{};
    unsigned n = 0;
    for (Card c : cards_of(unknown)) {
        // Counts the seats open to the card by void and weight, not by room left, so one order
        // serves all attempts. A card open to nobody sorts first and fails each attempt before any
        // draw.
        uint8_t count = 0;
        for (unsigned s = 0; s < 4; ++s) count += open_to(s, c) ? 1 : 0;
        list[n++] = {c, count};
    }
    std::stable_sort(list.begin(), list.begin() + n,
                     [](const Candidate& a, const Candidate& b) { return a.count < b.count; });

    std::array<unsigned, 4> places0{};
    for (unsigned s = 0; s < 4; ++s) places0[s] = s == o ? 0 : popcount(g.hands[s]);

    for (int attempt = 0; attempt < WEIGHTED_ATTEMPTS; ++attempt) {
        // Each attempt starts again from empty hidden hands, but rng has moved on, so a retry can
        // take another path.
        std::array<unsigned, 4> places = places0;
        std::array<CardSet, 4> hands{};
        hands[o] = g.hands[o];
        bool failed = false;
        for (unsigned i = 0; i < n && !failed; ++i) {
            const Card c = list[i].card;
            std::array<float, 4> p{};
            float total = 0.0f;
            for (unsigned s = 0; s < 4; ++s) {
                // Places times weight: 3 and 1 places at weight 0.5 give 1.5 and 0.5, total 2. A
                // draw of 0.8 sets the target to 1.6; the first seat leaves 0.1 and the second
                // takes the card.
                if (places[s] > 0 && open_to(s, c)) p[s] = static_cast<float>(places[s]) * w[s][c];
                total += p[s];
            }
            // A NaN total also fails here.
            if (!(total > 0.0f)) {
                failed = true;
                break;
            }
            float target = total * draw_unit_f32(rng);
            int chosen = -1, last = -1;
            for (unsigned s = 0; s < 4; ++s) {
                // Closed seats are skipped, so a draw of exactly 0 cannot give them the card.
                if (!(p[s] > 0.0f)) continue;
                last = static_cast<int>(s);
                target -= p[s];
                if (target <= 0.0f) {
                    chosen = static_cast<int>(s);
                    break;
                }
            }
            // Rounding, or an infinite weight turning the target into NaN, leaves no
            // choice after the walk: the last open seat takes the card.
            if (chosen < 0) chosen = last;
            if (chosen < 0) {
                failed = true;
                break;
            }
            hands[chosen] |= bit(c);
            places[chosen] -= 1;
        }
        if (failed) continue;
        // All cards are placed, but the deal counts only if every seat is full as well; otherwise
        // another attempt follows.
        if (places == std::array<unsigned, 4>{}) return with_hands(g, hands);
    }
    return std::nullopt;
}

}  // namespace mirbex
