"""Timings seen from Python, printed as microseconds and ratios.

    py_bench.py [--full]      --full: 2000 stepped deals and 40 solves instead of 1000 and 20
"""
import random
import sys
import time

import _mirbex


def phase(text):
    print(f"-- {text}", flush=True)


def per_call(fn, n):
    t = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t) / n * 1e6


def step_cost(deals=2000, rounds=5):
    rng = random.Random(1)
    actions = []
    for d in range(deals):
        env = _mirbex.Env.deal(seed=d)
        seq = []
        legal = env.legal_actions()
        done = False
        while not done:
            a = rng.choice(legal)
            seq.append(a)
            _, _, done, legal = env.step(a)
        actions.append(seq)
    steps = sum(len(s) for s in actions)
    probe = _mirbex.Env.deal(seed=5)
    # The three are timed in turns and each keeps its best round: the ratios between them
    # then do not hang on a moment of load on the machine.
    step_us = obs_us = legal_us = float("inf")
    for _ in range(rounds):
        fresh = [_mirbex.Env.deal(seed=d) for d in range(deals)]
        t = time.perf_counter()
        for env, seq in zip(fresh, actions):
            for a in seq:
                env.step(a)
        step_us = min(step_us, (time.perf_counter() - t) / steps * 1e6)
        obs_us = min(obs_us, per_call(probe.get_observation, 20000))
        legal_us = min(legal_us, per_call(probe.legal_actions, 20000))
    return step_us, obs_us, legal_us


def rollout_rate(n=20000):
    env = _mirbex.Env.deal(0, 3)
    env.step(1)
    for _ in range(3):
        env.step(0)
    t = time.perf_counter()
    env.rollout(n)
    return n / (time.perf_counter() - t)


def opening_lead_solves(deals=40):
    times = []
    for d in range(deals):
        env = _mirbex.Env.deal(0, d)
        env.set_contract(d % 4, 80, 0, 0)
        env.set_phase_playing()
        t = time.perf_counter()
        env.solve_scores()
        times.append((time.perf_counter() - t) * 1e3)
    times.sort()
    return sum(times) / len(times), times[len(times) // 2]


def main():
    full = "--full" in sys.argv[1:]
    deals, solves = (2000, 40) if full else (1000, 20)
    rollouts = 20000
    phase(f"Env.step over {deals} random deals, the observation and the legal actions")
    step_us, obs_us, legal_us = step_cost(deals)
    print(f"Env.step: {step_us:.2f} us per call")
    print(f"  415-float observation list: {obs_us:.2f} us ({obs_us / step_us:.0%} of a step)")
    print(f"  legal action list: {legal_us:.2f} us")
    rest = step_us - obs_us - legal_us
    print(f"  rules, recording and binding: {rest:.2f} us ({rest / step_us:.0%} of a step)")
    phase(f"Env.rollout, {rollouts} play-outs")
    print(f"Env.rollout from the opening lead: {rollout_rate(rollouts):,.0f} play-outs/s")
    phase(f"Env.solve_scores at the opening lead, {solves} deals")
    mean, median = opening_lead_solves(solves)
    print(f"Env.solve_scores at the opening lead: mean {mean:.1f} ms, median {median:.1f} ms ({solves} deals)")


if __name__ == "__main__":
    main()
