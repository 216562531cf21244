#pragma once

#include <QWidget>

// The test-run step: how to try a first request with the activation key.
class LaunchSetupView : public QWidget {
    Q_OBJECT
public:
    static inline const QString pressLine = QStringLiteral("Press and hold the 🌐 key and ask");
    static inline const QString askLine = QStringLiteral("“Hey, VT, are you there?”");
    static inline const QString releaseLine = QStringLiteral("Release the 🌐 key when you are done");

    explicit LaunchSetupView(QWidget* parent = nullptr);
};

// The closing step: what the assistant can do, one line each.
class GetStartedView : public QWidget {
    Q_OBJECT
public:
    static const QStringList onboardingTexts;

    explicit GetStartedView(QStringList texts, QWidget* parent = nullptr);
    QStringList texts() const { return m_texts; }

private:
    QStringList m_texts;
};
