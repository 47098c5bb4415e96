"""Double-dummy methods of Env, checked against a plain minimax written here."""
import random

import numpy  # noqa: F401 - get_state_bytes returns an array
import pytest

import _mirbex
from _mirbex import Env
from conftest import borrow_errors

CARD_PTS_TRUMP = [0, 0, 14, 20, 3, 4, 10, 11]
CARD_PTS_PLAIN = [0, 0, 0, 2, 3, 4, 10, 11]


def minimax(env):
    """NS final card points under perfect play, by plain search through the Env."""
    if env.is_terminal():
        return env.get_points()[0]
    image = env.get_state_bytes()
    ns = env.current_player() % 2 == 0
    best = None
    for c in env.legal_actions():
        env.set_state_bytes(image)
        env.step(c)
        v = minimax(env)
        if best is None or (v > best if ns else v < best):
            best = v
    env.set_state_bytes(image)
    return best


def play_position(seed, tricks_left, rng, contract=(1, 80, 0, 0)):
    """A seeded deal, the given contract, and random legal play until `tricks_left` remain."""
    env = Env.deal(0, seed)
    env.set_contract(*contract)
    env.set_phase_playing()
    while 32 - len(env.get_played_cards()) > 4 * tricks_left:
        env.step(rng.choice(env.legal_actions()))
    # add a few cards of the current trick at random
    for _ in range(rng.randrange(4)):
        env.step(rng.choice(env.legal_actions()))
    return env


def margin(env, x):
    """NS - EW deal score when NS ends with x card points, from the position in env."""
    b = env.get_state_bytes()
    trump, level, team, coinche = int(b[22]), int(b[23]), int(b[24]), int(b[25])
    ns_tricks = env.get_tricks_won()[0]
    if x == 252:
        y = 0
    elif x == 0 and ns_tricks == 0:
        y = 252
    else:
        y = 162 - x
    initial = env.get_initial_hands()
    q, k = trump * 8 + 4, trump * 8 + 5
    bel = [0, 0]
    for s in range(4):
        if q in initial[s] and k in initial[s]:
            bel[s % 2] = 20
    pts = [x, y]
    capot = pts[team] == 252
    t, d = team, 1 - team
    m = 3 if coinche == 2 else 2
    B = bel[0] + bel[1]
    score = [0, 0]
    if level != 25:
        V = 10 * level
        made = pts[t] + bel[t] >= V
        if made and coinche == 0:
            score[t], score[d] = V + pts[t] + bel[t], pts[d] + bel[d]
        elif made:
            score[t] = m * V + (252 if capot else 162) + B
        else:
            score[d] = (1 if coinche == 0 else m) * V + 162 + B
    else:
        if capot and coinche == 0:
            score[t], score[d] = 250 + pts[t] + bel[t], bel[d]
        elif capot:
            score[t] = m * 250 + 252 + B
        else:
            score[d] = (1 if coinche == 0 else m) * 250 + 162 + B
    made = pts[t] == 252 if level == 25 else level * 10 <= pts[t] + bel[t]
    return score[0] - score[1], made


def test_solve_scores_matches_minimax():
    rng = random.Random(3)
    for seed in range(60):
        env = play_position(seed, 1 + seed % 3, rng, contract=(seed % 4, 80 + 10 * (seed % 5), seed % 2, seed % 3))
        result = env.solve_scores()
        assert list(result) == ["scores", "deal_scores", "contract_made", "best_card"]
        legal = env.legal_actions()
        assert sorted(c for c, _ in result["scores"]) == legal
        image = env.get_state_bytes()
        for (card, score), (card2, m), (card3, made) in zip(result["scores"], result["deal_scores"],
                                                            result["contract_made"]):
            assert card == card2 == card3
            env.set_state_bytes(image)
            env.step(card)
            assert score == minimax(env), (seed, card)
            env.set_state_bytes(image)
            assert (m, made) == margin(env, score)
        ns = env.current_player() % 2 == 0
        best_value = max(s for _, s in result["scores"]) if ns else min(s for _, s in result["scores"])
        assert dict(result["scores"])[result["best_card"]] == best_value
        assert env.action_oracle_dd() == result["best_card"]


