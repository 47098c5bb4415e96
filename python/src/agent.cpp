// Agent: a seated bot built from a spec text.
#include "agent/build.h"
#include "agent/spec.h"
#include "classes.h"
#include "nn_kernels.h"
#include "objects.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;
using bind::BorrowGuard;

// Exposes a seated bot to Python as the class `_mirbex.Agent`. Both ways of constructing one end
// in build, which parses the spec text, builds the player and wraps it together with its seat and
// match context. The methods that take arguments run through agent_call, which hands them the
// wrapped AgentImpl. A deal is opened with init_deal and followed with observe, which fills the
// tracking record that the decision methods later pass to the player along with the scores.
// Wrapping and the checks on self use agent_type, so make_agent_type has to run before any of
// them.
PyTypeObject* agent_type = nullptr;

namespace {

// ctx is written by the methods here and only lent to the player for a decision. The player
// received its own seat when it was built, so the copy in this struct serves just the seat getter.
struct AgentImpl {
    MatchContext ctx;
    std::unique_ptr<Player> player;
    uint8_t seat;
};

using AgentObject = Wrapped<AgentImpl>;

// The Python object is made last, after both the parse and the player have succeeded, so a bad
// spec leaves nothing half built. The lines after each raise dereference the result and so rely on
// the raise not returning.
PyObject* build(std::string_view text, uint8_t seat, uint64_t seed) {
    // The type is unsigned, so one upper bound is enough: 3 passes and 4 raises.
    if (seat > 3) bind::raise_value("seat must be 0-3");
    auto spec = AgentSpec::from_toml_str(text);
    if (!spec) raise_agent_error(spec.error());
    auto player = build_agent(*spec, seat, seed);
    if (!player) raise_agent_error(player.error());
    auto impl = std::make_unique<AgentImpl>();
    // Room for the 32 cards that a deal can play, one entry per card.
    impl->ctx.tracking.play_order.reserve(32);
    impl->player = std::move(*player);
    impl->seat = seat;
    return wrap(agent_type, std::move(impl));
}

PyObject* agent_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return bind::guarded("Agent.__new__", [&]() -> PyObject* {
        Args a("Agent", {"spec", "seat", "seed"}, 2, args, kwargs);
        // An owned copy, because build takes a string_view and the text has to outlive the parse.
        const std::string text = a.text(0);
        const uint8_t seat = a.integer<uint8_t>(1);
        const uint64_t seed = a.present(2) ? a.integer<uint64_t>(2) : 0;  // "seed=0" admits no None
        return build(text, seat, seed);
    });
}

// The whole file; a directory or any other unreadable path is an error, not an empty text.
std::string read_spec_file(const std::string& path) {
    // A std::string may hold a NUL in the middle, while C file calls end a name at the first one,
    // so "a", NUL, "b" could otherwise open the file "a".
    if (path.find('\0') != std::string::npos)
        bind::raise_io(path + ": file name contained an unexpected NUL byte");
    auto bytes = read_file(path);
    if (!bytes) bind::raise_io(path + ": " + bytes.error().text);
    // The bytes are copied without decoding; the caller checks the encoding.
    return std::string(bytes->begin(), bytes->end());
}

// Arguments are converted before the file is read, but the range of the seat is tested only in
// build. A seat that is not an integer is therefore reported before a missing file, whereas seat 7
// with a missing file reports the file.
PyObject* agent_from_file(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return bind::function("Agent.from_file", {"path", "seat", "seed"}, 2, args, n, kw, [](Args& a) -> PyObject* {
        const std::string path = a.path(0);
        const uint8_t seat = a.integer<uint8_t>(1);
        const uint64_t seed = a.present(2) ? a.integer<uint64_t>(2) : 0;
        const std::string text = read_spec_file(path);
        // The decoded string serves only as a strict validity test and is dropped with its Ref;
        // build receives the original bytes.
        bind::Ref check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
        if (!check) {
            // A failed decode leaves a Python exception set, which is cleared so that the I/O
            // error with the path takes its place.
            PyErr_Clear();
            bind::raise_io(path + ": stream did not contain valid UTF-8");
        }
        return build(text, seat, seed);
    });
}

// Adapts a handler of the form f(AgentImpl&, Args&) to bind::method. The handler is not given the
// borrow guard, so it cannot end the borrow before it returns.
template <class F>
PyObject* agent_call(PyObject* self, const char* where, Borrow borrow, std::initializer_list<const char*> names,
                     size_t required, PyObject* const* args, Py_ssize_t n, PyObject* kw, F&& f) {
    return bind::method<AgentObject>(self, agent_type, "Agent", where, borrow, names, required, args, n, kw,
                                     [&](AgentObject& o, Args& a, BorrowGuard&) { return f(*o.impl, a); });
}

