// Env: the core (construction, deal, reset, step, repr), dealing given hands, and the
// views, observations and state bytes.
#include "env.h"

#include <cstring>

#include "engine/strfmt.h"
#include "env_methods.h"
#include "objects.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;
using bind::BorrowGuard;

// Exposes one card deal to Python: create an Env, advance it with actions, and read it back as
// numbers, lists, dicts or arrays. Each way of creating one builds a GameState first, places it in
// a heap-allocated Env and passes that to wrap_env. Play goes through step_env, which moves state
// and hist forward together, because initial hands, the belote bonus and observations are computed
// from both. Methods that change the Env or draw from its generator take an exclusive borrow;
// those that only read take a shared one. make_env_type must run before wrap_env, which allocates
// from env_type.
PyTypeObject* env_type = nullptr;

// Ownership moves to the Python object only after the allocation, so if alloc_object throws, the
// unique_ptr still deletes the Env.
PyObject* wrap_env(std::unique_ptr<Env> env) {
    PyObject* o = bind::alloc_object(env_type);
    reinterpret_cast<EnvObject*>(o)->env = env.release();
    return o;
}

namespace {

const char* const SUIT_SYMBOLS[4] = {"♠", "♥", "♦", "♣"};

// An index of 32 or more yields a placeholder such as "?40" instead of indexing the rank and suit
// tables.
std::string card_name(unsigned c) {
    if (c >= 32) return strfmt("?{}", c);
    return std::string(RANK_NAMES[rank_of(c)]) + SUIT_SYMBOLS[suit_of(c)];
}

std::string auction_name(unsigned a) {
    if (a == PASS) return "Pass";
    // Actions 1 to 36 are bids, four suits to a level. Action 7 gives (7 - 1) >> 2 = 1, the second
    // level, and (7 - 1) & 3 = 2, which is ♦. LEVELS holds tens of points, hence the factor of 10.
    if (a <= 36) return strfmt("{}{}", LEVELS[(a - 1) >> 2] * 10, SUIT_SYMBOLS[(a - 1) & 3]);
    // Capot bids keep the same suit order: 37 is "Capot♠" and 40 is "Capot♣".
    if (a <= 40) return strfmt("Capot{}", SUIT_SYMBOLS[a - 37]);
    if (a == COINCHE) return "Coinche";
    if (a == SURCOINCHE) return "Surcoinche";
    return strfmt("?{}", a);
}

}  // namespace

// The list gets one slot per set bit of the mask, so the loop fills it exactly. A mask with bits
// 1, 4 and 6 set becomes [1, 4, 6].
PyObject* legal_list(const GameState& g) {
    const uint64_t m = legal_actions_mask(g);
    bind::Ref list = bind::new_list(static_cast<size_t>(popcount(m)));
    size_t i = 0;
    for (uint8_t a : BitIter64{m}) bind::list_set(list, i++, PyLong_FromLong(a));
    return list.release();
}

PyObject* step_env(Env& e, uint8_t action, void (*also_record)(Env&, const GameState&, uint8_t)) {
    // This copy outlives the update of e.state: both recorders need the position in which the
    // action was chosen, and the reward needs the seat that acted, since next.player may already
    // be another seat.
    const GameState before = e.state;
    GameState next = before;
    step(next, action);  // fails before anything of the Env changes
    if (also_record) also_record(e, before, action);
    e.hist.record(before, action);
    e.state = next;
    const bool done = next.phase() == Phase::Done;
    double reward = 0.0;
    // The reward can be non-zero only on the action that ends the deal, and it is the score of the
    // team that made that last move. The observation returned beside it is built from the new
    // state.
    if (done) reward = deal_score(next)[team_of(before.player)];
    return bind::py_tuple(
        {bind::py_float_list(e.observation()), bind::py_float(reward), bind::py_bool(done), legal_list(e.state)});
}

