"""Tiny play-generator weight files written from the file layout."""
import struct

import numpy as np

VERSIONS = {1: (b"MIRBPG01", 31, 98, False), 2: (b"MIRBPG02", 31, 122, True), 3: (b"MIRBPG03", 41, 124, True)}


def float_count(version, d, layers):
    _, vocab, context, bid = VERSIONS[version]
    f = 8 * d // 3
    n = vocab * d + 13 * d + context * d + layers * (4 * d * d + 7 * d + 3 * d * f + 2 * f) + 33 * d + 32
    return n + (43 * d + 43 if bid else 0)


def write_model(path, version=2, d=8, layers=1, heads=2, seed=0, scale=0.0, card_bias=None, bid_bias=None):
    magic = VERSIONS[version][0]
    n = float_count(version, d, layers)
    floats = np.random.default_rng(seed).normal(0, scale, n).astype("<f4") if scale else np.zeros(n, "<f4")
    # RMS-norm weights of one keep the stream alive; the card-head bias sits 32 + (43d + 43 if bid) from the end
    if card_bias is not None:
        tail = 43 * d + 43 if VERSIONS[version][3] else 0
        floats[n - tail - 32:n - tail] = np.asarray(card_bias, dtype="<f4")
    if bid_bias is not None and VERSIONS[version][3]:
        floats[n - 43:] = np.asarray(bid_bias, dtype="<f4")
    with open(path, "wb") as f:
        f.write(magic + struct.pack("<III", d, layers, heads) + floats.tobytes())
    return path
