/*
 * Holds one animation state for the process and tells observers of each new one. A set stores the
 * value first, then emits the signal, then runs the single callback, so both kinds of observer
 * already read the new state from currentState().
 */
#include "Sparvel/SparkleViewModel.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

namespace Sparvel {

SparkleViewModel::SparkleViewModel(QObject* parent) : QObject(parent) {}

SparkleViewModel& SparkleViewModel::shared() {
    // Lives as long as the process; its observers belong to the main thread whoever asks first.
    static SparkleViewModel* const instance = [] {
        auto* model = new SparkleViewModel();
        if (auto* app = QCoreApplication::instance(); app && model->thread() != app->thread())
            model->moveToThread(app->thread());
        return model;
    }();
    return *instance;
}

SparkleViewModel::AnimationState SparkleViewModel::currentState() const {
    return state.load();
}

void SparkleViewModel::setCurrentState(AnimationState newState) {
    state.store(newState);
    Q_EMIT currentStateObserved(newState);
    // The handler is a copy taken under the lock and runs after the lock is released, so it may
    // itself replace the callback.
    if (const StateCallback handler = currentStateChanged())
        handler(newState);
}

SparkleViewModel::StateCallback SparkleViewModel::currentStateChanged() const {
    QMutexLocker locker(&callbackLock);
    return callback;
}

void SparkleViewModel::setCurrentStateChanged(StateCallback newCallback) {
    {
        QMutexLocker locker(&callbackLock);
        callback = std::move(newCallback);
    }
    Q_EMIT currentStateChangedObserved();
}

} // namespace Sparvel
