#include <libsecret/secret.h>

#include "linux/SecretServiceStore.h"
#include "platform/Console.h"
#include "platform/SecretStore.h"

#include <QFutureWatcher>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorosignal.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {
// Owners of the GLib objects the calls below hand out; each releases its object on every path.
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// A GError out-parameter that owns what the call leaves in it.
class ErrorSlot {
public:
    GError** out() { return &m_raw; }
    ErrorPtr take() { return ErrorPtr(std::exchange(m_raw, nullptr)); }
    explicit operator bool() const { return m_raw; }
    ~ErrorSlot() {
        if (m_raw)
            g_error_free(m_raw);
    }

private:
    GError* m_raw = nullptr;
};

// A fresh read of a collection's state waits no longer than this for the keyring's answer.
constexpr int kPropertyTimeoutMs = 2000;

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.vantiro.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME, // items made by other tools (secret-tool) count too
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

std::mutex& checkMutex() {
    static std::mutex m;
    return m;
}

const QString kNoAnswerLine = QStringLiteral("⚠️ Keychain: the keyring did not answer in time");
const QString kUnavailableLine =
    QStringLiteral("⚠️ Keychain: keyring unavailable (no Secret Service, or its keyring is locked)");

AttributesPtr attributesFor(const QByteArray& service, const QByteArray& account) {
    return AttributesPtr(
        secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(), nullptr));
}

// The collection's Locked property as the keyring states it now. libsecret's objects keep the
// state (and the secret) they last saw, so a keyring locked since then would still look open.
bool collectionLocked(GDBusConnection* connection, const char* busName, const QByteArray& collectionPath) {
    ErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_sync(
        connection, busName, collectionPath.constData(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kPropertyTimeoutMs, nullptr, error.out()));
    if (!reply)
        return true; // unreadable counts as locked: nothing is handed out on a guess
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr value(boxed);
    return !value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value.get());
}

// Whether the item's collection (the item's path without its last part) is locked now.
bool itemLocked(SecretItem* item) {
    auto* proxy = G_DBUS_PROXY(item);
    const QByteArray path(g_dbus_proxy_get_object_path(proxy));
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return true;
    return collectionLocked(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path.left(slash));
}

bool anyLocked(GList* items) {
    for (GList* it = items; it; it = it->next)
        if (itemLocked(static_cast<SecretItem*>(it->data)))
            return true;
    return false;
}

// The default collection's state now; true when there is none to write into.
bool defaultCollectionLocked() {
    ErrorSlot error;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service)
        return true;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection)
        return true;
    auto* proxy = G_DBUS_PROXY(collection.get());
    return collectionLocked(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                            QByteArray(g_dbus_proxy_get_object_path(proxy)));
}

bool probeKeyring() {
    ErrorSlot error;
    ObjectPtr<SecretService> service(secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, error.out()));
    if (!service)
        return false;
    return !defaultCollectionLocked();
}

// The items of this service and account, locked ones included; nothing here ever unlocks, as an
// unlock would wait for the user to answer a prompt.
ItemList findItems(const QByteArray& service, const QByteArray& account, bool loadSecrets, ErrorSlot& error) {
    const AttributesPtr attributes = attributesFor(service, account);
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    return ItemList(secret_service_search_sync(nullptr, schema(), attributes.get(),
                                               static_cast<SecretSearchFlags>(flags), nullptr, error.out()));
}

int statusOf(const ErrorPtr& error) {
    if (!error)
        return SecretStore::success;
    return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED ? SecretStore::interactionNotAllowed
                                                                                  : SecretStore::ioFailure;
}
} // namespace

bool SecretServiceStore::isAvailable() {
    std::lock_guard lock(checkMutex());
    if (!m_available) {
        m_available = probeKeyring();
        if (!*m_available)
            Console::line(kUnavailableLine);
    }
    return *m_available;
}

int SecretServiceStore::store(const QString& service, const QString& account, const QByteArray& data) {
    if (!isAvailable())
        return notAvailable;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const QByteArray label = account.toUtf8() + " (" + s + ")";
    ErrorSlot error;
    // An item of this service and account, whoever made it, gets the new secret in place, so a
    // failed write keeps the old one and no second copy appears.
    const ItemList items = findItems(s, a, false, error);
    if (error)
        return statusOf(error.take());
    if (items ? anyLocked(items.get()) : defaultCollectionLocked()) {
        reportLocked();
        return interactionNotAllowed;
    }
    const ValuePtr value(secret_value_new(data.constData(), data.size(), "text/plain"));
    if (items) {
        secret_item_set_secret_sync(static_cast<SecretItem*>(items->data), value.get(), nullptr, error.out());
        // Older duplicates would shadow the value on a later read.
        for (GList* extra = items->next; !error && extra; extra = extra->next)
            secret_item_delete_sync(static_cast<SecretItem*>(extra->data), nullptr, nullptr);
    } else {
        const AttributesPtr attributes = attributesFor(s, a);
        secret_service_store_sync(nullptr, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                  value.get(), nullptr, error.out());
    }
    return statusOf(error.take());
}

