/*
 * Carries Python arguments into C++ and C++ results back to Python. Args first matches positional
 * and keyword arguments to parameter slots, holding borrowed pointers, and its converters then
 * turn a slot into a C++ value on request. A failed conversion sets a Python exception and throws
 * PyErrSet, which the guarded wrapper in the header turns into a null return. The result builders
 * give back new references and take over the item references passed to them. State shared between
 * calls is the borrow counter in the object header and a few statics filled on first use, so
 * callers must hold the interpreter lock.
 */
#include "bind/bind.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/strfmt.h"

namespace bind {

using mirbex::strfmt;

namespace {

// Sets the exception with the whole text, NUL bytes included (a C string would end at the
// first one); a byte that is not UTF-8 shows as U+FFFD rather than losing the text.
void set_error(PyObject* type, std::string_view msg) {
    Ref text(PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace"));
    if (text) PyErr_SetObject(type, text.get());  // else the MemoryError is set
}

}  // namespace

// PyErrSet carries nothing itself: the type and text live in the interpreter's error indicator,
// which therefore has to be set before the throw.
void raise(PyObject* type, const std::string& msg) {
    set_error(type, msg);
    throw PyErrSet{};
}

// A null p must come from a call that has already set an exception, because the throw adds none.
Ref check(PyObject* p) {
    if (!p) throw PyErrSet{};
    return Ref(p);
}

namespace {

// Raises `type` with a text already made as a Python object (steals `text`).
[[noreturn]] void raise_text(PyObject* type, Ref text) {
    // PyErr_SetObject takes its own reference, so the one held by text is dropped during the
    // unwind.
    PyErr_SetObject(type, text.get());
    throw PyErrSet{};
}

// A TypeError raised while converting argument `name` gets the argument's prefix;
// other failures pass unchanged. The text is formatted from the exception object itself,
// so that nothing of it is lost (a lone surrogate has no UTF-8 form).
[[noreturn]] void rethrow_conversion(const char* name) {
    // Must be called with an exception set. An OverflowError, for instance, leaves here as it
    // came.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PyErrSet{};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // A fetched value may be null or not yet an exception instance; normalizing makes it one, so
    // that %S below formats the final message. It can replace the pointers, which is why the Refs
    // take ownership afterwards.
    PyErr_NormalizeException(&type, &value, &tb);
    Ref owned_type(type), owned_value(value), owned_tb(tb);
    Ref text(value ? PyUnicode_FromFormat("argument '%s': %S", name, value) : nullptr);
    if (!text) {  // no value, or one whose str() fails: the prefix alone
        PyErr_Clear();
        text = check(PyUnicode_FromFormat("argument '%s': ", name));
    }
    raise_text(PyExc_TypeError, std::move(text));
}

// Asks for __name__ because the type structure is opaque in the limited API. It is used while
// building error texts, so its own failures are cleared and replaced by a neutral word.
std::string type_name(PyObject* o) {
    Ref n(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
    if (!n) { PyErr_Clear(); return "object"; }
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(n.get(), &len);
    if (!s) { PyErr_Clear(); return "object"; }
    return std::string(s, static_cast<size_t>(len));
}

// "Beliefs.replay" becomes "replay"; a name without a dot is returned whole.
std::string short_name(const char* where) {
    const char* dot = std::strrchr(where, '.');
    return dot ? dot + 1 : where;
}

}  // namespace

// The returned pointer is borrowed from the static, which keeps its reference. If creation fails
// the static stays null, and the next call tries again.
PyObject* internal_failure_type() {
    static PyObject* type = nullptr;
    if (!type) {
        type = PyErr_NewExceptionWithDoc(
            "_mirbex.InternalFailure",
            "A broken invariant inside the engine. Derived from BaseException so that "
            "`except Exception` does not swallow it.",
            PyExc_BaseException, nullptr);
    }
    return type;
}

// The report is written before the exception type is requested, so the message reaches stderr even
// if that type cannot be created.
void set_internal_failure(const char* where, std::string_view msg) {
    if (msg.empty()) msg = "internal failure";
    std::fprintf(stderr, "_mirbex: internal failure in %s\n  ", where);
    // Written by length, because msg need not end in a NUL and may contain some.
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    PyObject* type = internal_failure_type();
    if (!type) return;  // the error creating the type is already set
    set_error(type, msg);
}

// ---- binding ----

Args::Args(const char* fname, std::initializer_list<const char*> names, size_t required, PyObject* const* args,
           Py_ssize_t nargs, PyObject* kwnames)
    : names_(names), vals_(names.size(), nullptr) {
    std::vector<std::pair<PyObject*, PyObject*>> kw;
    if (kwnames) {
        const Py_ssize_t nk = PyTuple_Size(kwnames);
        // In the fastcall convention keyword values follow the positional ones in the same array,
        // while kwnames holds their names. With nargs = 2, the first keyword's value is args[2].
        for (Py_ssize_t i = 0; i < nk; ++i) kw.emplace_back(PyTuple_GetItem(kwnames, i), args[nargs + i]);
    }
    bind(fname, args, static_cast<size_t>(nargs), kw, required);
}

// Either object may be null, meaning nothing of that kind was passed. The stored pointers are
// borrowed, so the tuple and dict must outlive the use of this Args.
Args::Args(const char* fname, std::initializer_list<const char*> names, size_t required, PyObject* args,
           PyObject* kwargs)
    : names_(names), vals_(names.size(), nullptr) {
    std::vector<PyObject*> pos;
    if (args) {
        const Py_ssize_t n = PyTuple_Size(args);
        for (Py_ssize_t i = 0; i < n; ++i) pos.push_back(PyTuple_GetItem(args, i));
    }
    std::vector<std::pair<PyObject*, PyObject*>> kw;
    if (kwargs) {
        Py_ssize_t it = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwargs, &it, &k, &v)) kw.emplace_back(k, v);
    }
    bind(fname, pos.data(), pos.size(), kw, required);
}

// Fills the slots by position, then by keyword, then looks for gaps. A null slot means "not
// passed", which both the duplicate test and the final check depend on.
void Args::bind(const char* fname, PyObject* const* pos, size_t npos,
                const std::vector<std::pair<PyObject*, PyObject*>>& kw, size_t required) {
    const std::string f = short_name(fname);
    const size_t n = names_.size();
    // Stops the copy below from writing past vals_. The wording depends on optional parameters:
    // with five names, four of them required, six arguments give "takes at most 5 positional
    // arguments (6 given)".
    if (npos > n) {
        if (required == n)
            raise_type(strfmt("{}() takes {} positional argument{} but {} {} given", f, n, n == 1 ? "" : "s", npos,
                              npos == 1 ? "was" : "were"));
        raise_type(strfmt("{}() takes at most {} positional argument{} ({} given)", f, n, n == 1 ? "" : "s", npos));
    }
    for (size_t i = 0; i < npos; ++i) vals_[i] = pos[i];
    for (const auto& [key, value] : kw) {
        // n is no valid slot, so it marks a keyword that matched no name.
        size_t j = n;
        for (size_t k = 0; k < n; ++k)
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, names_[k]) == 0) { j = k; break; }
        if (j == n) {
            // Formatted from the name object, which may hold text that UTF-8 cannot carry.
            raise_text(PyExc_TypeError,
                       check(PyUnicode_FromFormat("%s() got an unexpected keyword argument '%S'", f.c_str(), key)));
        }
        if (vals_[j]) raise_type(strfmt("{}() got multiple values for argument '{}'", f, names_[j]));
        vals_[j] = value;
    }
    // Reports the first gap, counting from 1: replay called with three positional arguments lacks
    // 'observer' (pos 4). Optional slots may stay null, so callers test given or present before
    // converting them.
    for (size_t i = 0; i < required; ++i)
        if (!vals_[i]) raise_type(strfmt("{}() missing required argument '{}' (pos {})", f, names_[i], i + 1));
}

