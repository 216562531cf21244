#pragma once

#include "Sparvel/SparkleViewModel.h"
#include "Sparvel/SparvelExport.h"

#include <QWidget>

namespace Sparvel {

class SparkleGroup;

// A small click-through window that never takes focus. It shows the sparkle of the shared view model
// just below and to the right of the pointer, and follows the pointer while the state is not inactive.
// Make one and keep it; it follows SparkleViewModel::shared() by itself.
class SPARVEL_EXPORT CursorOverlayWindow : public QWidget {
    Q_OBJECT

public:
    CursorOverlayWindow();
    ~CursorOverlayWindow() override;

    SparkleGroup* sparkleGroup() const { return group; }

private:
    void handleState(SparkleViewModel::AnimationState state);
    void moveToPointer();
    void updateShape();

    SparkleGroup* group = nullptr;
    bool shapedByMask = false;
    bool tracking = false;
};

} // namespace Sparvel
