import random
import re
import struct
import subprocess
import sys
import textwrap

import pytest

import _mirbex
from _mirbex import Agent, Analyst, Env
from conftest import SANITIZED, borrow_errors
from playgen_files import write_model

LOW_CARDS = [-0.5 * c for c in range(32)]  # hidden seats mostly follow suit, so sequences survive
SHORT_AUCTIONS = [4.0, 4.0] + [0.0] * 41  # pass or 80 spades: auctions end well within the context


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    d = tmp_path_factory.mktemp("pg")
    return {v: str(write_model(d / f"v{v}.bin", v, d=16, scale=0.1, seed=3, card_bias=LOW_CARDS,
                                 bid_bias=SHORT_AUCTIONS)) for v in (1, 2, 3)}


def follow(analyst, env, actions):
    for a in actions:
        analyst.observe(env, a)
        env.step(a)


def to_play(analyst, env, cards=0, seed=0):
    follow(analyst, env, [1, 0, 0, 0])
    rng = random.Random(seed)
    for _ in range(cards):
        follow(analyst, env, [rng.choice(env.legal_actions())])


def test_signatures_and_docs():
    assert Analyst.__text_signature__ == "(model_path, seed=0)"
    assert Analyst.__doc__.startswith("What the playgen model *believes*")
    assert Analyst.marginals.__text_signature__ == "($self, env, n_worlds=50, temperature=1.0)"
    assert Analyst.replay.__text_signature__ == "(model_path, dealer, hands, actions, observer, seed=0)"


def test_bid_policy_and_auction_deals(models):
    env = Env.deal(0, 5)
    an = Analyst(models[2], seed=1)
    an.init_deal(env, 1)
    p = an.bid_policy(env)
    legal = set(env.legal_actions())
    assert len(p) == 43 and abs(sum(p) - 1) < 1e-5 and all(p[a] == 0 for a in range(43) if a not in legal)
    assert an.bid_policy(env, 0.0) == an.bid_policy(env, -5.0)  # both sampled at 0.001
    deals = []
    for seed in range(20):  # a tiny random model drops most sequences; gather a few deals
        sampler = Analyst(models[2], seed=seed)
        sampler.init_deal(env, 1)
        deals += sampler.auction_deals(env, 24) or []
    assert deals
    for deal in deals:
        assert deal[1] == env.get_hands()[1]
        assert sorted(sum(deal, [])) == list(range(32)) and all(len(h) == 8 for h in deal)
    to_play(an, env)
    assert an.bid_policy(env) is None and an.auction_deals(env, 4) is None


def test_marginals_and_play_worlds(models):
    env = Env.deal(0, 5)
    an = Analyst(models[2], seed=2)
    an.init_deal(env, 1)
    to_play(an, env, cards=6)
    assert an.marginals(env, 0) is None
    w = an.marginals(env, 40)
    hands = env.get_hands()
    played = set(env.get_played_cards())
    for seat in range(4):
        assert sum(w[seat]) == pytest.approx(len(hands[seat]))
        assert all(w[seat][c] == 0 for c in played)
    assert all(w[1][c] == 1.0 for c in hands[1])
    worlds = an.play_worlds(env, 5)
    assert worlds and all(world[1] == hands[1] for world in worlds)
    assert all(len(world[s]) == len(hands[s]) for world in worlds for s in range(4))


def test_same_seed_same_answers(models):
    answers = []
    for _ in range(2):
        env = Env.deal(0, 8)
        an = Analyst(models[2], seed=9)
        an.init_deal(env, 2)
        deals = an.auction_deals(env, 3)
        to_play(an, env, cards=3, seed=4)
        answers.append((deals, an.marginals(env, 20), an.play_worlds(env, 4)))
    assert answers[0] == answers[1]


def test_replay_matches_a_live_analyst(models):
    env = Env.deal(0, 11)
    start = env.get_hands()
    live = Analyst(models[2], seed=4)
    live.init_deal(env, 3)
    actions = [1, 0, 0, 0]
    follow(live, env, actions)
    replayed = Analyst.replay(models[2], 0, start, actions, 3, seed=4)
    assert replayed.play_worlds(env, 4) == live.play_worlds(env, 4)


