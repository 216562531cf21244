#include <libsecret/secret.h>

#include "platform/Console.h"
#include "platform/SecretStore.h"
#include "linux/SecretServiceStore.h"

#include <atomic>
#include <mutex>

namespace {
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

bool probeKeyring() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
    if (!service) {
        if (error)
            g_error_free(error);
        return false;
    }
    bool unlocked = false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection) {
        unlocked = !secret_collection_get_locked(collection);
        g_object_unref(collection);
    }
    if (error)
        g_error_free(error);
    g_object_unref(service);
    return unlocked;
}

// The items of this service and account, locked ones included; nothing here ever unlocks, as an
// unlock would wait for the user to answer a prompt.
GList* findItems(const QByteArray& service, const QByteArray& account, bool loadSecrets, GError** error) {
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(), nullptr);
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* items = secret_service_search_sync(nullptr, schema(), attributes, static_cast<SecretSearchFlags>(flags),
                                              nullptr, error);
    g_hash_table_unref(attributes);
    return items;
}

bool anyLocked(GList* items) {
    for (GList* it = items; it; it = it->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(it->data)))
            return true;
    }
    return false;
}

bool defaultCollectionLocked() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (error)
            g_error_free(error);
        return true;
    }
    bool locked = true;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection) {
        locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
    }
    if (error)
        g_error_free(error);
    g_object_unref(service);
    return locked;
}

int statusOf(GError* error) {
    if (!error)
        return SecretStore::success;
    const int status = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED
                           ? SecretStore::interactionNotAllowed
                           : SecretStore::ioFailure;
    g_error_free(error);
    return status;
}
} // namespace

bool SecretServiceStore::isAvailable() {
    std::lock_guard lock(checkMutex());
    if (!m_available) {
        m_available = probeKeyring();
        if (!*m_available)
            Console::line(
                QStringLiteral("⚠️ Keychain: keyring unavailable (no Secret Service, or its keyring is locked)"));
    }
    return *m_available;
}

int SecretServiceStore::store(const QString& service, const QString& account, const QByteArray& data) {
    if (!isAvailable())
        return notAvailable;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const QByteArray label = account.toUtf8() + " (" + s + ")";
    GError* error = nullptr;
    // An item of this service and account, whoever made it, gets the new secret in place, so a
    // failed write keeps the old one and no second copy appears.
    GList* items = findItems(s, a, false, &error);
    if (!error && (items ? anyLocked(items) : defaultCollectionLocked())) {
        g_list_free_full(items, g_object_unref);
        reportLocked();
        return interactionNotAllowed;
    }
    SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
    if (!error && items) {
        secret_item_set_secret_sync(static_cast<SecretItem*>(items->data), value, nullptr, &error);
        // Older duplicates would shadow the value on a later read.
        for (GList* extra = items->next; !error && extra; extra = extra->next)
            secret_item_delete_sync(static_cast<SecretItem*>(extra->data), nullptr, nullptr);
    } else if (!error) {
        GHashTable* attributes =
            secret_attributes_build(schema(), "service", s.constData(), "account", a.constData(), nullptr);
        secret_service_store_sync(nullptr, schema(), attributes, SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                  nullptr, &error);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    secret_value_unref(value);
    return statusOf(error);
}

SecretStore::Lookup SecretServiceStore::load(const QString& service, const QString& account) {
    if (!isAvailable())
        return {notAvailable, std::nullopt};
    GError* error = nullptr;
    GList* items = findItems(service.toUtf8(), account.toUtf8(), true, &error);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return {statusOf(error), std::nullopt};
    }
    // Like a lookup: the most recently changed item that can be read; a locked one is not waited on.
    SecretItem* newest = nullptr;
    bool locked = false;
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest))
            newest = item;
    }
    Lookup result{itemNotFound, std::nullopt};
    if (SecretValue* value = newest ? secret_item_get_secret(newest) : nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result = {success, QByteArray(bytes, static_cast<qsizetype>(length))};
        secret_value_unref(value);
        m_lockReported = false;
    } else if (locked) {
        reportLocked();
        result.status = interactionNotAllowed;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

void SecretServiceStore::reportLocked() {
    std::lock_guard lock(checkMutex());
    if (!m_lockReported)
        Console::line(
            QStringLiteral("⚠️ Keychain: keyring unavailable (no Secret Service, or its keyring is locked)"));
    m_lockReported = true;
}

int SecretServiceStore::remove(const QString& service, const QString& account) {
    if (!isAvailable())
        return notAvailable;
    GError* error = nullptr;
    GList* items = findItems(service.toUtf8(), account.toUtf8(), false, &error);
    int status = error ? statusOf(error) : items ? success : itemNotFound;
    if (status == success && anyLocked(items)) {
        reportLocked();
        status = interactionNotAllowed;
    }
    for (GList* it = items; status == success && it; it = it->next) {
        secret_item_delete_sync(static_cast<SecretItem*>(it->data), nullptr, &error);
        status = statusOf(error);
        error = nullptr;
    }
    g_list_free_full(items, g_object_unref);
    return status;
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
