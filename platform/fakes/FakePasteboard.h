#pragma once

#include "platform/Pasteboard.h"

// An in-process pasteboard whose contents and change count tests control directly.
class FakePasteboard final : public Pasteboard {
    Q_OBJECT
public:
    int changeCount() const override { return m_changeCount; }
    QStringList types() const override;
    QByteArray data(const QString& mimeType) const override;
    QString string() const override { return QString::fromUtf8(data(QStringLiteral("text/plain"))); }
    QImage image() const override { return m_image; }
    void clearContents() override;
    void write(const Items& items) override;
    void writeImage(const QImage& image) override;

    QString selectionText() const override { return selection; }
    void writeSelectionText(const QString& text) override {
        selection = text;
        selectionOwner.reset(); // ours
    }
    bool selectionHeldBy(const FrontApplication& application) const override {
        return selectionOwner && *selectionOwner == application.window;
    }
    // While set, prefetch() waits, as another application's clipboard may keep a reader waiting.
    bool prefetchHeld = false;
    int prefetches = 0;      // begun
    int prefetchesEnded = 0; // ended (whoever awaited one goes on at once)
    QCoro::Task<> prefetch() override;

    QString selection;                     // the PRIMARY selection
    std::optional<quint64> selectionOwner; // the window that owns it; none: nobody, or us

    // Simulates another application changing the pasteboard.
    void externalChange(const Items& items) { write(items); }

private:
    void bump();
    int m_changeCount = 0;
    Items m_items;
    QImage m_image;
};
