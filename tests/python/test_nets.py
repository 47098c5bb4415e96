import random

import numpy as np
import pytest

import nn_reference as ref
from _mirbex import Env


def random_floats(n, seed, scale=0.5):
    return np.random.default_rng(seed).normal(0, scale, n).astype(np.float32)


def bid_env(seed=0):
    env = Env.deal(0, seed)
    env.step(1)  # an opening bid so that the auction block is not empty
    return env


@pytest.mark.parametrize("layers,dueling", [(2, False), (3, False), (2, True), (4, True)])
def test_bid_net_matches_the_reference(tmp_path, layers, dueling):
    h, d = 8, 108
    floats = random_floats(ref.bid_count(h, d, layers, dueling), layers * 10 + dueling)
    path = tmp_path / "bid.bin"
    ref.write(path, floats)
    env = bid_env(3)
    env.load_bid_model(str(path), hidden=h)
    assert env.has_bid_model()
    r = env.action_bid_nn()
    expected = ref.bid_net(floats, env.get_bid_observation(), d, h, layers, dueling)
    legal = env.legal_actions()
    assert [a for a, _ in r["q_values"]] == legal
    for a, v in r["q_values"]:
        assert np.float32(v) == expected[a], a
    best = max(legal, key=lambda a: (expected[a], -a))
    assert r["best_action"] == best
    assert env.bid_a_dd() == best


def test_dmc_net_matches_the_reference(tmp_path):
    h = 4
    for dueling in (False, True):
        floats = random_floats(ref.dmc_count(h, 415, dueling), 7 + dueling)
        path = tmp_path / f"dmc{dueling}.bin"
        ref.write(path, floats)
        env = Env.deal(0, 5)
        env.step(1)
        for _ in range(3):
            env.step(0)
        rng = random.Random(1)
        for _ in range(5):
            env.step(rng.choice(env.legal_actions()))
        env.load_dmc_model(path, hidden=h)
        r = env.action_dmc_with_stats()
        assert list(r) == ["best_action", "q_values", "elapsed_ms"]
        expected = ref.dmc_net(floats, env.get_observation(), 415, h, dueling)
        assert [c for c, _ in r["q_values"]] == env.legal_actions()
        for c, v in r["q_values"]:
            assert np.float32(v) == expected[c]
        assert r["best_action"] == max(env.legal_actions(), key=lambda c: (expected[c], -c))


def test_canonical_dmc_net_answers_with_natural_cards(tmp_path):
    h = 4
    floats = random_floats(ref.dmc_count(h, 411, False), 11)
    path = tmp_path / "dmc411.bin"
    ref.write(path, floats)
    env = Env.deal(0, 6)
    env.step(2)
    for _ in range(3):
        env.step(0)
    env.load_dmc_model(str(path), hidden=h)
    r = env.action_dmc_with_stats()
    assert sorted(c for c, _ in r["q_values"]) == env.legal_actions()
    assert r["best_action"] in env.legal_actions()


def test_canonical_bid_net_answers_with_natural_actions(tmp_path):
    h = 8
    floats = random_floats(ref.bid_count(h, 108, 2, False), 12)
    path = tmp_path / "bid.bin"
    ref.write(path, floats)
    env = bid_env(4)
    env.load_bid_model(str(path), hidden=h, canonical=True)
    r = env.action_bid_nn()
    assert sorted(a for a, _ in r["q_values"]) == env.legal_actions()
    assert r["best_action"] in env.legal_actions()


def test_gain_zero_net_outputs_the_head_bias(tmp_path):
    """With every layer-norm gain and offset zero the hidden vectors are 0, so q = head bias."""
    h, d = 8, 108
    parts = []
    for i in range(2):
        parts += [np.ones(h * (d if i == 0 else h)), np.ones(h), np.zeros(h), np.zeros(h)]
    bias = np.arange(43, dtype=np.float32) / 7
    parts += [np.ones(43 * h), bias]
    path = tmp_path / "zero.bin"
    ref.write(path, np.concatenate(parts))
    env = bid_env(1)
    env.load_bid_model(path, hidden=h)
    for a, v in env.action_bid_nn()["q_values"]:
        assert np.float32(v) == bias[a]