namespace {

// Entry i is 1.0 exactly when bit i of the legal mask is set. The length is 43 in both phases,
// although card indices stay below 32.
std::array<float, 43> legal_mask_floats(const GameState& g) {
    std::array<float, 43> m{};
    const uint64_t bits = legal_actions_mask(g);
    for (unsigned i = 0; i < 43; ++i) m[i] = (bits >> i) & 1 ? 1.0f : 0.0f;
    return m;
}

PyObject* env_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return bind::guarded("Env.__new__", [&]() -> PyObject* {
        Args a("Env", {}, 0, args, kwargs);
        Rng rng = Rng::from_entropy();
        // A plain Env() has seat 0 as dealer, whereas deal() without a dealer draws one.
        const GameState g = deal_random(0, rng);
        return wrap_env(std::make_unique<Env>(std::move(rng), g));
    });
}

void env_dealloc(PyObject* self) {
    // The Env pointer is read out of the Python object, so this must happen before the object's
    // own memory is released.
    delete reinterpret_cast<EnvObject*>(self)->env;
    bind::free_object(self);
}

PyObject* env_repr(PyObject* self) {
    return bind::guarded("Env.__repr__", [&]() -> PyObject* {
        auto* o = reinterpret_cast<EnvObject*>(self);
        // This slot function is written without ENV_METHOD, so it takes its shared borrow by hand.
        // That keeps a method needing an exclusive borrow from changing the state while the text
        // is built.
        BorrowGuard g(&o->base, Borrow::Shared);
        return bind::py_str(state_str(o->env->state));
    });
}

ENV_FN(deal) {
    return bind::function("Env.deal", {"dealer", "seed"}, 0, args, n, kw, [](Args& a) -> PyObject* {
        const auto dealer = a.opt_integer<uint8_t>(0);
        const auto seed = a.opt_integer<uint64_t>(1);
        Rng rng = seed ? Rng::from_seed(*seed) : Rng::from_entropy();
        if (dealer && *dealer > 3) bind::raise_value(strfmt("Invalid dealer: {} (expected 0-3)", *dealer));
        // The top two bits of a 32-bit draw give a seat from 0 to 3; 0xC0000000 >> 30 is 3. The
        // draw happens only when no dealer is given, so with one seed, naming the dealer makes the
        // cards come from an earlier point of the random stream than omitting it.
        const uint8_t d = dealer ? *dealer : static_cast<uint8_t>(rng.next_u32() >> 30);
        const GameState g = deal_random(d, rng);
        // The generator is moved in after it has dealt, so a seed also determines the later draws
        // made by reset and action_random.
        return wrap_env(std::make_unique<Env>(std::move(rng), g));
    });
}

ENV_METHOD(reset, Borrow::Exclusive, {}, 0) {
    const uint8_t dealer = static_cast<uint8_t>(e.rng.next_u32() >> 30);
    // The dealer is drawn before the cards, and changing that order would change which deals a
    // seed produces. new_deal also resets the history, which the observation below reads.
    e.new_deal(deal_random(dealer, e.rng));
    return bind::py_tuple({bind::py_float_list(e.observation()), legal_list(e.state)});
}
ENV_END

ENV_METHOD(step, Borrow::Exclusive, {"action"}, 1) { return step_env(e, a.integer<uint8_t>(0)); }
ENV_END

ENV_FN(deal_with_hands) {
    return bind::function("Env.deal_with_hands", {"dealer", "hands"}, 2, args, n, kw, [](Args& a) -> PyObject* {
        const uint8_t dealer = a.integer<uint8_t>(0);
        const GameState g = dealt_position(a.hands(1), dealer);
        // The hands are fixed by the caller, but the generator is seeded from entropy, so a later
        // reset is not reproducible.
        return wrap_env(std::make_unique<Env>(Rng::from_entropy(), g));
    });
}

ENV_METHOD(redeal_with_hands, Borrow::Exclusive, ({"dealer", "hands"}), 2) {
    const uint8_t dealer = a.integer<uint8_t>(0);
    // The arguments are converted and the new position is built before new_deal runs, so an
    // exception from either leaves the current deal in place.
    e.new_deal(dealt_position(a.hands(1), dealer));
    return bind::py_none();
}
ENV_END

