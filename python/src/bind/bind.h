// The binding layer over CPython's limited API: owned references, argument binding,
// conversions with their exact texts, borrow flags, the release of the interpreter lock,
// and the mapping of failures to Python exceptions.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/card.h"
#include "engine/failure.h"

namespace bind {

// An owned reference.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}  // steals
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) { Py_XDECREF(p_); p_ = std::exchange(o.p_, nullptr); }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Thrown once a Python exception is set, to unwind to the boundary.
struct PyErrSet {};

[[noreturn]] void raise(PyObject* type, const std::string& msg);
[[noreturn]] inline void raise_type(const std::string& m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_value(const std::string& m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void raise_runtime(const std::string& m) { raise(PyExc_RuntimeError, m); }
[[noreturn]] inline void raise_io(const std::string& m) { raise(PyExc_OSError, m); }
[[noreturn]] inline void raise_overflow(const std::string& m) { raise(PyExc_OverflowError, m); }
// Throws PyErrSet when p is null (a Python call failed), else returns it as an owned reference.
Ref check(PyObject* p);

// The internal-failure exception class, created on first use.
PyObject* internal_failure_type();
// Writes the short report to stderr and sets the internal-failure exception.
void set_internal_failure(const char* where, std::string_view msg);

// ---- argument binding ----

class Args {
public:
    // Binds positional and keyword arguments to `names`; the first `required` are mandatory.
    Args(const char* fname, std::initializer_list<const char*> names, size_t required, PyObject* const* args,
         Py_ssize_t nargs, PyObject* kwnames);
    // Same from the tuple and dict of a constructor call.
    Args(const char* fname, std::initializer_list<const char*> names, size_t required, PyObject* args,
         PyObject* kwargs);

    // The object bound to parameter i, or nullptr when omitted.
    PyObject* get(size_t i) const { return vals_[i]; }
    // Passed and not None: for the parameters whose signature lets None stand for "not given".
    bool given(size_t i) const { return vals_[i] != nullptr && vals_[i] != Py_None; }
    // Passed at all: for defaults that None does not replace (None then fails its conversion).
    bool present(size_t i) const { return vals_[i] != nullptr; }
    const char* name(size_t i) const { return names_[i]; }

    template <class T>
    T integer(size_t i) const;
    template <class T>
    std::optional<T> opt_integer(size_t i) const {
        if (!given(i)) return std::nullopt;
        return integer<T>(i);
    }
    double real(size_t i) const;
    bool boolean(size_t i) const;
    std::string text(size_t i) const;
    // A path: a str or an os.PathLike giving one, as UTF-8 text.
    std::string path(size_t i) const;
    // Only the type part of `path`: the str the argument gives.
    Ref path_str(size_t i) const;
    // A sequence (not a str) of sequences (not str) of integers 0..255.
    std::vector<std::vector<uint8_t>> hands(size_t i) const;
    // Any sequence of integers 0..255 that is not a str.
    std::vector<uint8_t> byte_list(size_t i) const;
    // A sequence (not a str) of integers 0..255.
    std::vector<uint8_t> small_ints(size_t i) const;

private:
    void bind(const char* fname, PyObject* const* pos, size_t npos,
              const std::vector<std::pair<PyObject*, PyObject*>>& kw, size_t required);
    std::vector<const char*> names_;
    std::vector<PyObject*> vals_;
};

// Integer conversion through the integer protocol with range checks.
int64_t to_i64(PyObject* o, const char* name, int64_t lo, int64_t hi);
uint64_t to_u64(PyObject* o, const char* name);

template <class T>
T Args::integer(size_t i) const {
    if constexpr (std::is_same_v<T, uint64_t>) {
        return to_u64(vals_[i], names_[i]);
    } else {
        return static_cast<T>(to_i64(vals_[i], names_[i], std::numeric_limits<T>::min(),
                                     std::numeric_limits<T>::max()));
    }
}

// ---- results ----
inline PyObject* py_int(long long v) { return check(PyLong_FromLongLong(v)).release(); }
inline PyObject* py_uint(unsigned long long v) { return check(PyLong_FromUnsignedLongLong(v)).release(); }
inline PyObject* py_float(double v) { return check(PyFloat_FromDouble(v)).release(); }
inline PyObject* py_bool(bool v) { return PyBool_FromLong(v); }
inline PyObject* py_str(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))).release();
}
inline PyObject* py_none() { Py_RETURN_NONE; }

