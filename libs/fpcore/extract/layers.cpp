// Convolution runs row by row: for each output row and channel, every input channel's
// three source rows are scaled and added into one accumulator row, the inner loop
// contiguous over x so that the compiler vectorises it.
#include "extract/layers.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

namespace fpcore::detail {

// The kernel is centred and samples beyond the image count as zero, so the output keeps the
// input's width and height at any dilation.
Tensor conv3x3(const Tensor& x, const Conv3x3& layer, bool relu) {
    if (x.channels != layer.in)
        throw std::logic_error("conv3x3: channel count mismatch");
    const int w = x.width, h = x.height, d = layer.dilation;
    // Four output channels at a time share each load of a source row; every output
    // still sums bias, then input channels, rows and columns in the same order.
    constexpr int kGroup = 4;
    Tensor y(layer.out, h, w);
    // Holds one row of w sums for each output of the group, back to back: output g starts at g *
    // w. The buffer is reused for every image row, so it must be refilled with the biases before
    // anything is added.
    std::vector<float> acc(static_cast<std::size_t>(w) * kGroup);
    for (int o0 = 0; o0 < layer.out; o0 += kGroup) {
        // The last group takes what is left: 10 output channels run as groups of 4, 4 and 2.
        const int group = std::min(kGroup, layer.out - o0);
        for (int row = 0; row < h; ++row) {
            for (int g = 0; g < group; ++g)
                std::fill_n(acc.begin() + static_cast<std::ptrdiff_t>(g) * w, w,
                            layer.bias[static_cast<std::size_t>(o0 + g)]);
            for (int i = 0; i < layer.in; ++i) {
                const float* src = x.plane(i);
                for (int ky = 0; ky < 3; ++ky) {
                    const int sy = row + (ky - 1) * d;
                    // A source row above or below the image would add only zeros, so it is
                    // skipped.
                    if (sy < 0 || sy >= h)
                        continue;
                    const float* s = src + static_cast<std::size_t>(sy) * w;
                    for (int kx = 0; kx < 3; ++kx) {
                        const int dx = (kx - 1) * d;
                        // Limits xx so that xx + dx stays inside the source row. With w = 10 and d
                        // = 2, the left tap (dx = -2) covers xx 2 to 9 and the right tap (dx = 2)
                        // covers 0 to 7. When the dilation reaches the width, the range is empty
                        // for both side taps.
                        const int x0 = std::max(0, -dx), x1 = std::min(w, w - dx);
                        const float* sp = s + dx;
                        float c[kGroup] = {};
                        // Weights lie in the order output, input, kernel row, kernel column. With
                        // 3 inputs, output 5, input 2 and the centre tap start at (5 * 3 + 2) * 9
                        // + 4 = 157.
                        for (int g = 0; g < group; ++g)
                            c[g] =
                                layer.weight[(static_cast<std::size_t>(o0 + g) * layer.in + i) * 9 +
                                             static_cast<std::size_t>(ky * 3 + kx)];
                        float* a0 = acc.data();
                        if (group == kGroup) {
                            float *a1 = a0 + w, *a2 = a1 + w, *a3 = a2 + w;
                            for (int xx = x0; xx < x1; ++xx) {
                                const float v = sp[xx];
                                a0[xx] += c[0] * v;
                                a1[xx] += c[1] * v;
                                a2[xx] += c[2] * v;
                                a3[xx] += c[3] * v;
                            }
                        } else {
                            // A short group has fewer than four accumulator rows in use, so it
                            // loops over them instead of using the fixed a0 to a3.
                            for (int g = 0; g < group; ++g) {
                                float* a = a0 + static_cast<std::ptrdiff_t>(g) * w;
                                for (int xx = x0; xx < x1; ++xx)
                                    a[xx] += c[g] * sp[xx];
                            }
                        }
                    }
                }
            }
            for (int g = 0; g < group; ++g) {
                const float* a = acc.data() + static_cast<std::ptrdiff_t>(g) * w;
                float* out = y.plane(o0 + g) + static_cast<std::size_t>(row) * w;
                // Clipping waits until every input channel has been added; cutting negative
                // partial sums earlier would change the result.
                for (int xx = 0; xx < w; ++xx)
                    out[xx] = relu ? std::max(a[xx], 0.f) : a[xx];
            }
        }
    }
    return y;
}

// Halving rounds down, so an odd last row or column is ignored: a width of 5 gives 2 outputs, from
// columns 0 to 3.
Tensor maxPool2(const Tensor& x) {
    Tensor y(x.channels, x.height / 2, x.width / 2);
    for (int c = 0; c < x.channels; ++c) {
        const float* s = x.plane(c);
        float* t = y.plane(c);
        for (int row = 0; row < y.height; ++row)
            for (int col = 0; col < y.width; ++col) {
                const float* p = s + static_cast<std::size_t>(2 * row) * x.width + 2 * col;
                t[static_cast<std::size_t>(row) * y.width + col] =
                    std::max(std::max(p[0], p[1]), std::max(p[x.width], p[x.width + 1]));
            }
    }
    return y;
}

// Each value fills a 2 by 2 square. An odd size does not survive maxPool2 followed by this: 5
// becomes 2, then 4, and concat would refuse to join it with the 5-wide original.
Tensor upsampleNearest2(const Tensor& x) {
    Tensor y(x.channels, x.height * 2, x.width * 2);
    for (int c = 0; c < x.channels; ++c) {
        const float* s = x.plane(c);
        float* t = y.plane(c);
        for (int row = 0; row < y.height; ++row)
            for (int col = 0; col < y.width; ++col)
                t[static_cast<std::size_t>(row) * y.width + col] =
                    s[static_cast<std::size_t>(row / 2) * x.width + col / 2];
    }
    return y;
}

// The channels of a come first, then those of b, so a layer trained on the joined tensor depends
// on the argument order. Appending whole buffers works because channels are stored plane after
// plane.
Tensor concat(const Tensor& a, const Tensor& b) {
    if (a.width != b.width || a.height != b.height)
        throw std::logic_error("concat: size mismatch");
    Tensor y(a.channels + b.channels, a.height, a.width);
    std::copy(a.data.begin(), a.data.end(), y.data.begin());
    std::copy(b.data.begin(), b.data.end(),
              y.data.begin() + static_cast<std::ptrdiff_t>(a.data.size()));
    return y;
}

namespace {

// Hands out the lines that carry content, passing over empty ones and those starting with '#'. The
// lines are views into text, which must outlive them.
struct Lines {
    std::string_view text;
    std::size_t pos = 0;
    bool next(std::string_view& line) {
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos)
                end = text.size();
            line = text.substr(pos, end - pos);
            // After a last line without a newline this is one past the size, which the loop test
            // treats as the end.
            pos = end + 1;
            if (!line.empty() && line.front() != '#')
                return true;
        }
        return false;
    }
};

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        // Trailing spaces leave i and j both at the end of the line, and no empty word is added.
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

