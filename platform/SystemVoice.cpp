/*
 * Gives out the installed voice or, while none is set, a single espeak voice built on first need;
 * the installed pointer is not owned.
 */
#include "platform/SystemVoice.h"
#include "linux/EspeakSystemVoice.h"

#include <atomic>

namespace {
std::atomic<SystemVoice*> installedVoice{nullptr};
}

SystemVoice& SystemVoice::shared() {
    if (SystemVoice* voice = installedVoice.load())
        return *voice;
    static EspeakSystemVoice espeak;
    return espeak;
}

void SystemVoice::setShared(SystemVoice* voice) {
    installedVoice.store(voice);
}