// ---- views ----

ENV_METHOD(phase, Borrow::Shared, {}, 0) { return bind::py_int(e.state.phase_byte); }
ENV_END
ENV_METHOD(is_terminal, Borrow::Shared, {}, 0) { return bind::py_bool(e.state.phase() == Phase::Done); }
ENV_END
ENV_METHOD(current_player, Borrow::Shared, {}, 0) { return bind::py_int(e.state.player); }
ENV_END
ENV_METHOD(get_dealer, Borrow::Shared, {}, 0) { return bind::py_int(e.state.dealer); }
ENV_END
ENV_METHOD(get_trick_lead, Borrow::Shared, {}, 0) { return bind::py_int(e.state.trick_lead); }
ENV_END
ENV_METHOD(get_points, Borrow::Shared, {}, 0) { return bind::py_pair_ints(e.state.pts[0], e.state.pts[1]); }
ENV_END
ENV_METHOD(get_tricks_won, Borrow::Shared, {}, 0) {
    return bind::py_pair_ints(e.state.tricks[0], e.state.tricks[1]);
}
ENV_END
ENV_METHOD(get_belote, Borrow::Shared, {}, 0) { return bind::py_pair_ints(e.state.belote[0], e.state.belote[1]); }
ENV_END
ENV_METHOD(get_hands, Borrow::Shared, {}, 0) {
    return bind::py_list(e.state.hands, [](CardSet h) { return bind::py_cards(h); });
}
ENV_END
ENV_METHOD(get_initial_hands, Borrow::Shared, {}, 0) {
    CardSet initial[4];
    // The union undoes the play so far: a seat still holding three cards with five recorded as
    // played gets its eight back. It relies on hist describing the same deal as state.
    for (unsigned s = 0; s < 4; ++s) initial[s] = e.state.hands[s] | e.hist.played_by[s];
    return bind::py_list(initial, [](CardSet h) { return bind::py_cards(h); });
}
ENV_END
ENV_METHOD(get_played_cards, Borrow::Shared, {}, 0) { return bind::py_cards(e.state.played); }
ENV_END
ENV_METHOD(get_current_trick, Borrow::Shared, {}, 0) {
    // An empty place becomes -1, which cannot be confused with a card index.
    return bind::py_list(e.state.trick, [](uint8_t c) { return PyLong_FromLong(c == NO_CARD ? -1 : c); });
}
ENV_END
ENV_METHOD(get_play_order, Borrow::Shared, {}, 0) { return bind::py_int_list(e.hist.play_order); }
ENV_END
ENV_METHOD(get_bid_history, Borrow::Shared, {}, 0) {
    return bind::py_list(e.hist.bid_history, [](const BidEntry& b) {
        return bind::py_tuple({PyLong_FromLong(b.first), PyLong_FromLong(b.second)});
    });
}
ENV_END
ENV_METHOD(legal_actions, Borrow::Shared, {}, 0) { return legal_list(e.state); }
ENV_END
ENV_METHOD(legal_action_mask, Borrow::Shared, {}, 0) { return bind::numpy_f32(legal_mask_floats(e.state)); }
ENV_END
ENV_METHOD(get_bid_mask, Borrow::Shared, {}, 0) { return bind::py_float_list(legal_mask_floats(e.state)); }
ENV_END
ENV_METHOD(get_observation, Borrow::Shared, {}, 0) { return bind::py_float_list(e.observation()); }
ENV_END

ENV_METHOD(get_state_bytes, Borrow::Shared, {}, 0) {
    uint8_t bytes[sizeof(GameState)];
    // This copies the raw memory of GameState, so reordering or resizing its fields changes the
    // meaning of images saved earlier.
    std::memcpy(bytes, &e.state, sizeof bytes);
    return bind::numpy_u8(bytes);
}
ENV_END

