#include "session/VTSTTRecognizer.h"

#include "VTSTT/MicrophoneManager.h"
#include "VTSTT/VTSTT.h"
#include "platform/Workers.h"

#include <QThreadPool>

#include <atomic>

VTSTTRecognizer::VTSTTRecognizer() : m_vtstt(std::make_unique<VTSTT>()) {}
VTSTTRecognizer::~VTSTTRecognizer() = default;

QCoro::Task<> VTSTTRecognizer::initialize() {
    const auto preparing = m_vtstt->initialize();
    co_await preparing;
}

void VTSTTRecognizer::startListening() {
    m_vtstt->startListening();
}

void VTSTTRecognizer::stopListening() {
    m_vtstt->stopListening();
}

void VTSTTRecognizer::cancelListening() {
    m_vtstt->cancelListening();
}

void VTSTTRecognizer::setOnRecognitionComplete(ResultCallback callback) {
    if (!callback) {
        m_vtstt->onRecognitionComplete = {};
        return;
    }
    m_vtstt->onRecognitionComplete = [callback = std::move(callback)](const VTSTTResult& result) {
        callback(result.isSuccess() ? RecognitionResult::text(result.text())
                                    : RecognitionResult::failure(QString::fromUtf8(result.error().what())));
    };
}

void VTSTTRecognizer::ensureDefaultInputDevice() {
    // The sound server may take seconds to answer: ask it on a worker, one check at a time (a
    // check still running answers for the next result too).
    static std::atomic<bool> checking{false};
    if (checking.exchange(true))
        return;
    workers()->start([] {
        MicrophoneManager::ensureDefaultInputDevice();
        checking = false;
    });
}
