#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// A screenshot of the whole screen through the desktop's Screenshot portal, without the portal's
// own dialog (the desktop may ask once whether the application may take screenshots, and
// remembers). The portal writes a file; it is read and removed. Used on the main thread; nothing
// waits on the bus.
class PortalScreenshot final : public QObject {
    Q_OBJECT
public:
    // Room for a first-time question to the user; the picture itself takes well under a second.
    static constexpr std::chrono::milliseconds answerLimit{30000};

    explicit PortalScreenshot(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenshot() override;

    // The screenshot, or nothing (refused, cancelled, no portal, no answer in time, an unreadable
    // file), with a console line that says why.
    QCoro::Task<std::optional<QImage>> take();

    // Whether the desktop's Screenshot portal belongs to this desktop: the portal falls back to any
    // installed back end, so its presence alone says nothing (GNOME's back end only works on GNOME).
    static bool availableHere();
    // The bus name of the installed back end with a Screenshot that names one of these desktops
    // in its UseIn (read from <folder>/xdg-desktop-portal/portals/*.portal); empty for none.
    static QString screenshotBackendFor(const QStringList& desktops, const QStringList& dataFolders);

    // Whether KWin offers the screenshots KDE's back end takes from it: only while it composites
    // with OpenGL. Nothing when KWin does not answer in time.
    static QCoro::Task<std::optional<bool>> kwinTakesScreenshots(QDBusConnection bus = QDBusConnection::sessionBus());

    QString lastFailure() const { return m_lastFailure; }

private:
    std::optional<QImage> failed(const QString& reason);

    QDBusConnection m_bus;
    QString m_lastFailure;
    quint64 m_counter = 0;
};

// One portal request's answer (its Response signal), kept when it comes before anyone waits.
class PortalRequestWatcher final : public QObject {
    Q_OBJECT
public:
    std::optional<uint> code;
    QVariantMap results;

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void response(uint answer, const QVariantMap& values) {
        if (code)
            return;
        code = answer;
        results = values;
        Q_EMIT answered();
    }
};
