// Small builders for bidding and play positions written as card texts.
#pragma once
#include <initializer_list>
#include <sstream>
#include <string>

#include "engine/game.h"

namespace bidplay_test {

using namespace mirbex;

// "10H" -> card index; ranks 7 8 9 J Q K 10 A, suits S H D C.
inline Card card(const std::string& t) {
    const std::string r = t.substr(0, t.size() - 1);
    const char s = t.back();
    const std::string ranks[8] = {"7", "8", "9", "J", "Q", "K", "10", "A"};
    const std::string suits = "SHDC";
    int ri = -1;
    for (int i = 0; i < 8; ++i)
        if (ranks[i] == r) ri = i;
    const auto si = suits.find(s);
    if (ri < 0 || si == std::string::npos) throw std::runtime_error("bad card " + t);
    return make_card(static_cast<unsigned>(si), static_cast<unsigned>(ri));
}

inline CardSet cards(const std::string& text) {
    std::istringstream in(text);
    std::string w;
    CardSet s = 0;
    while (in >> w) s |= bit(card(w));
    return s;
}

// Hands with `hand` at `seat` and the rest of the deck dealt in order to the others.
inline void fill_hands(CardSet (&h)[4], unsigned seat, CardSet hand) {
    for (auto& x : h) x = 0;
    h[seat] = hand;
    unsigned other = (seat + 1) & 3;
    for (unsigned c = 0; c < 32; ++c) {
        if (hand & bit(c)) continue;
        while (other == seat || std::popcount(h[other]) == 8) other = (other + 1) & 3;
        h[other] |= bit(c);
    }
}

// The auction after `actions` from the player after `dealer`, with `hand` given to
// the seat then to act.
inline GameState auction(const std::string& hand, std::initializer_list<Action> actions, uint8_t dealer = 3) {
    const unsigned actor = (dealer + 1 + actions.size()) & 3;
    CardSet h[4];
    fill_hands(h, actor, cards(hand));
    GameState g = GameState::initial(h, dealer);
    for (Action a : actions) apply_bid(g, a);
    return g;
}

// A position in the play: the given hands (cards of the trick under way included),
// the contract, the leader of the trick, then the trick's cards played in turn.
inline GameState position(const std::string (&hands)[4], unsigned trump, unsigned level, unsigned team,
                          unsigned leader, std::initializer_list<const char*> trick = {}) {
    CardSet h[4];
    for (int s = 0; s < 4; ++s) h[s] = cards(hands[s]);
    GameState g = GameState::initial(h, static_cast<uint8_t>((leader + 3) & 3));
    g.contract = {static_cast<uint8_t>(trump), static_cast<uint8_t>(level), static_cast<uint8_t>(team), 0};
    g.bid_level = static_cast<uint8_t>(level);
    g.bid_suit = static_cast<uint8_t>(trump);
    start_play(g);
    for (const char* c : trick) apply_play(g, card(c));
    return g;
}

}  // namespace bidplay_test
