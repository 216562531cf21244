/*
 * Holds either typed bytes or an image, not both: each write replaces one and empties the other.
 * The change count goes up before the signal is emitted, so a slot already reads the new count and
 * contents.
 */
#include "FakePasteboard.h"

#include <qcoro/qcorotimer.h>

QCoro::Task<> FakePasteboard::prefetch() {
    ++prefetches;
    // Looks again every 5 ms and gives the thread back in between, which lets a test on the same
    // event loop clear the flag.
    while (prefetchHeld)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    ++prefetchesEnded;
}

QStringList FakePasteboard::types() const {
    QStringList out;
    for (const auto& item : m_items)
        out.append(item.first);
    // An image has no entry among the items, so its type is added here.
    if (!m_image.isNull() && !out.contains(QStringLiteral("image/png")))
        out.append(QStringLiteral("image/png"));
    return out;
}

QByteArray FakePasteboard::data(const QString& mimeType) const {
    for (const auto& [type, bytes] : m_items) {
        if (type == mimeType)
            return bytes;
    }
    return {};
}

void FakePasteboard::clearContents() {
    m_items.clear();
    m_image = QImage();
    bump();
}

void FakePasteboard::write(const Items& items) {
    m_items = items;
    m_image = QImage();
    bump();
}

void FakePasteboard::writeImage(const QImage& image) {
    m_items.clear();
    m_image = image;
    bump();
}

void FakePasteboard::bump() {
    ++m_changeCount;
    Q_EMIT changed();
}
