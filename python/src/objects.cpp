/*
 * Converts between engine values and Python objects for the binding code. It copies the state out
 * of an Env, builds a first position from card lists, turns hands into Python lists and agent
 * errors into exceptions. Bad input is reported by raising.
 */
#include "objects.h"

#include "env.h"

namespace pymod {

mirbex::GameState copy_env_state(PyObject* env, const char* argname) {
    if (!env_type || !PyObject_TypeCheck(env, env_type))
        bind::raise_type(std::string("argument '") + argname + "': expected an Env");
    auto* o = reinterpret_cast<EnvObject*>(env);
    // The guard lives until the return value is built, so the state is copied under the shared
    // borrow.
    bind::BorrowGuard g(&o->base, bind::Borrow::Shared);
    return o->env->state;
}

void raise_agent_error(const mirbex::AgentError& e) {
    using K = mirbex::AgentError::Kind;
    // A kind not named here falls through to the config prefix.
    const char* prefix = e.kind == K::Model          ? "model error: "
                         : e.kind == K::WorldSource  ? "world source error: "
                         : e.kind == K::Unsupported  ? "unsupported: "
                                                     : "config error: ";
    bind::raise_runtime(prefix + e.text);
}

mirbex::GameState dealt_position(const std::vector<std::vector<uint8_t>>& hands, uint8_t dealer) {
    if (hands.size() != 4) bind::raise_value("Need exactly 4 hands");
    mirbex::CardSet sets[4];
    for (unsigned s = 0; s < 4; ++s) {
        sets[s] = 0;
        for (uint8_t c : hands[s]) {
            if (c >= 32) bind::raise_value("Invalid card index: " + std::to_string(c));
            sets[s] |= mirbex::bit(c);
        }
    }
    return mirbex::GameState::initial(sets, dealer);
}

PyObject* py_hands(const mirbex::CardSet (&hands)[4]) {
    return bind::py_list(hands, [](mirbex::CardSet h) { return bind::py_cards(h); });
}

}  // namespace pymod
