/*
 * Turns a captured image into a feature record or a refusal text, and shows the capture in a
 * label. The extraction copies the image into a packed gray buffer for fpcore and reports failures
 * as text, not as exceptions. The view keeps the unscaled image, and both a new capture and a
 * resize draw from it.
 */
#include "Capture.h"

#include <QCoreApplication>
#include <QPixmap>

#include <exception>

namespace fpui {

Features extractFeatures(const QImage& image, int ppi, int fingerPosition) {
    Features result;
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // fpcore wants rows without padding.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(gray.width()) * gray.height());
    for (int y = 0; y < gray.height(); ++y) {
        // QImage aligns each scan line to 4 bytes, so a 5-pixel row takes 8; copying row by row
        // drops the 3 spare bytes.
        const uchar* row = gray.constScanLine(y);
        std::copy(row, row + gray.width(),
                  pixels.begin() + static_cast<std::ptrdiff_t>(y) * gray.width());
    }
    try {
        fpcore::ImageView view{pixels.data(), gray.width(), gray.height(), ppi};
        fpcore::Record record = fpcore::extract(view, fingerPosition);
        if (fpcore::isUsable(record)) {
            result.record = std::move(record);
        } else {
            result.refusal = QCoreApplication::translate("fpui", "Too few features, try again");
        }
    } catch (const std::exception&) {
        result.refusal = QCoreApplication::translate("fpui", "Too few features, try again");
    }
    return result;
}

CaptureView::CaptureView(QWidget* parent) : QLabel(parent) {
    setObjectName("capture");
    setMinimumSize(160, 200);
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::StyledPanel);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWordWrap(true);
}

void CaptureView::show(const QImage& image) {
    image_ = image;
    refresh();
}

void CaptureView::showNothing(const QString& text) {
    image_ = QImage();
    QLabel::clear();
    setText(text);
}

void CaptureView::clear() {
    image_ = QImage();
    QLabel::clear();
}

void CaptureView::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void CaptureView::refresh() {
    // Without an image the label keeps its present text, so a resize does not wipe the message
    // from showNothing.
    if (image_.isNull()) {
        return;
    }
    // Scaling starts from the kept original, so repeated resizes do not add up blur.
    setPixmap(QPixmap::fromImage(image_).scaled(contentsRect().size(), Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation));
}

} // namespace fpui
