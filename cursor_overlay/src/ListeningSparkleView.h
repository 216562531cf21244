#pragma once

#include "Sparvel/SparvelExport.h"

#include <QColor>
#include <QWidget>

class QAbstractAnimation;

namespace Sparvel {

// The filled star that pulses while the assistant listens: violet at full size to teal at 1.2 and
// back, 0.8 s each way, for as long as the view is shown.
class SPARVEL_EXPORT ListeningSparkleView : public QWidget {
    Q_OBJECT

public:
    explicit ListeningSparkleView(QWidget* parent = nullptr);

    // Where the star is drawn; an empty rectangle means the whole view.
    void setSparkleFrame(const QRectF& frame);

    // 0: pulse off (violet, scale 1); 1: pulse on (teal, scale 1.2).
    qreal pulseProgress() const { return progress; }
    QColor currentColor() const;
    qreal currentScale() const;

    QAbstractAnimation* animation() const { return pulseAnimation; }

Q_SIGNALS:
    void updated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setProgress(qreal value);

    QAbstractAnimation* pulseAnimation = nullptr;
    QRectF sparkleFrame;
    qreal progress = 0;
};

} // namespace Sparvel
