import json
import os
import pathlib
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "data"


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


def borrow_errors(work, probe, meanwhile, seconds=20):
    """Run `work` over and over in a thread; meanwhile call `meanwhile`, then `probe`, until the
    probe raises RuntimeError (the worker holds its borrow) or `seconds` pass. Returns the
    texts of the errors seen."""
    stop = threading.Event()

    def worker():
        while not stop.is_set():
            work()

    t = threading.Thread(target=worker)
    t.start()
    seen = []
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            meanwhile()
            try:
                probe()
            except RuntimeError as e:
                seen.append(str(e))
                break
    finally:
        stop.set()
        t.join()
    return seen


SANITIZED = bool(os.environ.get("MIRBEX_SANITIZED"))
