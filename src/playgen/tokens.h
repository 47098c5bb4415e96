// The play generator's view of a deal: the token vocabulary, the per-observer sampler
// that follows a deal as tokens, and the generation of worlds and whole deals from it.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/rng.h"
#include "engine/state.h"
#include "playgen/infer.h"
#include "search/world.h"

namespace mirbex {

// Token ids.
constexpr uint8_t TOK_START = 1;
constexpr uint8_t TOK_POSITION = 2;  // + (observer - dealer) mod 4
constexpr uint8_t TOK_CARD = 6;      // + rank index
constexpr uint8_t TOK_PASS = 14;
constexpr uint8_t TOK_BID = 15;      // + (action - 1) div 4
constexpr uint8_t TOK_CAPOT = 24;
constexpr uint8_t TOK_COINCHE = 25;
constexpr uint8_t TOK_SURCOINCHE = 26;
constexpr uint8_t TOK_PROMPT = 27;   // + relative seat
constexpr uint8_t SEG_DEAL = 0, SEG_AUCTION = 1, SEG_PLAY = 2;
constexpr uint8_t NO_FIELD = 4;
constexpr size_t MAX_MODEL_BIDS = 24;

constexpr uint8_t relative_seat(unsigned seat, unsigned observer) { return (seat - observer) & 3; }

inline Tok start_token() { return {TOK_START, NO_FIELD, NO_FIELD, SEG_DEAL}; }
inline Tok position_token(unsigned observer, unsigned dealer) {
    return {static_cast<uint8_t>(TOK_POSITION + relative_seat(observer, dealer)), NO_FIELD, NO_FIELD, SEG_DEAL};
}
inline Tok prompt_token(uint8_t rel, uint8_t segment) {
    return {static_cast<uint8_t>(TOK_PROMPT + rel), NO_FIELD, rel, segment};
}
// The auction token of a bid action, its suit written through `suit_map`; an action
// without a vocabulary id is a broken invariant.
Tok bid_token(Action a, uint8_t rel, const std::array<uint8_t, 4>& suit_map = {0, 1, 2, 3});
inline Tok card_token(unsigned rank, unsigned token_suit, uint8_t rel, uint8_t segment) {
    return {static_cast<uint8_t>(TOK_CARD + rank), static_cast<uint8_t>(token_suit), rel, segment};
}

// What a play reveals about the player: (suits it lacks, trump ranks it cannot hold).
std::pair<uint8_t, uint8_t> deduce_play_constraints(const uint8_t (&trick)[4], unsigned lead, unsigned n,
                                                    unsigned trump, unsigned player, unsigned card);

struct PlayGenSpec {
    uint64_t remaining = 0;
    CardSet cannot_have[4] = {};
    Contract contract{};
    uint8_t trick[4] = {};
    CardSet played = 0;
    uint8_t hand_sizes[4] = {};
    uint8_t voids[4] = {};
    uint8_t ceilings[4] = {};
    uint8_t trick_lead = 0, trick_len = 0, player = 0;
    uint8_t played_count = 0;
    std::array<uint8_t, 4> suit_map{};
    CardSet initial_hand = 0;
    CardSet observer_hand = 0;
    uint8_t observer = 0;
};

// The light game state of one generated sequence.
struct GenState {
    CardSet cannot_have[4] = {};
    Contract contract{};
    uint8_t trick[4] = {NO_CARD, NO_CARD, NO_CARD, NO_CARD};
    CardSet used = 0;
    uint8_t slots[4] = {};
    uint8_t voids[4] = {};
    uint8_t ceilings[4] = {};
    uint8_t trick_lead = 0, trick_len = 0, player = 0, played_count = 0;

    // Cards of `hand` the seat to act may play (overtrumping a partner's trump when the
    // hand holds nothing else).
    CardSet legal_for_hand(CardSet hand) const;
    // Whether a trump lies on the trick, and the rank index of the strongest one.
    std::pair<bool, uint8_t> best_trump_rank() const;
    // Cards a hidden seat may still be dealt: not seen, not the observer's, not excluded.
    CardSet hidden_candidates(unsigned seat, CardSet observer_initial) const;
    // Puts `card` on the trick for the seat to act and moves the turn on.
    void play(Card card);
};

// Draws a card of `mask` from a softmax of the logits at temperature T (one word).
Card sample_masked(const std::array<float, 32>& logits, CardSet mask, float temperature, RandomSource& rng);

struct PlaygenSampler {
    std::vector<std::pair<uint8_t, uint8_t>> bids;
    std::vector<Tok> pending;
    std::vector<Tok> history;
    KvCache cache;
    std::shared_ptr<const PlaygenModel> model;
    uint64_t bid_count = 0;
    CardSet hand = 0;
    uint8_t voids[4] = {};
    uint8_t ceilings[4] = {};
    bool prefix_done = false;
    std::array<uint8_t, 4> suit_map{0, 1, 2, 3};
    bool overflow = false;
    uint8_t seat = 0;
    uint8_t dealer = 0;

    // Refuses version-3 models with an internal failure.
    explicit PlaygenSampler(std::shared_ptr<const PlaygenModel> m);

    void init_deal(const GameState& state, unsigned observer);
    // `state` is the position before `action`, played by `actor`.
    void record_action(const GameState& state, unsigned actor, Action action);
    void sync_cache();
    // The model's 43 bid logits for `bidder`, or nothing when it cannot answer.
    std::optional<std::array<float, NUM_BID_ACTIONS>> bid_policy(unsigned bidder, Phase phase);
    std::optional<PlayGenSpec> play_gen_spec(const GameState& state) const;

    // Completes the play from `state` in n parallel sequences; each world holds every
    // seat's remaining cards.
    std::vector<World> generate_worlds_batch(const GameState& state, size_t n, RandomSource& rng,
                                             float temperature);
    // Finishes the auction and plays the deal out in n rows; each world is a full deal.
    std::vector<World> sample_auction_deals(const GameState& state, size_t n, float temperature,
                                            RandomSource& rng);
};

extern const char* const PLAYGEN_V3_REFUSAL;

}  // namespace mirbex
