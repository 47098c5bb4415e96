"""Plays seeded deals to the end and prints each deal's contract, tricks, points and score."""
import random

import _mirbex
from _mirbex import Env

DEALS = 8
NAMES = "NESW"


def contract_text(c):
    if not c or not c["value"]:
        return "no contract (four passes)"
    suit = "♠♥♦♣"[c["trump"]]
    coinche = ["", " coinched", " surcoinched"][c["coinche"]]
    value = "capot" if c["value"] == 250 else str(c["value"])
    return f"{value}{suit} by {'NS' if c['team'] == 0 else 'EW'}{coinche}"


def main():
    rng = random.Random(2026)
    totals = [0, 0]
    for deal in range(DEALS):
        env = Env.deal(seed=deal)
        legal = env.legal_actions()
        done = False
        while not done:
            # Random legal actions; pass most of the time so that auctions end sensibly.
            if env.phase() == 0 and 0 in legal and rng.random() < 0.7:
                action = 0
            else:
                action = rng.choice(legal)
            _, _, done, legal = env.step(action)
        score = env.rewards()
        totals[0] += score[0]
        totals[1] += score[1]
        print(f"deal {deal + 1}/{DEALS} (dealer {NAMES[env.get_dealer()]}): {contract_text(env.get_contract())}; "
              f"tricks NS {env.get_tricks_won()[0]} EW {env.get_tricks_won()[1]}; "
              f"points {env.get_points()}; score NS {score[0]:.0f} EW {score[1]:.0f}")
    print(f"match: NS {totals[0]:.0f} - EW {totals[1]:.0f}")


if __name__ == "__main__":
    main()
