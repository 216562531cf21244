#pragma once

// Waiting on an end state or a later marker rather than for a fixed time.
#include "RunTask.h"

#include <QAbstractAnimation>
#include <QObject>
#include <QTimer>
#include <QVariantAnimation>

#include <chrono>
#include <functional>

namespace viewertest {

// Whether every animation under `root` that has an end has reached it (a looping one never does).
inline bool animationsSettled(const QObject* root) {
    for (const QAbstractAnimation* animation : root->findChildren<QAbstractAnimation*>()) {
        if (animation->state() != QAbstractAnimation::Stopped && animation->loopCount() != -1)
            return false;
    }
    return true;
}

// Waits until the animation timer has ticked `frames` times: every animation still running has
// been driven (and has asked for its repaints) that often by then.
inline bool animationFramesPass(int frames, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QVariantAnimation probe;
    probe.setStartValue(0.0);
    probe.setEndValue(1.0);
    probe.setDuration(24 * 60 * 60 * 1000);
    int ticks = 0;
    QObject::connect(&probe, &QVariantAnimation::valueChanged, [&ticks] { ++ticks; });
    probe.start();
    const int start = ticks; // a start may report its first value at once
    return testsupport::waitUntil([&] { return ticks - start >= frames; }, limit);
}

using testsupport::afterTurns;

} // namespace viewertest
