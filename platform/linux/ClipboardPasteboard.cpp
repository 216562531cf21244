#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <atomic>

ClipboardPasteboard::ClipboardPasteboard() {
    // Every change raises the count, including our own writes (they signal too).
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        ++m_changeCount;
        emit changed();
    });
}

int ClipboardPasteboard::changeCount() const { return m_changeCount; }

QStringList ClipboardPasteboard::types() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime ? mime->formats() : QStringList{};
}

QByteArray ClipboardPasteboard::data(const QString& mimeType) const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime ? mime->data(mimeType) : QByteArray{};
}

QString ClipboardPasteboard::string() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime && mime->hasText() ? mime->text() : QString{};
}

QImage ClipboardPasteboard::image() const {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasImage())
        return {};
    return qvariant_cast<QImage>(mime->imageData());
}

void ClipboardPasteboard::clearContents() {
    const int before = m_changeCount;
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    if (m_changeCount == before) { // some platforms do not signal a clear
        ++m_changeCount;
        emit changed();
    }
}

void ClipboardPasteboard::write(const Items& items) {
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : items) {
        if (type == QLatin1String("text/plain"))
            mime->setText(QString::fromUtf8(bytes));
        else
            mime->setData(type, bytes);
    }
    const int before = m_changeCount;
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
    if (m_changeCount == before) {
        ++m_changeCount;
        emit changed();
    }
}

void ClipboardPasteboard::writeImage(const QImage& image) {
    const int before = m_changeCount;
    QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
    if (m_changeCount == before) {
        ++m_changeCount;
        emit changed();
    }
}

namespace {
std::atomic<Pasteboard*> installedPasteboard{nullptr};
}

Pasteboard& Pasteboard::general() {
    if (Pasteboard* p = installedPasteboard.load())
        return *p;
    static ClipboardPasteboard clipboard;
    return clipboard;
}

void Pasteboard::setGeneral(Pasteboard* pasteboard) { installedPasteboard.store(pasteboard); }
