import random
import sys

import numpy as np
import pytest

import _mirbex
from _mirbex import Env
from conftest import play_random
from obs_reference import observation as ref_observation


def cards(*names):
    ranks = ["7", "8", "9", "J", "Q", "K", "10", "A"]
    return [("SHDC".index(n[-1])) * 8 + ranks.index(n[:-1]) for n in names]


# ---- module ----


def test_module_basics():
    assert _mirbex.__all__ == ["Env", "Agent", "Analyst", "Beliefs", "hand_class_id", "hand_class_id_trump",
                               "hand_from_class_id", "hand_from_class_id_trump", "hand_code", "matadors",
                               "NUM_HAND_CLASSES", "NUM_HAND_CLASSES_TRUMP", "PLAYGEN_SURFACE"]
    assert _mirbex.Agent.__text_signature__ == "(spec, seat, seed=0)"
    assert _mirbex.Beliefs.__text_signature__ is None
    assert _mirbex.NUM_HAND_CLASSES == 472579
    assert _mirbex.NUM_HAND_CLASSES_TRUMP == 1820803
    tag = _mirbex.PLAYGEN_SURFACE
    assert len(tag) == 16 and all(c in "0123456789abcdef" for c in tag)
    assert _mirbex.InternalFailure.__bases__ == (BaseException,)
    assert "InternalFailure" not in _mirbex.__all__
    assert Env.__text_signature__ == "()"
    assert Env.step.__text_signature__ == "($self, action)"
    assert Env.deal.__text_signature__ == "(dealer=None, seed=None)"
    assert Env.__doc__.strip() == "Single environment wrapping a Belote Contrée deal."


def test_reimport_gives_the_same_module():
    import importlib

    import _mirbex as again

    assert again is _mirbex is importlib.import_module("_mirbex")
    first = sys.modules.pop("_mirbex")
    try:
        fresh = importlib.import_module("_mirbex")
        assert fresh is first and fresh.__all__ == _mirbex.__all__
        assert fresh.Env.deal(0, 7).get_hands() == Env.deal(0, 7).get_hands()
    finally:
        sys.modules["_mirbex"] = first


def test_a_second_interpreter_is_refused():
    # Later Pythons renamed this module and changed its calls.
    interpreters = pytest.importorskip("_xxsubinterpreters", reason="no sub-interpreter module in this Python")
    import os

    where = os.path.dirname(_mirbex.__file__)
    code = (f"import sys\nsys.path.insert(0, {where!r})\n"
            "try:\n    import _mirbex\n"
            "except ImportError as e:\n    assert str(e) == '_mirbex does not support sub-interpreters', e\n"
            "else:\n    raise AssertionError('imported')\n")
    interp = interpreters.create()
    try:
        assert interpreters.run_string(interp, code) is None
    finally:
        interpreters.destroy(interp)
    # The first interpreter's module is untouched.
    assert sys.modules["_mirbex"] is _mirbex
    assert len(Env.deal(0, 7).get_hands()) == 4


def test_numpy_is_not_imported_at_start():
    import subprocess

    code = "import sys, _mirbex; e = _mirbex.Env.deal(0, 1); e.get_observation(); print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


# ---- dealing ----


def test_seeded_deals_match_reference(rng_vectors):
    for s in rng_vectors["seeds"]:
        env = Env.deal(seed=s["seed"])
        assert env.get_dealer() == s["deal_random_dealer"]["dealer"]
        assert env.get_hands() == s["deal_random_dealer"]["hands"]
        env2 = Env.deal(dealer=2, seed=s["seed"])
        assert env2.get_dealer() == 2
        assert env2.get_hands() == s["deal_dealer_2"]["hands"]


def test_deal_is_reproducible_and_checks_the_dealer():
    assert Env.deal(2, 7).get_hands() == Env.deal(2, 7).get_hands()
    a, b = Env.deal(seed=7), Env.deal(seed=7)
    assert (a.get_dealer(), a.get_hands()) == (b.get_dealer(), b.get_hands())
    with pytest.raises(ValueError, match=r"^Invalid dealer: 4 \(expected 0-3\)$"):
        Env.deal(4)
    with pytest.raises(OverflowError):
        Env.deal(256)
    with pytest.raises(OverflowError):
        Env.deal(None, -1)
    env = Env()
    assert env.get_dealer() == 0 and env.current_player() == 1


def test_reset_and_four_passes():
    env = Env.deal(0, 3)
    obs, legal = env.reset()
    assert len(obs) == 415 and legal == list(range(41))
    for i in range(4):
        obs, reward, done, legal = env.step(0)
        assert done == (i == 3)
    assert reward == 0.0 and legal == [] and len(obs) == 415
    assert env.deal_outcome() == [0.5, 0.5] and env.rewards() == [0.0, 0.0]
    assert env.get_contract() == {"trump": 0, "value": 0, "team": 0, "coinche": 0}


