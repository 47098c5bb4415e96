// Module start-up: classes, functions and constants, each listed in __all__.
#include "bind/bind.h"
#include "classes.h"
#include "env.h"
#include "module_functions.h"

namespace {

PyObject* the_module = nullptr;
int64_t first_interpreter = -1;

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_mirbex",
                          "Coinche (belote contrée) rules, bots and analysis.", -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

// A fixed tag of this build's play-generator interface.
constexpr const char* PLAYGEN_SURFACE = "5f2c9e07a13b4d68";

PyObject* create_module() {
    bind::Ref m = bind::check(PyModule_Create(&module_def));
    return bind::guarded("_mirbex init", [&]() -> PyObject* {
        PyTypeObject* env = pymod::make_env_type();
        Py_INCREF(env);
        bind::add_to_module(m.get(), "Env", reinterpret_cast<PyObject*>(env));
        PyTypeObject* agent = pymod::make_agent_type();
        Py_INCREF(agent);
        bind::add_to_module(m.get(), "Agent", reinterpret_cast<PyObject*>(agent));
        PyTypeObject* analyst = pymod::make_analyst_type();
        Py_INCREF(analyst);
        bind::add_to_module(m.get(), "Analyst", reinterpret_cast<PyObject*>(analyst));
        PyTypeObject* beliefs = pymod::make_beliefs_type();
        Py_INCREF(beliefs);
        bind::add_to_module(m.get(), "Beliefs", reinterpret_cast<PyObject*>(beliefs));
        pymod::add_hand_class_functions(m.get());
        bind::add_to_module(m.get(), "NUM_HAND_CLASSES", bind::py_int(472579));
        bind::add_to_module(m.get(), "NUM_HAND_CLASSES_TRUMP", bind::py_int(1820803));
        bind::add_to_module(m.get(), "PLAYGEN_SURFACE", bind::py_str(PLAYGEN_SURFACE));
        PyObject* failure = bind::internal_failure_type();
        if (!failure) throw bind::PyErrSet{};
        Py_INCREF(failure);
        if (PyModule_AddObject(m.get(), "InternalFailure", failure) < 0) {
            Py_DECREF(failure);
            throw bind::PyErrSet{};
        }
        return m.release();
    });
}

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__mirbex() {
    const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) return nullptr;
    if (first_interpreter < 0) {
        first_interpreter = id;
    } else if (id != first_interpreter) {
        PyErr_SetString(PyExc_ImportError, "_mirbex does not support sub-interpreters");
        return nullptr;
    }
    if (the_module) {
        Py_INCREF(the_module);
        return the_module;
    }
    PyObject* m = create_module();
    if (!m) return nullptr;
    Py_INCREF(m);
    the_module = m;
    return m;
}
