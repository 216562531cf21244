#pragma once

#include "VTActionsCore/VTActionResult.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

struct PhoneInput {
    std::optional<QString> type; // none: the store's mobile label
    QString number;
    bool operator==(const PhoneInput&) const = default;
};

struct EmailInput {
    std::optional<QString> type; // none: the store's home label
    QString address;
    bool operator==(const EmailInput&) const = default;
};

struct AddressInput {
    std::optional<QString> street, city, state, postalCode, country;
    bool operator==(const AddressInput&) const = default;
};

// The add-contact request, read from the tool call's parameters.
struct ContactInput {
    QString operation = QStringLiteral("add"); // carried along; saving does not look at it
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QList<PhoneInput>> phoneNumbers;
    std::optional<QList<EmailInput>> emails;
    std::optional<QString> company;
    std::optional<QString> jobTitle;
    std::optional<AddressInput> address;
    std::optional<QString> searchTerm; // becomes the contact's note

    // Strict JSON decoding: "operation" is required and every present field must have its type.
    // Throws ContactDecodingError.
    static ContactInput decode(const nlohmann::json& object);
    // Writes the required fields and every present one.
    nlohmann::json encode() const;
    bool operator==(const ContactInput&) const = default;
};

class ContactDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parameters as the add-contact action reads them: an optional "json" wrapper unwrapped,
// comma-separated phone and e-mail strings split, "notes" dropped, "operation" defaulted.
struct PreparedContactParameters {
    VTParameters parameters;
    bool fromWrapper = false; // the record is then decoded strictly
};

// Throws VTActionError ("Invalid JSON format") for a wrapper that is no JSON object.
PreparedContactParameters prepareContactParameters(VTParameters parameters);
