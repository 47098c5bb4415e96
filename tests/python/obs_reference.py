"""Independent reference of the 415-float card-play observation, written from the layout
description and fed only by the Env's public getters."""

LEVELS = [8, 9, 10, 11, 12, 13, 14, 15, 16, 25]


def auction_block(history, p, dealer):
    import numpy as np

    out = [0.0] * 72
    window = history[-12:]
    s0 = (dealer + 1 - p) & 3
    for k, (_, a) in enumerate(window):
        slot = s0 + k
        if slot >= 12:
            break
        f = 6 * slot
        if a == 0:
            out[f] = 0.2
        elif a <= 36:
            out[f] = 0.4
            out[f + 1] = np.float32(LEVELS[(a - 1) >> 2] * 10) / np.float32(250)
            out[f + 2 + ((a - 1) & 3)] = 1.0
        elif a <= 40:
            out[f] = 0.6
            out[f + 1] = 1.0
            out[f + 2 + (a - 37)] = 1.0
        elif a == 41:
            out[f] = 0.8
        elif a == 42:
            out[f] = 1.0
    return out


def observation(env):
    import numpy as np

    b = env.get_state_bytes()
    p = env.current_player()
    rel = [p, (p + 1) & 3, p ^ 2, (p + 3) & 3]
    me = p & 1
    o = np.zeros(415, dtype=np.float32)
    for c in env.get_hands()[p]:
        o[c] = 1
    trick = env.get_current_trick()
    on_trick = {c for c in trick if c >= 0}
    for k in range(4):
        if trick[rel[k]] >= 0:
            o[32 + 32 * k + trick[rel[k]]] = 1
    played_by = [set(i) - set(h) for i, h in zip(env.get_initial_hands(), env.get_hands())]
    for k in range(1, 4):
        for c in played_by[rel[k]] - on_trick:
            o[160 + 32 * (k - 1) + c] = 1
    trump, level, team, coinche = b[22], b[23], b[24], b[25]
    o[256 + trump] = 1
    o[260] = np.float32(level * 10) / np.float32(250)
    o[261] = 1.0 if me == team else 0.0
    o[262] = np.float32(coinche) * np.float32(0.5)
    voids = b[44:48]
    for k in range(1, 4):
        for s in range(4):
            if voids[rel[k]] >> s & 1:
                o[263 + 4 * (k - 1) + s] = 1
    pts, tricks = env.get_points(), env.get_tricks_won()
    o[275] = np.float32(pts[me]) / np.float32(252)
    o[276] = np.float32(pts[1 - me]) / np.float32(252)
    o[277] = np.float32(tricks[me]) * np.float32(0.125)
    o[278] = np.float32(tricks[1 - me]) * np.float32(0.125)
    o[279:351] = np.array(auction_block(env.get_bid_history(), p, env.get_dealer()), dtype=np.float32)
    for i, c in enumerate(env.get_play_order()):
        o[351 + c] = np.float32(i // 4 + 1) * np.float32(0.125)
        o[383 + c] = np.float32(i % 4 + 1) * np.float32(0.25)
    return o
