"""The engine's weights text format, shared by its networks: a format line, comments,
then each layer's weight and bias as "tensor NAME.PART SHAPE..." followed by the values,
eight to a line, and "end"."""

import torch


def write_weights(net, path, format_line, comment_lines):
    with open(path, "w") as f:
        f.write(format_line + "\n")
        for line in comment_lines:
            f.write("# " + line + "\n")
        for name, conv in net.layers():
            for part, t in (("weight", conv.weight), ("bias", conv.bias)):
                t = t.detach().to(torch.float32).contiguous()
                f.write("tensor %s.%s %s\n" % (name, part, " ".join(str(d) for d in t.shape)))
                vals = t.flatten().tolist()
                for i in range(0, len(vals), 8):
                    f.write(" ".join("%.9g" % v for v in vals[i:i + 8]) + "\n")
        f.write("end\n")


def read_weights(net, path, format_line):
    with open(path) as f:
        lines = [l for l in f.read().splitlines() if l and not l.startswith("#")]
    assert lines[0] == format_line, "not a %s file" % format_line
    params = dict(net.named_parameters())
    i = 1
    while lines[i] != "end":
        head = lines[i].split()
        name, shape = head[1], [int(d) for d in head[2:]]
        n = 1
        for d in shape:
            n *= d
        vals = []
        i += 1
        while len(vals) < n:
            vals += [float(v) for v in lines[i].split()]
            i += 1
        with torch.no_grad():
            params[name].copy_(torch.tensor(vals).reshape(shape))
