/*
 * Keeps contacts in a list that the store's calls read and change under one mutex, since callers
 * run them off the main thread. The failure switches are tested before anything is changed, so a
 * call that throws leaves the contacts and the update count as they were. A test that touches the
 * public fields while calls may still be running has to take the mutex itself.
 */
#pragma once

#include "platform/ContactStore.h"

#include <QStringList>

#include <mutex>

// Contacts in memory, with switches for refused access and failing calls; records reveals.
class FakeContactStore : public ContactStore {
public:
    bool requestAccess() override {
        std::lock_guard lock(mutex);
        if (failAccess)
            throw ContactStoreError(QStringLiteral("access check failed"));
        return grantAccess;
    }
    QList<StoredContact> unifiedContacts() override {
        std::lock_guard lock(mutex);
        if (failFetch)
            throw ContactStoreError(QStringLiteral("fetch failed"));
        return contacts;
    }
    void updateContact(const StoredContact& contact) override {
        std::lock_guard lock(mutex);
        if (failSave)
            throw ContactStoreError(QStringLiteral("save failed"));
        // An identifier that isn't in the list changes no contact, yet the call is still counted
        // as an update.
        for (auto& c : contacts)
            if (c.identifier == contact.identifier)
                c = contact;
        ++updates;
    }
    StoredContact addContact(const StoredContact& contact) override {
        std::lock_guard lock(mutex);
        if (failSave)
            throw ContactStoreError(QStringLiteral("save failed"));
        StoredContact saved = contact;
        // Numbered from the list's size: with two contacts held, the next becomes "fake-3". The
        // caller's own identifier is dropped.
        saved.identifier = QStringLiteral("fake-%1").arg(contacts.size() + 1);
        contacts.append(saved);
        return saved;
    }
    std::optional<QUrl> urlOfContact(const QString& identifier) override {
        // Built from the argument alone, so it needs no lock and doesn't check that the contact
        // exists.
        if (identifier.isEmpty())
            return std::nullopt;
        return QUrl(QStringLiteral("file:///fake/") + identifier + QStringLiteral(".vcf"));
    }
    void reveal(const QUrl& url) override {
        std::lock_guard lock(mutex);
        revealed.append(url.toString());
    }

    std::mutex mutex;
    QList<StoredContact> contacts;
    QStringList revealed;
    int updates = 0;
    bool grantAccess = true;
    bool failAccess = false;
    bool failFetch = false;
    bool failSave = false;
};