// PyNumber_Index accepts integers and objects with __index__ but refuses floats, so 3.0 is a
// TypeError instead of being truncated.
int64_t to_i64(PyObject* o, const char* name, int64_t lo, int64_t hi) {
    Ref idx(PyNumber_Index(o));
    if (!idx) rethrow_conversion(name);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    // -1 is both a legal value and the error mark; only a pending exception tells them apart.
    if (v == -1 && PyErr_Occurred()) rethrow_conversion(name);
    // Beyond 64 bits the call returns -1 with overflow set and no exception, so without the flag a
    // huge number could pass as -1 in a signed range. For a uint8_t, 255 passes and 256 raises
    // OverflowError.
    if (overflow || v < lo || v > hi) raise_overflow("out of range integral type conversion attempted");
    return v;
}

uint64_t to_u64(PyObject* o, const char* name) {
    Ref idx(PyNumber_Index(o));
    if (!idx) rethrow_conversion(name);
    // Out of the 64-bit range: the interpreter's own OverflowError passes unchanged.
    const unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    // The error mark equals the largest 64-bit value, which is itself valid, hence the second
    // test. A negative integer ends here with an OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) rethrow_conversion(name);
    return v;
}

// Takes integers and objects with __float__ as well as floats. As above, -1.0 counts as a failure
// only with an exception pending.
double Args::real(size_t i) const {
    const double v = PyFloat_AsDouble(vals_[i]);
    if (v == -1.0 && PyErr_Occurred()) rethrow_conversion(names_[i]);
    return v;
}