ENV_METHOD(set_state_bytes, Borrow::Exclusive, {"bytes"}, 1) {
    const std::vector<uint8_t> bytes = a.byte_list(0);
    // The length is checked before the copy, so a wrong size raises with the state unchanged. The
    // generator, history, models and match scores are not part of the image and keep their values.
    if (bytes.size() != sizeof(GameState)) bind::raise_value("Invalid state bytes length");
    std::memcpy(&e.state, bytes.data(), sizeof(GameState));
    return bind::py_none();
}
ENV_END

ENV_METHOD(get_contract, Borrow::Shared, {}, 0) {
    bind::Dict d;
    // Only an auction without a bid gives an empty dict. In the other phases the dict is filled
    // even when the contract level is 0, and then its value is 0.
    if (e.state.phase() == Phase::Bidding && e.state.bid_level == 0) return d.release();
    const Contract& c = e.state.contract;
    d.set("trump", bind::py_int(c.trump))
        .set("value", bind::py_int(10 * c.level))
        .set("team", bind::py_int(c.team))
        .set("coinche", bind::py_int(c.coinche));
    return d.release();
}
ENV_END

ENV_METHOD(set_contract, Borrow::Exclusive, ({"trump", "value", "team", "coinche"}), 4) {
    const uint8_t trump = a.integer<uint8_t>(0);
    const uint16_t value = a.integer<uint16_t>(1);
    const uint8_t team = a.integer<uint8_t>(2);
    const uint8_t coinche = a.integer<uint8_t>(3);
    // The level is stored in tens, the reverse of get_contract: 80 becomes 8 and reads back as 80.
    // Phase and bid_level are not touched, so during an auction without bids get_contract stays
    // empty until set_phase_playing is called.
    e.state.contract = {trump, static_cast<uint8_t>(value / 10), team, coinche};
    return bind::py_none();
}
ENV_END

ENV_METHOD(set_phase_playing, Borrow::Exclusive, {}, 0) {
    e.state.set_phase(Phase::Playing);
    // The leader and the player to act must be the same seat at the start of the first trick, so
    // both are set from the dealer.
    e.state.trick_lead = e.state.player = next_seat(e.state.dealer);
    return bind::py_none();
}
ENV_END

ENV_METHOD(set_match_scores, Borrow::Exclusive, ({"ns", "ew"}), 2) {
    const int32_t ns = a.integer<int32_t>(0);
    const int32_t ew = a.integer<int32_t>(1);
    // Both arguments are converted before either score is written, so a bad second argument cannot
    // leave a half-updated pair.
    e.match_scores[0] = ns;
    e.match_scores[1] = ew;
    return bind::py_none();
}
ENV_END

ENV_METHOD(belote_final, Borrow::Shared, {}, 0) {
    if (e.state.phase() == Phase::Bidding) return bind::py_pair_ints(0, 0);
    const unsigned trump = suit_index(e.state.contract.trump);
    // This mask holds the queen and king of trumps; a seat earns the bonus only if it was dealt
    // both.
    const CardSet qk = bit(make_card(trump, RQ)) | bit(make_card(trump, RK));
    int bel[2] = {0, 0};
    // Played cards are counted with those in hand, so the result does not depend on how far play
    // has gone. A seat that has played the queen and still holds the king gives its team 20.
    for (unsigned s = 0; s < 4; ++s)
        if (((e.state.hands[s] | e.hist.played_by[s]) & qk) == qk) bel[team_of(s)] = 20;
    return bind::py_pair_ints(bel[0], bel[1]);
}
ENV_END

ENV_METHOD(rewards, Borrow::Shared, {}, 0) {
    // A contract level of 0 means no contract was set, so a deal that ended that way reports zeros
    // without calling deal_score.
    if (e.state.phase() != Phase::Done || e.state.contract.level == 0) return bind::py_pair_floats(0.0, 0.0);
    const DealScore s = deal_score(e.state);
    return bind::py_pair_floats(s.ns, s.ew);
}
ENV_END

