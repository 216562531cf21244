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

    // Under a Wayland compositor's Xwayland the pointer is known only over X11 windows: elsewhere
    // it stays where it last left one. With this on, the sparkle hides while the pointer is over no
    // X11 window and comes back when it is over one again. Off by default (a whole X11 desktop).
    void setHiddenOffX11Windows(bool hidden);

private:
    void handleState(SparkleViewModel::AnimationState state);
    void moveToPointer();
    void updateShape();
    bool isOverX11Window(unsigned long window);

    SparkleGroup* group = nullptr;
    bool shapedByMask = false;
    bool tracking = false;
    bool hiddenOffX11Windows = false;
    // The last window asked about and the answer, so a pointer at rest asks the server nothing.
    unsigned long lastWindow = 0;
    bool lastWindowIsX11 = false;
};

} // namespace Sparvel
