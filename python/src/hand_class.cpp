// The six hand-class functions of the module.
#include "hand_class.h"

#include "bind/bind.h"
#include "engine/strfmt.h"
#include "module_functions.h"

namespace pymod {

using namespace mirbex;
using bind::Args;

namespace {

// A Python card list to a card set: indices below 32, no repeats, exactly eight.
CardSet cards_to_set(const std::vector<uint8_t>& cards) {
    CardSet set = 0;
    // Checks the whole list for range first, so bit(c) below sees only 0 to 31. For cards 5, 5, 40
    // the error names 40, not the repeat.
    for (uint8_t c : cards)
        if (c >= 32) bind::raise_value(strfmt("indice de carte hors bornes : {}", c));
    for (uint8_t c : cards) {
        if (set & bit(c)) bind::raise_value("cartes en double");
        set |= bit(c);
    }
    // Repeats are already refused, so the list length equals the number of cards in the set. Seven
    // or nine distinct cards get this far and raise here.
    if (cards.size() != 8) bind::raise_value(strfmt("main de 8 cartes attendue, {} reçues", cards.size()));
    return set;
}

// Reads argument i as a small integer and lets check_trump turn it into a Suit; a refusal reaches
// Python as a ValueError with its text.
Suit trump_arg(const Args& a, size_t i) {
    auto t = check_trump(a.integer<uint8_t>(i));
    if (!t) bind::raise_value(t.error());
    return *t;
}

// Bridges std::expected to Python: the error text is raised as a ValueError, so the dereference
// below is reached only with a value present.
template <class T>
T value_or_raise(std::expected<T, std::string> r) {
    if (!r) bind::raise_value(r.error());
    return *r;
}

// The parameters follow CPython's fast call with keywords, which the flags in F declare; signature
// and flags must change together. The first parameter is unnamed because these functions do not
// use it.
#define FN(name) PyObject* fn_##name(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw)

FN(hand_class_id) {
    return bind::function("hand_class_id", {"cards"}, 1, args, n, kw, [](Args& a) -> PyObject* {
        return bind::py_uint(mirbex::hand_class_id(cards_to_set(a.small_ints(0))));
    });
}

FN(hand_class_id_trump) {
    return bind::function("hand_class_id_trump", {"cards", "trump"}, 2, args, n, kw, [](Args& a) -> PyObject* {
        const auto cards = a.small_ints(0);
        // Checked before cards_to_set runs, so a bad trump is reported ahead of a bad hand.
        const Suit t = trump_arg(a, 1);
        return bind::py_uint(mirbex::hand_class_id_trump(cards_to_set(cards), t));
    });
}

FN(hand_from_class_id) {
    return bind::function("hand_from_class_id", {"class_id"}, 1, args, n, kw, [](Args& a) -> PyObject* {
        return bind::py_cards(value_or_raise(mirbex::hand_from_class_id(a.integer<uint32_t>(0))));
    });
}

FN(hand_from_class_id_trump) {
    return bind::function("hand_from_class_id_trump", {"class_id"}, 1, args, n, kw, [](Args& a) -> PyObject* {
        return bind::py_cards(value_or_raise(mirbex::hand_from_class_id_trump(a.integer<uint32_t>(0))));
    });
}

FN(hand_code) {
    return bind::function("hand_code", {"cards", "trump", "level"}, 2, args, n, kw, [](Args& a) -> PyObject* {
        const auto cards = a.small_ints(0);
        const uint8_t trump = a.integer<uint8_t>(1);
        // The one optional argument: three names are listed but only two are required. The default
        // is also spelled out in the docstring.
        const std::string level = a.present(2) ? a.text(2) : "full";
        auto t = check_trump(trump);
        if (!t) bind::raise_value(t.error());
        // The values are checked in the order trump, level, cards, and the first bad one is the
        // one reported.
        const auto lv = value_or_raise(parse_hand_code_level(level));
        return bind::py_str(mirbex::hand_code(cards_to_set(cards), *t, lv));
    });
}

FN(matadors) {
    return bind::function("matadors", {"cards", "trump"}, 2, args, n, kw, [](Args& a) -> PyObject* {
        const auto cards = a.small_ints(0);
        const Suit t = trump_arg(a, 1);
        // Signed, unlike the class ids, because the run can be negative.
        return bind::py_int(mirbex::matadors(cards_to_set(cards), t));
    });
}

// The cast goes through void (*)() because a direct cast between these function types draws a
// warning from some compilers.
#define F(name, doc) PyMethodDef{#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_##name)), \
                                 METH_FASTCALL | METH_KEYWORDS, doc}

// Function objects keep a pointer to their PyMethodDef, so this table needs static lifetime. It
// has no null end row because it is walked by a range loop, not handed to CPython whole.
PyMethodDef hand_class_defs[] = {
    F(hand_class_id, "hand_class_id(cards)\n--\n\nClass of an 8-card hand, constant under the 24 suit permutations."),
    F(hand_class_id_trump, "hand_class_id_trump(cards, trump)\n--\n\nClass of an 8-card hand with a designated trump."),
    F(hand_from_class_id, "hand_from_class_id(class_id)\n--\n\nA representative hand of a class."),
    F(hand_from_class_id_trump,
      "hand_from_class_id_trump(class_id)\n--\n\nA representative hand of a trump class, trumps in spades."),
    F(hand_code, "hand_code(cards, trump, level=\"full\")\n--\n\nReadable code of a hand relative to the trump, "
                 "e.g. T5.J9AT.A1/A1/x1."),
    F(matadors, "matadors(cards, trump)\n--\n\nSigned run of top trumps; negative when the trump jack is missing."),
};

}  // namespace

void add_hand_class_functions(PyObject* module) {
    // def must be a reference: with a copy, &def would dangle once the loop moves on.
    for (PyMethodDef& def : hand_class_defs)
        bind::add_to_module(module, def.ml_name, bind::check(PyCFunction_NewEx(&def, nullptr, nullptr)).release());
}

}  // namespace pymod
