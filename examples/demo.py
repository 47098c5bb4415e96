"""Plays seeded deals to the end with the built-in bots and prints, per deal, the deal in CFN,
the contract, the double-dummy value at the opening lead, and the score actually played."""
import sys
import time

from _mirbex import Env

DEALS = int(sys.argv[1]) if len(sys.argv) > 1 else 8


def contract_text(c):
    if not c or not c["value"]:
        return "no contract (four passes)"
    suit = "♠♥♦♣"[c["trump"]]
    coinche = ["", " coinched", " surcoinched"][c["coinche"]]
    value = "capot" if c["value"] == 250 else str(c["value"])
    return f"{value}{suit} by {'NS' if c['team'] == 0 else 'EW'}{coinche}"


def main():
    totals = [0, 0]
    t0 = time.perf_counter()
    for deal in range(DEALS):
        env = Env.deal(seed=1000 + deal)
        print(f"deal {deal + 1}/{DEALS}: {env.to_cfn()}")
        while env.phase() == 0:
            env.step(env.bid_improved())  # the default rule bidder
        dd = None
        if env.phase() == 1:
            best = env.solve_scores()
            dd = dict(best["deal_scores"])[best["best_card"]]
        while not env.is_terminal():
            env.step(env.action_heuristic_play())
        score = env.rewards()
        totals[0] += score[0]
        totals[1] += score[1]
        dd_text = "" if dd is None else f"; double-dummy margin at the lead {dd:+d}"
        print(f"  {contract_text(env.get_contract())}; tricks NS {env.get_tricks_won()[0]} "
              f"EW {env.get_tricks_won()[1]}; points {env.get_points()}{dd_text}; "
              f"played NS {score[0]:.0f} EW {score[1]:.0f} (margin {score[0] - score[1]:+.0f})")
    print(f"match after {DEALS} deals: NS {totals[0]:.0f} - EW {totals[1]:.0f} "
          f"({time.perf_counter() - t0:.2f} s)")


if __name__ == "__main__":
    main()