// Truthiness is deliberately not enough: 1, None or an empty list raises TypeError.
bool Args::boolean(size_t i) const {
    PyObject* o = vals_[i];
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // A NumPy boolean scalar.
    Ref mod(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__"));
    if (!mod) PyErr_Clear();
    const std::string tn = type_name(o);
    // The scalar type is called bool_ or bool depending on the NumPy version. Comparing names
    // recognizes it without importing NumPy.
    if (mod && PyUnicode_Check(mod.get()) && PyUnicode_CompareWithASCIIString(mod.get(), "numpy") == 0 &&
        (tn == "bool_" || tn == "bool")) {
        const int t = PyObject_IsTrue(o);
        if (t < 0) rethrow_conversion(names_[i]);
        return t == 1;
    }
    raise_type(strfmt("argument '{}': '{}' object cannot be converted to bool", names_[i], tn));
}

std::string Args::text(size_t i) const {
    PyObject* o = vals_[i];
    if (!PyUnicode_Check(o)) raise_type(strfmt("argument '{}': expected str, got '{}'", names_[i], type_name(o)));
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    // A str with a lone surrogate has no UTF-8 form; the interpreter's UnicodeEncodeError is
    // passed on.
    if (!s) throw PyErrSet{};
    return std::string(s, static_cast<size_t>(n));
}

Ref Args::path_str(size_t i) const {
    // A str, or a path-like object giving one; bytes paths are not paths here. Objects that
    // are not path-like at all get the same text (the interpreter's would offer bytes too).
    constexpr std::string_view expected = "argument '{}': expected str or os.PathLike giving str, got '{}'";
    PyObject* o = vals_[i];
    // Bytes are let through here so that PyOS_FSPath returns them unchanged and the check after it
    // rejects them, together with path-like objects that give bytes.
    if (!PyUnicode_Check(o) && !PyBytes_Check(o) &&
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__"))
        raise_type(strfmt(expected, names_[i], type_name(o)));
    Ref p(PyOS_FSPath(o));
    if (!p) rethrow_conversion(names_[i]);
    if (!PyUnicode_Check(p.get())) raise_type(strfmt(expected, names_[i], type_name(p.get())));
    return p;
}

// Returns a copy of the UTF-8 text. What follows the first return serves only to build a readable
// error for a str that UTF-8 cannot carry.
std::string Args::path(size_t i) const {
    Ref p = path_str(i);
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(p.get(), &n)) return std::string(s, static_cast<size_t>(n));
    PyErr_Clear();
    // Lone surrogates (undecodable file-system bytes): not UTF-8; shown lossily.
    Ref raw = check(PyUnicode_AsEncodedString(p.get(), "utf-8", "surrogateescape"));
    char* s = nullptr;
    if (PyBytes_AsStringAndSize(raw.get(), &s, &n) < 0) throw PyErrSet{};
    Ref lossy = check(PyUnicode_DecodeUTF8(s, n, "replace"));
    Py_ssize_t ln = 0;
    const char* l = PyUnicode_AsUTF8AndSize(lossy.get(), &ln);
    if (!l) throw PyErrSet{};
    raise_value(strfmt("chemin non-UTF-8 : {}", std::string_view(l, static_cast<size_t>(ln))));
}

namespace {

std::vector<uint8_t> int_sequence(PyObject* o, const char* name) {
    std::vector<uint8_t> out;
    // Bytes hold values 0 to 255 by nature, so they are copied whole without converting each item.
    if (PyBytes_Check(o)) {
        char* s = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(o, &s, &n) < 0) throw PyErrSet{};
        out.assign(reinterpret_cast<uint8_t*>(s), reinterpret_cast<uint8_t*>(s) + n);
        return out;
    }
    // A str is itself a sequence, so it has to be refused before the general test in order to get
    // this message.
    if (PyUnicode_Check(o)) raise_type(strfmt("argument '{}': expected a sequence of integers, got 'str'", name));
    if (!PySequence_Check(o)) raise_type(strfmt("argument '{}': '{}' object is not a sequence", name, type_name(o)));
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) rethrow_conversion(name);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Yields a new reference, released at the end of each round. If the sequence shrinks
        // meanwhile, the IndexError is passed on.
        Ref item = check(PySequence_GetItem(o, i));
        // The range check makes the narrowing cast lossless.
        out.push_back(static_cast<uint8_t>(to_i64(item.get(), name, 0, 255)));
    }
    return out;
}

}  // namespace

