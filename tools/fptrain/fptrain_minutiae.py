#!/usr/bin/python3
"""fptrain_minutiae: trains the engine's minutia network on synthetic prints with exact
minutia labels.

    tools/fptrain/fptrain_minutiae.py --fpsynth build/bin/fpsynth --work /tmp/fptrain-minutiae \
        --weights libs/fpcore/extract/minutianet.weights \
        --fixture tests/fpcore/data/minutianet_fixture.txt

makes the training prints with fpsynth --labels (unless they are already in --work; the
same sets as fptrain.py), trains on CPU threads, and writes the weights file the engine
embeds and the small fixture its test compares the C++ inference with. Seeded: the same
arguments give the same weights. See README.md beside this file."""

import argparse
import os
import subprocess
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fptrain  # noqa: E402
import minutianet  # noqa: E402

CROP = 160   # full-resolution side of a training crop (40 x 40 cells)
CELL = 4     # working pixels per output cell
SIGMA = 0.8  # the target's spread around a minutia, in cells


def make_data(fpsynth, work):
    dirs = []
    for name, seed, fingers, impressions, extra in fptrain.SETS:
        out = os.path.join(work, name)
        dirs.append(out)
        if os.path.exists(os.path.join(out, "labels", "%d_%d_minutiae.txt" %
                                       (fingers, impressions))):
            continue
        cmd = [fpsynth, "--fingers", str(fingers), "--impressions", str(impressions), "--seed",
               str(seed), "--labels"] + extra + [out]
        print("fptrain: " + " ".join(cmd), flush=True)
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return dirs


def load(dirs):
    """Returns (finger id, image uint8, contact uint8, minutiae N x 4: x, y, angle, type)."""
    items = []
    for d in dirs:
        for name in sorted(os.listdir(d)):
            if not name.endswith(".png") or name.startswith("master"):
                continue
            stem = name[:-4]
            lab = os.path.join(d, "labels", stem)
            if not os.path.exists(lab + "_minutiae.txt"):
                continue
            img = np.asarray(Image.open(os.path.join(d, name)).convert("L"), dtype=np.uint8)
            msk = (np.asarray(Image.open(lab + "_mask.png")) > 127).astype(np.uint8)
            mins = np.loadtxt(lab + "_minutiae.txt", comments="#", ndmin=2).reshape(-1, 4)
            items.append((d + "/" + stem.split("_")[0], img, msk, mins.astype(np.float32)))
    return items


def cell_targets(mins, cells):
    """Targets per cell of a crop: heat (a Gaussian around each minutia, the nearest one
    decides), cos and sin of the nearest minutia's direction, and whether it is a
    bifurcation."""
    heat = np.zeros((cells, cells), np.float32)
    cs = np.zeros((2, cells, cells), np.float32)
    bif = np.zeros((cells, cells), np.float32)
    if len(mins):
        c = (np.arange(cells, dtype=np.float32) + 0.5) * CELL - 0.5
        dx = c[None, None, :] - mins[:, 0, None, None]
        dy = c[None, :, None] - mins[:, 1, None, None]
        d2 = (dx * dx + dy * dy) / (CELL * CELL)
        near = d2.argmin(axis=0)
        best = np.take_along_axis(d2, near[None], 0)[0]
        heat = np.exp(-best / (2 * SIGMA * SIGMA)).astype(np.float32)
        cs[0] = np.cos(mins[near, 2])
        cs[1] = np.sin(mins[near, 2])
        bif = (mins[near, 3] == 2).astype(np.float32)
    return heat, cs, bif


