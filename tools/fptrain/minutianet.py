"""The minutia network: a small fully-convolutional net that maps a print at the engine's
working resolution (500 ppi) to a map of minutiae at a quarter of that resolution: per
cell of 4 x 4 working pixels the chance that a minutia lies there, its direction and its
type. libs/fpcore/extract/minutianet.cpp runs the same layers in plain C++; the two must
change together (the format version in the weights file guards them)."""

import torch
import torch.nn as nn
import torch.nn.functional as F

import weights_text

import ridgenet

FORMAT = "tavolund-minutianet 1"
normalise = ridgenet.normalise  # the same half-resolution input as the ridge network
OUTPUTS = 4  # minutia logit, cos and sin of its direction, bifurcation logit


class MinutiaNet(nn.Module):
    """Half resolution: e1, e2 (c1 channels); 2 x 2 max pooling; quarter: m1, m2
    (dilated 2), m3 (dilated 4), m4 (c2 channels); out: the four outputs per quarter
    cell. The engine reads the widths from the weights' shapes."""

    def __init__(self, c1=8, c2=16):
        super().__init__()
        self.e1 = nn.Conv2d(1, c1, 3, padding=1)
        self.e2 = nn.Conv2d(c1, c1, 3, padding=1)
        self.m1 = nn.Conv2d(c1, c2, 3, padding=1)
        self.m2 = nn.Conv2d(c2, c2, 3, padding=2, dilation=2)
        self.m3 = nn.Conv2d(c2, c2, 3, padding=4, dilation=4)
        self.m4 = nn.Conv2d(c2, c2, 3, padding=1)
        self.out = nn.Conv2d(c2, OUTPUTS, 3, padding=1)

    def forward(self, x):
        """x: normalised half-resolution input. Returns raw outputs N x 4 x H/2 x W/2."""
        e = F.relu(self.e2(F.relu(self.e1(x))))
        m = F.max_pool2d(e, 2)
        for conv in (self.m1, self.m2, self.m3, self.m4):
            m = F.relu(conv(m))
        return self.out(m)

    def layers(self):
        return [("e1", self.e1), ("e2", self.e2), ("m1", self.m1), ("m2", self.m2),
                ("m3", self.m3), ("m4", self.m4), ("out", self.out)]


def macs_per_half_pixel(net):
    total = 0
    for name, conv in net.layers():
        per = conv.in_channels * conv.out_channels * 9
        total += per if name.startswith("e") else per / 4
    return total


def write_weights(net, path, comment_lines):
    weights_text.write_weights(net, path, FORMAT, comment_lines)


def read_weights(net, path):
    weights_text.read_weights(net, path, FORMAT)


def widths_of(path):
    """The (c1, c2) widths a weights file was trained with, from its shapes."""
    c1 = c2 = None
    with open(path) as f:
        for line in f:
            if line.startswith("tensor e1.weight"):
                c1 = int(line.split()[2])
            elif line.startswith("tensor m1.weight"):
                c2 = int(line.split()[2])
    return c1, c2
