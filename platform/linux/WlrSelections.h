#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Both selections (CLIPBOARD and PRIMARY) of a wlroots-style compositor, read and written through
// the data-control protocol on a Wayland connection of our own: no window and no keyboard focus
// is needed, so another application's copy can be read and our answer offered for its paste. The
// connection's events are read on a thread of its own, which also hands our data to readers.
class WlrSelections {
public:
    enum class Selection { clipboard = 0, primary = 1 };
    using Items = QList<QPair<QString, QByteArray>>; // MIME type, data

    // Null when no compositor answers (WAYLAND_DISPLAY) or it offers no data control (version 2,
    // which has PRIMARY, is asked for; version 1 has the clipboard only).
    static std::unique_ptr<WlrSelections> connect();
    ~WlrSelections();
    WlrSelections(const WlrSelections&) = delete;
    WlrSelections& operator=(const WlrSelections&) = delete;

    // Told on the event thread of every change another client made; our own writes are not told.
    void setChangeHandler(std::function<void(Selection)> handler);

    bool hasPrimary() const;
    // The types the holder offers now; empty when nothing is held.
    QStringList types(Selection selection) const;
    // Whether what is held now is what we wrote last.
    bool ours(Selection selection) const;
    // One type of what is held now, read within the deadline; none when nothing is held, the type
    // is not offered, or the holder did not finish in time. Never on the event thread.
    std::optional<QByteArray> read(Selection selection, const QString& mimeType, QDeadlineTimer deadline);
    // Offers these representations until another client takes the selection; none clears it.
    void write(Selection selection, Items items);
    // How many times the compositor has asked us for what we offer, for any reader, since the
    // start.
    quint64 readsOfOurs() const;
    // Waits until the compositor has handled every request sent so far (a round trip).
    bool sync(QDeadlineTimer deadline);

    struct State; // the connection's objects, reached from its listeners

private:
    explicit WlrSelections(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
