import random

import numpy as np
import pytest

import nn_reference as ref
from _mirbex import Agent, Env
from conftest import borrow_errors

UNIFORM_ISDD = '[play]\nmethod = "isdd"\ndeterminizations = 4\n[worlds]\nsource = "uniform"\n'


def play_deal(agents, env):
    """Every agent observes every action; the seat to act decides. Returns the decisions."""
    for a in agents:
        a.init_deal(env)
    decisions = []
    while not env.is_terminal():
        d = agents[env.current_player()].decide(env)
        assert d["action"] in env.legal_actions(), d
        for a in agents:
            a.observe(env, d["action"])
        env.step(d["action"])
        decisions.append(d)
    return decisions


@pytest.fixture(scope="module")
def dmc_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("dmc") / "play.bin"
    ref.write(path, np.random.default_rng(1).normal(0, 0.3, ref.dmc_count(1024, 415, False)))
    return str(path)


def test_agents_of_every_method_play_legal_deals(dmc_file):
    methods = ["rule", "heuristic", "oracle_dd", "oracle", "naive_ismcts", "smart_ismcts", "dmc", "dmc_then_isdd"]
    for i, method in enumerate(methods):
        spec = (f'[play]\nmethod = "{method}"\nmodel = "{dmc_file}"\noracle_iters = 200\nswitch_at = 1\n'
                f'determinizations = 3\n[worlds]\nsource = "uniform"\n')
        agents = [Agent(spec if s % 2 == 0 else UNIFORM_ISDD, s, seed=i) for s in range(4)]
        decisions = play_deal(agents, Env.deal(seed=100 + i))
        sources = {d["source"] for d in decisions}
        assert "bid_rule" in sources
        assert agents[0].seat == 0 and agents[1].label == "improved_v2/isdd:4d+unif"


def test_decision_record_and_action():
    env = Env.deal(0, 7)
    env.step(1)
    for _ in range(3):
        env.step(0)
    twins = [Agent(UNIFORM_ISDD, 1, seed=5) for _ in range(2)]
    for a in twins:
        a.init_deal(Env.deal(0, 7))
    for a in twins:  # replay the auction into both agents
        probe = Env.deal(0, 7)
        for action in [1, 0, 0, 0]:
            a.observe(probe, action)
            probe.step(action)
    d = twins[0].decide(env)
    assert list(d) == ["action", "source", "candidates", "determinizations", "elapsed_ms", "worlds"]
    assert list(d["worlds"]) == ["injected", "playgen", "belief", "uniform"]
    assert d["source"] == "isdd" and d["determinizations"] == 4
    assert sum(d["worlds"].values()) == 4
    assert sorted(c for c, _ in d["candidates"]) == env.legal_actions()
    assert twins[1].action(env) == d["action"]


def test_construction_errors(tmp_path):
    with pytest.raises(ValueError, match="^seat must be 0-3$"):
        Agent("", 4)
    with pytest.raises(OverflowError):
        Agent("", 300)
    with pytest.raises(OverflowError):
        Agent("", 0, -1)
    with pytest.raises(TypeError, match="^argument 'seed': "):  # seed=0 admits no None
        Agent("", 0, None)
    with pytest.raises(RuntimeError, match="^config error: unknown bid strategy 'nope'$"):
        Agent('[bid]\nstrategy = "nope"\n', 0)
    with pytest.raises(RuntimeError, match="^config error: bid strategy 'nn' requires a model path$"):
        Agent('[bid]\nstrategy = "nn"\n[play]\nmethod = "nope"\n', 0)
    with pytest.raises(RuntimeError, match="^config error: unknown play method 'Rule'$"):
        Agent('[play]\nmethod = "Rule"\n', 0)
    with pytest.raises(RuntimeError, match="^config error: play method 'dmc_then_isdd' requires a model$"):
        Agent('[play]\nmethod = "dmc_then_isdd"\n', 0)
    with pytest.raises(RuntimeError, match="^model error: "):
        Agent(f'[play]\nmethod = "dmc"\nmodel = "{tmp_path / "none.bin"}"\n', 0)
    with pytest.raises(RuntimeError, match=r"^config error: unknown oracle tiebreak \"x\" "):
        Agent('[play]\nmethod = "oracle_dd"\ntiebreak = "x"\n', 0)
    with pytest.raises(OSError, match="missing.toml: No such file or directory"):
        Agent.from_file(tmp_path / "missing.toml", 9)
    spec = tmp_path / "bot.toml"
    spec.write_text('[play]\nmethod = "rule"\n')
    assert Agent.from_file(spec, 2, seed=3).label == "improved_v2/rule:20d"
    with pytest.raises(ValueError, match="^seat must be 0-3$"):
        Agent.from_file(spec, 9)
    with pytest.raises(TypeError, match="^argument 'seed': "):
        Agent.from_file(spec, 0, None)
    with pytest.raises(OSError, match=r": Is a directory \(os error 21\)$"):
        Agent.from_file(tmp_path, 9)
    bad = tmp_path / "bad.toml"
    bad.write_bytes(b"\xff\xfe")
    with pytest.raises(OSError, match="bad.toml: "):
        Agent.from_file(bad, 0)


