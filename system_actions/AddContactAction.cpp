/*
 * Saves a contact from action parameters, either by extending a stored card that shares a phone
 * number or email address or by adding a new one. execute() unwraps the parameters, refuses them
 * if required fields are missing, turns them into a ContactInput and passes that to saveContact()
 * as background work. saveContact() cleans the texts, then fetches, matches and writes under one
 * lock. After a success the card is shown from the event loop, separately from the result.
 * hostedForm() uses the same test for missing fields to decide whether the user has to fill in a
 * form.
 */
#include "SystemActions/AddContactAction.h"

#include "VTActionsCore/ActionWork.h"
#include "VTActionsCore/Parameters.h"
#include "VTActionsCore/VTActionError.h"
#include "VTActionsCore/VTActionRegistry.h"
#include "VTActionsUI/ContactFormView.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QTimer>

#include <mutex>

namespace {

bool nonBlankString(const VTParameters& parameters, const char* key) {
    const auto value = stringParameter(parameters, key);
    return value && !value->trimmed().isEmpty();
}

// An array counts as given once it has an element, whatever that element is; a plain string counts
// unless it is blank.
bool reachGiven(const VTParameters& parameters, const char* key) {
    const auto it = parameters.find(key);
    if (it == parameters.end())
        return false;
    if (it->is_array())
        return !it->empty();
    return nonBlankString(parameters, key);
}

bool onlyStringValues(const nlohmann::json& object) {
    if (!object.is_object())
        return false;
    for (const auto& value : object)
        if (!value.is_string())
            return false;
    return true;
}

// Reads a list of entries leniently; plain strings count as values without a label.
template <typename Entry>
std::optional<QList<Entry>> readList(const VTParameters& parameters, const char* key, const char* valueKey) {
    const auto it = parameters.find(key);
    if (it == parameters.end() || !it->is_array())
        return std::nullopt;
    auto make = [](const QString& value, std::optional<QString> type) {
        Entry entry;
        entry.type = std::move(type);
        // The two entry types name their value differently, so the branch for the other type must
        // not be compiled.
        if constexpr (std::is_same_v<Entry, PhoneInput>)
            entry.number = value;
        else
            entry.address = value;
        return entry;
    };
    const bool allStringObjects = std::all_of(it->begin(), it->end(), onlyStringValues);
    QList<Entry> entries;
    for (const auto& element : *it) {
        if (element.is_object()) {
            const auto value = stringParameter(element, valueKey);
            if (!value)
                continue;
            entries.append(make(*value, stringParameter(element, "type")));
        } else if (element.is_string()) {
            entries.append(make(QString::fromStdString(element.get<std::string>()), std::nullopt));
        }
    }
    // If all elements are objects with string values, the list is returned as read, even when
    // empty: [] gives an empty list. Otherwise unusable elements are dropped, and nullopt is
    // returned if none is left: [5] gives nullopt, while [5, "123"] gives one entry without a
    // label.
    if (allStringObjects)
        return entries;
    return entries.isEmpty() ? std::nullopt : std::optional(entries);
}

// A missing text stays missing; cleaning does not turn it into an empty string.
std::optional<QString> clean(const std::optional<QString>& text) {
    return text ? std::optional(ContactStore::cleanText(*text)) : std::nullopt;
}

// Control characters are removed from every input text before it is matched or written.
ContactInput cleaned(ContactInput input) {
    input.firstName = clean(input.firstName);
    input.lastName = clean(input.lastName);
    input.company = clean(input.company);
    input.jobTitle = clean(input.jobTitle);
    input.searchTerm = clean(input.searchTerm);
    if (input.phoneNumbers)
        for (auto& p : *input.phoneNumbers) {
            p.type = clean(p.type);
            p.number = ContactStore::cleanText(p.number);
        }
    if (input.emails)
        for (auto& e : *input.emails) {
            e.type = clean(e.type);
            e.address = ContactStore::cleanText(e.address);
        }
    if (input.address) {
        auto& a = *input.address;
        a.street = clean(a.street);
        a.city = clean(a.city);
        a.state = clean(a.state);
        a.postalCode = clean(a.postalCode);
        a.country = clean(a.country);
    }
    return input;
}

// Takes out the space character alone: "+1 555 0100" becomes "+15550100", while hyphens and
// brackets stay. Stored and entered numbers both pass through here before they are matched.
QString withoutSpaces(QString number) {
    return number.remove(QLatin1Char(' '));
}

// The values are assigned by position, so their order has to follow the fields of
// ContactPostalAddress.
ContactPostalAddress postalAddressOf(const AddressInput& a) {
    return {QString(),
            a.street.value_or(QString()),
            a.city.value_or(QString()),
            a.state.value_or(QString()),
            a.postalCode.value_or(QString()),
            a.country.value_or(QString())};
}

ContactLabeledValue phoneOf(const PhoneInput& p) {
    return {p.type.value_or(QString()), p.number};
}
ContactLabeledValue emailOf(const EmailInput& e) {
    return {e.type.value_or(QString()), e.address};
}

} // namespace

