#pragma once

#include "platform/SystemVoice.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// A system voice that records what it is asked to do. `refusedVoices` are voices the engine
// will not make a synthesizer for; `defaultVoiceId` is what the system reports as its default.
class FakeSystemVoice final : public SystemVoice {
public:
    struct Log {
        QStringList events; // "speak <voice>: <text>", "stop <voice>"
    };

    QString defaultVoice() override { return defaultVoiceId; }
    std::unique_ptr<SpeechSynthesizer> makeSynthesizer(const std::optional<QString>& voice) override;
    // At once, unless `loading`: then when finishLoading() is called.
    void whenLoaded(QObject* context, std::function<void()> ready) override;
    void finishLoading();

    bool loading = false;
    int loadWaits = 0; // whenLoaded calls

    QString defaultVoiceId = QStringLiteral("voice-a");
    QSet<QString> refusedVoices;
    // The voice argument of every synthesizer asked for, in order ("" for none).
    QStringList madeWith;
    std::shared_ptr<Log> log = std::make_shared<Log>();

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
};
