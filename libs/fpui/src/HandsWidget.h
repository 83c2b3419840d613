// Two hands seen from above, left hand on the left, with ten clickable fingers numbered
// by their ISO finger positions: 1 right thumb .. 5 right little, 6 left thumb .. 10 left
// little. The chosen finger is outlined, enrolled fingers are filled.
#pragma once

#include <QPainterPath>
#include <QWidget>

namespace fpui {

class HandsWidget : public QWidget {
    Q_OBJECT
public:
    explicit HandsWidget(QWidget* parent = nullptr);

    void setChosen(int finger);
    int chosen() const { return chosen_; }
    void setEnrolled(int finger, bool enrolled);
    bool isEnrolled(int finger) const;

    // Where a finger is drawn, in widget coordinates (for clicks and tooltips).
    Q_INVOKABLE QRect fingerRect(int finger) const;
    // The finger at a point, 0 for none.
    int fingerAt(const QPointF& point) const;

    QSize sizeHint() const override { return {440, 220}; }
    QSize minimumSizeHint() const override { return {300, 150}; }

    static QString fingerName(int finger);

signals:
    void fingerChosen(int finger);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPainterPath fingerPath(int finger) const;
    QPainterPath palmPath(bool right) const;
    QTransform handTransform(bool right) const;

    int chosen_ = 2;
    unsigned enrolled_ = 0;
};

} // namespace fpui