[[noreturn]] void bad(const std::string& what) {
    throw std::runtime_error("ridge network weights: " + what);
}

} // namespace

// Expects the format line, then for each tensor a head line with name and dimensions followed by
// its values, and finally "end". Anything malformed throws.
std::vector<NamedTensor> readWeights(std::string_view text, std::string_view format) {
    Lines lines{text};
    std::string_view line;
    if (!lines.next(line) || line != format)
        bad("not a " + std::string(format) + " file");
    std::vector<NamedTensor> out;
    while (true) {
        if (!lines.next(line))
            bad("no end line");
        // The end line is accepted only between tensors, and running out of text before it is an
        // error, so a truncated file cannot pass as complete.
        if (line == "end")
            return out;
        std::vector<std::string_view> head = words(line);
        if (head.size() < 3 || head[0] != "tensor")
            bad("expected a tensor line, got '" + std::string(line) + "'");
        NamedTensor t;
        t.name = head[1];
        // The product of the dimensions is the number of values to read: a shape of 8 3 3 3 needs
        // 216.
        std::size_t count = 1;
        for (std::size_t i = 2; i < head.size(); ++i) {
            int d = 0;
            auto r = std::from_chars(head[i].data(), head[i].data() + head[i].size(), d);
            if (r.ec != std::errc{} || d <= 0 || d > 4096)
                bad("bad shape of " + std::string(t.name));
            t.shape.push_back(d);
            count *= static_cast<std::size_t>(d);
        }
        t.values.reserve(count);
        // Values may be spread over lines freely, but a tensor must finish at a line's end. The
        // count is tested only between lines, so surplus values on the last one are caught below.
        while (t.values.size() < count) {
            if (!lines.next(line))
                bad(std::string(t.name) + " is cut short");
            for (std::string_view v : words(line)) {
                float f = 0;
                auto r = std::from_chars(v.data(), v.data() + v.size(), f);
                // The whole word must be consumed, so "1.5x" is refused rather than read as 1.5.
                if (r.ec != std::errc{} || r.ptr != v.data() + v.size())
                    bad("bad value in " + std::string(t.name));
                t.values.push_back(f);
            }
        }
        if (t.values.size() != count)
            bad(std::string(t.name) + " has too many values");
        out.push_back(std::move(t));
    }
}

// Take each layer once: its values are moved out of the list, while its name and shape stay behind
// and would still be found.
Conv3x3 takeConv(std::vector<NamedTensor>& tensors, std::string_view network, std::string_view name,
                 int in, int dilation) {
    const std::string prefix = std::string(network) + " weights: ";
    auto find = [&](const std::string& tensor) -> NamedTensor& {
        for (NamedTensor& t : tensors)
            if (t.name == tensor)
                return t;
        throw std::runtime_error(prefix + "no " + tensor);
    };
    NamedTensor& w = find(std::string(name) + ".weight");
    NamedTensor& b = find(std::string(name) + ".bias");
    // The weight shape is outputs, inputs, 3, 3, with one bias per output. For in = 3, a weight of
    // 8 3 3 3 needs a bias of shape 8.
    if (w.shape.size() != 4 || w.shape[1] != in || w.shape[2] != 3 || w.shape[3] != 3 ||
        b.shape != std::vector<int>{w.shape[0]})
        throw std::runtime_error(prefix + std::string(name) + " does not fit the layers before it");
    return Conv3x3{in, w.shape[0], dilation, std::move(w.values), std::move(b.values)};
}

} // namespace fpcore::detail
