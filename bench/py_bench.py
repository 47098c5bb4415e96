"""Timings seen from Python, printed as microseconds and ratios."""
import random
import time

import _mirbex


def per_call(fn, n):
    t = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t) / n * 1e6


def step_cost(deals=2000):
    rng = random.Random(1)
    envs = []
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
        envs.append(env)
        actions.append(seq)
    steps = sum(len(s) for s in actions)
    fresh = [_mirbex.Env.deal(seed=d) for d in range(deals)]
    t = time.perf_counter()
    for env, seq in zip(fresh, actions):
        for a in seq:
            env.step(a)
    step_us = (time.perf_counter() - t) / steps * 1e6
    probe = _mirbex.Env.deal(seed=5)
    obs_us = per_call(probe.get_observation, 20000)
    legal_us = per_call(probe.legal_actions, 20000)
    return step_us, obs_us, legal_us


def main():
    step_us, obs_us, legal_us = step_cost()
    print(f"Env.step: {step_us:.2f} us per call")
    print(f"  415-float observation list: {obs_us:.2f} us ({obs_us / step_us:.0%} of a step)")
    print(f"  legal action list: {legal_us:.2f} us")
    rest = step_us - obs_us - legal_us
    print(f"  rules, recording and binding: {rest:.2f} us ({rest / step_us:.0%} of a step)")


if __name__ == "__main__":
    main()
