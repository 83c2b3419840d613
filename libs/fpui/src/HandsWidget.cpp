/*
 * Draws two hands with ten fingers and lets the user pick one by mouse or arrow keys. Painting,
 * hit testing and fingerRect all build their outlines from the same shape table and transform, so
 * what is clicked matches what is drawn at any widget size. Two members hold the state: the chosen
 * finger, which stays within 1 to 10, and a bit mask of enrolled fingers. The setters change that
 * state and request a repaint without emitting anything; fingerChosen comes from user input alone,
 * after the choice has been stored.
 */
#include "HandsWidget.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace fpui {

namespace {

// One hand in a 200 x 200 box, the right hand as drawn: thumb on the left. The left hand
// is its mirror image. Index 0 is the thumb, 4 the little finger.
struct FingerShape {
    // x and y give the top left corner before rotation; angle is in degrees about the finger's own
    // centre, clockwise when positive.
    double x, y, w, h, angle;
};
constexpr FingerShape kShapes[5] = {
    {18, 95, 26, 62, -35}, // thumb, leaning outwards
    {52, 22, 26, 88, -8},  {82, 10, 26, 96, 0}, {112, 18, 26, 90, 6}, {141, 48, 23, 70, 14},
};

} // namespace

HandsWidget::HandsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("hands");
    // Focus by Tab as well as by click, so that the arrow keys work without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Fingers"));
}

QString HandsWidget::fingerName(int finger) {
    static const char* const names[] = {
        QT_TR_NOOP("right thumb"),         QT_TR_NOOP("right index finger"),
        QT_TR_NOOP("right middle finger"), QT_TR_NOOP("right ring finger"),
        QT_TR_NOOP("right little finger"), QT_TR_NOOP("left thumb"),
        QT_TR_NOOP("left index finger"),   QT_TR_NOOP("left middle finger"),
        QT_TR_NOOP("left ring finger"),    QT_TR_NOOP("left little finger")};
    // The check guards the table lookup below; other numbers still get a readable text.
    if (finger < 1 || finger > 10) {
        return tr("finger %1").arg(finger);
    }
    return tr(names[finger - 1]);
}

void HandsWidget::setChosen(int finger) {
    // Out-of-range numbers are dropped here because keyPressEvent searches for chosen_ with no end
    // check.
    if (finger >= 1 && finger <= 10 && finger != chosen_) {
        chosen_ = finger;
        update();
    }
}

void HandsWidget::setEnrolled(int finger, bool enrolled) {
    if (finger < 1 || finger > 10) {
        return;
    }
    // Finger 7, for example, is bit 6, value 64.
    const unsigned bit = 1u << (finger - 1);
    enrolled_ = enrolled ? (enrolled_ | bit) : (enrolled_ & ~bit);
    update();
}

bool HandsWidget::isEnrolled(int finger) const {
    return finger >= 1 && finger <= 10 && (enrolled_ & (1u << (finger - 1)));
}

QTransform HandsWidget::handTransform(bool right) const {
    // Two 200 x 200 boxes side by side with a gap, scaled to fit the widget.
    const double scale = std::min(width() / 440.0, height() / 220.0);
    // Spare room is split evenly: at 600 x 220 the scale is 1 and the drawing starts at x = 80.
    const double left = (width() - 440.0 * scale) / 2;
    const double top = (height() - 220.0 * scale) / 2;
    QTransform t;
    t.translate(left, top);
    t.scale(scale, scale);
    // The call made last acts on a point first, so the left hand is mirrored and then moved: x = 0
    // lands on 210 and x = 200 on 10.
    if (right) {
        t.translate(230, 10);
    } else {
        t.translate(210, 10); // mirrored: the box spans 10..210
        t.scale(-1, 1);
    }
    return t;
}

QPainterPath HandsWidget::palmPath(bool right) const {
    QPainterPath palm;
    palm.addRoundedRect(QRectF(40, 100, 126, 95), 30, 30);
    return handTransform(right).map(palm);
}

