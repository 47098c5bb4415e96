"""Argument conventions shared by every entry point: which defaults None may replace, and
what a path argument accepts."""
import pathlib

import pytest

import _mirbex
from _mirbex import Agent, Analyst, Beliefs, Env
from playgen_files import write_model

HAND = [0, 1, 2, 3, 4, 5, 6, 7]


class StrPath:
    def __init__(self, p):
        self.p = p

    def __fspath__(self):
        return self.p


# Defaults that are values, not "absent": None is a wrong type there.
@pytest.mark.parametrize(
    "call, name",
    [
        (lambda: _mirbex.hand_code(HAND, 0, None), "level"),
        (lambda: _mirbex.hand_code(HAND, 0, level=None), "level"),
        (lambda: Env().load_bid_model("/nonexistent/bid.bin", None, None), "canonical"),
        (lambda: Agent("[play]\n", 0, None), "seed"),
        (lambda: Agent.from_file("/nonexistent/spec.toml", 0, seed=None), "seed"),
        (lambda: Analyst("/nonexistent/pg.bin", seed=None), "seed"),
        (lambda: Analyst.replay("/nonexistent/pg.bin", 0, [[]] * 4, [], 0, None), "seed"),
    ],
)
def test_none_is_not_a_value_default(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call()


def test_none_stands_for_absent_where_the_signature_says_so():
    assert Env.deal(None, None).get_dealer() in range(4)
    env = Env()
    with pytest.raises(OSError, match="^Failed to load bid model: "):
        env.load_bid_model("/nonexistent/bid.bin", hidden=None)
    with pytest.raises(OSError, match="^Failed to load DMC model: "):
        env.load_dmc_model("/nonexistent/dmc.bin", None)


def test_paths_are_str_or_path_like_giving_str(tmp_path):
    env = Env()
    missing = tmp_path / "missing.bin"
    for p in (str(missing), missing, StrPath(str(missing))):
        with pytest.raises(OSError, match="^Failed to load bid model: "):
            env.load_bid_model(p)
    for p in (str(missing).encode(), StrPath(str(missing).encode()), 5):
        with pytest.raises(TypeError, match="^argument 'path': "):
            env.load_bid_model(p)


# Every path parameter tells a wrong type what it takes: str, or a path-like giving str.
@pytest.mark.parametrize(
    "call, name",
    [
        (lambda p: Env().load_bid_model(p), "path"),
        (lambda p: Env().load_dmc_model(p), "path"),
        (lambda p: Env.deal(0, 1).bid_belief_sample_deals(1, 4, p), "model_path"),
        (lambda p: Beliefs.replay(0, [HAND] * 4, [], 1, p), "belief_model"),
        (lambda p: Agent.from_file(p, 0), "path"),
        (lambda p: Analyst(p), "model_path"),
        (lambda p: Analyst.replay(p, 0, [HAND] * 4, [], 1), "model_path"),
    ],
)
@pytest.mark.parametrize("value", [None, 5, b"/tmp/x", StrPath(b"/tmp/x")], ids=["None", "int", "bytes", "pathlike-bytes"])
def test_path_parameters_refuse_other_types_in_one_wording(call, name, value):
    if value is None and name == "belief_model":
        return  # None means "no belief network" there
    got = type(value.p if isinstance(value, StrPath) else value).__name__
    with pytest.raises(TypeError) as e:
        call(value)
    assert str(e.value) == f"argument '{name}': expected str or os.PathLike giving str, got '{got}'"


def test_non_utf8_path_is_shown_lossily():
    env = Env()
    with pytest.raises(ValueError, match="^chemin non-UTF-8 : /tmp/x\ufffd$"):
        env.load_bid_model("/tmp/x\udcff")
    with pytest.raises(ValueError, match="^chemin non-UTF-8 : /tmp/x\ufffd$"):
        env.load_dmc_model(pathlib.PurePosixPath("/tmp/x\udcff"))


def test_integer_range_errors():
    # 8-, 16- and 32-bit targets share one text; 64-bit seeds keep the interpreter's own.
    env = Env.deal(0, 1)
    fixed = "^out of range integral type conversion attempted$"
    for call in (lambda: env.step(256), lambda: env.step(-1), lambda: env.set_contract(0, 65536, 0, 0),
                 lambda: env.rollout(2**32), lambda: env.set_match_scores(2**31, 0), lambda: Env.deal(dealer=-1)):
        with pytest.raises(OverflowError, match=fixed):
            call()
    with pytest.raises(OverflowError, match="^can't convert negative int to unsigned$"):
        Env.deal(0, -1)
    with pytest.raises(OverflowError, match="^int too big to convert$"):
        Env.deal(seed=2**64)
    with pytest.raises(TypeError, match="^argument 'seed': "):
        Env.deal(seed=1.5)
    assert Env.deal(0, 2**64 - 1).get_dealer() == 0


class BadIndex:
    def __init__(self, text):
        self.text = text

    def __index__(self):
        raise TypeError(self.text)


# Texts keep every character: NUL, lone surrogates, characters outside the BMP.
@pytest.mark.parametrize(
    "call, kind, text",
    [
        (lambda: Agent('[bid]\nstrategy = "a\x00b"\n', 0), RuntimeError, "config error: unknown bid strategy 'a\x00b'"),
        (lambda: Agent.from_file("/tmp/no\x00such", 0), OSError,
         "/tmp/no\x00such: file name contained an unexpected NUL byte"),
        (lambda: Env.from_cfn("N\x00:-/-/-/- - 0"), ValueError, "invalid dealer: N\x00"),
        (lambda: Env.deal(**{"a\x00b": 1}), TypeError, "deal() got an unexpected keyword argument 'a\x00b'"),
        (lambda: Env.deal(**{"\udce9": 1}), TypeError, "deal() got an unexpected keyword argument '\udce9'"),
        (lambda: Env.deal(**{"d\U0001f0a1": 1}), TypeError,
         "deal() got an unexpected keyword argument 'd\U0001f0a1'"),
        (lambda: Env.deal(0, 1).step(BadIndex("bad \udce9 value")), TypeError, "argument 'action': bad \udce9 value"),
        (lambda: Env.deal(0, 1).step(BadIndex("bad \x00 \U0001f0a1")), TypeError, "argument 'action': bad \x00 \U0001f0a1"),
    ],
)
def test_exception_texts_keep_every_character(call, kind, text):
    with pytest.raises(kind) as e:
        call()
    assert str(e.value) == text


# Daemon threads still inside calls that release the interpreter lock when the main thread
# ends: the interpreter stops them on the way back in, and the process must exit cleanly.
BUSY_AT_EXIT = """
import sys, threading, time
from _mirbex import Agent, Analyst, Env

def in_play(seed, cards=1):
    env = Env.deal(0, seed)
    env.set_contract(1, 80, 0, 0)
    env.set_phase_playing()
    for _ in range(cards):
        env.step(env.legal_actions()[0])
    return env

def loop(call):
    while True:
        call()

# Seat 1 is the first to play.
agents = [Agent('[play]\\nmethod = "isdd"\\ndeterminizations = 4\\n[worlds]\\nsource = "uniform"\\n', 1, seed=s)
          for s in range(2)]
calls = [in_play(1).solve_scores, in_play(2).solve_scores, in_play(3).action_oracle_dd,
         in_play(4).action_oracle_dd, in_play(5).solve_all_suits]
calls += [lambda a=a, e=in_play(6 + i, 0): a.decide(e) for i, a in enumerate(agents)]

def analyst(seed):
    env = Env.deal(0, seed)
    an = Analyst(sys.argv[1], seed=seed)
    an.init_deal(env, 1)
    for a in [1, 0, 0, 0]:
        an.observe(env, a)
        env.step(a)
    return an, env

calls += [lambda p=analyst(8): p[0].marginals(p[1], 64), lambda p=analyst(9): p[0].play_worlds(p[1], 16)]
for c in calls:
    threading.Thread(target=loop, args=(c,), daemon=True).start()
"""

# A large global lengthens the interpreter's teardown, so that the threads are stopped
# late in it rather than at its start.
LONG_TEARDOWN = "big = [{i: str(i)} for i in range(3_000_000)]\n"


@pytest.mark.parametrize("teardown", ["", LONG_TEARDOWN], ids=["short-teardown", "long-teardown"])
def test_exit_while_daemon_threads_are_inside_lock_releasing_calls(teardown, tmp_path):
    import subprocess
    import sys

    model = str(write_model(tmp_path / "pg.bin", 2, d=16, scale=0.1, seed=3))
    script = BUSY_AT_EXIT + teardown + "time.sleep(0.2)\n"
    runs = [subprocess.Popen([sys.executable, "-c", script, model], stderr=subprocess.PIPE, text=True)
            for _ in range(4)]
    for p in runs:
        _, err = p.communicate(timeout=120)
        assert p.returncode == 0, err
        assert err == ""