SecretStore::Lookup SecretServiceStore::load(const QString& service, const QString& account) {
    if (!isAvailable())
        return {notAvailable, std::nullopt};
    ErrorSlot error;
    const ItemList items = findItems(service.toUtf8(), account.toUtf8(), true, error);
    if (error)
        return {statusOf(error.take()), std::nullopt};
    // Like a lookup: the most recently changed item that can be read; a locked one is not waited on.
    SecretItem* newest = nullptr;
    bool locked = false;
    for (GList* it = items.get(); it; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (itemLocked(item)) {
            locked = true;
            continue;
        }
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest))
            newest = item;
    }
    if (newest) {
        // libsecret loads secrets only of items it still thinks unlocked: after an unlock it may
        // hold none yet, so ask for it.
        if (ValuePtr cached{secret_item_get_secret(newest)}; !cached) {
            ErrorSlot loadError;
            secret_item_load_secret_sync(newest, nullptr, loadError.out());
        }
        if (const ValuePtr value{secret_item_get_secret(newest)}) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            m_lockReported = false;
            return {success, QByteArray(bytes, static_cast<qsizetype>(length))};
        }
    }
    if (locked) {
        reportLocked();
        return {interactionNotAllowed, std::nullopt};
    }
    return {itemNotFound, std::nullopt};
}

void SecretServiceStore::reportLocked() {
    if (!m_lockReported.exchange(true))
        Console::line(kUnavailableLine);
}

int SecretServiceStore::remove(const QString& service, const QString& account) {
    if (!isAvailable())
        return notAvailable;
    ErrorSlot error;
    const ItemList items = findItems(service.toUtf8(), account.toUtf8(), false, error);
    if (error)
        return statusOf(error.take());
    if (!items)
        return itemNotFound;
    if (anyLocked(items.get())) {
        reportLocked();
        return interactionNotAllowed;
    }
    for (GList* it = items.get(); it; it = it->next) {
        secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, error.out());
        if (const int status = statusOf(error.take()); status != success)
            return status;
    }
    return success;
}

namespace {
// One keyring thread: calls queue behind each other in the order they were made (a read made
// after a write sees it) instead of piling up threads on a stuck keyring.
QThreadPool* keyringThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // never torn down: a call may still be waiting in it
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1); // the thread, and the GLib state libsecret keeps in it, stay
        return p;
    }();
    return pool;
}
} // namespace

void SecretStore::waitForBackgroundCalls() {
    // The thread runs its calls in order: once an empty one has run there, so have all before it.
    // Not waited for through its QFuture, whose wait may run a queued task on the waiting thread
    // at once, ahead of the calls queued before it.
    QSemaphore done;
    keyringThread()->start([&done] { done.release(); });
    done.acquire();
}

QCoro::Task<SecretStore::Lookup> SecretStore::loadInBackground(QString service, QString account) {
    QFutureWatcher<Lookup> watcher;
    watcher.setFuture(QtConcurrent::run(keyringThread(), [this, service, account] { return load(service, account); }));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QFutureWatcher<Lookup>::finished, backgroundReadLimit);
    if (!watcher.isFinished()) {
        // Said apart from a locked keyring, which answers: this one did not answer at all.
        Console::line(kNoAnswerLine);
        co_return Lookup{notAvailable, std::nullopt, false};
    }
    co_return watcher.result();
}

QCoro::Task<int> SecretStore::storeInBackground(QString service, QString account, QByteArray data) {
    // No time limit: a write that was sent may still land, so its outcome is waited for.
    QFutureWatcher<int> watcher;
    watcher.setFuture(
        QtConcurrent::run(keyringThread(), [this, service, account, data] { return store(service, account, data); }));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QFutureWatcher<int>::finished);
    co_return watcher.result();
}

QCoro::Task<int> SecretStore::removeInBackground(QString service, QString account) {
    QFutureWatcher<int> watcher;
    watcher.setFuture(
        QtConcurrent::run(keyringThread(), [this, service, account] { return remove(service, account); }));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QFutureWatcher<int>::finished);
    co_return watcher.result();
}

namespace {
std::atomic<SecretStore*> installedStore{nullptr};
}

SecretStore& SecretStore::shared() {
    if (SecretStore* s = installedStore.load())
        return *s;
    static SecretServiceStore secretService;
    return secretService;
}

void SecretStore::setShared(SecretStore* store) {
    installedStore.store(store);
}