def test_deal_with_hands():
    env = Env.deal_with_hands(0, [[0, 1], [2], [3], [4]])
    assert env.get_hands() == [[0, 1], [2], [3], [4]] and env.current_player() == 1
    with pytest.raises(ValueError, match="^Need exactly 4 hands$"):
        Env.deal_with_hands(0, [[0], [1], [2]])
    with pytest.raises(ValueError, match="^Invalid card index: 32$"):
        Env.deal_with_hands(0, [[0], [1], [32], [40]])
    with pytest.raises(TypeError, match="^argument 'hands': "):
        Env.deal_with_hands(0, "abcd")
    with pytest.raises(TypeError, match="^argument 'hands': "):
        Env.deal_with_hands(0, ["ab", [1], [2], [3]])
    with pytest.raises(OverflowError):
        Env.deal_with_hands(0, [[300], [1], [2], [3]])


def test_redeal_keeps_generator_and_scores_and_clears_history():
    env = Env.deal(1, 11)
    env.set_match_scores(500, -20)
    env.step(0)
    before = env.get_hands()
    env.redeal_with_hands(3, before)
    assert env.get_bid_history() == [] and env.get_play_order() == []
    assert env.get_dealer() == 3 and env.current_player() == 0
    twin = Env.deal(1, 11)
    twin.step(0)
    assert env.action_random() == twin.action_random()  # same generator state
    with pytest.raises(ValueError):
        env.redeal_with_hands(0, [[1]])
    assert env.get_dealer() == 3  # unchanged after the refusal


# ---- stepping ----


def test_random_deals_keep_the_invariants():
    rng = random.Random(5)
    for deal in range(1500):
        env = Env.deal(seed=deal)
        full = env.get_hands()
        check_obs = deal < 40

        def on_step(env, mover, action, obs, reward, done, legal):
            hands = env.get_hands()
            played = env.get_played_cards()
            seen = sorted(sum(hands, []) + played)
            assert seen == list(range(32))
            assert legal == env.legal_actions()
            image = env.get_state_bytes()
            env.set_state_bytes(image)
            assert np.array_equal(env.get_state_bytes(), image)
            if check_obs:
                assert np.array_equal(np.array(obs, dtype=np.float32), ref_observation(env))
            if done:
                assert reward == env.rewards()[mover & 1]
            else:
                assert reward == 0.0

        play_random(env, rng, on_step)
        assert env.is_terminal()
        assert env.get_initial_hands() == full
        if env.get_contract()["value"]:
            assert sum(env.get_points()) in (162, 252)
            assert sum(env.get_tricks_won()) == 8
            assert len(env.get_play_order()) == 32


def test_step_errors():
    env = Env.deal(0, 1)
    with pytest.raises(TypeError, match="^argument 'action': "):
        env.step("x")
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        env.step(300)
    with pytest.raises(TypeError):
        env.step()
    with pytest.raises(TypeError):
        env.step(1, 2)
    with pytest.raises(TypeError):
        env.step(action=1, other=2)
    with pytest.raises(TypeError):
        env.step(0, action=0)
    env.step(action=0)
    with pytest.raises(TypeError):
        Env.step(object(), 0)
    for _ in range(3):
        env.step(0)
    assert env.is_terminal()
    try:
        env.step(0)
    except Exception:  # noqa: BLE001 - must not be caught here
        pytest.fail("internal failure caught as Exception")
    except BaseException as e:  # noqa: B036
        assert isinstance(e, _mirbex.InternalFailure)
        assert str(e) == "Cannot step a terminal state"
    assert env.get_bid_history() == [(1, 0), (2, 0), (3, 0), (0, 0)]


def test_invalid_actions_never_half_change_the_env():
    env = Env.deal(0, 2)
    with pytest.raises(_mirbex.InternalFailure):
        env.step(99)
    assert env.get_bid_history() == []
    env.step(1)
    for _ in range(3):
        env.step(0)
    image = env.get_state_bytes()
    with pytest.raises(_mirbex.InternalFailure):
        env.step(200)
    assert np.array_equal(env.get_state_bytes(), image) and env.get_play_order() == []


def test_junk_state_images_fail_cleanly():
    rng = random.Random(1)
    base = Env.deal(0, 4)
    base.step(1)
    for _ in range(3):
        base.step(0)
    image = list(base.get_state_bytes())
    for trial in range(300):
        junk = list(image)
        for _ in range(3):
            junk[rng.randrange(16, 84)] = rng.randrange(256)
        env = Env.deal(0, 4)
        env.set_state_bytes(junk)
        for call in (env.legal_actions, env.get_observation, env.action_random, lambda: env.step(env.get_hands()[0][0] if env.get_hands()[0] else 0), repr, env.rewards, env.belote_final):
            try:
                call() if call is not repr else repr(env)
            except _mirbex.InternalFailure:
                pass


# ---- views ----


