#pragma once

#include <QColor>
#include <QWidget>

// A circular progress indicator: a turning arc, animated only while visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr, QColor color = QColor());
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QColor m_color;
    int m_angle = 0;
    int m_timer = 0;
};
