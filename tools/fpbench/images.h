// Reading a benchmark folder's images and its resolution.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace fpbench {

// The image as 8-bit grayscale, row by row; false when it cannot be read.
bool loadGray(const QString& path, std::vector<std::uint8_t>& pixels, int& w, int& h);

// The resolution in the folder's `ppi` file, 500 without one or for a value outside
// 250..1000.
int readPpi(const QString& dir);

} // namespace fpbench