def test_version_one_and_errors(models, tmp_path):
    env = Env.deal(0, 3)
    v1 = Analyst(models[1])
    v1.init_deal(env, 0)
    assert v1.bid_policy(env) is None and v1.auction_deals(env, 3) is None
    assert v1.marginals(env, 10) is None and v1.play_worlds(env, 3) is None
    with pytest.raises(ValueError, match="^observer must be 0-3$"):
        v1.init_deal(env, 4)
    missing = str(tmp_path / "missing.bin")
    with pytest.raises(ValueError, match="^observer must be 0-3$"):
        Analyst.replay(missing, 0, [[0]] * 4, [], 4)  # before the model file is opened
    with pytest.raises(RuntimeError, match=f"^model error: {missing}: No such file or directory"):
        Analyst(missing)
    with pytest.raises(_mirbex.InternalFailure):
        Analyst(models[3])
    with pytest.raises(ValueError, match="^Need exactly 4 hands$"):
        Analyst.replay(models[2], 0, [[0]] * 3, [], 1)
    with pytest.raises(TypeError, match="^argument 'env': "):
        v1.bid_policy(object())
    with pytest.raises(_mirbex.InternalFailure, match="^Cannot step a terminal state$"):
        Analyst.replay(models[2], 0, env.get_hands(), [0, 0, 0, 0, 0], 1)


def test_sampling_releases_the_lock_but_keeps_the_analyst(models):
    env = Env.deal(0, 5)
    an = Analyst(models[2], seed=2)
    an.init_deal(env, 1)
    to_play(an, env, cards=2)
    # The Env stays usable while the analyst samples; the analyst itself is borrowed.
    seen = borrow_errors(lambda: an.marginals(env, 64), lambda: an.bid_policy(env), env.get_points)
    assert seen == ["Already borrowed"]


def test_worlds_during_the_auction_for_every_dealer_and_seat_to_act(models):
    # With no card on the trick the generated play is led by the seat to act, whoever that is.
    answered = set()  # seats to act whose position gave worlds
    for dealer in range(4):
        for bids in ([], [0], [1, 0], [0, 0, 5]):
            for observer in (0, 2, 3):
                env = Env.deal(dealer, 40 + dealer)
                an = Analyst(models[2], seed=dealer)
                an.init_deal(env, observer)
                follow(an, env, bids)
                hands = env.get_hands()
                worlds = an.play_worlds(env, 8) or []
                w = an.marginals(env, 16)
                if worlds:
                    answered.add(env.current_player())
                for world in worlds:
                    assert world[observer] == hands[observer]
                    assert [len(h) for h in world] == [8] * 4
                if w is not None:
                    assert [sum(row) for row in w] == [pytest.approx(8)] * 4
                    assert all(w[observer][c] == 1.0 for c in hands[observer])
    assert answered == {0, 1, 2, 3}


def test_a_model_file_without_width_leaves_the_cache_usable(models, tmp_path):
    Analyst(models[2])  # cached before the bad files
    for layers in (0xFFFFFFFF, 10 ** 7):
        bad = tmp_path / f"d0_{layers}.bin"
        bad.write_bytes(b"MIRBPG01" + struct.pack("<III", 0, layers, 1) + bytes(4 * 32))
        assert bad.stat().st_size == 148
        error = f"^model error: {re.escape(str(bad))}: d_model is 0$"
        with pytest.raises(RuntimeError, match=error):
            Analyst(bad)
        with pytest.raises(RuntimeError, match=error):
            Agent(f'[bid]\nstrategy = "playgen"\nmodel = "{bad}"\n[play]\nmethod = "rule"\n', 0)
    fresh = str(write_model(tmp_path / "fresh.bin", 2, d=8))
    for path in (models[2], fresh):
        an = Analyst(path)
        env = Env.deal(0, 1)
        an.init_deal(env, 0)
        assert len(an.bid_policy(env)) == 43
        bidder = Agent(f'[bid]\nstrategy = "playgen"\nmodel = "{path}"\n[play]\nmethod = "rule"\n', 0)
        bidder.init_deal(env)
        assert bidder.action(env) in env.legal_actions()
        Agent(f'[play]\nmethod = "isdd"\ndeterminizations = 2\n[worlds]\nsource = "playgen"\n'
              f'model = "{path}"\n', 1)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory needs an unbounded address space")
def test_a_failed_allocation_is_a_memory_error_and_caches_nothing(models, tmp_path):
    big = str(write_model(tmp_path / "big.bin", 2, d=384, layers=2, heads=4))  # about 14.5 MB
    script = textwrap.dedent(f"""
        import os, resource, sys
        from _mirbex import Analyst
        Analyst({models[2]!r})
        fds = len(os.listdir("/proc/self/fd"))
        size = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + (4 << 20), hard))
        try:
            Analyst({big!r})
            sys.exit("loaded under the limit")
        except MemoryError:
            pass
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        assert len(os.listdir("/proc/self/fd")) == fds  # the file was closed
        Analyst({models[2]!r})
        Analyst({big!r})
    """)
    subprocess.run([sys.executable, "-c", script], check=True, timeout=120)