def gain_zero_file(path, d, h, layers, bias):
    """Every layer-norm gain and offset zero: the last hidden vector is 0 and q = the head bias."""
    parts = []
    for i in range(layers):
        parts += [np.ones(h * (d if i == 0 else h)), np.ones(h), np.zeros(h), np.zeros(h)]
    parts += [np.ones(len(bias) * h), np.asarray(bias, dtype=np.float32)]
    ref.write(path, np.concatenate(parts))


def test_nan_values_never_win(tmp_path):
    """The best answer is the first value above a running maximum that starts at -inf, so a NaN
    on the first legal action does not hide the greater values after it."""
    bias = np.arange(43, dtype=np.float32) / 7
    bias[0] = np.nan
    gain_zero_file(tmp_path / "bid.bin", 108, 8, 2, bias)
    env = bid_env(1)
    env.load_bid_model(tmp_path / "bid.bin", hidden=8)
    legal = env.legal_actions()
    assert legal[0] == 0
    assert env.action_bid_nn()["best_action"] == max(legal[1:])
    assert env.bid_a_dd() == max(legal[1:])
    bias[:] = np.nan  # nothing beats -inf: the first legal action
    gain_zero_file(tmp_path / "nan.bin", 108, 8, 2, bias)
    env.load_bid_model(tmp_path / "nan.bin", hidden=8)
    assert env.action_bid_nn()["best_action"] == 0

    env = Env.deal(0, 5)
    env.step(1)
    for _ in range(3):
        env.step(0)
    legal = env.legal_actions()
    assert len(legal) > 1
    cards = np.arange(32, dtype=np.float32)
    cards[legal[0]] = np.nan
    gain_zero_file(tmp_path / "dmc.bin", 415, 4, 3, cards)
    env.load_dmc_model(tmp_path / "dmc.bin", hidden=4)
    assert env.action_dmc_with_stats()["best_action"] == max(legal[1:])
    cards[:] = np.nan
    gain_zero_file(tmp_path / "dmcnan.bin", 415, 4, 3, cards)
    env.load_dmc_model(tmp_path / "dmcnan.bin", hidden=4)
    assert env.action_dmc_with_stats()["best_action"] == legal[0]


def test_loader_errors_and_phases(tmp_path):
    env = Env.deal(0, 2)
    with pytest.raises(RuntimeError, match=r"^Call load_bid_model\(\) first$"):
        env.action_bid_nn()
    assert env.bid_a_dd() == env.bid_improved()
    with pytest.raises(OSError, match="^Failed to load bid model: .*No such file or directory"):
        env.load_bid_model(tmp_path / "missing.bin")
    odd = tmp_path / "odd.bin"
    odd.write_bytes(b"12345")
    with pytest.raises(OSError, match="^Failed to load bid model: weight file size not a multiple of 4$"):
        env.load_bid_model(odd)
    with pytest.raises(OSError, match="^Failed to load DMC model: weight file size not a multiple of 4$"):
        env.load_dmc_model(odd)
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    with pytest.raises(OSError, match=r"^Failed to load DMC model: cannot infer obs_dim: 0 floats, hidden=1024"):
        env.load_dmc_model(empty)
    with pytest.raises(OSError, match=r"^Failed to load bid model: cannot infer architecture: 0 floats, hidden=0"):
        env.load_bid_model(empty, hidden=0)
    with pytest.raises(RuntimeError, match=r"^Call load_bid_model\(\) first$"):
        env.action_bid_nn()  # a failed load leaves no model
    with pytest.raises(RuntimeError, match="^DMC only valid during play phase$"):
        env.action_dmc_with_stats()
    with pytest.raises(TypeError, match="^argument 'canonical': "):
        env.load_bid_model(empty, None, 1)
    for _ in range(4):
        env.step(0)
    assert env.bid_a_dd() == 0
    with pytest.raises(RuntimeError, match="^Bid NN only valid during bidding phase$"):
        env.action_bid_nn()


def test_bid_observation_layout():
    env = Env.deal(0, 9)
    obs = env.get_bid_observation()
    assert len(obs) == 108
    hand = env.get_hands()[1]
    assert [i for i in range(32) if obs[i]] == hand
    assert obs[32:104] == [0.0] * 72 and obs[104:108] == [0.0, 1.0, 0.0, 0.0]  # seat 1 bids first
