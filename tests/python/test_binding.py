"""Argument conventions shared by every entry point: which defaults None may replace, and
what a path argument accepts."""
import pathlib

import pytest

import _mirbex
from _mirbex import Agent, Analyst, Env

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
