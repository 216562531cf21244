/*
 * Passes named notifications from any thread to handlers that run on the hub's own thread. A post
 * made there goes straight to deliver; others are queued and reach deliver through the event loop.
 * Tokens tie registration, automatic removal and delivery together. The entry list has no lock, so
 * registration and removal belong on the hub's thread too.
 */
#include "VTViewerCore/VTNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

VTNotificationCenter& VTNotificationCenter::defaultCenter() {
    // Held by pointer and never deleted, so the hub is not torn down by static destructors at
    // exit.
    static VTNotificationCenter* center = [] {
        auto* c = new VTNotificationCenter;
        // The first call may come from a worker thread, and post compares against this object's
        // thread. Without an application object the hub stays on the calling thread.
        if (auto* app = QCoreApplication::instance(); app && c->thread() != app->thread())
            c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

void VTNotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
    VTNotification notification{name, object, userInfo};
    if (QThread::currentThread() == thread()) {
        deliver(notification);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
}

VTNotificationCenter::Token VTNotificationCenter::addObserver(const QString& name, QObject* context, Handler handler) {
    const Token token = m_nextToken++;
    // hasContext is stored separately because a null QPointer alone cannot tell an observer
    // without a context from one whose context has died.
    m_entries.push_back({token, name, context != nullptr, context, std::move(handler)});
    if (context) {
        // If the token was already removed by hand, this later call finds nothing to erase.
        connect(context, &QObject::destroyed, this, [this, token] { removeObserver(token); });
    }
    return token;
}

void VTNotificationCenter::removeObserver(Token token) {
    std::erase_if(m_entries, [token](const Entry& e) { return e.token == token; });
}

int VTNotificationCenter::observerCount(const QString& name) const {
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.name == name && (!e.hasContext || e.context);
    }));
}

void VTNotificationCenter::deliver(const VTNotification& notification) {
    // Handlers may add or remove entries, which would invalidate iterators over m_entries, so only
    // tokens are kept. An observer added during delivery misses this notification.
    std::vector<Token> targets;
    for (const Entry& e : m_entries) {
        if (e.name == notification.name)
            targets.push_back(e.token);
    }
    for (Token token : targets) {
        // Looked up again each time: an earlier observer may have removed this one.
        auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [token](const Entry& e) { return e.token == token; });
        if (it == m_entries.end() || (it->hasContext && !it->context))
            continue;
        Handler handler = it->handler; // the entry may go away while the handler runs
        handler(notification);
    }
}