std::shared_ptr<AddContactAction> AddContactAction::create() {
    std::shared_ptr<AddContactAction> action(new AddContactAction());
    VTActionRegistry::shared().registerAction(action);
    return action;
}

// One name and one way to reach the person are enough, but when a pair is missing entirely both of
// its keys are listed. A lastName alone therefore yields phoneNumbers and emails. An empty list
// means that the input can be saved without asking.
QStringList AddContactAction::missingFields(const VTParameters& parameters) {
    QStringList missing;
    if (!nonBlankString(parameters, "firstName") && !nonBlankString(parameters, "lastName"))
        missing << QStringLiteral("firstName") << QStringLiteral("lastName");
    if (!reachGiven(parameters, "phoneNumbers") && !reachGiven(parameters, "emails"))
        missing << QStringLiteral("phoneNumbers") << QStringLiteral("emails");
    return missing;
}

// Fields that were not given stay nullopt, which saveContact() needs in order to leave a stored
// card's values alone. The operation is the exception and falls back to add.
ContactInput AddContactAction::contactInput(const VTParameters& p) {
    ContactInput input;
    input.operation = stringParameter(p, "operation").value_or(QStringLiteral("add"));
    input.firstName = stringParameter(p, "firstName");
    input.lastName = stringParameter(p, "lastName");
    input.company = stringParameter(p, "company");
    input.jobTitle = stringParameter(p, "jobTitle");
    input.searchTerm = stringParameter(p, "searchTerm");
    input.phoneNumbers = readList<PhoneInput>(p, "phoneNumbers", "number");
    input.emails = readList<EmailInput>(p, "emails", "address");
    const auto address = p.find("address");
    if (address != p.end() && address->is_object())
        input.address = AddressInput{stringParameter(*address, "street"), stringParameter(*address, "city"),
                                     stringParameter(*address, "state"), stringParameter(*address, "postalCode"),
                                     stringParameter(*address, "country")};
    return input;
}

// Returns nullptr when nothing is missing, and onComplete is then dropped without a call.
// Otherwise the form takes the callback over.
std::unique_ptr<QWidget> AddContactAction::hostedForm(const VTParameters& parameters, Completion onComplete) const {
    const QStringList missing = missingFields(parameters);
    if (missing.isEmpty())
        return nullptr;
    return std::make_unique<ContactFormView>(parameters, missing, std::move(onComplete), [] {});
}

// Two addresses are the same when this text is equal, letter case included. Empty parts keep their
// place: street A, city B and postal code 12345 give A|B||12345|.
QString AddContactAction::postalAddressKey(const ContactPostalAddress& a) {
    return QStringList{a.street, a.city, a.state, a.postalCode, a.country}.join(QLatin1Char('|'));
}

