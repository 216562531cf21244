#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

// A failure of the contact store (a folder or file that cannot be made, read or written).
class ContactStoreError : public std::exception {
public:
    explicit ContactStoreError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    QString localizedDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

struct ContactLabeledValue {
    QString label; // empty: none given
    QString value;
    bool operator==(const ContactLabeledValue&) const = default;
};

struct ContactPostalAddress {
    QString label;
    QString street, city, state, postalCode, country;
    bool operator==(const ContactPostalAddress&) const = default;
};

// One contact as the store gives it. A caller changes a copy and hands it to updateContact.
struct StoredContact {
    QString identifier;
    QString givenName, familyName, organizationName, jobTitle, note;
    QList<ContactLabeledValue> phoneNumbers;
    QList<ContactLabeledValue> emailAddresses;
    QList<ContactPostalAddress> postalAddresses;

    // Where the store found it; callers leave these alone.
    QString storeFile;
    int storeIndex = -1;
    QByteArray storeOriginal;
};

// The user's contacts. Calls block; run them off the main thread (reveal excepted).
class ContactStore {
public:
    virtual ~ContactStore() = default;

    // Whether the contacts may be used; throws ContactStoreError when asking fails.
    virtual bool requestAccess() = 0;
    // Every contact, in a stable order; throws ContactStoreError.
    virtual QList<StoredContact> unifiedContacts() = 0;
    // Saves the changes made to a fetched contact: only that contact is rewritten, and whatever
    // the store holds of it beyond the fields above stays. Throws ContactStoreError.
    virtual void updateContact(const StoredContact& contact) = 0;
    // Adds a contact; returns it as stored (with its identifier). Throws ContactStoreError.
    virtual StoredContact addContact(const StoredContact& contact) = 0;
    // The address of the file that holds the contact, or none.
    virtual std::optional<QUrl> urlOfContact(const QString& identifier) = 0;
    // Shows the contact's file to the user without opening it; returns at once (main thread).
    virtual void reveal(const QUrl& url) = 0;

    // The text without the control characters a contact cannot carry (all but line feed and tab).
    static QString cleanText(const QString& text);

    // The store in use: the vCard folder "contacts" in the user's data folder, unless a test
    // installed another. The default makes a fresh object on every call.
    static std::shared_ptr<ContactStore> current();
    static void overrideCurrent(std::shared_ptr<ContactStore> store);
    static void resetOverride();
};
