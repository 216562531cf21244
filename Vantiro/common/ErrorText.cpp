/*
 * Finds the readable text of an exception by testing its dynamic type against the classes that
 * have their own message(), with what() read as UTF-8 as the fallback.
 */
#include "common/ErrorText.h"

#include "common/AIError.h"
#include "common/Json.h"

#include "platform/HttpClient.h"

QString errorMessage(const std::exception& error) {
    if (const auto* e = dynamic_cast<const AIError*>(&error))
        return e->message();
    if (const auto* e = dynamic_cast<const HttpError*>(&error))
        return e->message();
    if (const auto* e = dynamic_cast<const JSONError*>(&error))
        return e->message();
    if (const auto* e = dynamic_cast<const providers::DecodingError*>(&error))
        return e->message();
    if (const auto* e = dynamic_cast<const EncodingError*>(&error))
        return e->message();
    return QString::fromUtf8(error.what());
}

QString errorMessage(std::exception_ptr error) {
    try {
        // Rethrowing gives access to the object behind the pointer, which must not be null.
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