// The caller must pass numbers without spaces and email addresses in lower case, since the stored
// values are brought into that form here. The first contact in list order with either match wins,
// so a phone match in an early contact goes before an email match in a later one. An empty set
// matches nothing.
std::optional<StoredContact> AddContactAction::findExistingContact(const QList<StoredContact>& contacts,
                                                                   const QSet<QString>& phoneNumbers,
                                                                   const QSet<QString>& emails) {
    for (const StoredContact& contact : contacts) {
        bool phoneMatched = false;
        if (!phoneNumbers.isEmpty())
            for (const auto& phone : contact.phoneNumbers)
                if (phoneNumbers.contains(withoutSpaces(phone.value)))
                    phoneMatched = true;
        if (!emails.isEmpty())
            for (const auto& email : contact.emailAddresses)
                if (emails.contains(email.value.toLower()))
                    return contact;
        if (phoneMatched)
            return contact;
    }
    return std::nullopt;
}

// Names play no part in the search for an existing card; numbers and email addresses alone decide
// between update and add. Denied access comes back as an unsuccessful result, whereas an exception
// from the store passes through to execute().
AddContactAction::ContactResult AddContactAction::saveContact(ContactInput dirty, ContactStore& store) {
    // One save (fetch, match, then update or add) at a time: overlapping calls for one person
    // would otherwise both add a card, or one update would find its card changed.
    static std::mutex saveMutex;
    std::lock_guard lock(saveMutex);
    const ContactInput input = cleaned(std::move(dirty));
    if (!store.requestAccess())
        return {false, QStringLiteral("Permission to access contacts was denied"), std::nullopt};
    const QList<StoredContact> contacts = store.unifiedContacts();

    QSet<QString> phoneSet, emailSet;
    for (const auto& p : input.phoneNumbers.value_or(QList<PhoneInput>()))
        phoneSet.insert(withoutSpaces(p.number));
    for (const auto& e : input.emails.value_or(QList<EmailInput>()))
        emailSet.insert(e.address.toLower());

    if (auto found = findExistingContact(contacts, phoneSet, emailSet)) {
        // Changes are collected in a copy and written once by updateContact(). Entries already on
        // the card stay, and so do its names, even if the input brings different ones.
        StoredContact copy = *found;
        QSet<QString> numbers;
        for (const auto& phone : copy.phoneNumbers)
            numbers.insert(phone.value);
        for (const auto& p : input.phoneNumbers.value_or(QList<PhoneInput>()))
            if (numbers.isEmpty() || !numbers.contains(p.number))
                copy.phoneNumbers.append(phoneOf(p));
        QSet<QString> addresses;
        for (const auto& email : copy.emailAddresses)
            addresses.insert(email.value);
        for (const auto& e : input.emails.value_or(QList<EmailInput>()))
            if (!addresses.contains(e.address))
                copy.emailAddresses.append(emailOf(e));
        if (input.address) {
            const ContactPostalAddress address = postalAddressOf(*input.address);
            const QString key = postalAddressKey(address);
            const bool known = std::any_of(copy.postalAddresses.cbegin(), copy.postalAddresses.cend(),
                                           [&](const ContactPostalAddress& a) { return postalAddressKey(a) == key; });
            if (!known)
                copy.postalAddresses.append(address);
        }
        // Company and job title fill a gap but do not replace a stored value.
        if (copy.organizationName.isEmpty() && input.company)
            copy.organizationName = *input.company;
        if (copy.jobTitle.isEmpty() && input.jobTitle)
            copy.jobTitle = *input.jobTitle;
        // The search term is kept as note text. It goes below an existing note after a blank line,
        // so earlier notes are not lost.
        if (input.searchTerm && !input.searchTerm->isEmpty())
            copy.note =
                copy.note.isEmpty() ? *input.searchTerm : copy.note + QStringLiteral("\n\n") + *input.searchTerm;
        store.updateContact(copy);
        return {true,
                QStringLiteral("Updated existing contact: ") + copy.givenName + QLatin1Char(' ') + copy.familyName,
                QList<StoredContact>{copy}};
    }

    StoredContact contact;
    contact.givenName = input.firstName.value_or(QString());
    contact.familyName = input.lastName.value_or(QString());
    contact.organizationName = input.company.value_or(QString());
    contact.jobTitle = input.jobTitle.value_or(QString());
    contact.note = input.searchTerm.value_or(QString());
    for (const auto& p : input.phoneNumbers.value_or(QList<PhoneInput>()))
        contact.phoneNumbers.append(phoneOf(p));
    for (const auto& e : input.emails.value_or(QList<EmailInput>()))
        contact.emailAddresses.append(emailOf(e));
    if (input.address)
        contact.postalAddresses.append(postalAddressOf(*input.address));
    // The store's returned contact is used from here on: no identifier was set on the one built
    // above, and execute() needs it to show the card.
    const StoredContact saved = store.addContact(contact);
    return {true, QStringLiteral("Created new contact: ") + saved.givenName + QLatin1Char(' ') + saved.familyName,
            QList<StoredContact>{saved}};
}

