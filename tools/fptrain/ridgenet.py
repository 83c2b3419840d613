"""The ridge network: a small fully-convolutional net that maps a print at the engine's
working resolution (500 ppi) to a clean ridge map and a contact mask, both at half that
resolution. libs/fpcore/extract/ridgenet.cpp runs the same layers in plain C++; the two
must change together (the format version in the weights file guards them)."""

import torch
import torch.nn as nn
import torch.nn.functional as F

import weights_text

FORMAT = "tavolund-ridgenet 1"
# Local contrast normalisation: window side (half-resolution pixels) and variance floor
# (grey levels squared), so flat background is not blown up into ridges.
NORM_WINDOW = 17
NORM_FLOOR = 100.0


def normalise(x):
    """x: N x 1 x H x W grey levels at 500 ppi, H and W multiples of 4. Returns the
    half-resolution input the layers see."""
    x = F.avg_pool2d(x, 2)
    pad = NORM_WINDOW // 2
    mean = F.avg_pool2d(x, NORM_WINDOW, 1, pad, count_include_pad=False)
    sq = F.avg_pool2d(x * x, NORM_WINDOW, 1, pad, count_include_pad=False)
    var = torch.clamp(sq - mean * mean, min=0.0)
    return (x - mean) / torch.sqrt(var + NORM_FLOOR)


class RidgeNet(nn.Module):
    """Half resolution: e1, e2 (c1 channels); quarter: m1, m2 (dilated), m3 (c2);
    back to half, joined with e2: d1 (c1); out: ridge (tanh) and contact (logit). The
    engine reads the widths from the weights' shapes."""

    def __init__(self, c1=8, c2=16):
        super().__init__()
        self.e1 = nn.Conv2d(1, c1, 3, padding=1)
        self.e2 = nn.Conv2d(c1, c1, 3, padding=1)
        self.m1 = nn.Conv2d(c1, c2, 3, padding=1)
        self.m2 = nn.Conv2d(c2, c2, 3, padding=2, dilation=2)
        self.m3 = nn.Conv2d(c2, c2, 3, padding=1)
        self.d1 = nn.Conv2d(c1 + c2, c1, 3, padding=1)
        self.out = nn.Conv2d(c1, 2, 3, padding=1)

    def forward(self, x):
        """x: normalised half-resolution input. Returns raw outputs N x 2 x H x W."""
        e = F.relu(self.e2(F.relu(self.e1(x))))
        m = F.max_pool2d(e, 2)
        m = F.relu(self.m3(F.relu(self.m2(F.relu(self.m1(m))))))
        u = F.interpolate(m, scale_factor=2, mode="nearest")
        d = F.relu(self.d1(torch.cat([u, e], dim=1)))
        return self.out(d)

    def layers(self):
        return [("e1", self.e1), ("e2", self.e2), ("m1", self.m1), ("m2", self.m2),
                ("m3", self.m3), ("d1", self.d1), ("out", self.out)]


def macs_per_half_pixel(net):
    total = 0
    for name, conv in net.layers():
        per = conv.in_channels * conv.out_channels * 9
        total += per / 4 if name.startswith("m") else per
    return total


def write_weights(net, path, comment_lines):
    weights_text.write_weights(net, path, FORMAT, comment_lines)


def read_weights(net, path):
    weights_text.read_weights(net, path, FORMAT)
