import numpy as np
import pytest

import nn_reference as ref
from _mirbex import Env


@pytest.fixture(scope="module")
def belief_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("belief")
    rng = np.random.default_rng(0)
    files = {}
    for name, h, dim in (("auction", 256, 108), ("wide", 256, 330)):
        path = d / f"{name}.bin"
        ref.write(path, rng.normal(0, 0.05, ref.belief_count(h, dim, 3)))
        files[name] = str(path)
    return files


def test_deals_keep_the_observer_hand_and_are_reproducible(belief_files):
    a, b = Env.deal(0, 3), Env.deal(0, 3)
    a.step(1)
    b.step(1)
    deals = a.bid_belief_sample_deals(2, 20, belief_files["auction"])
    assert deals == b.bid_belief_sample_deals(observer=2, n_worlds=20, model_path=belief_files["auction"])
    assert len(deals) == 20
    for deal in deals:
        assert deal[2] == a.get_hands()[2]
        assert sorted(sum(deal, [])) == list(range(32)) and all(len(h) == 8 for h in deal)
    assert a.bid_belief_sample_deals(2, 0, belief_files["auction"]) is None


def test_errors_come_before_the_model_is_read(belief_files, tmp_path):
    env = Env.deal(0, 4)
    missing = tmp_path / "nope.bin"
    with pytest.raises(ValueError, match="^observer must be 0-3$"):
        env.bid_belief_sample_deals(4, 5, missing)
    with pytest.raises(OSError, match="^Failed to load belief net: "):
        env.bid_belief_sample_deals(0, 5, missing)
    with pytest.raises(OSError, match="^Failed to load belief net: "):
        env.bid_belief_sample_deals(0, 5, belief_files["wide"])
    env.step(1)
    for _ in range(3):
        env.step(0)
    with pytest.raises(RuntimeError, match="^state must be in bidding phase$"):
        env.bid_belief_sample_deals(0, 5, missing)
