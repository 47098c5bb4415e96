// Shared pieces of the class files: wrapped C++ objects, Env arguments, agent errors.
#pragma once
#include <memory>
#include <vector>

#include "agent/error.h"
#include "bind/bind.h"
#include "engine/state.h"

namespace pymod {

template <class T>
struct Wrapped {
    bind::Object base;
    T* impl;
};

template <class T>
PyObject* wrap(PyTypeObject* type, std::unique_ptr<T> impl) {
    PyObject* o = bind::alloc_object(type);
    reinterpret_cast<Wrapped<T>*>(o)->impl = impl.release();
    return o;
}

template <class T>
void dealloc_wrapped(PyObject* self) {
    delete reinterpret_cast<Wrapped<T>*>(self)->impl;
    bind::free_object(self);
}

// The GameState of an Env argument, copied under a short shared borrow of the Env.
mirbex::GameState copy_env_state(PyObject* env, const char* argname);

// An AgentError as RuntimeError with its kind's prefix.
[[noreturn]] void raise_agent_error(const mirbex::AgentError& e);

// The position `Env.deal_with_hands` makes: exactly four hands, card indices below 32.
mirbex::GameState dealt_position(const std::vector<std::vector<uint8_t>>& hands, uint8_t dealer);

// Four card sets as four lists of card indices.
PyObject* py_hands(const mirbex::CardSet (&hands)[4]);

}  // namespace pymod