Ref new_list(size_t n);
// Sets item i of a list made by new_list, stealing `item`.
void list_set(const Ref& list, size_t i, PyObject* item);
template <class It, class F>
PyObject* py_list(It first, It last, F&& f) {
    Ref list = new_list(static_cast<size_t>(std::distance(first, last)));
    size_t i = 0;
    for (; first != last; ++first) list_set(list, i++, f(*first));
    return list.release();
}
template <class C, class F>
PyObject* py_list(const C& c, F&& f) { return py_list(std::begin(c), std::end(c), std::forward<F>(f)); }
PyObject* py_int_list(std::span<const uint8_t> v);
PyObject* py_float_list(std::span<const float> v);
PyObject* py_cards(mirbex::CardSet set);  // ascending card indices
PyObject* py_pair_floats(double a, double b);
PyObject* py_pair_ints(long long a, long long b);
PyObject* py_tuple(std::initializer_list<PyObject*> items);  // steals every item

class Dict {
public:
    Dict();
    Dict& set(const char* key, PyObject* value);  // steals value
    PyObject* release() { return d_.release(); }

private:
    Ref d_;
};

// NumPy arrays (NumPy imported on first use).
PyObject* numpy_u8(std::span<const uint8_t> data);
PyObject* numpy_f32(std::span<const float> data);

// ---- calls ----

enum class Borrow { None, Shared, Exclusive };

// Every class object starts with this header.
struct Object {
    PyObject_HEAD
    int borrow;  // 0 free, > 0 shared count, -1 exclusive
};

class BorrowGuard {
public:
    BorrowGuard(Object* o, Borrow kind);
    ~BorrowGuard();
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;
    // Gives the borrow back early (before releasing the interpreter lock for work
    // that no longer needs the object).
    void release();

private:
    Object* o_;
    Borrow kind_;
};

// A forced unwind carries no C++ object, so the reference a catch of abi::__forced_unwind
// binds is null by design; UndefinedBehaviorSanitizer's null check would report every such
// catch, so the functions holding one are not instrumented for it.
#define MIRBEX_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))

// Runs f and converts any failure into a Python exception; returns nullptr on failure.
// The one exception let through is the forced unwind that ends a thread (the interpreter
// ends a thread that tries to take the lock back while it finalizes): it must reach the
// thread's start, and the lock is not held then, so nothing may touch Python. That is also
// why these wrappers are not noexcept: the unwind would end in std::terminate.
template <class F>
MIRBEX_CATCHES_FORCED_UNWIND PyObject* guarded(const char* where, F&& f) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const PyErrSet&) {
        return nullptr;
    } catch (const mirbex::InternalFailure& e) {
        set_internal_failure(where, e.what());
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    } catch (const std::exception& e) {
        set_internal_failure(where, e.what());
        return nullptr;
    } catch (...) {
        set_internal_failure(where, "internal failure");
        return nullptr;
    }
}

// Runs f with the interpreter lock released; a C++ exception is carried back and
// rethrown once the lock is held again. PyEval_RestoreThread may end the thread by a
// forced unwind instead of returning (see guarded).
template <class F>
MIRBEX_CATCHES_FORCED_UNWIND auto without_gil(F&& f) -> decltype(f()) {
    std::exception_ptr err;
    PyThreadState* ts = PyEval_SaveThread();
    if constexpr (std::is_void_v<decltype(f())>) {
        try { f(); } catch (abi::__forced_unwind&) { throw; } catch (...) { err = std::current_exception(); }
        PyEval_RestoreThread(ts);
        if (err) std::rethrow_exception(err);
    } else {
        std::optional<decltype(f())> r;
        try {
            r.emplace(f());
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            err = std::current_exception();
        }
        PyEval_RestoreThread(ts);
        if (err) std::rethrow_exception(err);
        return std::move(*r);
    }
}

// Type check of `self` against a class made by make_type.
template <class T>
T* self_as(PyObject* self, PyTypeObject* type, const char* cls) {
    if (!type || !PyObject_TypeCheck(self, type))
        raise_type(std::string("descriptor requires a '_mirbex.") + cls + "' object");
    return reinterpret_cast<T*>(self);
}

// An instance method: type check, binding, borrow, failures.
template <class T, class F>
PyObject* method(PyObject* self, PyTypeObject* type, const char* cls, const char* where, Borrow borrow,
                 std::initializer_list<const char*> names, size_t required, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames, F&& f) {
    return guarded(where, [&]() -> PyObject* {
        T* obj = self_as<T>(self, type, cls);
        Args a(where, names, required, args, nargs, kwnames);
        BorrowGuard guard(reinterpret_cast<Object*>(obj), borrow);
        return f(*obj, a, guard);
    });
}

// A static method or module function.
template <class F>
PyObject* function(const char* where, std::initializer_list<const char*> names, size_t required,
                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, F&& f) {
    return guarded(where, [&]() -> PyObject* {
        Args a(where, names, required, args, nargs, kwnames);
        return f(a);
    });
}

// Creates a heap type from a spec and adds it to the module and its __all__.
PyTypeObject* make_type(PyType_Spec* spec);
void add_to_module(PyObject* module, const char* name, PyObject* value);  // steals value

// Allocation and release of class objects.
PyObject* alloc_object(PyTypeObject* type);
void free_object(PyObject* self);

}  // namespace bind
