#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
struct _XDisplay;
union _XEvent;

// Our own view of the X11 CLIPBOARD selection: every change of its owner as XFixes reports it,
// and reading a foreign owner's data over our own connection. Reads go through here rather
// than through Qt so that what we read always matches the change we counted: Qt refreshes its
// picture of a foreign clipboard only when its own event loop gets to the notification.
class X11Clipboard {
public:
    using Window = unsigned long; // Xlib's XID types, kept out of this header
    using Atom = unsigned long;
    static constexpr Window None = 0;

    struct OwnerChange {
        Window owner = None;
        bool ownerLeft = false; // the owning client closed or its window was destroyed
    };

    // nullptr when the display or the XFixes extension is missing.
    static std::unique_ptr<X11Clipboard> create();
    ~X11Clipboard();

    Window owner() const;
    // Whether the PRIMARY selection's owner is this top-level window, a window inside it, or a
    // top-level window of process `pid` (0: unknown).
    static bool primaryHeldBy(Window topLevel, long long pid);
    // Sets the selection owner to none on our own connection (server time, so it always applies).
    void disown();
    // The X server's current time (a zero-length change of a property of our window); 0 when the
    // server did not answer in time.
    unsigned long serverTime();

    // Hands every owner change read from the connection so far to the handler.
    void drain();
    void setHandler(std::function<void(const OwnerChange&)> handler) { m_handler = std::move(handler); }

    // The owner's targets as MIME-style names (text/plain added when it offers a text form).
    QStringList types();
    // The owner's data for a MIME type; text/plain is read as UTF-8 from the text targets.
    std::optional<QByteArray> data(const QString& mimeType);

private:
    X11Clipboard(_XDisplay* display, int xfixesEventBase);
    std::optional<QByteArray> convert(Atom target);
    std::optional<QByteArray> readIncremental(Atom property);
    bool waitForEvent(int type, const std::function<bool(const _XEvent&)>& matches, _XEvent& out);
    void handle(const _XEvent& event);

    _XDisplay* m_display;
    Window m_window = None;
    int m_xfixesEventBase;
    Atom m_clipboard, m_targets, m_incr, m_utf8, m_property, m_timestamp;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(const OwnerChange&)> m_handler;
};
