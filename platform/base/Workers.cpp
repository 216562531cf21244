#include "platform/Workers.h"

#include <algorithm>

QThreadPool* workers() {
    // Threads start as work comes: more than one utterance, a model check and a document may wait
    // at once, whatever the number of cores. Never torn down: a task may still wait in it at exit.
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(std::max(16, QThread::idealThreadCount() * 2));
        made->setObjectName(QStringLiteral("Vantiro workers"));
        return made;
    }();
    return pool;
}
