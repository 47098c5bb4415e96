"""A float32 NumPy reference of the dense networks, written from their description:
eight partial sums per row summed in lane order, then the tail; layer norm with population
statistics and epsilon 1e-5; ReLU; plain or duelling heads."""
import numpy as np

F = np.float32


def dot_rows(W, x):
    """Row-wise dot products of W [out][in] with x, in the fixed summation order."""
    W = np.asarray(W, dtype=F)
    x = np.asarray(x, dtype=F)
    out, n = W.shape
    m = n - n % 8
    P = np.zeros((out, 8), dtype=F)
    for j in range(0, m, 8):
        P = P + W[:, j:j + 8] * x[j:j + 8]
    s = np.zeros(out, dtype=F)
    for k in range(8):
        s = s + P[:, k]
    for j in range(m, n):
        s = s + W[:, j] * x[j]
    return s


def pattern_sum(v):
    return dot_rows(np.asarray(v, dtype=F)[None, :], np.ones(len(v), dtype=F))[0]


def layer_norm(x, gain, offset):
    n = F(len(x))
    mean = F(pattern_sum(x) / n)
    dev = (x - mean).astype(F)
    var = F(pattern_sum(dev * dev) / n)
    inv = F(F(1) / np.sqrt(F(var + F(1e-5))))
    return ((dev * gain) * inv + offset).astype(F)


def relu(x):
    return np.where(x < 0, F(0), x).astype(F)


class Floats:
    """Takes tensors in file order from one float array."""

    def __init__(self, data):
        self.data = np.asarray(data, dtype=F)
        self.pos = 0

    def take(self, *shape):
        n = int(np.prod(shape))
        t = self.data[self.pos:self.pos + n].reshape(shape)
        self.pos += n
        return t


def hidden_stack(fl, x, dims, h, residual_from=None):
    a = np.asarray(x, dtype=F)
    for i, d in enumerate(dims):
        W, b, g, o = fl.take(h, d), fl.take(h), fl.take(h), fl.take(h)
        y = layer_norm((dot_rows(W, a) + b).astype(F), g, o)
        if residual_from is not None and i >= residual_from:
            y = (a + y).astype(F)
        a = relu(y)
    return a


def head(fl, a, h, n_out, dueling):
    if not dueling:
        W, b = fl.take(n_out, h), fl.take(n_out)
        return (dot_rows(W, a) + b).astype(F)
    vw, vb = fl.take(h), fl.take(1)
    W, b = fl.take(n_out, h), fl.take(n_out)
    V = F(dot_rows(vw[None, :], a)[0] + vb[0])
    adv = (dot_rows(W, a) + b).astype(F)
    S = F(0)
    for v in adv:
        S = F(S + v)
    mean = F(S / F(n_out)) if n_out == 43 else F(S * F(0.03125))
    return ((adv + V) - mean).astype(F)


def bid_net(floats, x, obs_dim, h, layers, dueling):
    fl = Floats(floats)
    a = hidden_stack(fl, np.asarray(x, dtype=F)[:obs_dim], [obs_dim] + [h] * (layers - 1), h)
    return head(fl, a, h, 43, dueling)


def dmc_net(floats, x, obs_dim, h, dueling, residual=False):
    fl = Floats(floats)
    a = hidden_stack(fl, np.asarray(x, dtype=F)[:obs_dim], [obs_dim, h, h], h, 1 if residual else None)
    return head(fl, a, h, 32, dueling)


def bid_count(h, d, layers, dueling):
    return h * (d + 3) + (layers - 1) * h * (h + 3) + 43 * h + 43 + (h + 1 if dueling else 0)


def dmc_count(h, d, dueling):
    return h * (d + 2 * h + 41) + 32 + (h + 1 if dueling else 0)


def write(path, floats):
    np.asarray(floats, dtype="<f4").tofile(path)


def belief_count(h, d, classes):
    return h * (h + d + 6) + 32 * classes * h + 32 * classes
