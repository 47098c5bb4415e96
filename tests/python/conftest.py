import json
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = ROOT.parent / "shared" / "vectors"


@pytest.fixture(scope="session")
def rng_vectors():
    with open(VECTORS / "rng.json") as f:
        return json.load(f)


def play_random(env, rng, on_step=None):
    """Play the deal in `env` to its end with random legal actions from `rng` (random.Random)."""
    legal = env.legal_actions()
    done = env.is_terminal()
    while not done:
        action = rng.choice(legal)
        before = env.current_player()
        obs, reward, done, legal = env.step(action)
        if on_step:
            on_step(env, before, action, obs, reward, done, legal)
    return env


SANITIZED = bool(os.environ.get("MIRBEX_SANITIZED"))