// Needs a finger from 1 to 10, which the callers ensure. Both hands share the five shapes: finger
// 7 gives index 6 % 5 = 1, the index finger, and the mirrored transform makes it a left one.
QPainterPath HandsWidget::fingerPath(int finger) const {
    const bool right = finger <= 5;
    const FingerShape& s = kShapes[(finger - 1) % 5];
    QPainterPath shape;
    // Centred on the origin so that the rotation below turns the finger about its middle.
    shape.addRoundedRect(QRectF(-s.w / 2, -s.h / 2, s.w, s.h), s.w / 2, s.w / 2);
    QTransform place;
    place.translate(s.x + s.w / 2, s.y + s.h / 2);
    place.rotate(s.angle);
    return handTransform(right).map(place.map(shape));
}

QRect HandsWidget::fingerRect(int finger) const {
    if (finger < 1 || finger > 10) {
        return {};
    }
    // For a tilted finger this upright box is larger than the outline, so its corners can miss in
    // fingerAt.
    return fingerPath(finger).boundingRect().toRect();
}

int HandsWidget::fingerAt(const QPointF& point) const {
    for (int finger = 1; finger <= 10; ++finger) {
        if (fingerPath(finger).contains(point)) {
            return finger;
        }
    }
    return 0;
}

void HandsWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor skin(236, 208, 180);
    const QColor outline = pal.color(QPalette::WindowText);
    const QColor enrolledFill(90, 170, 90);
    const QColor chosenPen = pal.color(QPalette::Highlight);

    for (bool right : {false, true}) {
        p.setPen(QPen(outline, 1.2));
        p.setBrush(skin);
        p.drawPath(palmPath(right));
    }
    // Fingers follow the palms to cover the overlap: the middle finger reaches down to y = 106,
    // the palm begins at 100.
    for (int finger = 1; finger <= 10; ++finger) {
        const bool chosen = finger == chosen_;
        p.setPen(chosen ? QPen(chosenPen, 4) : QPen(outline, 1.2));
        p.setBrush(isEnrolled(finger) ? enrolledFill : skin);
        p.drawPath(fingerPath(finger));
    }
    p.setPen(outline);
    const QTransform left = handTransform(false), right = handTransform(true);
    // Only the rectangle goes through the transform; painting with the mirrored one would reverse
    // the letters.
    p.drawText(left.mapRect(QRectF(40, 150, 126, 40)).toRect().normalized(), Qt::AlignCenter,
               tr("Left hand"));
    p.drawText(right.mapRect(QRectF(40, 150, 126, 40)).toRect(), Qt::AlignCenter, tr("Right hand"));
    if (hasFocus()) {
        p.setPen(QPen(chosenPen, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}

void HandsWidget::mousePressEvent(QMouseEvent* event) {
    const int finger = fingerAt(event->position());
    // Clicking the finger already chosen emits the signal again, though setChosen then does
    // nothing.
    if (finger != 0 && event->button() == Qt::LeftButton) {
        setChosen(finger);
        emit fingerChosen(finger);
    }
}

void HandsWidget::keyPressEvent(QKeyEvent* event) {
    // Left and right walk the fingers in the order they are drawn.
    static const int order[10] = {10, 9, 8, 7, 6, 1, 2, 3, 4, 5};
    // Position in the drawn row: from finger 6 (position 4), Right moves to position 5, finger 1,
    // the neighbouring thumb.
    int at = 0;
    while (order[at] != chosen_) {
        ++at;
    }
    if (event->key() == Qt::Key_Left && at > 0) {
        setChosen(order[at - 1]);
        emit fingerChosen(chosen_);
    } else if (event->key() == Qt::Key_Right && at < 9) {
        setChosen(order[at + 1]);
        emit fingerChosen(chosen_);
    } else {
        // Other keys, and arrows at either end of the row, go to the base class, which lets the
        // parent have them.
        QWidget::keyPressEvent(event);
    }
}

bool HandsWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int finger = fingerAt(help->pos());
        if (finger != 0) {
            QToolTip::showText(help->globalPos(), fingerName(finger), this);
        } else {
            // Between the fingers an open tip is removed, so it does not go on naming a finger the
            // mouse has left.
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace fpui
