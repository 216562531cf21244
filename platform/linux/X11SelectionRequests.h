#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QtGlobal>

// The requests for the contents of our selections (CLIPBOARD, PRIMARY) that other clients make
// of us while we own them: Qt answers them on the GUI thread's X connection, and this only counts
// them by the client that asks. A client that asks for the data (not only which types there are:
// some ask for those whenever the owner changes) after a paste keystroke has taken the paste.
// GUI thread only.
class X11SelectionRequests final : public QAbstractNativeEventFilter {
public:
    // None where the application does not run on X11.
    static X11SelectionRequests* shared();

    // Requests for data made so far by the client that created `window` (any window of its
    // connection).
    quint64 countFrom(quint64 window) const;
    // Requests for data made so far by any client.
    quint64 dataRequests() const { return m_dataRequests; }

    enum class Selection { clipboard, primary };
    // Told right after we took `selection`. Until some client asks about the new contents (for
    // their types or their data), a bridge to another display server (Xwayland's compositor) may
    // still offer the old ones: a paste keystroke then pastes those.
    void ownershipTaken(Selection selection);
    // True unless we took `selection` and nobody has asked about it since.
    bool askedSinceTaken(Selection selection) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    X11SelectionRequests(quint32 resourceMask, QList<quint32> metaTargets, quint32 clipboardAtom)
        : m_clientMask(~quint64(resourceMask) & 0xffffffffu), m_metaTargets(std::move(metaTargets)),
          m_clipboardAtom(clipboardAtom) {}

    const quint64 m_clientMask;         // the bits of a resource id that name its client
    const QList<quint32> m_metaTargets; // TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS: no data
    const quint32 m_clipboardAtom;
    QHash<quint64, quint64> m_counts;
    quint64 m_dataRequests = 0;
    bool m_unasked[2] = {false, false}; // by Selection
};