std::vector<uint8_t> Args::byte_list(size_t i) const { return int_sequence(vals_[i], names_[i]); }
std::vector<uint8_t> Args::small_ints(size_t i) const { return int_sequence(vals_[i], names_[i]); }

// Settles the nesting and the 0 to 255 range; the number of hands and of cards in them is left to
// the caller. A flat list such as [1, 2] fails on its first item, as an int is not a sequence.
std::vector<std::vector<uint8_t>> Args::hands(size_t i) const {
    PyObject* o = vals_[i];
    if (PyUnicode_Check(o)) raise_type(strfmt("argument '{}': expected a sequence of integers, got 'str'", names_[i]));
    if (!PySequence_Check(o))
        raise_type(strfmt("argument '{}': '{}' object is not a sequence", names_[i], type_name(o)));
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) rethrow_conversion(names_[i]);
    std::vector<std::vector<uint8_t>> out;
    for (Py_ssize_t k = 0; k < n; ++k) {
        Ref item = check(PySequence_GetItem(o, k));
        out.push_back(int_sequence(item.get(), names_[i]));
    }
    return out;
}

// ---- results ----

Ref new_list(size_t n) { return check(PyList_New(static_cast<Py_ssize_t>(n))); }

void list_set(const Ref& list, size_t i, PyObject* item) {
    // Lets callers pass the result of a Python constructor directly: null means that it failed and
    // set the exception.
    if (!item) throw PyErrSet{};
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
}

PyObject* py_int_list(std::span<const uint8_t> v) {
    return py_list(v, [](uint8_t x) { return PyLong_FromLong(x); });
}