def test_state_bytes_round_trip_and_errors():
    env = Env.deal(1, 8)
    env.step(2)
    image = env.get_state_bytes()
    assert image.dtype == np.uint8 and image.shape == (84,) and image.flags.writeable and image.flags.owndata
    rng = random.Random(2)
    play_random(env, rng)
    with pytest.raises(ValueError, match="^Invalid state bytes length$"):
        env.set_state_bytes(bytes(83))
    assert env.is_terminal()
    env.set_state_bytes(image)
    assert not env.is_terminal() and env.current_player() == 3
    env.set_state_bytes(bytes(image))
    env.set_state_bytes(list(image))
    # reserved and unused bytes are stored as given
    raw = bytearray(image)
    raw[38], raw[39] = 7, 9
    env.set_state_bytes(raw)
    assert list(env.get_state_bytes()[38:40]) == [7, 9]
    with pytest.raises(TypeError):
        env.set_state_bytes("x" * 84)


def test_mask_and_lists():
    env = Env.deal(0, 5)
    mask = env.legal_action_mask()
    assert mask.dtype == np.float32 and mask.shape == (43,) and mask.flags.owndata
    assert list(mask) == [1.0] * 41 + [0.0, 0.0] == env.get_bid_mask()
    env.step(1)
    for _ in range(3):
        env.step(0)
    assert env.get_current_trick() == [-1, -1, -1, -1]
    mask = env.legal_action_mask()
    assert mask[32:].sum() == 0 and mask.sum() == 8
    assert not env.has_bid_model() and not env.has_dmc_model()


def test_contract_views():
    env = Env.deal(0, 6)
    assert env.get_contract() == {}
    env.step(2)  # seat 1: 80 hearts
    assert env.get_contract() == {"trump": 0, "value": 0, "team": 0, "coinche": 0}
    for _ in range(3):
        env.step(0)
    assert env.get_contract() == {"trump": 1, "value": 80, "team": 1, "coinche": 0}
    env.set_contract(2, 250, 0, 1)
    env.set_phase_playing()
    assert env.get_contract() == {"trump": 2, "value": 250, "team": 0, "coinche": 1}
    assert env.current_player() == 1 == env.get_trick_lead() and env.phase() == 1


def test_belote_final_is_known_before_it_is_shown():
    hands = [cards("QH", "KH", "7S", "8S", "9S", "JS", "QS", "KS"),
             cards("7H", "8H", "9H", "JH", "10S", "AS", "7D", "8D"),
             cards("10H", "AH", "9D", "JD", "QD", "KD", "10D", "AD"),
             cards("7C", "8C", "9C", "JC", "QC", "KC", "10C", "AC")]
    env = Env.deal_with_hands(3, hands)
    assert env.belote_final() == [0, 0]
    env.step(2)
    for _ in range(3):
        env.step(0)
    assert env.belote_final() == [20, 0] and env.get_belote() == [0, 0]
    env.step(cards("QH")[0])
    assert env.get_belote() == [1, 0]


def test_names():
    table = [(7, 0, "Pass"), (5, 0, "90♠"), (36, 0, "160♣"), (37, 0, "Capot♠"), (41, 0, "Coinche"),
             (42, 0, "Surcoinche"), (43, 0, "?43"), (5, 1, "K♠"), (14, 2, "10♥"), (40, 1, "?40")]
    assert Env.card_name(7) == "A♠" and Env.card_name(14) == "10♥" and Env.card_name(40) == "?40"
    assert Env.action_name(0, 0) == "Pass"
    for action, phase, name in table[1:]:
        assert Env.action_name(action, phase) == name


def test_action_random_draws_legal_actions_without_changing_the_state():
    env = Env.deal(0, 9)
    image = env.get_state_bytes()
    draws = [env.action_random() for _ in range(50)]
    assert set(draws) <= set(env.legal_actions()) and len(set(draws)) > 5
    assert np.array_equal(env.get_state_bytes(), image)
    twin = Env.deal(0, 9)
    assert [twin.action_random() for _ in range(50)] == draws
    for _ in range(4):
        env.step(0)
    with pytest.raises(_mirbex.InternalFailure, match="^cannot sample empty range$"):
        env.action_random()


def test_observation_edges():
    env = Env.deal(0, 10)
    env.step(1)  # seat 1 bids first: with p = 2 to act, s0 = (0 + 1 - 2) & 3 = 3
    obs = env.get_observation()
    assert obs[279 + 6 * 3] == pytest.approx(0.4) and obs[279:279 + 18] == [0.0] * 18
    for _ in range(3):
        env.step(0)
    obs = env.get_observation()
    assert obs[32:256] == [0.0] * 224 and obs[351:415] == [0.0] * 64
    rng = random.Random(0)
    for _ in range(4):
        env.step(rng.choice(env.legal_actions()))
    obs = np.array(env.get_observation(), dtype=np.float32)
    first = env.get_play_order()
    assert obs[32:160].sum() == 0
    assert [obs[383 + c] for c in first] == [0.25, 0.5, 0.75, 1.0]
    assert all(obs[351 + c] == 0.125 for c in first)


def test_repr():
    env = Env.deal_with_hands(3, [cards("7S"), [], [], []])
    assert repr(env) == ("GameState { phase=Bidding, player=0, dealer=3, P0: [7S] P1: [] P2: [] P3: [] "
                         "pts=[0,0] tricks=[0,0] }")