// Problems are logged and not thrown, because the contact has already been saved when this runs.
void AddContactAction::revealInContacts(const QString& identifier, ContactStore& store) {
    if (identifier.isEmpty()) {
        Console::line(QStringLiteral("Cannot reveal contact – missing identifier"));
        return;
    }
    // There is no contacts application: the card's file is shown in the file manager.
    const auto url = store.urlOfContact(identifier);
    if (!url) {
        Console::line(QStringLiteral("Failed to build addressbook URL for id: ") + identifier);
        return;
    }
    Console::line(QStringLiteral("Contacts not running – opening url: ") + url->toString());
    store.reveal(*url);
}

// Missing fields are reported before the store is touched. Exceptions from the save are rethrown
// as executionFailed with a prefix, while denied access reaches the caller as a normal result with
// success false.
QCoro::Task<VTActionResult> AddContactAction::execute(VTParameters parameters) {
    const PreparedContactParameters prepared = prepareContactParameters(std::move(parameters));
    const QStringList missing = missingFields(prepared.parameters);
    if (!missing.isEmpty())
        throw VTActionError::missingRequiredParameters(missing);
    ContactInput input;
    if (prepared.fromWrapper) {
        // dump() throws on text that is not valid UTF-8, so it stands inside the try together with
        // the decoding.
        try {
            input = ContactInput::decode(nlohmann::json::parse(prepared.parameters.dump()));
        } catch (const std::exception& e) {
            throw VTActionError::executionFailed(QStringLiteral("Error processing JSON: ") +
                                                 QString::fromUtf8(e.what()));
        }
    } else {
        input = contactInput(prepared.parameters);
    }
    const QString prefix =
        prepared.fromWrapper ? QStringLiteral("Error processing JSON: ") : QStringLiteral("Error processing contact: ");
    // Fetched once and held by both lambdas, so the card is revealed from the same store that
    // saved it, and the store lives until then.
    std::shared_ptr<ContactStore> store = ContactStore::current();
    auto work = actionWork([input, store] { return saveContact(input, *store); });
    std::optional<ContactResult> outcome;
    std::exception_ptr failure;
    try {
        outcome.emplace(co_await std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw VTActionError::executionFailed(prefix + describeActionError(failure));
    if (outcome->success && outcome->contacts && !outcome->contacts->isEmpty()) {
        const QString identifier = outcome->contacts->last().identifier;
        // With the application object as context, the zero timer runs the lambda in the event loop
        // of that object's thread, so showing the card does not delay the result. saveContact()
        // lists one contact, which last() picks.
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [identifier, store] { revealInContacts(identifier, *store); });
    }
    co_return VTActionResult(outcome->success, outcome->message, std::nullopt);
}