def sample(items, rng, batch, augment=True):
    """A batch of crops scaled 0.8..1.25 and degraded as fptrain.py does it, with their
    minutiae moved into the crop."""
    xs, hs, ds, bs, ms = [], [], [], [], []
    cells = CROP // CELL
    for _ in range(batch):
        _, img, msk, mins = items[rng.randint(len(items))]
        s = rng.uniform(0.8, 1.25) if augment else 1.0
        side = min(int(round(CROP / s)), img.shape[0], img.shape[1])
        for _try in range(10):
            y0 = rng.randint(img.shape[0] - side + 1)
            x0 = rng.randint(img.shape[1] - side + 1)
            if msk[y0:y0 + side, x0:x0 + side].mean() > 0.25:
                break
        crop = [torch.from_numpy(a[y0:y0 + side, x0:x0 + side].astype(np.float32))[None, None]
                for a in (img, msk)]
        if side != CROP:
            crop = [F.interpolate(c, size=(CROP, CROP), mode="bilinear", align_corners=False)
                    for c in crop]
        x, m = crop
        k = CROP / side
        inside = mins[(mins[:, 0] >= x0 - 8) & (mins[:, 0] < x0 + side + 8) &
                      (mins[:, 1] >= y0 - 8) & (mins[:, 1] < y0 + side + 8)].copy()
        inside[:, 0] = (inside[:, 0] - x0 + 0.5) * k - 0.5
        inside[:, 1] = (inside[:, 1] - y0 + 0.5) * k - 0.5
        heat, cs, bif = cell_targets(inside, cells)
        if augment:
            x = fptrain.degrade(x, rng)
        xs.append(x)
        hs.append(torch.from_numpy(heat)[None, None])
        ds.append(torch.from_numpy(cs)[None])
        bs.append(torch.from_numpy(bif)[None, None])
        ms.append(F.avg_pool2d((m > 0.5).float(), CELL))
    return torch.cat(xs), torch.cat(hs), torch.cat(ds), torch.cat(bs), torch.cat(ms)


def loss_of(net, x, heat, cs, bif, contact):
    """Heat: cross-entropy against the Gaussian targets, cells near a minutia weighed up;
    direction and type: only near a minutia, weighed by the target."""
    out = net(minutianet.normalise(x))
    w = 1 + 9 * heat
    h = (F.binary_cross_entropy_with_logits(out[:, 0:1], heat, reduction="none") * w).sum() \
        / w.sum()
    near = heat * (heat > 0.3).float()
    n = near.sum().clamp(min=1)
    d = (((out[:, 1:3] - cs) ** 2).sum(1, keepdim=True) * near).sum() / n
    b = (F.binary_cross_entropy_with_logits(out[:, 3:4], bif, reduction="none") * near).sum() / n
    return h, d, b


def write_fixture(net, items, path):
    """A 64 x 64 crop of a held-out print and the network's raw outputs for it."""
    _, img, msk, _ = items[0]
    ys, xs = np.nonzero(msk)
    cy, cx = int(ys.mean()), int(xs.mean())
    crop = img[cy - 32:cy + 32, cx - 32:cx + 32].astype(np.float32)
    with torch.no_grad():
        out = net(minutianet.normalise(torch.from_numpy(crop)[None, None]))[0]
    with open(path, "w") as f:
        f.write("minutianet-fixture 64 64\n")
        for row in crop.astype(np.int64):
            f.write(" ".join(str(v) for v in row) + "\n")
        for c in range(minutianet.OUTPUTS):
            for row in out[c].tolist():
                f.write(" ".join("%.7g" % v for v in row) + "\n")


