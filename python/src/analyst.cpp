// Analyst: what a play-generator model believes about a deal in progress.
#include "agent/playgen_cache.h"
#include "classes.h"
#include "engine/game.h"
#include "objects.h"
#include "playgen/analysis.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;
using bind::BorrowGuard;

// Exposes a play-generator model to Python as `_mirbex.Analyst`, for asking what it expects of the
// hidden cards and the next bid. An analyst either starts fresh and is led through a deal with
// init_deal and observe, or is built directly at a position by replay. The queries take the env
// again, combine it with the state held in PlaygenAnalyst and return plain lists, or None when
// there is no result. Instance methods all borrow the object exclusively, and the sampling queries
// release the GIL once the env is copied.
PyTypeObject* analyst_type = nullptr;

namespace {

using AnalystObject = Wrapped<PlaygenAnalyst>;

// The model comes back shared and const, so analysts can hold the same weights while each keeps
// its own state. A load failure is turned into an AgentError, which gives it the same route to
// Python as the errors of Agent.
std::shared_ptr<const PlaygenModel> load_model(const std::string& path) {
    auto model = playgen_model(path);
    if (!model) raise_agent_error(AgentError::model(model.error()));
    return *model;
}

// Unlike agent_call this takes no borrow argument: handlers get a mutable PlaygenAnalyst, queries
// included, so the borrow is always exclusive. It also keeps a second thread out of the object
// while a query samples without the GIL.
template <class F>
PyObject* analyst_call(PyObject* self, const char* where, std::initializer_list<const char*> names, size_t required,
                       PyObject* const* args, Py_ssize_t n, PyObject* kw, F&& f) {
    return bind::method<AnalystObject>(self, analyst_type, "Analyst", where, Borrow::Exclusive, names, required, args,
                                       n, kw, [&](AnalystObject& o, Args& a, BorrowGuard&) { return f(*o.impl, a); });
}

// The index is a parameter because the argument's place differs: 1 in bid_policy, 2 in the
// sampling queries. Python's double is narrowed to float here.
float temperature_arg(const Args& a, size_t i) { return a.present(i) ? static_cast<float>(a.real(i)) : 1.0f; }

// No worlds become None rather than an empty list, so callers test for None before they index. It
// creates Python objects and must therefore run with the GIL held.
PyObject* worlds_list(const std::vector<World>& worlds) {
    if (worlds.empty()) return bind::py_none();
    return bind::py_list(worlds, [](const World& w) { return py_hands(w.hands); });
}

PyObject* analyst_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return bind::guarded("Analyst.__new__", [&]() -> PyObject* {
        Args a("Analyst", {"model_path", "seed"}, 1, args, kwargs);
        const std::string path = a.path(0);
        // The default is a fixed 0, not a random value, so analysts made without a seed all start
        // from the same one.
        const uint64_t seed = a.present(1) ? a.integer<uint64_t>(1) : 0;
        // The model is loaded before the analyst is constructed, so a bad path raises with no
        // object made.
        auto impl = std::make_unique<PlaygenAnalyst>(load_model(path), seed);
        return wrap(analyst_type, std::move(impl));
    });
}

// Static: it needs no existing analyst and no env, because the hands and the dealer give the
// starting position and the actions lead on from there. The five arguments before seed are
// required.
PyObject* analyst_replay(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return bind::function("Analyst.replay", {"model_path", "dealer", "hands", "actions", "observer", "seed"}, 5, args,
                          n, kw, [](Args& a) -> PyObject* {
                              const std::string path = a.path(0);
                              const uint8_t dealer = a.integer<uint8_t>(1);
                              const auto hands = a.hands(2);
                              const auto actions = a.small_ints(3);
                              const uint8_t observer = a.integer<uint8_t>(4);
                              const uint64_t seed = a.present(5) ? a.integer<uint64_t>(5) : 0;
                              // Tested before the model is loaded and the deal replayed, so a
                              // wrong observer costs neither.
                              if (observer > 3) bind::raise_value("observer must be 0-3");
                              auto model = load_model(path);
                              const GameState start = dealt_position(hands, dealer);
                              // The local model pointer is moved because it is not needed again;
                              // the returned analyst then becomes the content of a new Python
                              // object.
                              auto impl = std::make_unique<PlaygenAnalyst>(
                                  PlaygenAnalyst::replay(std::move(model), start, actions, observer, seed));
                              return wrap(analyst_type, std::move(impl));
                          });
}

