#pragma once

#include "Sparvel/SparvelExport.h"

#include <QColor>
#include <QWidget>

class QAbstractAnimation;

namespace Sparvel {

// Two dashed star outlines whose dashes run around the star while the assistant works; the second
// outline's dashes sit in the middle of the first one's gaps.
class SPARVEL_EXPORT ProcessingSparkleView : public QWidget {
    Q_OBJECT

public:
    ProcessingSparkleView(QColor tealColor, QColor purpleColor, QWidget* parent = nullptr);

    void setSparkleFrame(const QRectF& frame);

    qreal phase() const { return dashPhase; }
    QColor tealColor() const { return teal; }
    QColor purpleColor() const { return purple; }

    QAbstractAnimation* animation() const { return phaseAnimation; }

Q_SIGNALS:
    void updated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setPhase(qreal value);

    QAbstractAnimation* phaseAnimation = nullptr;
    QRectF sparkleFrame;
    qreal dashPhase = 0;
    QColor teal;
    QColor purple;
};

} // namespace Sparvel