def test_scores_reach_a_score_aware_bid_policy(tmp_path):
    h = 8
    path = tmp_path / "bid.bin"
    ref.write(path, np.random.default_rng(2).normal(0, 0.3, ref.bid_count(h, 108, 2, False)))
    spec = f'[bid]\nstrategy = "nn"\nmodel = "{path}"\nhidden = {h}\nscore_aware = true\n[play]\nmethod = "rule"\n'
    env = Env.deal(3, 4)  # seat 0 bids first
    plain, aware = Agent(spec, 0), Agent(spec, 0)
    for a in (plain, aware):
        a.init_deal(env)
    aware.set_scores(1750, 1400)
    before = dict(plain.decide(env)["candidates"])
    after = dict(aware.decide(env)["candidates"])
    assert after[33] == pytest.approx(before[33] - 0.08, abs=1e-6)  # 160 spades while ahead
    assert after[37] == pytest.approx(before[37] - 0.15, abs=1e-6)  # capot
    assert after[0] == before[0]


def test_finished_deal_goes_to_the_card_player():
    env = Env.deal(0, 1)
    for _ in range(4):
        env.step(0)
    agent = Agent('[play]\nmethod = "heuristic"\n', 0)
    agent.init_deal(env)
    agent.observe(env, 0)  # a finished deal records nothing
    assert agent.decide(env)["source"] == "heuristic"


def test_decide_keeps_the_agent_but_releases_the_env():
    env = Env.deal(0, 2)
    env.step(1)
    for _ in range(3):
        env.step(0)
    agent = Agent('[play]\nmethod = "isdd"\ndeterminizations = 64\n[worlds]\nsource = "uniform"\n', 1)
    agent.init_deal(Env.deal(0, 2))
    # The Env is free while the agent thinks; the agent itself is borrowed.
    seen = borrow_errors(lambda: agent.decide(env), lambda: agent.set_time_ms(10), env.get_points)
    assert seen == ["Already borrowed"]


def test_time_budget_and_labels():
    agent = Agent('[play]\nmethod = "smart_ismcts"\ntime_ms = 2\n', 0, seed=1)
    assert agent.label == "improved_v2/smart_ismcts:2ms"
    agent.set_time_ms(1)
    env = Env.deal(3, 9)
    rng = random.Random(3)
    agent.init_deal(env)
    while env.phase() == 0:
        a = 1 if env.current_player() == 0 and not env.get_bid_history() else 0
        agent.observe(env, a)
        env.step(a)
    while not env.is_terminal():
        a = agent.action(env) if env.current_player() == 0 else rng.choice(env.legal_actions())
        agent.observe(env, a)
        env.step(a)


def test_example_spec_builds():
    import pathlib

    spec = pathlib.Path(__file__).resolve().parents[2] / "examples" / "bots" / "isdd.toml"
    assert Agent.from_file(spec, 0).label == "improved_v2/isdd:24d+unif"


def test_observe_converts_the_env_before_the_action():
    a = Agent('[play]\nmethod = "rule"\n', 0)
    with pytest.raises(TypeError, match="^argument 'env': "):
        a.observe("env", 300)
    with pytest.raises(OverflowError):
        a.observe(Env.deal(0, 1), 300)
