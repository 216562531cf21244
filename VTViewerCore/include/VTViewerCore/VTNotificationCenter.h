#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <vector>

// One posted notification: its name, an optional object (for instance the text to copy) and
// user information.
struct VTNotification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// The process-wide notification hub of the viewer. Observers run on the main thread: a post made
// there is delivered at once, a post from another thread is delivered in a later turn of the main
// loop. An observer tied to a context object goes away with it; removing an observer while a
// notification is being delivered takes effect for the observers not yet called.
class VTNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Token = quint64;
    using Handler = std::function<void(const VTNotification&)>;

    static VTNotificationCenter& defaultCenter();

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    // The context must live on the main thread; without one the observer stays until removed.
    Token addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(Token token);
    int observerCount(const QString& name) const;

private:
    VTNotificationCenter() = default;
    void deliver(const VTNotification& notification);

    struct Entry {
        Token token;
        QString name;
        bool hasContext;
        QPointer<QObject> context;
        Handler handler;
    };
    std::vector<Entry> m_entries;
    Token m_nextToken = 1;
};
