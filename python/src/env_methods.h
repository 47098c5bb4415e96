// Declaring Env methods: each reads like its row in the method table.
//
//   ENV_METHOD(step, Borrow::Exclusive, {"action"}, 1) { ... use e, a, guard ... }
//   ENV_END
//
// Several parameters are written in parentheses: ({"dealer", "hands"}).
#pragma once
#include <vector>

#include "env.h"

namespace pymod {

template <class F>
PyObject* env_call(PyObject* self, const char* where, bind::Borrow borrow, std::initializer_list<const char*> names,
                   size_t required, PyObject* const* args, Py_ssize_t n, PyObject* kw, F&& f) {
    return bind::method<EnvObject>(self, env_type, "Env", where, borrow, names, required, args, n, kw,
                                   [&](EnvObject& o, bind::Args& a, bind::BorrowGuard& g) { return f(*o.env, a, g); });
}

#define ENV_FN(name) PyObject* env_##name([[maybe_unused]] PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw)
#define ENV_METHOD(name, borrow, params, required)                                                          \
    ENV_FN(name) {                                                                                           \
        return ::pymod::env_call(self, "Env." #name, borrow, std::initializer_list<const char*> params, required, \
                                 args, n, kw,                                                                \
                                 [&]([[maybe_unused]] ::pymod::Env& e, [[maybe_unused]] ::bind::Args& a,     \
                                     [[maybe_unused]] ::bind::BorrowGuard& guard) -> PyObject*
#define ENV_END \
    );          \
    }

// Method-table entries: an instance method (M) or a static method (S).
#define M(name, doc) PyMethodDef{#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(env_##name)), \
                                 METH_FASTCALL | METH_KEYWORDS, doc}
#define S(name, doc) PyMethodDef{#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(env_##name)), \
                                 METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc}

// Groups of Env methods defined in other files.
using MethodGroup = void (*)(std::vector<PyMethodDef>&);
void add_cfn_methods(std::vector<PyMethodDef>&);
void add_rules_methods(std::vector<PyMethodDef>&);
void add_net_methods(std::vector<PyMethodDef>&);
void add_dd_methods(std::vector<PyMethodDef>&);
void add_sampling_methods(std::vector<PyMethodDef>&);
void add_search_methods(std::vector<PyMethodDef>&);
#define ENV_METHOD_GROUPS {add_cfn_methods, add_rules_methods, add_net_methods, add_dd_methods, add_sampling_methods, add_search_methods}

}  // namespace pymod
