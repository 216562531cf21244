#pragma once

#include "common/Json.h"
#include "providers/ChatMessage.h"

#include "platform/HttpClient.h"

#include <QFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// The one HTTP exchange the three providers perform alike.
namespace ProviderExchange {

inline constexpr std::chrono::seconds requestTimeout{60};
// Replies are never held beyond this; the web fetch stops at the same size.
inline constexpr qint64 maximumReplySize = 32 * 1024 * 1024;

// A POST of the compact JSON body with "Content-Type: application/json" and the given headers.
// Throws AIError::invalidResponse for an endpoint that is not an absolute address, and
// JSONError when the body cannot be written.
HttpRequest jsonPost(const QString& endpoint, const HttpHeaders& headers, const JsonValue& body);

// Runs `build` on the thread pool and resumes on the caller's thread with its request, or
// rethrows there what it threw (AIError, JSONError, as it was): a long conversation's body, an
// image in it, is converted and written without holding up the main thread. `build` reads only
// what it captured and the provider's fixed settings.
QCoro::Task<HttpRequest> requestInBackground(std::function<HttpRequest()> build);

// Sends once and returns the body of a status-200 answer. Other statuses become AIError
// (401/402/404/429 mapped, any other one "API error: <prefix><status>: <body>"); transport
// failures pass through as HttpError; a reply over maximumReplySize is an apiError. The key is
// blanked out of every body, whatever the status, so a service that echoes it cannot leak it into
// logs, error texts or the answer.
QCoro::Task<QByteArray> perform(HttpClient& client, HttpRequest request, QString errorPrefix, QString apiKey);

// The checks every reply body passes first: JSON (JSONError), an object (invalidResponse),
// no "error" object with a text "message" (apiError with that message).
JsonValue replyObject(const QByteArray& body);

// A recorded call's arguments as one JSON object; a later argument of a used name wins.
JsonValue toolArguments(const Tool& tool);

// The bare Base64 of an image text: what follows the first "base64,", else the whole text.
QString imageBase64(const QString& image);

// A count that is an integer of the JSON reply (unsigned ones included when they fit).
bool readInteger(const JsonValue& object, const char* key, qint64& out);

} // namespace ProviderExchange
