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


# ---- cross-check against the plain-Python references ----

import rule_reference as ref  # noqa: E402
from _mirbex import Agent  # noqa: E402

BID_KINDS = {"heuristic": ref.heuristic_bid, "smart": ref.smart_bid, "improved": ref.improved_bid,
             "improved_v2": ref.v2_bid, "improved_v3": ref.v3_bid, "maxi": ref.maxi_bid}


def varied_env(rng, i):
    """Seeded deals, and deals with a sorted run of the deck so that long suits and voids are common."""
    if i % 2 == 0:
        return Env.deal(seed=i)
    deck = list(range(32))
    rng.shuffle(deck)
    a = rng.randrange(24)
    b = a + rng.randrange(4, 16)
    deck[a:b] = sorted(deck[a:b])
    return Env.deal_with_hands(rng.randrange(4), [deck[k:k + 8] for k in range(0, 32, 8)])


def test_rule_bidders_and_card_choices_match_the_reference():
    rng = random.Random(11)
    bidders = {k: [Agent(f'[bid]\nstrategy = "{k}"\n[play]\nmethod = "rule"\n', s) for s in range(4)]
               for k in BID_KINDS}
    kinds = list(BID_KINDS)
    for i in range(400):
        env = varied_env(rng, i)
        drive = kinds[i % len(kinds)]
        while not env.is_terminal():
            legal = env.legal_actions()
            pos = ref.Position(env.get_state_bytes(), legal)
            p = pos.player
            if env.phase() == 0:
                got = {k: bidders[k][p].decide(env)["action"] for k in kinds}
                assert got == {k: f(pos) for k, f in BID_KINDS.items()}, env.get_state_bytes().tobytes().hex()
                assert (env.bid_improved(), env.bid_improved_v1(), env.bid_maxi()) == \
                    (got["improved_v2"], got["improved"], got["maxi"])
                r = rng.random()
                action = got[drive] if r < 0.5 else rng.choice(legal) if r < 0.65 else \
                    min(legal[1:] or [0]) if r < 0.85 else 0
            else:
                expected = (ref.rule_play(pos), ref.heuristic_play(pos), ref.maxi_play(pos))
                got = (bidders["improved"][p].decide(env)["action"], env.action_heuristic_play(),
                       env.action_maxi_play())
                assert got == expected, env.get_state_bytes().tobytes().hex()
                action = rng.choice(list(expected) + [rng.choice(legal)])
            env.step(action)


def test_rollout_draws_one_bounded_draw_per_action_in_legal_order(rng_vectors):
    first = rng_vectors["seeds"][0]
    gen = ref.PyRng(first["seed"])
    assert gen.key == first["key_words"] and [gen.next_u32() for _ in range(70)] == first["words"]
    for seed in range(12):
        n = 1 + seed % 3
        env = Env.deal(2, seed)
        probe = ref.PyRng(seed)
        probe.shuffle(list(range(32)))  # the deal's own draws
        total = [0.0, 0.0]
        for _ in range(n):
            replay = Env.deal(2, seed)
            legal, done = replay.legal_actions(), False
            while not done:
                _, _, done, legal = replay.step(legal[probe.below(len(legal))])
            total = [t + r for t, r in zip(total, replay.rewards())]
        assert env.rollout(n) == pytest.approx([t / n for t in total], abs=1e-3)
