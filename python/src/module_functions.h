// Registration of the module-level functions.
#pragma once
#include "bind/bind.h"

namespace pymod {

void add_hand_class_functions(PyObject* module);

}  // namespace pymod
