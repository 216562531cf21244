#include "speech/AudioCues.h"

#include "platform/Console.h"

#include <QCoreApplication>
#include <QFile>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace {
// Longer than any cue: an effect that never reports its end is still released.
constexpr auto kCueLifetime = std::chrono::seconds(10);

QString cuePath(const QString& name) {
    return QStringLiteral(":/resources/sounds/") + name + QStringLiteral(".wav");
}
} // namespace

void AudioCues::play(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(cuePath(name))) {
        Console::line(QStringLiteral("System sound not found: ") + name);
        return;
    }
    // One effect per cue played, so that cues overlap instead of cutting each other off.
    auto* effect = new QSoundEffect(QCoreApplication::instance());
    auto started = std::make_shared<bool>(false);
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect, started] {
        if (effect->isPlaying())
            *started = true;
        else if (*started)
            effect->deleteLater();
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
        if (effect->status() == QSoundEffect::Error)
            effect->deleteLater();
    });
    QTimer::singleShot(kCueLifetime, effect, &QObject::deleteLater);
    effect->setSource(QUrl(QStringLiteral("qrc") + cuePath(name)));
    effect->play();
}
