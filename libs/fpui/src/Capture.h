// What both dialogs do with a captured image: show it and turn it into a feature set.
#pragma once

#include <fpcore/fpcore.h>

#include <QImage>
#include <QLabel>
#include <QString>

#include <optional>

namespace fpui {

// The feature set of a capture, or why the capture cannot be used.
struct Features {
    std::optional<fpcore::Record> record;
    QString refusal;
};

Features extractFeatures(const QImage& image, int ppi, int fingerPosition);

// The last capture, scaled to the label, so the user sees what the reader saw.
class CaptureView : public QLabel {
public:
    explicit CaptureView(QWidget* parent = nullptr);
    void show(const QImage& image);
    // No image, and a short text that says why.
    void showNothing(const QString& text);
    void clear();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QImage image_;
};

} // namespace fpui
