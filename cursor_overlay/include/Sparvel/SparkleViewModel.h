#pragma once

#include "Sparvel/SparvelExport.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>

namespace Sparvel {

// What the overlay beside the pointer shows. Views observe it through the signals below; the overlay
// window installs the one callback.
class SPARVEL_EXPORT SparkleViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AnimationState currentState READ currentState WRITE setCurrentState NOTIFY currentStateObserved)

public:
    enum class AnimationState { inactive, listening, processing };
    Q_ENUM(AnimationState)

    using StateCallback = std::function<void(AnimationState)>;

    explicit SparkleViewModel(QObject* parent = nullptr);

    // The one instance of the process, made on first use and never destroyed.
    static SparkleViewModel& shared();

    AnimationState currentState() const;
    // Every assignment publishes, also of the value already held: observers first, then the callback,
    // synchronously on the assigning thread.
    void setCurrentState(AnimationState state);

    StateCallback currentStateChanged() const;
    void setCurrentStateChanged(StateCallback callback);

Q_SIGNALS:
    void currentStateObserved(Sparvel::SparkleViewModel::AnimationState state);
    void currentStateChangedObserved();

private:
    std::atomic<AnimationState> state{AnimationState::inactive};
    mutable QMutex callbackLock;
    StateCallback callback;
};

} // namespace Sparvel
