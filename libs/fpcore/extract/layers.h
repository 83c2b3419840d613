// The few layers the ridge network uses, in plain C++: 3x3 convolutions (with
// dilation), ReLU, 2x2 pooling and nearest upsampling on channel-major float tensors.
// Every sum runs in a fixed order, so the same input gives the same output on every
// run and thread.
#pragma once

#include <string_view>
#include <vector>

namespace fpcore::detail {

struct Tensor {
    int channels = 0;
    int height = 0;
    int width = 0;
    std::vector<float> data; // channel, row, column

    Tensor() = default;
    Tensor(int c, int h, int w)
        : channels(c), height(h), width(w), data(static_cast<std::size_t>(c) * h * w, 0.f) {}
    float* plane(int c) { return data.data() + static_cast<std::size_t>(c) * height * width; }
    const float* plane(int c) const {
        return data.data() + static_cast<std::size_t>(c) * height * width;
    }
};

// A 3x3 convolution with zero padding that keeps the size (padding == dilation).
struct Conv3x3 {
    int in = 0;
    int out = 0;
    int dilation = 1;
    std::vector<float> weight; // out, in, 3, 3 (as PyTorch stores it)
    std::vector<float> bias;   // out
};

Tensor conv3x3(const Tensor& x, const Conv3x3& layer, bool relu);
Tensor maxPool2(const Tensor& x);
Tensor upsampleNearest2(const Tensor& x);
// Channels of a followed by those of b (same size).
Tensor concat(const Tensor& a, const Tensor& b);

// Reads the named tensors of a weights file ("tensor NAME D0 D1 ..." followed by its
// values, "#" comments, "end" last) after checking its first line is `format`. Throws
// std::runtime_error on anything else.
struct NamedTensor {
    std::string_view name;
    std::vector<int> shape;
    std::vector<float> values;
};
std::vector<NamedTensor> readWeights(std::string_view text, std::string_view format);

// The 3x3 convolution `name` of a network's weights (its NAME.weight and NAME.bias, the
// values moved out of `tensors`), checked to take `in` channels. Throws std::runtime_error,
// naming `network`, when it is missing or does not fit.
Conv3x3 takeConv(std::vector<NamedTensor>& tensors, std::string_view network, std::string_view name,
                 int in, int dilation);

} // namespace fpcore::detail
