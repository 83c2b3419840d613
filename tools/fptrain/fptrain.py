#!/usr/bin/python3
"""fptrain: trains the engine's ridge network on synthetic prints with exact labels.

    tools/fptrain/fptrain.py --fpsynth build/bin/fpsynth --work /tmp/fptrain \
        --weights libs/fpcore/extract/ridgenet.weights \
        --fixture tests/fpcore/data/ridgenet_fixture.txt

makes the training prints with fpsynth --labels (unless they are already in --work),
trains on two CPU threads, and writes the weights file the engine embeds and the small
fixture its test compares the C++ inference with. Seeded: the same arguments give the same
weights. See README.md beside this file."""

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
import ridgenet  # noqa: E402

# The synthetic sets: (name, seed, fingers, impressions, extra fpsynth arguments). Normal,
# noisy and distorted, and narrower partial prints turned further.
SETS = [
    ("normal", 4001, 120, 4, []),
    ("noisy", 4002, 120, 4, ["--noise", "2", "--distortion", "1.5"]),
    ("partial", 4003, 80, 4, ["--size", "300x400", "--noise", "1.5", "--rotation", "30"]),
]
CROP = 128  # full-resolution side of a training crop


def make_data(fpsynth, work):
    dirs = []
    for name, seed, fingers, impressions, extra in SETS:
        out = os.path.join(work, name)
        dirs.append(out)
        if os.path.isdir(os.path.join(out, "labels")):
            continue
        cmd = [fpsynth, "--fingers", str(fingers), "--impressions", str(impressions), "--seed",
               str(seed), "--labels"] + extra + [out]
        print("fptrain: " + " ".join(cmd), flush=True)
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return dirs


def load(dirs):
    """Returns lists of (image, ridges -1..1, contact 0/1) float arrays and finger ids."""
    items = []
    for d in dirs:
        for name in sorted(os.listdir(d)):
            if not name.endswith(".png") or name.startswith("master"):
                continue
            stem = name[:-4]
            lab = os.path.join(d, "labels", stem)
            if not os.path.exists(lab + "_ridges.png"):
                continue
            img = np.asarray(Image.open(os.path.join(d, name)).convert("L"), dtype=np.float32)
            rid = np.asarray(Image.open(lab + "_ridges.png"), dtype=np.float32) / 127.5 - 1.0
            msk = (np.asarray(Image.open(lab + "_mask.png")) > 127).astype(np.float32)
            items.append((d + "/" + stem.split("_")[0], img, rid, msk))
    return items


def gaussian_blur(x, sigma):
    if sigma < 0.3:
        return x
    r = 3
    t = torch.arange(-r, r + 1, dtype=torch.float32)
    k = torch.exp(-t * t / (2 * sigma * sigma))
    k = k / k.sum()
    x = F.conv2d(F.pad(x, (r, r, 0, 0), mode="replicate"), k.view(1, 1, 1, -1))
    return F.conv2d(F.pad(x, (0, 0, r, r), mode="replicate"), k.view(1, 1, -1, 1))


def degrade(x, rng):
    """Random gamma, contrast and offset, blur and noise, quantised to 8 bits as a sensor
    would (x: grey levels 0..255)."""
    x = x / 255.0
    x = torch.clamp(x, 1e-4, 1.0) ** rng.uniform(0.6, 1.6)
    x = x * 255.0 * rng.uniform(0.5, 1.2) + rng.uniform(-20, 40)
    x = gaussian_blur(x, rng.uniform(0, 1.2))
    x = x + torch.randn(x.shape, generator=torch.Generator().manual_seed(
        int(rng.randint(1 << 30)))) * rng.uniform(0, 12)
    return torch.clamp(torch.round(x), 0, 255)


def sample(items, rng, batch, augment=True):
    """A batch of crops: scale 0.8..1.25 (other resolutions and ridge periods), contrast,
    gamma, blur and noise, then quantised to 8 bits as a sensor would."""
    xs, rs, ms = [], [], []
    for _ in range(batch):
        _, img, rid, msk = items[rng.randint(len(items))]
        s = rng.uniform(0.8, 1.25) if augment else 1.0
        side = min(int(round(CROP / s)), img.shape[0], img.shape[1])
        for _try in range(10):
            y0 = rng.randint(img.shape[0] - side + 1)
            x0 = rng.randint(img.shape[1] - side + 1)
            if msk[y0:y0 + side, x0:x0 + side].mean() > 0.15:
                break
        crop = [torch.from_numpy(np.ascontiguousarray(a[y0:y0 + side, x0:x0 + side]))[None, None]
                for a in (img, rid, msk)]
        if side != CROP:
            crop = [F.interpolate(c, size=(CROP, CROP), mode="bilinear", align_corners=False)
                    for c in crop]
        x, r, m = crop
        if augment:
            x = degrade(x, rng)
        xs.append(x)
        rs.append(r)
        ms.append((m > 0.5).float())
    return torch.cat(xs), torch.cat(rs), torch.cat(ms)


