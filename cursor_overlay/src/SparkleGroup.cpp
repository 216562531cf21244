/*
 * Keeps one child view matching the view model's state: a pulsing star for listening, dashed
 * outlines for processing, none for inactive. The state arrives once in the constructor and
 * afterwards through currentStateObserved, both ending in showState. The child's updated signal is
 * passed on as contentUpdated, so an owner that renders the group needs to watch only this one
 * signal.
 */
#include "SparkleGroup.h"

#include "ListeningSparkleView.h"
#include "ProcessingSparkleView.h"
#include "SparkleColors.h"

#include <Lumerin/Color.h>

namespace Sparvel {

SparkleGroup::SparkleGroup(SparkleViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel(viewModel) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&viewModel, &SparkleViewModel::currentStateObserved, this, &SparkleGroup::showState);
    showState(viewModel.currentState());
}

QRectF SparkleGroup::sparkleFrame() const {
    QRectF frame(0, 0, frameSide, frameSide);
    // In a group 40 wide the frame runs from 11 to 29.
    frame.moveCenter(QRectF(rect()).center());
    return frame;
}

void SparkleGroup::showState(SparkleViewModel::AnimationState state) {
    // The same state again keeps the running view and its animation.
    if (state == shown)
        return;
    // Deleted at once, so the old view and its animation are gone before the new one exists; null
    // while inactive, which delete accepts.
    delete current;
    current = nullptr;
    shown = state;
    switch (state) {
    case SparkleViewModel::AnimationState::inactive:
        break;
    case SparkleViewModel::AnimationState::listening: {
        auto* view = new ListeningSparkleView(this);
        view->setSparkleFrame(sparkleFrame());
        connect(view, &ListeningSparkleView::updated, this, &SparkleGroup::contentUpdated);
        current = view;
        break;
    }
    case SparkleViewModel::AnimationState::processing: {
        auto* view = new ProcessingSparkleView(Lumerin::Color(SparkleColors::violet, 1.0),
                                               Lumerin::Color(SparkleColors::grey, 1.0), this);
        view->setSparkleFrame(sparkleFrame());
        connect(view, &ProcessingSparkleView::updated, this, &SparkleGroup::contentUpdated);
        current = view;
        break;
    }
    }
    if (current) {
        // The view spans the group so the pulse may grow past the frame; it draws inside the frame.
        current->setGeometry(rect());
        current->show();
    }
    // Sent for inactive too, so a listener can redraw without the star.
    Q_EMIT contentUpdated();
}

void SparkleGroup::resizeEvent(QResizeEvent*) {
    if (auto* listening = qobject_cast<ListeningSparkleView*>(current))
        listening->setSparkleFrame(sparkleFrame());
    else if (auto* processing = qobject_cast<ProcessingSparkleView*>(current))
        processing->setSparkleFrame(sparkleFrame());
    if (current)
        current->setGeometry(rect());
}

} // namespace Sparvel
