"""Random calls with arguments of every kind: only Python exceptions (or the internal-failure
exception) may come out; the interpreter never crashes and objects stay usable."""
import random

import pytest

import _mirbex as m

VALUES = [0, 1, 2, 3, 4, 7, 31, 32, 42, 43, 99, 200, 255, 256, -1, 2**31, 2**32, 2**63, 2**64, 10**30,
          None, True, False, 0.5, float("nan"), float("inf"), "", "x", b"", b"\xff" * 84, [], [1, 2],
          [[0], [1], [2], [3]], [[0, 1, 2, 3, 4, 5, 6, 7]] * 4, list(range(84)), list(range(40)), {}, object(),
          "/nonexistent/path", "N:-/-/-/- - 0", '[play]\nmethod="rule"']
SLOW = {"action_oracle_mcts", "action_naive_ismcts", "action_smart_ismcts", "action_naive_ismcts_with_stats",
        "action_smart_ismcts_with_stats", "rollout"}


def attempt(f, *args):
    try:
        return f(*args)
    except (m.InternalFailure, Exception):
        return None


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_calls_never_crash(seed):
    rng = random.Random(seed)
    envs = [m.Env.deal(0, seed)]
    agent = m.Agent('[play]\nmethod="rule"', 0)
    functions = [m.hand_class_id, m.hand_code, m.matadors, m.hand_from_class_id, m.hand_class_id_trump,
                 m.hand_from_class_id_trump]
    for _ in range(1500):
        env = rng.choice(envs)
        name = rng.choice([n for n in dir(env) if not n.startswith("_")])
        args = [rng.choice([0, 1, 2])] if name in SLOW else [rng.choice(VALUES) for _ in range(rng.randrange(5))]
        result = attempt(getattr(env, name), *args)
        if isinstance(result, m.Env):
            envs = (envs + [result])[-20:]
        if rng.random() < 0.05:
            method = rng.choice(["init_deal", "observe", "decide", "action", "set_scores", "set_time_ms"])
            attempt(getattr(agent, method), env, *[rng.choice(VALUES) for _ in range(rng.randrange(2))])
        if rng.random() < 0.02:
            attempt(rng.choice(functions), *[rng.choice(VALUES) for _ in range(rng.randrange(4))])
    # everything is still usable
    fresh = m.Env.deal(1, 2)
    assert len(fresh.get_observation()) == 415 and agent.seat == 0
