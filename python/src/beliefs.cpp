// Beliefs: one observer's card-location beliefs, from the belief network and from the
// heuristic model, rebuilt by replaying a deal.
#include "classes.h"
#include "engine/game.h"
#include "objects.h"
#include "search/is_dd.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;
using bind::BorrowGuard;

// Null until make_beliefs_type has run. replay hands it to wrap, and the type check in weights
// raises a TypeError while it is still null.
PyTypeObject* beliefs_type = nullptr;

namespace {

// What replay leaves behind for weights: the search with its updated beliefs, and the seat they
// are computed for. The GameState used during the replay is not kept.
struct BeliefsImpl {
    IsDdSearch search;
    uint8_t observer = 0;
};

using BeliefsObject = Wrapped<BeliefsImpl>;

PyObject* weights_list(const CardWeights& w) {
    return bind::py_list(w, [](const std::array<float, 32>& row) { return bind::py_float_list(row); });
}

// Sets up the models on the dealt position and then plays the actions through them, so the order
// of the steps below matters. A failure at any point throws, and the half-built search is freed by
// its unique_ptr.
PyObject* beliefs_replay(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return bind::function("Beliefs.replay", {"dealer", "hands", "actions", "observer", "belief_model"}, 4, args, n,
                          kw, [](Args& a) -> PyObject* {
                              const uint8_t dealer = a.integer<uint8_t>(0);
                              const auto hands = a.hands(1);
                              const auto actions = a.small_ints(2);
                              const uint8_t observer = a.integer<uint8_t>(3);
                              // The model's type is an argument conversion, checked with the
                              // others; its text (UTF-8) is read only once the deal is set up.
                              if (a.given(4)) (void)a.path_str(4);
                              // Tested after the conversions above, so an argument of the wrong
                              // type is reported before a wrong seat. Seat 3 passes, 4 raises
                              // ValueError.
                              if (observer > 3) bind::raise_value("observer must be 0-3");
                              GameState g = dealt_position(hands, dealer);
                              const std::optional<std::string> model =
                                  a.given(4) ? std::optional<std::string>(a.path(4)) : std::nullopt;
                              auto impl = std::make_unique<BeliefsImpl>();
                              impl->observer = observer;
                              IsDdSearch& search = impl->search;
                              // Built while g is still the dealt position, because the loop below
                              // feeds it from the first action on.
                              search.beliefs = CardBeliefs::make(g, observer);
                              search.beliefs->soft = 0;
                              if (model) {
                                  auto net = BeliefNet::load_with_hidden(*model, 512);
                                  if (!net) bind::raise_io(*model + ": " + net.error().text);
                                  // The search writes 304, 380 or the 330 layout; any other width would be
                                  // read off zero padding.
                                  if (!belief_search_width_ok(net->obs_dim()))
                                      bind::raise_io(*model + ": " + belief_search_width_error(net->obs_dim()));
                                  // Installed only once the width has been accepted. The tracking
                                  // exists only alongside a network, and its reset must also see g
                                  // before the first step.
                                  search.belief_net.emplace(std::move(*net));
                                  search.belief_tracking.emplace();
                                  search.belief_tracking->reset(g);
                              }
                              for (uint8_t action : actions) {
                                  // Recording comes before step, since step changes g: the search
                                  // has to see the position in which the player chose the action,
                                  // and g.player must still name that player.
                                  search.record_action(g, g.player, action);
                                  step(g, action);
                              }
                              return wrap(beliefs_type, std::move(impl));
                          });
}

PyObject* beliefs_weights(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return bind::method<BeliefsObject>(
        self, beliefs_type, "Beliefs", "Beliefs.weights", Borrow::Exclusive, {"env"}, 1, args, n, kw,
        [](BeliefsObject& o, Args& a, BorrowGuard&) -> PyObject* {
            BeliefsImpl& b = *o.impl;
            // The position comes from env because the object holds none. The caller must pass an
            // env standing at the point of the deal that was replayed.
            const GameState g = copy_env_state(a.get(0), "env");
            PyObject* nn = nullptr;
            if (b.search.belief_net) {
                // An empty result becomes None, just as a missing network does.
                const auto w = b.search.compute_weights(g, b.observer, true);
                nn = w ? weights_list(*w) : bind::py_none();
            } else {
                nn = bind::py_none();
            }
            // Owns the value from here on, so that it is released if building the heuristic lists
            // throws.
            bind::Ref nn_ref(nn);
            // A copy, so the scaling below leaves the stored beliefs as they were and repeated
            // calls start from the same numbers.
            CardWeights h = b.search.beliefs ? b.search.beliefs->weights : CardWeights{};
            for (unsigned c = 0; c < 32; ++c) {
                // Scales each card's four seat weights to sum to 1. Weights 0.5, 0.25, 0.25 and
                // 1.0 give s = 2 and r = 0.5, hence 0.25, 0.125, 0.125 and 0.5. A card whose sum
                // is 0 keeps its values, which avoids a division by zero.
                const float s = (((h[0][c] + 0.0f) + h[1][c]) + h[2][c]) + h[3][c];
                if (s > 0.0f) {
                    const float r = 1.0f / s;
                    for (unsigned seat = 0; seat < 4; ++seat) h[seat][c] *= r;
                }
            }
            bind::Dict d;
            // set steals its value, hence the release. The first set finishes before weights_list
            // runs, so the dict already owns "nn" if that call throws.
            d.set("nn", nn_ref.release()).set("heuristic", weights_list(h));
            return d.release();
        });
}

// Fills the tp_new slot so that calling the class raises TypeError; instances are made by replay
// instead.
PyObject* beliefs_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "No constructor defined for %s", "Beliefs");
    (void)type;
    return nullptr;
}

