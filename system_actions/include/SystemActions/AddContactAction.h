#pragma once

#include "SystemActions/ContactInput.h"
#include "VTActionsCore/VTActionProtocol.h"
#include "platform/ContactStore.h"

#include <QSet>

#include <memory>

// Adds a person to the contact store, or completes the contact that already has one of the given
// phone numbers or e-mail addresses, then shows the saved card.
class AddContactAction : public VTActionProtocol {
public:
    // Makes an action and registers it under "add-contact", replacing the one registered before.
    static std::shared_ptr<AddContactAction> create();

    QString id() const override { return QStringLiteral("add-contact"); }
    QString name() const override { return QStringLiteral("Add Contact"); }
    QString description() const override { return QStringLiteral("Add a new contact to the address book"); }
    QList<VTPermissionType> requiredPermissions() const override { return {VTPermissionType::contacts}; }
    bool canExecute() const override { return true; }
    // Throws VTActionError only; store errors arrive wrapped.
    QCoro::Task<VTActionResult> execute(VTParameters parameters) override;

    // "firstName", "lastName" when no name is given; "phoneNumbers", "emails" when no way to reach.
    static QStringList missingFields(const VTParameters& parameters);
    // The lenient reading of prepared parameters.
    static ContactInput contactInput(const VTParameters& parameters);
    // The contact form for what is missing, or none when nothing is.
    std::unique_ptr<QWidget> hostedForm(const VTParameters& parameters, Completion onComplete) const;

    struct ContactResult {
        bool success;
        QString message;
        std::optional<QList<StoredContact>> contacts;
    };
    // Blocks; throws ContactStoreError.
    static ContactResult saveContact(ContactInput input, ContactStore& store);
    static std::optional<StoredContact> findExistingContact(const QList<StoredContact>& contacts,
                                                            const QSet<QString>& phoneNumbers,
                                                            const QSet<QString>& emails);
    static QString postalAddressKey(const ContactPostalAddress& address);
    // Main thread.
    static void revealInContacts(const QString& identifier, ContactStore& store);

protected:
    AddContactAction() = default;
};