ENV_METHOD(deal_outcome, Borrow::Shared, {}, 0) {
    // An unfinished deal returns two zeros, which callers can tell apart from a tie, reported as
    // 0.5 each.
    if (e.state.phase() != Phase::Done) return bind::py_pair_floats(0.0, 0.0);
    const DealScore s = deal_score(e.state);
    if (s.ns > s.ew) return bind::py_pair_floats(1.0, 0.0);
    if (s.ew > s.ns) return bind::py_pair_floats(0.0, 1.0);
    return bind::py_pair_floats(0.5, 0.5);
}
ENV_END

ENV_METHOD(action_random, Borrow::Exclusive, {}, 0) {
    uint64_t m = legal_actions_mask(e.state);
    const uint32_t k = e.rng.below(static_cast<uint32_t>(popcount(m)));
    // Each m &= m - 1 clears the lowest set bit, so k rounds skip k legal actions. With mask
    // 0b10110 and k = 1, the mask becomes 0b10100 and the action returned is 2.
    for (uint32_t i = 0; i < k; ++i) m &= m - 1;
    return bind::py_int(std::countr_zero(m));
}
ENV_END

ENV_METHOD(has_bid_model, Borrow::Shared, {}, 0) { return bind::py_bool(e.bid_net.has_value()); }
ENV_END
ENV_METHOD(has_dmc_model, Borrow::Shared, {}, 0) { return bind::py_bool(e.dmc_net.has_value()); }
ENV_END

ENV_FN(card_name) {
    return bind::function("Env.card_name", {"card_idx"}, 1, args, n, kw, [](Args& a) -> PyObject* {
        return bind::py_str(card_name(a.integer<uint8_t>(0)));
    });
}

// The same number names different things by phase: 7 is a bid in phase 0 and a card in any other
// phase.
ENV_FN(action_name) {
    return bind::function("Env.action_name", {"action", "phase"}, 2, args, n, kw, [](Args& a) -> PyObject* {
        const uint8_t action = a.integer<uint8_t>(0);
        const uint8_t phase = a.integer<uint8_t>(1);
        return bind::py_str(phase == 0 ? auction_name(action) : card_name(action));
    });
}

