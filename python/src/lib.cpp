// Module start-up: classes, functions and constants, each listed in __all__.
#include "bind/bind.h"
#include "classes.h"
#include "env.h"
#include "module_functions.h"

namespace {

// The module is made once per process, by the first interpreter that imports it; every later
// import there gets that same object back.
PyObject* the_module = nullptr;
int64_t first_interpreter = -1;

// A fixed tag of this build's play-generator interface.
constexpr const char* PLAYGEN_SURFACE = "5f2c9e07a13b4d68";

// Runs on every import, from any interpreter: the types and engine state are shared by the
// whole process, so only the first interpreter may have the module.
PyObject* create_module(PyObject* spec, PyModuleDef*) {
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
    bind::Ref name(PyObject_GetAttrString(spec, "name"));
    return name ? PyModule_NewObject(name.get()) : nullptr;
}

int exec_module(PyObject* m) {
    if (m == the_module) return 0;  // already filled: an import again after it left sys.modules
    PyObject* done = bind::guarded("_mirbex init", [&]() -> PyObject* {
        PyTypeObject* env = pymod::make_env_type();
        Py_INCREF(env);
        bind::add_to_module(m, "Env", reinterpret_cast<PyObject*>(env));
        PyTypeObject* agent = pymod::make_agent_type();
        Py_INCREF(agent);
        bind::add_to_module(m, "Agent", reinterpret_cast<PyObject*>(agent));
        PyTypeObject* analyst = pymod::make_analyst_type();
        Py_INCREF(analyst);
        bind::add_to_module(m, "Analyst", reinterpret_cast<PyObject*>(analyst));
        PyTypeObject* beliefs = pymod::make_beliefs_type();
        Py_INCREF(beliefs);
        bind::add_to_module(m, "Beliefs", reinterpret_cast<PyObject*>(beliefs));
        pymod::add_hand_class_functions(m);
        bind::add_to_module(m, "NUM_HAND_CLASSES", bind::py_int(472579));
        bind::add_to_module(m, "NUM_HAND_CLASSES_TRUMP", bind::py_int(1820803));
        bind::add_to_module(m, "PLAYGEN_SURFACE", bind::py_str(PLAYGEN_SURFACE));
        PyObject* failure = bind::internal_failure_type();
        if (!failure) throw bind::PyErrSet{};
        Py_INCREF(failure);
        if (PyModule_AddObject(m, "InternalFailure", failure) < 0) {
            Py_DECREF(failure);
            throw bind::PyErrSet{};
        }
        Py_INCREF(Py_None);
        return Py_None;
    });
    if (!done) return -1;
    Py_DECREF(done);
    Py_INCREF(m);  // lives until the process ends
    the_module = m;
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_mirbex",
                          "Coinche (belote contrée) rules, bots and analysis.", 0, nullptr,
                          module_slots, nullptr, nullptr, nullptr};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__mirbex() { return PyModuleDef_Init(&module_def); }
