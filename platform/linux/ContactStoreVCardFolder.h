#pragma once

#include "platform/ContactStore.h"

#include <QStringList>

// Contacts as vCard files in one folder ($XDG_DATA_HOME/contacts by default). Every card of every
// ".vcf" file is read (3.0 or 4.0, several per file). A new contact gets a 4.0 card in a file of
// its own, named after its UID; an update rewrites only its card, keeping every property it does
// not manage and every other card byte for byte. A file that does not read as vCards is never
// written.
class ContactStoreVCardFolder : public ContactStore {
public:
    ContactStoreVCardFolder();
    explicit ContactStoreVCardFolder(QString folder);

    bool requestAccess() override { return true; }
    QList<StoredContact> unifiedContacts() override;
    void updateContact(const StoredContact& contact) override;
    StoredContact addContact(const StoredContact& contact) override;
    std::optional<QUrl> urlOfContact(const QString& identifier) override;
    void reveal(const QUrl& url) override;

    QString folder() const { return m_folder; }

    // The cards of a file's bytes, or none when the file does not read as vCards.
    static std::optional<QList<StoredContact>> parseCards(const QByteArray& bytes, const QString& fileName);
    // A new 4.0 card for the contact under that UID (CRLF line ends, folded at 75 bytes).
    static QByteArray newCard(const StoredContact& contact, const QString& uid);

private:
    QString m_folder;
};
