/*
 * Stands in for the speech engine: its synthesizers make no sound but write each start and stop to
 * one shared log. It can also hold back the callbacks waiting for the voices to load until
 * finishLoading() is called.
 */
#include "FakeSystemVoice.h"

namespace {
class FakeSynthesizer final : public SpeechSynthesizer {
public:
    FakeSynthesizer(QString voice, std::shared_ptr<FakeSystemVoice::Log> log)
        : m_voice(std::move(voice)), m_log(std::move(log)) {}

    void startSpeaking(const QString& text) override {
        m_log->events.append(QStringLiteral("speak %1: %2").arg(m_voice, text));
        // Stays set until stopSpeaking(), however short the text: speech here doesn't end by
        // itself.
        m_speaking = true;
    }
    void stopSpeaking() override {
        m_log->events.append(QStringLiteral("stop %1").arg(m_voice));
        m_speaking = false;
    }
    bool isSpeaking() const override { return m_speaking; }
    QString voice() const override { return m_voice; }

private:
    QString m_voice;
    // Shared ownership lets a synthesizer go on logging after the voice that made it is gone.
    std::shared_ptr<FakeSystemVoice::Log> m_log;
    bool m_speaking = false;
};
} // namespace

std::unique_ptr<SpeechSynthesizer> FakeSystemVoice::makeSynthesizer(const std::optional<QString>& voice) {
    // Noted before the refusal test, so refused voices are listed too.
    madeWith.append(voice.value_or(QString()));
    if (voice && refusedVoices.contains(*voice))
        return nullptr;
    return std::make_unique<FakeSynthesizer>(voice.value_or(QStringLiteral("engine-choice")), log);
}

void FakeSystemVoice::whenLoaded(QObject* context, std::function<void()> ready) {
    ++loadWaits;
    if (!loading) {
        // Runs before whenLoaded() returns.
        ready();
        return;
    }
    m_waiting.emplace_back(context, std::move(ready));
}

void FakeSystemVoice::finishLoading() {
    loading = false;
    // The list is emptied before the loop and `loading` is already false, so a callback that calls
    // whenLoaded() again runs at once and can't disturb the iteration. A callback whose context
    // was destroyed meanwhile is dropped.
    for (auto& [context, ready] : std::exchange(m_waiting, {}))
        if (context)
            ready();
}
