// The module's classes besides Env.
#pragma once
#include "bind/bind.h"

namespace pymod {

extern PyTypeObject* analyst_type;
PyTypeObject* make_analyst_type();
extern PyTypeObject* agent_type;
PyTypeObject* make_agent_type();
extern PyTypeObject* beliefs_type;
PyTypeObject* make_beliefs_type();

}  // namespace pymod
