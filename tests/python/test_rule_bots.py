import math
import random

import numpy as np
import pytest

from _mirbex import Env


def play_to_cards(env):
    env.step(1)
    for _ in range(3):
        env.step(0)
    return env


def test_rule_bidders_through_env():
    rng = random.Random(4)
    for seed in range(200):
        env = Env.deal(seed=seed)
        while env.phase() == 0:
            a = env.bid_improved()
            assert a == env.bid_improved_v2()
            for bid in (a, env.bid_improved_v1(), env.bid_maxi()):
                assert bid in env.legal_actions()
            env.step(a if rng.random() < 0.8 else 0)


def test_evaluate_hand():
    # J, 9, A of spades, A and 7 of hearts, one diamond, two clubs: 24 for spades as trump
    hand = [3, 2, 7, 15, 8, 16, 24, 25]
    env = Env.deal_with_hands(0, [hand, [], [], []])
    r = env.evaluate_hand(0)
    assert list(r) == ["scores", "best_suit", "best_score"]
    assert r["scores"][0] == 24 and r["best_score"] == max(r["scores"])
    assert r["best_suit"] == r["scores"].index(r["best_score"])
    with pytest.raises(ValueError, match="^player must be 0-3$"):
        env.evaluate_hand(4)


def test_simple_card_bots_and_phases():
    env = Env.deal(0, 5)
    with pytest.raises(RuntimeError, match="^Maxi play only valid during play phase$"):
        env.action_maxi_play()
    with pytest.raises(RuntimeError, match="^Heuristic play only valid during play phase$"):
        env.action_heuristic_play()
    play_to_cards(env)
    while not env.is_terminal():
        a, b = env.action_maxi_play(), env.action_heuristic_play()
        assert a in env.legal_actions() and b in env.legal_actions()
        env.step(a)


def test_rollouts_are_reproducible_and_leave_the_state():
    a, b = Env.deal(0, 6), Env.deal(0, 6)
    image = a.get_state_bytes()
    assert a.rollout(25) == b.rollout(25)
    assert np.array_equal(a.get_state_bytes(), image) and a.get_bid_history() == []
    assert all(math.isnan(v) for v in a.rollout(0))
    play_to_cards(a)
    ns, ew = a.rollout(40)
    assert ns >= 0 and ew >= 0 and ns + ew > 0
