import itertools
import random

import pytest

import _mirbex as m

RANKS = ["7", "8", "9", "J", "Q", "K", "10", "A"]


def cards(*names):
    return [("SHDC".index(n[-1])) * 8 + RANKS.index(n[:-1]) for n in names]


def masks(hand):
    out = [0, 0, 0, 0]
    for c in hand:
        out[c // 8] |= 1 << (c % 8)
    return out


def permute(hand, perm):
    return sorted(perm[c // 8] * 8 + c % 8 for c in hand)


def random_hand(rng):
    return sorted(rng.sample(range(32), 8))


def test_class_ids_rank_sorted_suit_masks():
    rng = random.Random(1)
    hands = [random_hand(rng) for _ in range(300)]
    ids = [m.hand_class_id(h) for h in hands]
    keys = [sorted(masks(h), reverse=True) for h in hands]
    for (i1, k1), (i2, k2) in itertools.combinations(zip(ids, keys), 2):
        assert (i1 < i2) == (k1 < k2) and (i1 == i2) == (k1 == k2)
    for h, i in zip(hands, ids):
        for perm in itertools.permutations(range(4)):
            assert m.hand_class_id(permute(h, perm)) == i
        back = m.hand_from_class_id(i)
        assert m.hand_class_id(back) == i and sorted(masks(back), reverse=True) == masks(back)
    assert m.hand_class_id(list(range(8))) == m.NUM_HAND_CLASSES - 1
    assert m.hand_class_id(cards("7S", "8S", "7H", "8H", "7D", "8D", "7C", "8C")) == 0


def test_trump_classes():
    rng = random.Random(2)
    for _ in range(200):
        h = random_hand(rng)
        t = rng.randrange(4)
        i = m.hand_class_id_trump(h, t)
        assert 0 <= i < m.NUM_HAND_CLASSES_TRUMP
        back = m.hand_from_class_id_trump(i)
        assert masks(back)[0] == masks(h)[t]
        assert m.hand_class_id_trump(back, 0) == i
        sides = [s for s in range(4) if s != t]
        swapped = {t: t, sides[0]: sides[1], sides[1]: sides[0], sides[2]: sides[2]}
        assert m.hand_class_id_trump(permute(h, swapped), t) == i
        assert m.hand_code(permute(h, swapped), t) == m.hand_code(h, t)
    assert m.hand_from_class_id_trump(m.NUM_HAND_CLASSES_TRUMP - 1) is not None


def reference_matadors(hand, trump):
    order = [3, 2, 7, 6, 5, 4, 1, 0]  # J 9 A 10 K Q 8 7 as rank indices
    held = {c % 8 for c in hand if c // 8 == trump}
    if 3 in held:
        run = 0
        for r in order:
            if r not in held:
                break
            run += 1
        return run
    for i, r in enumerate(order):
        if r in held:
            return -i
    return -8


def test_matadors():
    assert m.matadors(cards("JH", "9H", "AH", "10H", "7S", "8S", "9S", "JS"), 1) == 4
    assert m.matadors(cards("9H", "AH", "7S", "8S", "9S", "JS", "QS", "KS"), 1) == -1
    assert m.matadors(cards("7S", "8S", "9S", "JS", "QS", "KS", "10S", "AS"), 1) == -8
    rng = random.Random(3)
    for _ in range(300):
        h, t = random_hand(rng), rng.randrange(4)
        assert m.matadors(h, t) == reference_matadors(h, t)


def test_hand_codes():
    h = cards("JH", "9H", "AH", "10H", "QH", "AS", "AD", "7C")
    assert m.hand_code(h, 1) == "T5.J9AT.A1/A1/x1"
    assert m.hand_code(h, 1, "length") == "T5.-.-/-/-"
    assert m.hand_code(h, 1, level="trump") == "T5.J9AT.-/-/-"
    assert m.hand_code(h, 1, "shape") == "T5.J9AT.x1/x1/x1"
    belote = cards("KH", "QH", "7H", "7S", "8S", "9S", "7D", "7C")
    assert m.hand_code(belote, 1).endswith(".B")
    assert not m.hand_code(belote, 1, "tops").endswith(".B")


def test_errors_in_order():
    eight = list(range(8))
    with pytest.raises(ValueError, match="^class_id hors bornes$"):
        m.hand_from_class_id(472579)
    with pytest.raises(ValueError, match="^class_id hors bornes$"):
        m.hand_from_class_id_trump(1820803)
    with pytest.raises(ValueError, match=r"^couleur d'atout hors bornes \(0-3\)$"):
        m.hand_code([40], 4, "Full")  # the trump range comes first
    with pytest.raises(ValueError, match=r'^niveau inconnu : "Full" \(length\|trump\|shape\|tops\|full\)$'):
        m.hand_code([40], 0, "Full")  # then the level
    with pytest.raises(ValueError, match="^indice de carte hors bornes : 40$"):
        m.hand_class_id(list(range(7)) + [40, 40])
    with pytest.raises(ValueError, match="^cartes en double$"):
        m.hand_class_id([0, 0, 1, 2, 3, 4, 5, 6])
    with pytest.raises(ValueError, match="^main de 8 cartes attendue, 9 reçues$"):
        m.hand_class_id(list(range(9)))
    with pytest.raises(ValueError, match="^main de 8 cartes attendue, 0 reçues$"):
        m.matadors([], 0)
    with pytest.raises(OverflowError):
        m.hand_class_id_trump(eight, 256)
    with pytest.raises(TypeError):
        m.hand_class_id("abcdefgh")
    assert m.hand_class_id(cards=eight) == m.NUM_HAND_CLASSES - 1
