#pragma once

#include "platform/SelectionClicks.h"

// Clicks as a test says they came: whether one went into the window after PRIMARY was set.
class FakeSelectionClicks final : public SelectionClicks {
public:
    bool clicked = false;
    int starts = 0;
    void start() override { ++starts; }
    bool clickedSinceSelection(const FrontApplication&) override { return clicked; }
};
