/*
 * Paints two prints next to each other on one white canvas at their own pixel size, so a minutia
 * needs only its print's offset to find its place. The indices in the trace's pairs are first
 * gathered into a set for each print. Minutiae outside the sets are drawn in one shared colour,
 * then each pair gets a hue and a joining line on top. The trace must come from comparing these
 * same two records, because its view and minutia numbers index straight into them.
 */
#include "pairing_picture.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

constexpr int kGap = 16;

// A minutia as a ring with a tick in its direction (records count angles
// counter-clockwise with y up; the picture's y goes down).
void drawMinutia(QPainter& painter, const fpcore::Minutia& m, QPointF offset, QColor colour) {
    const QPointF at = offset + QPointF(m.x, m.y);
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, 4.0, 4.0);
    // The sine is subtracted, so an angle of pi/2 gives a tick ending 12 pixels above the centre.
    painter.drawLine(at, at + QPointF(12 * std::cos(m.angle), -12 * std::sin(m.angle)));
}

} // namespace

QImage pairingPicture(const Print& probe, const Print& candidate, const fpcore::MatchTrace& trace) {
    const int width = probe.image.width() + kGap + candidate.image.width();
    const int height = std::max(probe.image.height(), candidate.image.height());
    QImage out(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, and nothing else paints the gap or the strip below
    // the shorter image.
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF left(0, 0), right(probe.image.width() + kGap, 0);
    painter.drawImage(left, probe.image);
    painter.drawImage(right, candidate.image);

    // at() throws std::out_of_range for a view the record lacks; the minutia indices further down
    // are used unchecked.
    const auto& pm = probe.record.views.at(trace.probeView).minutiae;
    const auto& cm = candidate.record.views.at(trace.candidateView).minutiae;
    std::set<std::size_t> pairedP, pairedC;
    for (const auto& [i, j] : trace.pairs) {
        pairedP.insert(i);
        pairedC.insert(j);
    }
    // Unpaired minutiae in grey-blue, paired ones in a colour of their own, joined.
    const QColor unpaired(70, 110, 200);
    for (std::size_t i = 0; i < pm.size(); ++i)
        if (!pairedP.count(i))
            drawMinutia(painter, pm[i], left, unpaired);
    for (std::size_t j = 0; j < cm.size(); ++j)
        if (!pairedC.count(j))
            drawMinutia(painter, cm[j], right, unpaired);
    for (std::size_t k = 0; k < trace.pairs.size(); ++k) {
        const auto& [i, j] = trace.pairs[k];
        // Steps of 47 degrees keep successive pairs apart: 0, 47, 94, and k = 8 gives 376 % 360 =
        // 16. A hue comes back only after 360 pairs.
        const QColor colour = QColor::fromHsv(static_cast<int>(k * 47 % 360), 230, 210);
        drawMinutia(painter, pm[i], left, colour);
        drawMinutia(painter, cm[j], right, colour);
        painter.setPen(QPen(colour, 1.0));
        painter.drawLine(left + QPointF(pm[i].x, pm[i].y), right + QPointF(cm[j].x, cm[j].y));
    }
    return out;
}