def evaluate(net, items, threshold=0.5, reach=8.0):
    """Peaks of the map (3 x 3 local maxima above `threshold`) on whole held-out
    impressions against their labels: the share of labels with a peak within `reach`
    pixels (recall), the share of peaks with a label there (precision), and the median
    direction error of the matched peaks in degrees."""
    found = matched = labels = hits = 0
    errors = []
    for _, img, _, mins in items:
        h, w = img.shape[0] // 4 * 4, img.shape[1] // 4 * 4
        x = torch.from_numpy(img[:h, :w].astype(np.float32))[None, None]
        with torch.no_grad():
            out = net(minutianet.normalise(x))[0]
        p = torch.sigmoid(out[0])
        peak = (p >= threshold) & (p == F.max_pool2d(p[None, None], 3, 1, 1)[0, 0])
        ys, xs = [v.numpy() for v in torch.nonzero(peak, as_tuple=True)]
        px = (xs + 0.5) * CELL - 0.5
        py = (ys + 0.5) * CELL - 0.5
        ang = torch.atan2(out[2], out[1]).numpy()[ys, xs]
        found += len(px)
        labels += len(mins)
        if len(mins) == 0 or len(px) == 0:
            continue
        d = np.hypot(px[:, None] - mins[None, :, 0], py[:, None] - mins[None, :, 1])
        matched += int((d.min(axis=1) <= reach).sum())
        near = d.min(axis=0) <= reach
        for j in np.nonzero(near)[0]:
            i = d[:, j].argmin()
            e = abs((ang[i] - mins[j, 2] + np.pi) % (2 * np.pi) - np.pi)
            errors.append(np.degrees(e))
        hits += int(near.sum())
    return (hits / max(labels, 1), matched / max(found, 1),
            float(np.median(errors)) if errors else 180.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fpsynth", default="build/bin/fpsynth")
    ap.add_argument("--work", default="/tmp/fptrain-minutiae")
    ap.add_argument("--weights", default="libs/fpcore/extract/minutianet.weights")
    ap.add_argument("--fixture", default="tests/fpcore/data/minutianet_fixture.txt")
    ap.add_argument("--steps", type=int, default=4000)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--widths", default="8,16",
                    help="channels at half and at quarter resolution")
    ap.add_argument("--evaluate", metavar="WEIGHTS",
                    help="only measure these weights' peaks on the held-out prints")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.RandomState(args.seed)
    t0 = time.time()
    items = load(make_data(args.fpsynth, args.work))
    fingers = sorted(set(i[0] for i in items))
    held = set(fingers[::20])  # every 20th finger is kept out of training
    train = [i for i in items if i[0] not in held]
    val = [i for i in items if i[0] in held]
    print("fptrain: %d training impressions (%d minutiae), %d held out (%d fingers), "
          "loaded in %.0f s" % (len(train), sum(len(i[3]) for i in train), len(val), len(held),
                                time.time() - t0), flush=True)
    if args.evaluate:
        net = minutianet.MinutiaNet(*minutianet.widths_of(args.evaluate))
        minutianet.read_weights(net, args.evaluate)
        net.eval()
        for t in (0.3, 0.5, 0.7):
            r, pr, e = evaluate(net, val, t)
            print("fptrain: %s: peaks above %.1f find %.1f%% of the held-out minutiae within 8 px,"
                  " %.1f%% of them true, direction error median %.1f degrees" %
                  (args.evaluate, t, 100 * r, 100 * pr, e))
        return
    vrng = np.random.RandomState(12345)
    vbatch = [sample(val, vrng, 16, augment=bool(k % 2)) for k in range(4)]

    c1, c2 = (int(v) for v in args.widths.split(","))
    net = minutianet.MinutiaNet(c1, c2)
    print("fptrain: %d parameters, %.0f multiply-adds per half-resolution pixel" %
          (sum(p.numel() for p in net.parameters()), minutianet.macs_per_half_pixel(net)),
          flush=True)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps,
                                                pct_start=0.1)
    t1 = time.time()
    run = np.zeros(3)
    every = 250
    for step in range(1, args.steps + 1):
        losses = loss_of(net, *sample(train, rng, args.batch))
        opt.zero_grad()
        (losses[0] + 0.5 * losses[1] + 0.2 * losses[2]).backward()
        opt.step()
        sched.step()
        run += [v.item() for v in losses]
        if step % every == 0 or step == args.steps:
            with torch.no_grad():
                val_l = np.mean([[v.item() for v in loss_of(net, *b)] for b in vbatch], axis=0)
            n = every if step % every == 0 else step % every
            t = run / n
            print("step %5d  train heat %.4f dir %.4f type %.4f  held-out heat %.4f dir %.4f "
                  "type %.4f  %.0f s" % (step, t[0], t[1], t[2], val_l[0], val_l[1], val_l[2],
                                          time.time() - t1), flush=True)
            run[:] = 0
    minutes = (time.time() - t0) / 60
    net.eval()
    minutianet.write_weights(net, args.weights, [
        "minutia network for libs/fpcore, trained by tools/fptrain/fptrain_minutiae.py on",
        "synthetic prints only (fpsynth sets %s)" %
        ", ".join("%s seed %d" % (s[0], s[1]) for s in fptrain.SETS),
        "widths %d,%d steps %d batch %d lr %g seed %d; held-out heat %.4f dir %.4f type %.4f" %
        (c1, c2, args.steps, args.batch, args.lr, args.seed, val_l[0], val_l[1], val_l[2])])
    write_fixture(net, val, args.fixture)
    r, pr, e = evaluate(net, val)
    print("fptrain: held-out peaks above 0.5 find %.1f%% of the minutiae within 8 px, %.1f%% "
          "of them true, direction error median %.1f degrees" % (100 * r, 100 * pr, e))
    print("fptrain: wrote %s and %s in %.1f minutes" % (args.weights, args.fixture, minutes))


if __name__ == "__main__":
    main()
