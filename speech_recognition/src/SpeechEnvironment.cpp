#include "VTSTT/SpeechEnvironment.h"

#include "VTSTT/HardwareDetector.h"
#include "VTSTT/SpeechRecognizer.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <qcoro/qcorotimer.h>

std::shared_ptr<SpeechEnvironment> SpeechEnvironment::standard(const QLocale& locale) {
    auto environment = std::make_shared<SpeechEnvironment>();
    environment->locale = locale;
    environment->speechAuthorized = [locale] { return SpeechRecognizer::configForLocale(locale).has_value(); };
    environment->microphoneAuthorized = [] { return !QMediaDevices::audioInputs().isEmpty(); };
    environment->makeAudioInput = [] { return std::make_unique<QtAudioInput>(); };
    environment->makeRecognizer = [locale] { return SpeechRecognizer::forLocale(locale); };
    environment->makeTranscriber = createBuiltInTranscriber;
    environment->hardwareDetector = &HardwareDetector::shared();
    environment->sleep = [](std::chrono::milliseconds duration) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(duration);
    };
    return environment;
}
