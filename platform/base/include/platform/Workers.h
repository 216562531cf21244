#pragma once

#include <QThreadPool>

// The threads our own work runs on, apart from Qt's global pool. Qt 6.4 (Debian 12) hands the raster
// engine's fills to the global pool and waits for them on the painting thread, and that pool has only
// as many threads as cores: work of ours that waits there (an utterance waiting for its audio, a
// sound server or keyring slow to answer) could leave the window unable to paint for good.
QThreadPool* workers();
