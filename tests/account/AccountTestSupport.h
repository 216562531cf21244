/*
 * Gives the account tests their common names, reply bodies and a way to compare failures. errorOf
 * captures what a callable throws, and describe turns that capture into one line of text, so two
 * failures count as the same when their lines match.
 */
#pragma once

#include "AccountSetup.h"
#include "Corvale/Error.h"

#include "Corrial/JSON.h"

#include "platform/HttpClient.h"

#include <QString>

#include <exception>
#include <string>

namespace accounttest {

inline const QString service = QStringLiteral("kva.fsbjvxl.zdadasx");
// Serves both as the account name in the keyring and as the settings key of a legacy token.
inline const QString account = QStringLiteral("bearerToken");

inline const char* userBody = R"({"deviceId":"dev-1","name":"Ada","email":null,"lastActive":"2026-03-04T05:06:07Z"})";

// The token is pasted in without escaping, so a caller who wants a line break in it must pass the
// JSON escape.
inline std::string refreshBody(const std::string& token) {
    return R"({"accessToken":")" + token +
           R"(","tokenType":"Bearer","expiresIn":3600,"user":{"deviceId":"dev-1","lastActive":"2026-03-04T05:06:07Z"}})";
}

// One line naming the error's type and its distinguishing fields, so two outcomes can be compared.
inline std::string describe(std::exception_ptr error) {
    if (!error)
        return "no error";
    try {
        // Rethrowing is how the captured error gets its type back. The specific handlers stand
        // before std::exception because the first match wins.
        std::rethrow_exception(error);
    } catch (const Corvale::Error& e) {
        return "Corvale::Error " + e.domain().toStdString() + " " + std::to_string(e.code()) + ": " +
               e.message().toStdString();
    } catch (const Corvale::Request::ServiceError& e) {
        return "ServiceError " + std::to_string(static_cast<int>(e.kind())) + " " + std::to_string(e.statusCode()) +
               ": " + e.message().toStdString();
    } catch (const HttpError& e) {
        return "HttpError " + std::to_string(static_cast<int>(e.kind())) + ": " + e.message().toStdString();
    } catch (const Corrial::DecodingError& e) {
        return "DecodingError " + std::to_string(static_cast<int>(e.kind())) + ": " + e.message().toStdString();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

// Gives null when f returns normally, which describe prints as "no error", so an unexpected
// success fails the comparison.
template <typename F> std::exception_ptr errorOf(F&& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace accounttest
