#include "linux/X11SelectionRequests.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

X11SelectionRequests* X11SelectionRequests::shared() {
    static X11SelectionRequests* const requests = []() -> X11SelectionRequests* {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        const xcb_setup_t* setup = connection ? xcb_get_setup(connection) : nullptr;
        if (!setup)
            return nullptr;
        QList<quint32> meta;
        for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
            if (reply)
                meta.append(reply->atom);
            free(reply);
        }
        // Lives as long as the application it filters for.
        auto* filter = new X11SelectionRequests(setup->resource_id_mask, meta);
        app->installNativeEventFilter(filter);
        return filter;
    }();
    return requests;
}

quint64 X11SelectionRequests::countFrom(quint64 window) const {
    return m_counts.value(window & m_clientMask);
}

bool X11SelectionRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
        if (!m_metaTargets.contains(request->target))
            ++m_counts[quint64(request->requestor) & m_clientMask];
    }
    return false; // Qt answers it
}
