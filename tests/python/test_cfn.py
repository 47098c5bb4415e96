import random

import pytest

from _mirbex import Env

RANKS = ["7", "8", "9", "J", "Q", "K", "10", "A"]


def cards(*names):
    return [("SHDC".index(n[-1])) * 8 + RANKS.index(n[:-1]) for n in names]


def test_fresh_deal_writes_hands_dash_and_auction():
    env = Env.deal(0, 1)
    text = env.to_cfn()
    dealer_hands, tricks, contract = text.split(" ")
    assert dealer_hands.startswith("N:") and tricks == "-" and contract == "bid:0/p0/E"
    hands = dealer_hands[2:].split("/")
    assert len(hands) == 4 and all(len(h.split(".")) == 4 for h in hands)


def test_hand_letters_follow_the_writer_order():
    hand = cards("AS", "KS", "10S", "QH", "7H", "JC", "9C", "8C")
    env = Env.deal_with_hands(0, [hand, [], [], []])
    assert env.to_cfn() == "N:ATK.Q7..J98/-/-/- - bid:0/p0/E"


def test_round_trip_of_positions_reached_by_random_play():
    rng = random.Random(7)
    for seed in range(400):
        env = Env.deal(seed=seed)
        steps = rng.randrange(45)
        for _ in range(steps):
            if env.is_terminal():
                break
            env.step(rng.choice(env.legal_actions()))
        back = Env.from_cfn(env.to_cfn())
        assert back.to_cfn() == env.to_cfn()
        assert back.get_hands() == env.get_hands()
        assert back.get_current_trick() == env.get_current_trick()
        assert back.get_points() == env.get_points() and back.get_tricks_won() == env.get_tricks_won()
        assert back.phase() == env.phase() and back.get_belote() == env.get_belote()
        assert back.get_play_order() == env.get_play_order()
        assert back.get_initial_hands() == env.get_initial_hands()
        assert back.get_bid_history() == []
        if env.phase() != 0:
            assert back.get_contract() == env.get_contract()
            b1, b2 = env.get_state_bytes(), back.get_state_bytes()
            assert list(b1[44:48]) == list(b2[44:48])  # voids


@pytest.mark.parametrize("section", ["bid:0/p2/W", "bid:110sE/p0/c1/N", "250cEWxx", "0", "90hNSx"])
def test_accepted_contract_sections(section):
    env = Env.from_cfn(f"N:-/-/-/- - {section}")
    assert env.to_cfn().split(" ")[2] == section


@pytest.mark.parametrize("text,message", [
    ("N:-/-/-/- - 85sNS", "invalid contract: 85sNS"),
    ("N:-/-/-/- - 170hEW", "invalid contract: 170hEW"),
    ("N:-/-/-/- - 80sNE", "invalid contract: 80sNE"),
    ("N:-/-/-/- - bid:80zS/p0/c0/N", "invalid contract: bid:80zS/p0/c0/N"),
    ("N:-/-/-/- - bid:80sS/p0", "invalid contract: bid:80sS/p0"),
    ("N:-/-/-/-  - 80sNS", "invalid CFN format: expected 3 space-separated sections, got 4"),
    ("N-/-/-/- - 80sNS", "invalid CFN format: missing ':' in hands section"),
    ("NE:-/-/-/- - 80sNS", "invalid dealer: NE"),
    ("X:-/-/-/- - 80sNS", "invalid dealer: unknown player 'X'"),
    ("N:-/-/- - 80sNS", "invalid hand: expected 4 hands, got 3"),
    ("N:AK.Q.T9/-/-/- - 80sNS", "invalid hand: expected 4 suit groups, got 3 in 'AK.Q.T9'"),
    ("N:AX...//-/-/- - 80sNS", "invalid hand: expected 4 hands, got 5"),
    ("N:AX.../-/-/- - 80sNS", "invalid hand: unknown rank 'X' in 'AX...'"),
    ("N:A.../-/-/- As 80sNS", "overlapping cards between hands/tricks"),
    ("N:-/-/-/- As7 80sNS", "invalid trick: odd-length trick group 'As7'"),
    ("N:-/-/-/- As7sKsTs9s 80sNS", "invalid trick: trick has 5 cards (max 4)"),
    ("N:-/-/-/- Xs 80sNS", "invalid card: unknown rank 'X'"),
    ("N:-/-/-/- Az 80sNS", "invalid card: unknown suit 'z'"),
    ("N:-/-/-/- As bid:0/p0/E", "invalid trick: tricks present but contract is bidding"),
    ("N:-/-/-/- As 0", "invalid trick: tricks present but no contract"),
    ("N:AKQJT987.../.AKQJT987../..AKQJT987./...AKQJT98 7c 0", "invalid trick: tricks present but no contract"),
])
def test_errors(text, message):
    with pytest.raises(ValueError) as e:
        Env.from_cfn(text)
    assert str(e.value) == message


def test_tricks_are_regrouped_by_four():
    hands = "N:-/-/-/-"
    a = Env.from_cfn(f"{hands} As7s/KsTs 80sNS")
    b = Env.from_cfn(f"{hands} As7sKsTs 80sNS")
    assert a.to_cfn() == b.to_cfn()
    assert a.get_tricks_won() == [1, 0] or a.get_tricks_won() == [0, 1]