// The text before "--" in each docstring is the signature CPython shows for the method, so it must
// match the argument names parsed above. The table has no null terminator, because make_env_type
// appends more groups first.
const PyMethodDef env_core_methods[] = {
    S(deal, "deal(dealer=None, seed=None)\n--\n\nA new Env with a random deal; reproducible with a seed."),
    M(reset, "reset($self)\n--\n\nDeal a new hand; returns (observation, legal actions)."),
    M(step, "step($self, action)\n--\n\nApply one action; returns (observation, reward, done, legal actions)."),
    S(deal_with_hands, "deal_with_hands(dealer, hands)\n--\n\nA new Env holding exactly these four hands."),
    M(redeal_with_hands,
      "redeal_with_hands($self, dealer, hands)\n--\n\nRe-deal in place with given hands, keeping models."),
    M(phase, "phase($self)\n--\n\n0 Bidding, 1 Playing, 2 Done."),
    M(is_terminal, "is_terminal($self)\n--\n\nWhether the deal is over."),
    M(current_player, "current_player($self)\n--\n\nSeat to act."),
    M(get_dealer, "get_dealer($self)\n--\n\nDealer seat."),
    M(get_trick_lead, "get_trick_lead($self)\n--\n\nSeat that led the current trick."),
    M(get_points, "get_points($self)\n--\n\nCard points won [NS, EW], bonus included."),
    M(get_tricks_won, "get_tricks_won($self)\n--\n\nTricks won [NS, EW]."),
    M(get_belote, "get_belote($self)\n--\n\nBelote state per team: 0 none, 1 belote, 2 rebelote."),
    M(get_hands, "get_hands($self)\n--\n\nCurrent hands of seats 0..3."),
    M(get_initial_hands, "get_initial_hands($self)\n--\n\nEach seat's hand together with the cards it played."),
    M(get_played_cards, "get_played_cards($self)\n--\n\nEvery card played so far."),
    M(get_current_trick, "get_current_trick($self)\n--\n\nCard of each seat on the trick, -1 where none."),
    M(get_play_order, "get_play_order($self)\n--\n\nCards in the order played."),
    M(get_bid_history, "get_bid_history($self)\n--\n\n(seat, action) pairs of the auction."),
    M(legal_actions, "legal_actions($self)\n--\n\nLegal actions of the player to act, ascending."),
    M(legal_action_mask, "legal_action_mask($self)\n--\n\n43-entry float32 mask of the legal actions."),
    M(get_bid_mask, "get_bid_mask($self)\n--\n\nThe 43-entry legal mask as a list."),
    M(has_bid_model, "has_bid_model($self)\n--\n\nWhether a bid network is loaded."),
    M(has_dmc_model, "has_dmc_model($self)\n--\n\nWhether a card-play network is loaded."),
    M(get_observation, "get_observation($self)\n--\n\nThe 415-float observation of the player to act."),
    M(get_state_bytes, "get_state_bytes($self)\n--\n\nThe 84-byte state image as a uint8 array."),
    M(set_state_bytes, "set_state_bytes($self, bytes)\n--\n\nRestore an 84-byte state image."),
    M(get_contract, "get_contract($self)\n--\n\nThe contract as a dict, {} before the first bid."),
    M(set_contract, "set_contract($self, trump, value, team, coinche)\n--\n\nSet the contract for analysis."),
    M(set_phase_playing, "set_phase_playing($self)\n--\n\nStart the play: the seat after the dealer leads."),
    M(set_match_scores, "set_match_scores($self, ns, ew)\n--\n\nSet the match scores read by bid networks."),
    M(belote_final, "belote_final($self)\n--\n\nThe belote bonus per team that the deal will score."),
    M(rewards, "rewards($self)\n--\n\nDeal score [NS, EW] of a finished deal, else zeros."),
    M(deal_outcome, "deal_outcome($self)\n--\n\n[1, 0], [0, 1] or [0.5, 0.5] once the deal is over."),
    M(action_random, "action_random($self)\n--\n\nA uniformly drawn legal action."),
    S(card_name, "card_name(card_idx)\n--\n\nCard name such as 10♥."),
    S(action_name, "action_name(action, phase)\n--\n\nAction name such as 80♠ or Coinche."),
};

PyType_Slot env_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(env_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(env_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(env_repr)},
    {Py_tp_methods, nullptr},  // filled by make_env_type
    {Py_tp_doc, const_cast<char*>("Env()\n--\n\nSingle environment wrapping a Belote Contrée deal.")},
    {0, nullptr}};

// The flags omit Py_TPFLAGS_BASETYPE, which Python needs to allow subclassing. This fits env_new,
// which ignores the requested type and allocates an Env.
PyType_Spec env_spec = {"_mirbex.Env", sizeof(EnvObject), 0, Py_TPFLAGS_DEFAULT, env_slots};

}  // namespace

PyTypeObject* make_env_type() {
    // The method table gathers the core methods and those of the other Env files.
    static std::vector<PyMethodDef> methods;
    // The vector is static because CPython keeps pointers into the method table for the life of
    // the type. Filling it only once avoids duplicate entries and any reallocation that would
    // leave those pointers dangling.
    if (methods.empty()) {
        methods.assign(std::begin(env_core_methods), std::end(env_core_methods));
        for (auto add : ENV_METHOD_GROUPS) add(methods);
        methods.push_back({nullptr, nullptr, 0, nullptr});
    }
    // The table address is taken after the last push_back, when it can no longer move, and before
    // make_type reads the slots.
    for (auto& slot : env_slots)
        if (slot.slot == Py_tp_methods) slot.pfunc = methods.data();
    env_type = bind::make_type(&env_spec);
    return env_type;
}

}  // namespace pymod