PyObject* py_float_list(std::span<const float> v) {
    // Observations are mostly 0.0 and 1.0: share those two float objects.
    static PyObject* zero = PyFloat_FromDouble(0.0);
    static PyObject* one = PyFloat_FromDouble(1.0);
    return py_list(v, [](float x) -> PyObject* {
        // -0.0 compares equal to 0.0, so the sign test keeps it from losing its sign. The extra
        // reference is needed because list_set steals one. If a shared object could not be
        // created, a fresh float is made instead.
        if (x == 0.0f && !std::signbit(x) && zero) { Py_INCREF(zero); return zero; }
        if (x == 1.0f && one) { Py_INCREF(one); return one; }
        return PyFloat_FromDouble(x);
    });
}

// The length is fixed by popcount beforehand, so cards_of must yield exactly that many cards.
PyObject* py_cards(mirbex::CardSet set) {
    Ref list = new_list(static_cast<size_t>(mirbex::popcount(set)));
    size_t i = 0;
    for (mirbex::Card c : mirbex::cards_of(set)) list_set(list, i++, PyLong_FromLong(c));
    return list.release();
}

PyObject* py_pair_floats(double a, double b) {
    Ref list = new_list(2);
    list_set(list, 0, PyFloat_FromDouble(a));
    list_set(list, 1, PyFloat_FromDouble(b));
    return list.release();
}

PyObject* py_pair_ints(long long a, long long b) {
    Ref list = new_list(2);
    list_set(list, 0, PyLong_FromLongLong(a));
    list_set(list, 1, PyLong_FromLongLong(b));
    return list.release();
}

// Every item has to be consumed even on failure, so the loop runs on past a null. For {a, null,
// c}, a and c go into the tuple and ok turns false; releasing the tuple then frees both. If the
// tuple itself is missing, the items are released one by one.
PyObject* py_tuple(std::initializer_list<PyObject*> items) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    Py_ssize_t i = 0;
    bool ok = t != nullptr;
    for (PyObject* item : items) {
        if (!item) ok = false;
        if (t && item) PyTuple_SetItem(t, i, item);
        else Py_XDECREF(item);
        ++i;
    }
    if (!ok) { Py_XDECREF(t); throw PyErrSet{}; }
    return t;
}

Dict::Dict() : d_(check(PyDict_New())) {}

Dict& Dict::set(const char* key, PyObject* value) {
    if (!value) throw PyErrSet{};
    const int r = PyDict_SetItemString(d_.get(), key, value);
    // The dict takes its own reference, so the caller's is dropped whether or not the insertion
    // worked, and r is tested only afterwards.
    Py_DECREF(value);
    if (r < 0) throw PyErrSet{};
    return *this;
}

// ---- NumPy ----

namespace {

// NumPy type numbers, written out because no NumPy header is included. Each must agree with the
// item size passed to numpy_array: 1 byte for NPY_UBYTE, 4 for NPY_FLOAT.
constexpr int NPY_UBYTE = 2;
constexpr int NPY_FLOAT = 11;
// Entries of NumPy's array-API table that we call.
constexpr int API_ARRAY_TYPE = 2;
// This entry is called through the ArrayNew signature below, so index and signature must change
// together.
constexpr int API_ARRAY_NEW = 93;
using ArrayNew = PyObject* (*)(PyTypeObject*, int, Py_ssize_t*, int, Py_ssize_t*, void*, int, int, PyObject*);

// Tries the module path of newer NumPy releases, then the older one, clearing the Python error
// after each miss. Only success is cached, so a failed lookup is repeated on the next call.
void** numpy_api() {
    static void** api = nullptr;
    if (api) return api;
    for (const char* name : {"numpy._core._multiarray_umath", "numpy.core._multiarray_umath"}) {
        Ref mod(PyImport_ImportModule(name));
        if (!mod) { PyErr_Clear(); continue; }
        Ref cap(PyObject_GetAttrString(mod.get(), "_ARRAY_API"));
        if (!cap) { PyErr_Clear(); continue; }
        void* p = PyCapsule_GetPointer(cap.get(), nullptr);
        if (!p) { PyErr_Clear(); continue; }
        api = static_cast<void**>(p);
        return api;
    }
    // The Python errors were cleared in the loop, so PyErrSet would leave no exception set; a C++
    // failure with its own text is thrown instead.
    throw mirbex::InternalFailure("Failed to access NumPy array API capsule");
}

PyObject* numpy_array(const void* data, size_t n, size_t itemsize, int typenum) {
    void** api = numpy_api();
    Py_ssize_t dims[1] = {static_cast<Py_ssize_t>(n)};
    auto make = reinterpret_cast<ArrayNew>(api[API_ARRAY_NEW]);
    // Null strides and data make NumPy allocate a contiguous buffer of its own, so the result does
    // not depend on the caller's memory.
    PyObject* arr = make(static_cast<PyTypeObject*>(api[API_ARRAY_TYPE]), 1, dims, typenum, nullptr, nullptr, 0, 0,
                         nullptr);
    if (!arr) throw PyErrSet{};
    // The data pointer is the first field after the object header.
    char* dst = *reinterpret_cast<char**>(reinterpret_cast<char*>(arr) + sizeof(PyObject));
    std::memcpy(dst, data, n * itemsize);
    return arr;
}

}  // namespace

