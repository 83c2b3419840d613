/*
 * Decodes image files through Qt into tightly packed gray buffers and reads a folder's resolution.
 */
#include "images.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>

namespace fpbench {

bool loadGray(const QString& path, std::vector<std::uint8_t>& pixels, int& w, int& h) {
    QImage img(path);
    if (img.isNull())
        return false;
    img = img.convertToFormat(QImage::Format_Grayscale8);
    w = img.width();
    h = img.height();
    pixels.resize(static_cast<std::size_t>(w) * h);
    // QImage pads its scan lines to 4 bytes, so a row 5 wide takes 8 there and 5 here; one block
    // copy would shear the image.
    for (int y = 0; y < h; ++y)
        std::copy_n(img.constScanLine(y), w, pixels.data() + static_cast<std::size_t>(y) * w);
    return true;
}

int readPpi(const QString& dir) {
    QFile f(QDir(dir).filePath("ppi"));
    if (!f.open(QIODevice::ReadOnly))
        return 500;
    bool ok = false;
    int ppi = QString::fromUtf8(f.readAll()).trimmed().toInt(&ok);
    return ok && ppi >= 250 && ppi <= 1000 ? ppi : 500;
}

} // namespace fpbench
