// The module's classes besides Env.
#pragma once
#include "bind/bind.h"

namespace pymod {

extern PyTypeObject* analyst_type;
PyTypeObject* make_analyst_type();

}  // namespace pymod