// Builds a table entry from one word: replay gives the name "replay" and the function
// beliefs_replay. The detour through void (*)() keeps compilers from warning about the differing
// signatures.
#define BM(name, flags, doc) \
    PyMethodDef { #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(beliefs_##name)), flags, doc }
constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef beliefs_methods[] = {
    BM(replay, FAST | METH_STATIC,
       "replay(dealer, hands, actions, observer, belief_model=None)\n--\n\n"
       "Rebuild the belief state at a position by replaying the deal.\n\n"
       "Replaying (rather than holding a live object) keeps the analysis pages\n"
       "stateless: they can jump to any action index and ask again. It is cheap\n"
       "\xe2\x80\x94 belief updates involve no search."),
    BM(weights, FAST,
       "weights($self, env)\n--\n\n"
       "Card-location weights at the replayed position: a dict whose keys \"nn\" and\n"
       "\"heuristic\" each hold four lists of 32 floats indexed [player][card], or None;\n"
       "\"nn\" is None when no belief network was given."),
    {nullptr, nullptr, 0, nullptr}};

// The table ends at the zero slot. dealloc_wrapped has to be instantiated for the same BeliefsImpl
// that wrap stores.
PyType_Slot beliefs_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(beliefs_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapped<BeliefsImpl>)},
    {Py_tp_methods, beliefs_methods},
    {Py_tp_doc, const_cast<char*>(
                    "Card-location beliefs from one observer's seat: the neural belief net's\n"
                    "soft prediction (combined with the hard constraints that are facts) and the\n"
                    "heuristic `CardBeliefs` model on its own.\n\n"
                    "This is IS-DD's belief machinery exposed for display. It is deliberately\n"
                    "separate from [`Agent`]: looking at what a model believes must never be\n"
                    "able to change how a bot plays.")},
    {0, nullptr}};

// The size must be that of the whole wrapped object, since instances are allocated from it.
// Without the base-type flag, Python code cannot subclass it.
PyType_Spec beliefs_spec = {"_mirbex.Beliefs", sizeof(BeliefsObject), 0, Py_TPFLAGS_DEFAULT, beliefs_slots};

}  // namespace

// Must run before replay or weights is used. If make_type throws, beliefs_type is left unchanged.
PyTypeObject* make_beliefs_type() {
    beliefs_type = bind::make_type(&beliefs_spec);
    return beliefs_type;
}

}  // namespace pymod
