import re

import numpy as np
import pytest

import nn_reference as ref
from _mirbex import Beliefs, Env


def follow(env, actions):
    for a in actions:
        env.step(a)
    return env


def test_start_of_deal_and_columns():
    env = Env.deal(0, 3)
    b = Beliefs.replay(0, env.get_hands(), [], 2)
    w = b.weights(env)
    assert list(w) == ["nn", "heuristic"] and w["nn"] is None
    h = np.array(w["heuristic"])
    own = env.get_hands()[2]
    for c in range(32):
        if c in own:
            assert list(h[:, c]) == [0, 0, 1, 0]
        else:
            assert h[2, c] == 0 and all(h[s, c] == pytest.approx(1 / 3) for s in (0, 1, 3))


def test_bids_change_nothing_and_voids_are_facts():
    env = Env.deal(0, 4)
    hands = env.get_hands()
    actions = [5, 0, 0, 0]  # seat 1 bids 90 spades
    b = Beliefs.replay(0, hands, actions, 0)
    start = Beliefs.replay(0, hands, [], 0)
    follow(env, actions)
    assert b.weights(env)["heuristic"] == start.weights(Env.deal(0, 4))["heuristic"]
    # find a deal where a seat fails to follow the first lead
    for seed in range(200):
        env = follow(Env.deal(0, seed), actions)
        hands = env.get_hands()
        lead = env.legal_actions()[0]
        played = [lead]
        env.step(lead)
        follower = env.current_player()
        suit = lead // 8
        if follower != 0 and not any(c // 8 == suit for c in hands[follower]):
            card = env.legal_actions()[0]
            env.step(card)
            b = Beliefs.replay(0, hands, actions + played + [card], 0)
            h = np.array(b.weights(env)["heuristic"])
            assert all(h[follower, suit * 8 + r] == 0 for r in range(8))
            sums = h.sum(axis=0)
            assert all(s == pytest.approx(1.0) or s == 0 for s in sums)
            return
    pytest.fail("no deal with a void at the first trick")


def test_errors(tmp_path):
    env = Env.deal(0, 5)
    with pytest.raises(ValueError, match="^observer must be 0-3$"):
        Beliefs.replay(0, env.get_hands(), [], 4)
    missing = str(tmp_path / "nope.bin")
    with pytest.raises(OSError, match=f"^{missing}: "):
        Beliefs.replay(0, env.get_hands(), [], 1, belief_model=missing)
    with pytest.raises(ValueError, match="^Need exactly 4 hands$"):
        Beliefs.replay(0, [[1]], [], 1)
    # The model's type is checked with the other arguments, before the observer and the hands.
    with pytest.raises(TypeError, match="^argument 'belief_model': "):
        Beliefs.replay(0, [[1]], [], 4, belief_model=5)
    with pytest.raises(TypeError, match="No constructor defined for Beliefs"):
        Beliefs()
    with pytest.raises(BaseException, match="^Cannot step a terminal state$"):
        Beliefs.replay(0, env.get_hands(), [0] * 5, 1)
    b = Beliefs.replay(0, env.get_hands(), [], 1)
    with pytest.raises(TypeError, match="^argument 'env': "):
        b.weights("env")


def test_network_weights(tmp_path):
    path = tmp_path / "belief.bin"
    ref.write(path, np.random.default_rng(3).normal(0, 0.05, ref.belief_count(512, 330, 3)))
    env = Env.deal(0, 6)
    hands = env.get_hands()
    b = Beliefs.replay(0, hands, [1, 0, 0, 0], 3, belief_model=path)
    follow(env, [1, 0, 0, 0])
    nn = np.array(b.weights(env)["nn"], dtype=np.float64)
    for c in range(32):
        if c in hands[3]:
            assert nn[:, c].sum() == 0
        else:
            assert nn[3, c] == 0 and nn[:, c].sum() == pytest.approx(1.0, abs=1e-5)


@pytest.mark.parametrize("width,fed", [(304, True), (330, True), (380, True), (331, False), (379, False),
                                       (381, False), (400, False)])
def test_network_widths_the_observation_cannot_feed_are_refused(tmp_path, width, fed):
    path = str(tmp_path / f"belief{width}.bin")
    ref.write(path, np.zeros(ref.belief_count(512, width, 3)))
    env = Env.deal(0, 6)
    if fed:
        b = Beliefs.replay(0, env.get_hands(), [], 1, belief_model=path)
        assert len(b.weights(env)["nn"]) == 4
    else:
        with pytest.raises(OSError, match=f"^{re.escape(path)}: belief network input width {width} cannot be fed"):
            Beliefs.replay(0, env.get_hands(), [], 1, belief_model=path)
