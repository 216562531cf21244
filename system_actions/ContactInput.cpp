#include "SystemActions/ContactInput.h"

#include "VTActionsCore/Parameters.h"
#include "VTActionsCore/VTActionError.h"

namespace {

QString text(const nlohmann::json& value) {
    return QString::fromStdString(value.get<std::string>());
}

[[noreturn]] void fail(const QString& path, const char* problem) {
    throw ContactDecodingError((QStringLiteral("The data couldn’t be read because it isn’t in the correct format (") +
                                path + QStringLiteral(": ") + QString::fromLatin1(problem) + QStringLiteral(")."))
                                   .toStdString());
}

std::optional<QString> optionalText(const nlohmann::json& object, const char* key, const QString& path) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        fail(path + QString::fromLatin1(key), "expected a string");
    return text(*it);
}

QString requiredText(const nlohmann::json& object, const char* key, const QString& path) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        fail(path + QString::fromLatin1(key), "missing");
    if (!it->is_string())
        fail(path + QString::fromLatin1(key), "expected a string");
    return text(*it);
}

template <typename Entry>
std::optional<QList<Entry>> decodeList(const nlohmann::json& object, const char* key, const char* valueKey) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_array())
        fail(QString::fromLatin1(key), "expected a list");
    QList<Entry> entries;
    for (std::size_t i = 0; i < it->size(); ++i) {
        const auto& element = (*it)[i];
        const QString path = QString::fromLatin1(key) + QStringLiteral("[%1].").arg(i);
        if (!element.is_object())
            fail(path.chopped(1), "expected an object");
        Entry entry;
        entry.type = optionalText(element, "type", path);
        if constexpr (std::is_same_v<Entry, PhoneInput>)
            entry.number = requiredText(element, valueKey, path);
        else
            entry.address = requiredText(element, valueKey, path);
        entries.append(entry);
    }
    return entries;
}

void putOptional(nlohmann::json& object, const char* key, const std::optional<QString>& value) {
    if (value)
        object[key] = value->toStdString();
}

// Splits "a, b,,c" at commas into trimmed, non-empty pieces.
QStringList commaPieces(const QString& value) {
    QStringList pieces;
    for (const QString& piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!piece.trimmed().isEmpty())
            pieces.append(piece.trimmed());
    return pieces;
}

void splitCommaString(VTParameters& parameters, const char* key, const char* valueKey, const char* type) {
    const auto value = stringParameter(parameters, key);
    if (!value || value->trimmed().isEmpty())
        return;
    nlohmann::json list = nlohmann::json::array();
    for (const QString& piece : commaPieces(*value))
        list.push_back({{"type", type}, {valueKey, piece.toStdString()}});
    parameters[key] = std::move(list);
}

} // namespace

ContactInput ContactInput::decode(const nlohmann::json& object) {
    if (!object.is_object())
        fail(QStringLiteral("contact"), "expected an object");
    ContactInput input;
    input.operation = requiredText(object, "operation", QString());
    input.firstName = optionalText(object, "firstName", QString());
    input.lastName = optionalText(object, "lastName", QString());
    input.phoneNumbers = decodeList<PhoneInput>(object, "phoneNumbers", "number");
    input.emails = decodeList<EmailInput>(object, "emails", "address");
    input.company = optionalText(object, "company", QString());
    input.jobTitle = optionalText(object, "jobTitle", QString());
    const auto address = object.find("address");
    if (address != object.end() && !address->is_null()) {
        if (!address->is_object())
            fail(QStringLiteral("address"), "expected an object");
        const QString path = QStringLiteral("address.");
        input.address = AddressInput{optionalText(*address, "street", path), optionalText(*address, "city", path),
                                     optionalText(*address, "state", path), optionalText(*address, "postalCode", path),
                                     optionalText(*address, "country", path)};
    }
    input.searchTerm = optionalText(object, "searchTerm", QString());
    return input;
}

nlohmann::json ContactInput::encode() const {
    nlohmann::json object = {{"operation", operation.toStdString()}};
    putOptional(object, "firstName", firstName);
    putOptional(object, "lastName", lastName);
    if (phoneNumbers) {
        object["phoneNumbers"] = nlohmann::json::array();
        for (const auto& p : *phoneNumbers) {
            nlohmann::json entry = {{"number", p.number.toStdString()}};
            putOptional(entry, "type", p.type);
            object["phoneNumbers"].push_back(entry);
        }
    }
    if (emails) {
        object["emails"] = nlohmann::json::array();
        for (const auto& e : *emails) {
            nlohmann::json entry = {{"address", e.address.toStdString()}};
            putOptional(entry, "type", e.type);
            object["emails"].push_back(entry);
        }
    }
    putOptional(object, "company", company);
    putOptional(object, "jobTitle", jobTitle);
    if (address) {
        nlohmann::json a = nlohmann::json::object();
        putOptional(a, "street", address->street);
        putOptional(a, "city", address->city);
        putOptional(a, "state", address->state);
        putOptional(a, "postalCode", address->postalCode);
        putOptional(a, "country", address->country);
        object["address"] = a;
    }
    putOptional(object, "searchTerm", searchTerm);
    return object;
}

PreparedContactParameters prepareContactParameters(VTParameters parameters) {
    PreparedContactParameters prepared;
    if (!parameters.is_object())
        parameters = nlohmann::json::object();
    if (const auto wrapped = stringParameter(parameters, "json")) {
        VTParameters inner = nlohmann::json::parse(wrapped->toStdString(), nullptr, false);
        if (inner.is_discarded() || !inner.is_object())
            throw VTActionError::executionFailed(QStringLiteral("Invalid JSON format"));
        parameters = std::move(inner);
        prepared.fromWrapper = true;
    }
    splitCommaString(parameters, "phoneNumbers", "number", "mobile");
    splitCommaString(parameters, "emails", "address", "home");
    parameters.erase("notes");
    if (!parameters.contains("operation"))
        parameters["operation"] = "add";
    prepared.parameters = std::move(parameters);
    return prepared;
}
