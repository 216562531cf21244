#pragma once

#include "session/AssistantSeams.h"

#include <memory>

// The recogniser of this build: VTSTT, made in the constructor.
class VTSTT;
class VTSTTRecognizer final : public SpeechRecognition {
public:
    VTSTTRecognizer();
    ~VTSTTRecognizer() override;
    QCoro::Task<> initialize() override;
    void startListening() override;
    void stopListening() override;
    void cancelListening() override;
    void setOnRecognitionComplete(ResultCallback callback) override;
    void ensureDefaultInputDevice() override;
    VTSTT& vtstt() { return *m_vtstt; }

private:
    std::unique_ptr<VTSTT> m_vtstt;
};
