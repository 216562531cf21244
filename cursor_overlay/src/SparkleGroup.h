#pragma once

#include "Sparvel/SparkleViewModel.h"
#include "Sparvel/SparvelExport.h"

#include <QWidget>

namespace Sparvel {

// Picks the sparkle for the view model's state and draws it in an 18 x 18 frame centred in the group.
// A change of state replaces the inner view, so its animation starts from the beginning.
class SPARVEL_EXPORT SparkleGroup : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal frameSide = 18;

    explicit SparkleGroup(SparkleViewModel& viewModel, QWidget* parent = nullptr);

    SparkleViewModel& viewModel;

    QRectF sparkleFrame() const;
    // The inner view for the state shown, or null while inactive.
    QWidget* content() const { return current; }
    SparkleViewModel::AnimationState shownState() const { return shown; }

Q_SIGNALS:
    // The drawing changed: a new inner view or an animation step.
    void contentUpdated();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showState(SparkleViewModel::AnimationState state);

    QWidget* current = nullptr;
    SparkleViewModel::AnimationState shown = SparkleViewModel::AnimationState::inactive;
};

} // namespace Sparvel
