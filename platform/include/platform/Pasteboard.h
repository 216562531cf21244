#pragma once

#include "platform/FrontWindow.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

class QMimeData;

// The general pasteboard (the X11 CLIPBOARD selection). `changeCount` rises once with every change,
// ours or another application's, so callers can tell whether the contents are still theirs; it
// has risen by the time one of our own writes returns, and that write never raises it again.
// MIME types used: text/plain, text/html, text/rtf, image/png, text/uri-list,
// chromium/x-source-url and text/x-moz-url-priv.
class Pasteboard : public QObject {
    Q_OBJECT
public:
    using Items = QList<QPair<QString, QByteArray>>; // MIME type, data

    virtual int changeCount() const = 0;
    virtual QStringList types() const = 0;
    virtual QByteArray data(const QString& mimeType) const = 0;
    virtual QString string() const = 0; // text/plain, empty when there is none
    virtual QImage image() const = 0;   // null when there is none
    virtual void clearContents() = 0;
    // Replaces the contents with these representations in one change.
    virtual void write(const Items& items) = 0;
    virtual void writeImage(const QImage& image) = 0;

    // Reads another application's contents (its types and the data of the types named above) off
    // the calling thread, within one overall time limit; the reads above answer another
    // application's contents from that snapshot only, until the next change, and hold nothing
    // before it. An owner that does not answer in time counts as holding nothing.
    virtual QCoro::Task<> prefetch() { co_return; }

    // The PRIMARY selection (the text highlighted last, held without any copy keystroke), which
    // some terminals use instead of a copy and paste binding. Empty, and ignored, where none exists.
    virtual QString selectionText() const { return {}; }
    virtual void writeSelectionText(const QString& text) { Q_UNUSED(text); }
    // selectionText() read off the calling thread, within a time limit.
    virtual QCoro::Task<QString> readSelectionText() { co_return selectionText(); }
    // Whether that application holds the PRIMARY selection now: its window (or a window inside it)
    // or another window of its process owns it. PRIMARY outlives the highlight that made it, so
    // only then is it what the user has selected there; a selection we set ourselves never is.
    virtual bool selectionHeldBy(const FrontApplication& application) const {
        Q_UNUSED(application);
        return false;
    }

    // How many times another client has read what we offer (either selection), counted from the
    // start; none where this pasteboard cannot see it. A paste counts once its target has read.
    virtual std::optional<quint64> readsOfOurs() const { return std::nullopt; }

    // The change count right after the assistant last put an answer here; -1 until it has. While
    // the two are equal the pasteboard still holds that answer, which is never offered back as a
    // reference.
    int lastAnswerChangeCount = -1;

    bool hasType(const QString& mimeType) const { return types().contains(mimeType); }
    void writeString(const QString& text) { write({{QStringLiteral("text/plain"), text.toUtf8()}}); }

    // The process pasteboard over QClipboard, unless a test installed another.
    static Pasteboard& general();
    static void setGeneral(Pasteboard* pasteboard); // nullptr restores the clipboard

Q_SIGNALS:
    void changed();
};
