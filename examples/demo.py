"""Plays seeded deals with the strongest built-in bots and prints each deal, its contract, the
double-dummy margin at the opening lead and the score played, with the running match score.

NS: IS-DD agents (worlds dealt uniformly within what is known, each solved double-dummy on
every core); EW: belief-weighted IS-MCTS agents. Both bid with the default rule bidder."""
import pathlib
import sys
import time

try:
    import _mirbex  # noqa: F401
except ImportError:
    # Not installed: use the module `make build` leaves in build/python.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "build" / "python"))
    try:
        import _mirbex  # noqa: F401
    except ImportError:
        sys.exit("_mirbex is not built: run `make build` (or `make demo`) first")
from _mirbex import Agent, Env

DEALS = int(sys.argv[1]) if len(sys.argv) > 1 else 6
ISDD = '[play]\nmethod = "isdd"\ndeterminizations = 24\n[worlds]\nsource = "uniform"\n'
ISMCTS = '[play]\nmethod = "smart_ismcts"\ntime_ms = 60\n'


def contract_text(c):
    if not c or not c["value"]:
        return "no contract (four passes)"
    suit = "♠♥♦♣"[c["trump"]]
    coinche = ["", " coinched", " surcoinched"][c["coinche"]]
    value = "capot" if c["value"] == 250 else str(c["value"])
    return f"{value}{suit} by {'NS' if c['team'] == 0 else 'EW'}{coinche}"


def main():
    agents = [Agent(ISDD if seat % 2 == 0 else ISMCTS, seat, seed=2026) for seat in range(4)]
    print(f"NS: {agents[0].label}   EW: {agents[1].label}")
    totals = [0, 0]
    t0 = time.perf_counter()
    for deal in range(DEALS):
        env = Env.deal(seed=1000 + deal)
        print(f"deal {deal + 1}/{DEALS}: {env.to_cfn()}", flush=True)
        for a in agents:
            a.init_deal(env)
        dd = None
        worlds = 0
        while not env.is_terminal():
            if env.phase() == 1 and dd is None:
                best = env.solve_scores()
                dd = dict(best["deal_scores"])[best["best_card"]]
            d = agents[env.current_player()].decide(env)
            worlds += d["determinizations"]
            for a in agents:
                a.observe(env, d["action"])
            env.step(d["action"])
        score = env.rewards()
        totals[0] += score[0]
        totals[1] += score[1]
        dd_text = "" if dd is None else f"; double-dummy margin at the lead {dd:+d}"
        print(f"  {contract_text(env.get_contract())}; tricks NS {env.get_tricks_won()[0]} "
              f"EW {env.get_tricks_won()[1]}{dd_text}; played NS {score[0]:.0f} EW {score[1]:.0f}; "
              f"{worlds} worlds solved; match NS {totals[0]:.0f} - EW {totals[1]:.0f}", flush=True)
    print(f"match after {DEALS} deals: NS {totals[0]:.0f} - EW {totals[1]:.0f} "
          f"({time.perf_counter() - t0:.1f} s)")


if __name__ == "__main__":
    main()