// The observer is converted first, then the env, and only then is the range tested. All of this
// comes before the analyst is touched, so observer 4 raises and leaves the earlier deal as it was.
PyObject* analyst_init_deal(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return analyst_call(self, "Analyst.init_deal", {"env", "observer"}, 2, args, n, kw,
                        [](PlaygenAnalyst& an, Args& a) -> PyObject* {
                            const uint8_t observer = a.integer<uint8_t>(1);
                            const GameState g = copy_env_state(a.get(0), "env");
                            if (observer > 3) bind::raise_value("observer must be 0-3");
                            an.init_deal(g, observer);
                            return bind::py_none();
                        });
}

// Here the action is converted before the env, the reverse of Agent.observe, so with both
// arguments bad the error is about the action. No tracking record is kept on this side; the
// history lives inside the analyst.
PyObject* analyst_observe(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return analyst_call(self, "Analyst.observe", {"env", "action"}, 2, args, n, kw,
                        [](PlaygenAnalyst& an, Args& a) -> PyObject* {
                            const uint8_t action = a.integer<uint8_t>(1);
                            an.observe(copy_env_state(a.get(0), "env"), action);
                            return bind::py_none();
                        });
}

PyObject* analyst_marginals(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return analyst_call(self, "Analyst.marginals", {"env", "n_worlds", "temperature"}, 1, args, n, kw,
                        [](PlaygenAnalyst& an, Args& a) -> PyObject* {
                            // Only this query has a default count; play_worlds and auction_deals
                            // require n_worlds.
                            const uint64_t count = a.present(1) ? a.integer<uint64_t>(1) : 50;
                            const float t = temperature_arg(a, 2);
                            const GameState g = copy_env_state(a.get(0), "env");
                            // The lambda captures by reference, which is sound because g, count
                            // and t live on this stack until the call returns.
                            const auto w = bind::without_gil([&] { return an.marginals(g, count, t); });
                            if (!w) return bind::py_none();
                            // Gives a nested list with one inner list of 32 floats per row, so
                            // that weights[player][card] works in Python. It is built after the
                            // GIL has been taken back.
                            return bind::py_list(*w, [](const std::array<float, 32>& row) {
                                return bind::py_float_list(row);
                            });
                        });
}

// Returns one flat list of probabilities, or None if the model gives no policy. Unlike the
// sampling queries it holds the GIL throughout, so other Python threads wait until it ends.
PyObject* analyst_bid_policy(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return analyst_call(self, "Analyst.bid_policy", {"env", "temperature"}, 1, args, n, kw,
                        [](PlaygenAnalyst& an, Args& a) -> PyObject* {
                            const float t = temperature_arg(a, 1);
                            const auto p = an.bid_policy(copy_env_state(a.get(0), "env"), t);
                            if (!p) return bind::py_none();
                            return bind::py_float_list(*p);
                        });
}

PyObject* analyst_play_worlds(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return analyst_call(self, "Analyst.play_worlds", {"env", "n_worlds", "temperature"}, 2, args, n, kw,
                        [](PlaygenAnalyst& an, Args& a) -> PyObject* {
                            const uint64_t count = a.integer<uint64_t>(1);
                            const float t = temperature_arg(a, 2);
                            const GameState g = copy_env_state(a.get(0), "env");
                            // The inner call samples without the GIL and returns a plain vector;
                            // only after that does worlds_list build the Python lists with the GIL
                            // held. Moving the conversion into the lambda would create Python
                            // objects without the lock.
                            return worlds_list(bind::without_gil([&] { return an.play_worlds(g, count, t); }));
                        });
}

