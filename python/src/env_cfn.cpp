// Env.to_cfn and Env.from_cfn: the deal notation.
#include "engine/cfn.h"
#include "env_methods.h"

namespace pymod {

using namespace mirbex;
using bind::Args;
using bind::Borrow;

namespace {

// Converts between an Env and its text notation: writing needs only the state, while reading
// rebuilds the state and the record of played cards.
ENV_METHOD(to_cfn, Borrow::Shared, {}, 0) { return bind::py_str(mirbex::to_cfn(e.state)); }
ENV_END

ENV_FN(from_cfn) {
    return bind::function("Env.from_cfn", {"cfn"}, 1, args, n, kw, [](Args& a) -> PyObject* {
        const std::string text = a.text(0);
        auto pos = mirbex::from_cfn(text);
        if (!pos) bind::raise_value(pos.error().display());
        auto env = std::make_unique<Env>(Rng::from_entropy(), pos->state);
        // The Env constructor resets the history, so the played cards must be copied in
        // afterwards. Without them, observations and initial hands would miss every card already
        // played.
        env->hist.play_order = pos->play_order;
        for (unsigned s = 0; s < 4; ++s) env->hist.played_by[s] = pos->played_by[s];
        return wrap_env(std::move(env));
    });
}

}  // namespace

void add_cfn_methods(std::vector<PyMethodDef>& m) {
    m.push_back(M(to_cfn, "to_cfn($self)\n--\n\nThe position in Contrée FEN Notation (CFN)."));
    m.push_back(S(from_cfn, "from_cfn(cfn)\n--\n\nA new Env holding the position of a CFN text."));
}

}  // namespace pymod
