#pragma once

#include "TestPaths.h"
#include "VTViewerCore/VTNotificationCenter.h"
#include "platform/Pasteboard.h"

#include "QtPrinters.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace viewertest {

// Records every notification of one name while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const QString& name) {
        m_token = VTNotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const VTNotification& n) { m_seen.append(n); });
    }
    ~NotificationRecorder() { VTNotificationCenter::defaultCenter().removeObserver(m_token); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    int count() const { return int(m_seen.size()); }
    const QList<VTNotification>& seen() const { return m_seen; }

private:
    VTNotificationCenter::Token m_token;
    QList<VTNotification> m_seen;
};

// A small picture with distinct quadrants, so a scaled or swapped copy is noticed.
inline QImage samplePicture(int width = 64, int height = 32) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(220, 40, 40));
    QPainter p(&image);
    p.fillRect(0, 0, width / 2, height / 2, QColor(30, 120, 220));
    p.fillRect(width / 2, height / 2, width / 2, height / 2, QColor(40, 200, 90));
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QString base64Of(const QImage& image, const char* format = "PNG") {
    return QString::fromLatin1(encoded(image, format).toBase64());
}

// Saves what a widget shows under the build folder, for a person to look at.
inline void saveScreenshot(QWidget* widget, const QString& name) {
    QDir().mkpath(testsupport::buildPath(VIEWER_SCREENSHOT_DIR));
    const QString path = testsupport::buildPath(VIEWER_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// A pasteboard that keeps nothing written to it, like a clipboard whose ownership another client
// keeps or whose owner vanished.
class DiscardingPasteboard final : public Pasteboard {
public:
    int changeCount() const override { return 0; }
    QStringList types() const override { return {}; }
    QByteArray data(const QString&) const override { return {}; }
    QString string() const override { return {}; }
    QImage image() const override { return {}; }
    void clearContents() override {}
    void write(const Items&) override {}
    void writeImage(const QImage&) override {}
};

} // namespace viewertest