def targets(r, m):
    """Labels at the network's half resolution: ridge value, and the contact with a
    weight that keeps the ridge loss inside the contact."""
    r2 = F.avg_pool2d(r, 2)
    m2 = F.avg_pool2d(m, 2)
    return r2, m2, (m2 > 0.99).float()


def loss_of(net, x, r, m):
    out = net(ridgenet.normalise(x))
    r2, m2, w = targets(r, m)
    ridge = ((torch.tanh(out[:, 0:1]) - r2) ** 2 * w).sum() / w.sum().clamp(min=1)
    contact = F.binary_cross_entropy_with_logits(out[:, 1:2], m2)
    return ridge, contact


def write_fixture(net, items, path):
    """A 48 x 48 crop of a held-out print and the network's raw outputs for it, for the
    test that checks the C++ inference against this one."""
    _, img, _, msk = items[0]
    ys, xs = np.nonzero(msk)
    cy, cx = int(ys.mean()), int(xs.mean())
    crop = img[cy - 24:cy + 24, cx - 24:cx + 24].astype(np.float32)
    with torch.no_grad():
        out = net(ridgenet.normalise(torch.from_numpy(crop)[None, None]))[0]
    with open(path, "w") as f:
        f.write("ridgenet-fixture 48 48\n")
        for row in crop.astype(np.int64):
            f.write(" ".join(str(v) for v in row) + "\n")
        for c in range(2):
            for row in out[c].tolist():
                f.write(" ".join("%.7g" % v for v in row) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fpsynth", default="build/bin/fpsynth")
    ap.add_argument("--work", default="/tmp/fptrain")
    ap.add_argument("--weights", default="libs/fpcore/extract/ridgenet.weights")
    ap.add_argument("--fixture", default="tests/fpcore/data/ridgenet_fixture.txt")
    ap.add_argument("--steps", type=int, default=4000)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--widths", default="8,16",
                    help="channels at half and at quarter resolution")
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
    print("fptrain: %d training impressions, %d held out (%d fingers), loaded in %.0f s" %
          (len(train), len(val), len(held), time.time() - t0), flush=True)
    vrng = np.random.RandomState(12345)
    vbatch = [sample(val, vrng, 16, augment=bool(k % 2)) for k in range(4)]

    c1, c2 = (int(v) for v in args.widths.split(","))
    net = ridgenet.RidgeNet(c1, c2)
    print("fptrain: %d parameters, %.0f multiply-adds per half-resolution pixel" %
          (sum(p.numel() for p in net.parameters()), ridgenet.macs_per_half_pixel(net)),
          flush=True)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=args.steps,
                                                pct_start=0.1)
    t1 = time.time()
    run_r = run_c = 0.0
    for step in range(1, args.steps + 1):
        x, r, m = sample(train, rng, args.batch)
        lr_, lc = loss_of(net, x, r, m)
        opt.zero_grad()
        (lr_ + 0.2 * lc).backward()
        opt.step()
        sched.step()
        run_r += lr_.item()
        run_c += lc.item()
        if step % 250 == 0 or step == args.steps:
            with torch.no_grad():
                vr = sum(loss_of(net, *b)[0].item() for b in vbatch) / len(vbatch)
                vc = sum(loss_of(net, *b)[1].item() for b in vbatch) / len(vbatch)
            n = 250 if step % 250 == 0 else step % 250
            print("step %5d  train ridge %.4f contact %.4f  held-out ridge %.4f contact %.4f"
                  "  %.0f s" % (step, run_r / n, run_c / n, vr, vc, time.time() - t1), flush=True)
            run_r = run_c = 0.0
    minutes = (time.time() - t0) / 60
    net.eval()
    ridgenet.write_weights(net, args.weights, [
        "ridge network for libs/fpcore, trained by tools/fptrain/fptrain.py on synthetic",
        "prints only (fpsynth sets %s)" % ", ".join("%s seed %d" % (s[0], s[1]) for s in SETS),
        "widths %d,%d steps %d batch %d lr %g seed %d; held-out ridge loss %.4f contact %.4f" %
        (c1, c2, args.steps, args.batch, args.lr, args.seed, vr, vc)])
    write_fixture(net, val, args.fixture)
    print("fptrain: wrote %s and %s in %.1f minutes" % (args.weights, args.fixture, minutes))


if __name__ == "__main__":
    main()
