import random

import numpy as np
import pytest

from _mirbex import Env


def to_play(env):
    env.step(1)
    for _ in range(3):
        env.step(0)
    return env


def test_oracle_mcts():
    env = Env.deal(0, 1)
    with pytest.raises(RuntimeError, match="^Oracle MCTS only valid during play phase$"):
        env.action_oracle_mcts(1)
    to_play(env)
    assert env.action_oracle_mcts(0) == 0  # no iteration: the first edge's action is never beaten
    assert env.action_oracle_mcts(1) in env.legal_actions()
    with pytest.raises(TypeError, match="^argument 'time_ms': "):
        env.action_oracle_mcts("5")


def test_naive_ismcts():
    env = Env.deal(0, 2)
    assert env.action_naive_ismcts(1) == env.bid_improved()
    stats = env.action_naive_ismcts_with_stats(time_ms=1)
    assert stats == {"best_action": env.bid_improved(), "visit_counts": [], "root_visits": 0, "elapsed_ms": 0.0}
    to_play(env)
    stats = env.action_naive_ismcts_with_stats(2)
    assert list(stats) == ["best_action", "visit_counts", "root_visits", "elapsed_ms"]
    assert [a for a, _ in stats["visit_counts"]] == env.legal_actions()
    assert stats["root_visits"] == sum(v for _, v in stats["visit_counts"]) > 0
    assert stats["best_action"] in env.legal_actions() and stats["elapsed_ms"] > 0
    rng = random.Random(0)
    while not env.is_terminal():
        env.step(rng.choice(env.legal_actions()))
    assert env.action_naive_ismcts_with_stats(1)["visit_counts"] == []


def test_smart_ismcts_follows_the_deal():
    env = Env.deal(0, 3)
    with pytest.raises(RuntimeError, match=r"^Call smart_ismcts_init\(\) first$"):
        env.action_smart_ismcts(1)
    assert env.action_smart_ismcts_with_stats(1)["best_action"] == env.bid_improved()
    env.smart_ismcts_init()
    assert env.action_smart_ismcts(1) == env.bid_improved()
    rng = random.Random(1)
    while not env.is_terminal():
        if env.phase() == 1:
            action = env.action_smart_ismcts(1)
            assert action in env.legal_actions()
        else:
            action = rng.choice(env.legal_actions())
        env.smart_ismcts_step(action)
    with pytest.raises(BaseException, match="^Cannot step a terminal state$"):
        env.smart_ismcts_step(0)
    env.reset()
    with pytest.raises(RuntimeError, match=r"^Call smart_ismcts_init\(\) first$"):
        env.action_smart_ismcts(1)