// The env is copied before anything changes, so a bad argument leaves the previous deal in place.
// Only the tracking part of ctx is reset: the match scores carry over from deal to deal.
PyObject* agent_init_deal(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return agent_call(self, "Agent.init_deal", Borrow::Exclusive, {"env"}, 1, args, n, kw,
                      [](AgentImpl& ag, Args& a) -> PyObject* {
                          const GameState g = copy_env_state(a.get(0), "env");
                          ag.ctx.tracking.reset(g);
                          ag.player->init_deal(g);
                          return bind::py_none();
                      });
}

PyObject* agent_observe(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return agent_call(self, "Agent.observe", Borrow::Exclusive, {"env", "action"}, 2, args, n, kw,
                      [](AgentImpl& ag, Args& a) -> PyObject* {
                          // Arguments convert in order: the env before the action.
                          const GameState g = copy_env_state(a.get(0), "env");
                          const uint8_t action = a.integer<uint8_t>(1);
                          // The acting seat is read from the position, not passed in. This is why
                          // env must not have been stepped yet: after the step, player may already
                          // name the next seat and the action would be credited to it.
                          const uint8_t seat = g.player;
                          ag.player->observe(g, seat, action);
                          auto& tr = ag.ctx.tracking;
                          // The phase is also the one before the action, so the call that ends an
                          // auction still goes to bid_history, and the first card after it goes to
                          // play_order.
                          if (g.phase() == Phase::Playing) {
                              // The masks keep the index within 0-3 and the bit number within
                              // 0-31: card 9 from seat 2 adds bit 9 to played_by[2]. play_order
                              // keeps the order without the seat, so the two records complement
                              // each other.
                              tr.played_by[seat & 3] |= bit(action & 31);
                              tr.play_order.push_back(action);
                          } else if (g.phase() == Phase::Bidding) {
                              tr.bid_history.emplace_back(seat, action);
                          }
                          return bind::py_none();
                      });
}

// The positions in d.worlds are fixed by this mapping, 0 injected to 3 uniform; whoever fills the
// array has to keep the same order.
PyObject* decision_dict(const Decision& d) {
    bind::Dict worlds;
    worlds.set("injected", bind::py_uint(d.worlds[0]))
        .set("playgen", bind::py_uint(d.worlds[1]))
        .set("belief", bind::py_uint(d.worlds[2]))
        .set("uniform", bind::py_uint(d.worlds[3]));
    bind::Dict r;
    r.set("action", bind::py_int(d.action))
        .set("source", bind::py_str(d.source))
        .set("candidates", bind::py_list(d.candidates,
                                         [](const std::pair<uint8_t, float>& c) {
                                             // Each candidate becomes an (int, float) tuple, for
                                             // example (7, 0.5), with the float widened to a
                                             // double.
                                             return bind::py_tuple(
                                                 {PyLong_FromLong(c.first), PyFloat_FromDouble(c.second)});
                                         }))
        .set("determinizations", bind::py_uint(d.determinizations))
        .set("elapsed_ms", bind::py_float(d.elapsed_ms))
        .set("worlds", worlds.release());
    return r.release();
}

// Shared by Agent.decide and Agent.action, so both make the same full decision. The error is
// returned rather than raised, which leaves raising to the callers once the GIL is held again.
AgentResult<Decision> decide(AgentImpl& ag, Args& a) {
    const GameState g = copy_env_state(a.get(0), "env");
    // The env was copied while the GIL was held, so the player works on C++ data alone and other
    // Python threads can run meanwhile. The exclusive borrow taken by the caller stays in force
    // and keeps those threads out of this agent.
    return bind::without_gil([&] { return ag.player->decide(g, ag.ctx); });
}

PyObject* agent_decide(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return agent_call(self, "Agent.decide", Borrow::Exclusive, {"env"}, 1, args, n, kw,
                      [](AgentImpl& ag, Args& a) -> PyObject* {
                          auto d = decide(ag, a);
                          if (!d) raise_agent_error(d.error());
                          return decision_dict(*d);
                      });
}

// Runs a decision of its own: calling it after decide does not reuse the earlier result but pays
// for a second one.
PyObject* agent_action(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return agent_call(self, "Agent.action", Borrow::Exclusive, {"env"}, 1, args, n, kw,
                      [](AgentImpl& ag, Args& a) -> PyObject* {
                          auto d = decide(ag, a);
                          if (!d) raise_agent_error(d.error());
                          return bind::py_int(d->action);
                      });
}

PyObject* agent_set_scores(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return agent_call(self, "Agent.set_scores", Borrow::Exclusive, {"ns", "ew"}, 2, args, n, kw,
                      [](AgentImpl& ag, Args& a) -> PyObject* {
                          // Both numbers are converted before either is stored, so a bad ew does
                          // not leave a new ns beside an old ew.
                          const int32_t ns = a.integer<int32_t>(0);
                          const int32_t ew = a.integer<int32_t>(1);
                          ag.ctx.match_scores[0] = ns;
                          ag.ctx.match_scores[1] = ew;
                          return bind::py_none();
                      });
}