PyObject* numpy_u8(std::span<const uint8_t> data) { return numpy_array(data.data(), data.size(), 1, NPY_UBYTE); }
PyObject* numpy_f32(std::span<const float> data) { return numpy_array(data.data(), data.size(), 4, NPY_FLOAT); }

// ---- borrows ----

BorrowGuard::BorrowGuard(Object* o, Borrow kind) : o_(o), kind_(kind) {
    // Shared borrows add up while an exclusive one stands alone: two shared guards bring the
    // counter to 2, and an exclusive request then raises. A constructor that throws has not
    // touched the counter, and its destructor will not run.
    if (kind == Borrow::Shared) {
        if (o->borrow < 0) raise_runtime("Already mutably borrowed");
        ++o->borrow;
    } else if (kind == Borrow::Exclusive) {
        if (o->borrow != 0) raise_runtime("Already borrowed");
        o->borrow = -1;
    }
}

void BorrowGuard::release() {
    if (kind_ == Borrow::Shared) --o_->borrow;
    else if (kind_ == Borrow::Exclusive) o_->borrow = 0;
    // Makes a second release do nothing, so the destructor does not give the borrow back twice
    // after an early release.
    kind_ = Borrow::None;
}

BorrowGuard::~BorrowGuard() { release(); }

// ---- types and module ----

PyTypeObject* make_type(PyType_Spec* spec) {
    // The reference passes to the caller, who keeps the type alive with it.
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(spec)).release());
}

void add_to_module(PyObject* module, const char* name, PyObject* value) {
    if (!value) throw PyErrSet{};
    Ref v(value);
    Ref all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PyErr_Clear();
        all = check(PyList_New(0));
        Py_INCREF(all.get());
        // PyModule_AddObject steals only on success. The extra reference goes to the module while
        // all keeps its own for the append below; on failure it is taken back here.
        if (PyModule_AddObject(module, "__all__", all.get()) < 0) { Py_DECREF(all.get()); throw PyErrSet{}; }
    }
    if (PyModule_AddObject(module, name, v.get()) < 0) throw PyErrSet{};
    // The module owns the value from this point. Releasing earlier would leak it if the call above
    // failed.
    v.release();
    Ref n = check(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), n.get()) < 0) throw PyErrSet{};
}

// Allocates through the type's own slot and marks the object as not borrowed. The type's instances
// must begin with the Object header; fields after it are for the caller to set up.
PyObject* alloc_object(PyTypeObject* type) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* o = alloc(type, 0);
    if (!o) throw PyErrSet{};
    reinterpret_cast<Object*>(o)->borrow = 0;
    return o;
}

// Frees the memory only, so C++ members must have been destroyed before. The type is read first
// because self is gone after free_fn, and the last line drops the reference that an instance of a
// heap type holds on its type.
void free_object(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
}

}  // namespace bind