// Parses and returns in the same way as play_worlds; the two differ in the sampler they call, so a
// change to the arguments or to the None result belongs in both.
PyObject* analyst_auction_deals(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return analyst_call(self, "Analyst.auction_deals", {"env", "n_worlds", "temperature"}, 2, args, n, kw,
                        [](PlaygenAnalyst& an, Args& a) -> PyObject* {
                            const uint64_t count = a.integer<uint64_t>(1);
                            const float t = temperature_arg(a, 2);
                            const GameState g = copy_env_state(a.get(0), "env");
                            return worlds_list(bind::without_gil([&] { return an.auction_deals(g, count, t); }));
                        });
}

// AM(replay, ...) pairs the name "replay" with analyst_replay. As the cast hides the real
// signature, the flags must be kept in step with it by hand.
#define AM(name, flags, doc) \
    PyMethodDef { #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyst_##name)), flags, doc }
constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

// METH_STATIC on replay means that its first parameter carries no object, which is why the
// function leaves it unnamed. The defaults in the docstrings, such as n_worlds=50, repeat values
// set in the functions and have to change with them.
PyMethodDef analyst_methods[] = {
    AM(replay, FAST | METH_STATIC,
       "replay(model_path, dealer, hands, actions, observer, seed=0)\n--\n\n"
       "Rebuild the sampler state at a position by replaying the deal, so the\n"
       "analysis pages can jump around without keeping a live object per view."),
    AM(init_deal, FAST, "init_deal($self, env, observer)\n--\n\n"),
    AM(observe, FAST, "observe($self, env, action)\n--\n\n"),
    AM(marginals, FAST,
       "marginals($self, env, n_worlds=50, temperature=1.0)\n--\n\n"
       "Card-location marginals `weights[player][card]`, or `None` if the model\n"
       "cannot sample here (notably mid-auction for v1 models)."),
    AM(bid_policy, FAST,
       "bid_policy($self, env, temperature=1.0)\n--\n\n"
       "Masked-softmax bid probabilities (43) at the current auction point, or\n"
       "`None` for models without a bid head."),
    AM(play_worlds, FAST,
       "play_worlds($self, env, n_worlds, temperature=1.0)\n--\n\n"
       "Worlds sampled from a mid-**play** position: `worlds[i][seat]` is that\n"
       "seat's *remaining* cards, the observer's own hand being its real one.\n\n"
       "Unlike [`auction_deals`](Self::auction_deals) these are not full deals \xe2\x80\x94\n"
       "the already-played cards are not repeated. A caller that needs a\n"
       "solvable position must fold each seat's played cards back in."),
    AM(auction_deals, FAST,
       "auction_deals($self, env, n_worlds, temperature=1.0)\n--\n\n"
       "Full deals sampled from a mid-auction position: the auction is finished\n"
       "with the bid head, then the deal is played out to reveal the hands."),
    {nullptr, nullptr, 0, nullptr}};

// There is no getset slot, so an Analyst offers methods only, and the zero entry ends the list.
PyType_Slot analyst_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(analyst_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapped<PlaygenAnalyst>)},
    {Py_tp_methods, analyst_methods},
    {Py_tp_doc, const_cast<char*>(
                    "Analyst(model_path, seed=0)\n--\n\n"
                    "What the playgen model *believes*, as opposed to what an agent *does*.\n\n"
                    "Kept separate from [`Agent`] on purpose: the analysis pages cannot change\n"
                    "how a bot plays, and a bot carries no code it never runs. Same lifecycle:\n"
                    "`init_deal`, then `observe` for every action, then query.")},
    {0, nullptr}};

// The instance size is that of the whole wrapper, AnalystObject, not of the PlaygenAnalyst it
// leads to. The type cannot be subclassed, so analyst_new may ignore its type argument.
PyType_Spec analyst_spec = {"_mirbex.Analyst", sizeof(AnalystObject), 0, Py_TPFLAGS_DEFAULT, analyst_slots};

}  // namespace

// Has to run before the first Analyst is made, as both analyst_new and replay wrap their result
// with the global set here.
PyTypeObject* make_analyst_type() {
    analyst_type = bind::make_type(&analyst_spec);
    return analyst_type;
}

}  // namespace pymod