// The exclusive borrow means that the budget cannot change under a decision that another thread is
// running without the GIL.
PyObject* agent_set_time_ms(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
    return agent_call(self, "Agent.set_time_ms", Borrow::Exclusive, {"ms"}, 1, args, n, kw,
                      [](AgentImpl& ag, Args& a) -> PyObject* {
                          ag.player->set_time_budget(a.integer<uint32_t>(0));
                          return bind::py_none();
                      });
}

// Getters receive no argument vector, so they do by hand what agent_call does for methods: check
// the type of self, then borrow. Shared is enough for reading.
PyObject* agent_get_seat(PyObject* self, void*) {
    return bind::guarded("Agent.seat", [&]() -> PyObject* {
        auto* o = bind::self_as<AgentObject>(self, agent_type, "Agent");
        BorrowGuard g(&o->base, Borrow::Shared);
        return bind::py_int(o->impl->seat);
    });
}

// The borrow matters even for a read, since another thread may be inside the player with the GIL
// released.
PyObject* agent_get_label(PyObject* self, void*) {
    return bind::guarded("Agent.label", [&]() -> PyObject* {
        auto* o = bind::self_as<AgentObject>(self, agent_type, "Agent");
        BorrowGuard g(&o->base, Borrow::Shared);
        return bind::py_str(o->impl->player->label());
    });
}

// GM(decide, ...) yields the name "decide" and the function agent_decide. The detour through void
// (*)() silences the warning about casting between unlike function types, so the compiler will not
// notice flags that disagree with the real signature.
#define GM(name, flags, doc) \
    PyMethodDef { #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(agent_##name)), flags, doc }
// Selects the C signature with an argument array, a count of positional arguments and a tuple of
// keyword names, which the functions in the table must have.
constexpr int FAST = METH_FASTCALL | METH_KEYWORDS;

// In each docstring the part before the "--" line becomes the signature that Python's inspect
// shows, so it has to match the names and defaults that the function parses. The all-null entry
// ends the table.
PyMethodDef agent_methods[] = {
    GM(from_file, FAST | METH_STATIC,
       "from_file(path, seat, seed=0)\n--\n\nBuild from a bot spec file, e.g. `examples/bots/isdd.toml`."),
    GM(init_deal, FAST,
       "init_deal($self, env)\n--\n\nStart a new deal. `env` must be the freshly dealt, pre-auction position."),
    GM(observe, FAST,
       "observe($self, env, action)\n--\n\nObserve an action. `env` must still hold the position **before** the\n"
       "action is applied \xe2\x80\x94 call this on every agent, for every seat's move,\nthen `env.step(action)`."),
    GM(decide, FAST,
       "decide($self, env)\n--\n\nDecide at the current position.\n\n"
       "Returns a dict with the keys action, source, candidates, determinizations,\n"
       "elapsed_ms and worlds; the worlds counts (injected, playgen, belief, uniform)\n"
       "show where the searched worlds came from."),
    GM(action, FAST, "action($self, env)\n--\n\nConvenience: just the action."),
    GM(set_scores, FAST,
       "set_scores($self, ns, ew)\n--\n\nCumulative match score, which score-aware bidders condition on.\n"
       "Leave at zero for single-deal play."),
    GM(set_time_ms, FAST,
       "set_time_ms($self, ms)\n--\n\nRetune the per-move time budget without rebuilding the agent (which\n"
       "would discard its belief state mid-deal). No-op in count mode."),
    {nullptr, nullptr, 0, nullptr}};

// The null setters make both attributes read-only: assigning to them raises AttributeError.
PyGetSetDef agent_getset[] = {{"seat", agent_get_seat, nullptr, nullptr, nullptr},
                              {"label", agent_get_label, nullptr, nullptr, nullptr},
                              {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Construction is finished in the new slot, so there is no init slot and no Agent without a
// player. The deallocator must be instantiated for the same AgentImpl that wrap stores.
PyType_Slot agent_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(agent_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_wrapped<AgentImpl>)},
    {Py_tp_methods, agent_methods},
    {Py_tp_getset, agent_getset},
    {Py_tp_doc, const_cast<char*>(
                    "Agent(spec, seat, seed=0)\n--\n\n"
                    "A seated bot, built from a bot spec (the same TOML the arena reads).\n\n"
                    "The agent owns everything it plays with: its models, its beliefs, its\n"
                    "random generator and its own source of worlds. Nothing is shared with\n"
                    "other agents except read-only model weights.\n\n"
                    "Per deal: `init_deal` with the freshly dealt Env, then `observe` for every\n"
                    "action of every seat (before `env.step`), and `decide` or `action` when\n"
                    "the agent's seat is to act.")},
    {0, nullptr}};

// Without Py_TPFLAGS_BASETYPE Python cannot subclass Agent, which lets agent_new ignore the type
// it is passed and wrap with agent_type.
PyType_Spec agent_spec = {"_mirbex.Agent", sizeof(AgentObject), 0, Py_TPFLAGS_DEFAULT, agent_slots};

}  // namespace

// Stores the type as well as returning it, since the functions above reach it through the global.
PyTypeObject* make_agent_type() {
    agent_type = bind::make_type(&agent_spec);
    return agent_type;
}

}  // namespace pymod
