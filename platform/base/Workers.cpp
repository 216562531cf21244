#include "platform/Workers.h"

#include <algorithm>

QThreadPool* workers() {
    // Threads start as work comes: more than one utterance, a model check and a document may wait
    // at once, whatever the number of cores.
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(16, QThread::idealThreadCount() * 2));
        pool.setObjectName(QStringLiteral("Vantiro workers"));
        return true;
    }();
    (void)sized;
    return &pool;
}