def test_solve_scores_phases_and_single_card():
    env = Env.deal(0, 1)
    with pytest.raises(RuntimeError, match="^solve_scores only valid during play phase$"):
        env.solve_scores()
    with pytest.raises(RuntimeError, match="^Oracle DD only valid during play phase$"):
        env.action_oracle_dd()
    assert env.legal_actions_reduced() == env.legal_actions()
    assert env.deal_score_step() == 0
    hands = [[0], [8], [16], [24]]
    one = Env.deal_with_hands(3, hands)
    one.set_contract(0, 80, 0, 0)
    one.set_phase_playing()
    r = one.solve_scores()
    assert len(r["scores"]) == 1 and r["scores"][0][0] == 0
    assert r["best_card"] == 0 and len(r["deal_scores"]) == 1 and len(r["contract_made"]) == 1


def test_deal_score_step():
    env = Env.deal(0, 2)
    env.set_contract(0, 80, 0, 0)
    env.set_phase_playing()
    hands = env.get_hands()
    has_belote = any((4 in h and 5 in h) for h in hands)
    if not has_belote:
        assert env.deal_score_step() == 320
    # a coinched 80 without belote: 2 * (162 + 2 * 80)
    for seed in range(50):
        env = Env.deal(0, seed)
        trump = next(t for t in range(4) if not any((t * 8 + 4 in h and t * 8 + 5 in h) for h in env.get_hands()))
        env.set_contract(trump, 80, 0, 1)
        env.set_phase_playing()
        assert env.deal_score_step() == 644
        env.set_contract(trump, 80, 0, 0)
        assert env.deal_score_step() == 320
        break


def test_solve_all_suits_and_reduced_cards():
    for seed in range(5):
        env = Env.deal(0, seed)
        r = env.solve_all_suits()
        assert list(r) == ["suits", "elapsed_ms"] and len(r["suits"]) == 4
        for ns, ew in r["suits"]:
            assert ns + ew == (252 if ns in (0, 252) else 162)
        assert r["elapsed_ms"] >= 0.0
    env = Env.deal(0, 3)
    env.set_contract(0, 80, 0, 0)
    env.set_phase_playing()
    reduced = env.legal_actions_reduced()
    assert set(reduced) <= set(env.legal_actions()) and reduced
    rng = random.Random(0)
    while not env.is_terminal():
        env.step(rng.choice(env.legal_actions()))
    assert env.legal_actions_reduced() == []


def test_solves_keep_a_shared_borrow_while_the_lock_is_released():
    env = Env.deal(0, 4)
    env.set_contract(0, 80, 0, 0)
    env.set_phase_playing()
    # Shared borrows never conflict with the solver's; an exclusive one does.
    errors = borrow_errors(env.solve_all_suits, lambda: env.set_match_scores(1, 2), env.get_points)
    assert errors == ["Already borrowed"]


def test_positions_of_one_solve_never_share_a_table_entry():
    # Under a hashed key two positions of this solve shared an entry: 130 for the 7C.
    env = Env.deal(1, 1129)
    env.set_contract(1, 80, 0, 0)
    env.set_phase_playing()
    assert dict(env.solve_scores()["scores"])[24] == 124


def test_an_eight_on_the_trick_keeps_the_seven_and_the_nine():
    env = Env.deal(0, 80)
    env.set_contract(0, 80, 0, 0)
    env.set_phase_playing()
    rng = random.Random(80)
    for _ in range(5):
        env.step(rng.choice(env.legal_actions()))
    image = env.get_state_bytes()
    assert env.current_player() == 3 and 17 in list(image[16:20])  # West, the 8D on the trick
    assert env.legal_actions() == [16, 18]
    assert env.legal_actions_reduced() == [16, 18]
    assert sorted(env.solve_scores()["scores"]) == [[16, 129], [18, 120]]


def test_inconsistent_state_images_are_refused_by_every_solve():
    env = Env.deal(0, 1)
    env.step(1)
    for _ in range(3):
        env.step(0)
    env.step(env.legal_actions()[0])
    good = [int(b) for b in env.get_state_bytes()]
    turn = list(good)
    turn[35] = good[20]  # the leader to play again
    leader = list(good)
    leader[20] = (good[20] + 3) % 4  # a leader whose trick slot is empty
    leader[21] = 2
    overlap = list(good)
    overlap[0] |= good[4] & -good[4]  # the lowest of seat 1's first eight cards in seat 0's hand too
    assert good[4] != 0
    for image in (turn, leader, overlap):
        env.set_state_bytes(image)
        for solve in (env.solve_scores, env.action_oracle_dd):
            with pytest.raises(_mirbex.InternalFailure):
                solve()
    env.set_state_bytes(overlap)
    with pytest.raises(_mirbex.InternalFailure):
        env.solve_all_suits()
    env.set_state_bytes(good)
    assert env.action_oracle_dd() == env.solve_scores()["best_card"]
