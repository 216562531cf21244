/*
 * Carries out the HTTP exchange from building a request to checking its reply. jsonPost makes the
 * request, usually inside requestInBackground, perform sends it and sorts the outcome by status,
 * and replyObject vets the body before a provider reads its fields. Failures leave as exceptions,
 * so a returned value has passed the checks of its step. The remaining helpers convert single
 * values and keep no state.
 */
#include "providers/ProviderExchange.h"

#include "common/AIError.h"
#include "platform/Workers.h"

#include <QStringDecoder>
#include <QUrl>

#include <limits>

namespace ProviderExchange {

HttpRequest jsonPost(const QString& endpoint, const HttpHeaders& headers, const JsonValue& body) {
    const QUrl url(endpoint, QUrl::StrictMode);
    // A bare path such as "/v1/chat" is relative and is refused here, before anything is sent.
    if (endpoint.isEmpty() || !url.isValid() || url.isRelative() || url.host().isEmpty())
        throw AIError::invalidResponse();
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = requestTimeout;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.headers.append(headers);
    request.body = writeJSON(body);
    return request;
}

QCoro::Task<HttpRequest> requestInBackground(std::function<HttpRequest()> build) {
    // Exactly one of the two is set once the worker is done.
    struct Built {
        std::optional<HttpRequest> request;
        std::exception_ptr error;
    };
    // QtConcurrent passes on only its own exception type: what building throws is carried across.
    QFuture<Built> building = QtConcurrent::run(workers(), [build = std::move(build)] {
        Built built;
        try {
            built.request = build();
        } catch (...) {
            built.error = std::current_exception();
        }
        return built;
    });
    Built built = co_await building;
    // Checked first: after a failure the request is empty and must not be dereferenced.
    if (built.error)
        std::rethrow_exception(built.error);
    co_return std::move(*built.request);
}

QCoro::Task<QByteArray> perform(HttpClient& client, HttpRequest request, QString errorPrefix, QString apiKey) {
    // Lets the client stop reading early; the size is tested again below once the reply is in.
    request.maximumBodySize = maximumReplySize;
    HttpResponse response = co_await client.send(std::move(request));
    if (response.status <= 0)
        throw AIError::invalidHTTPResponse();
    // These four are thrown without any body text, so they can come before the size check and the
    // blanking of the key.
    switch (response.status) {
    case 401:
        throw AIError::invalidAPIKey();
    case 402:
        throw AIError::insufficientCredits();
    case 404:
        throw AIError::modelNotFound();
    case 429:
        throw AIError::rateLimitExceeded();
    default:
        break;
    }
    // Comes before the success return, so a cut-off body is never handed on as a complete reply.
    if (response.bodyTruncated || response.body.size() > maximumReplySize)
        throw AIError::apiError(errorPrefix + QStringLiteral("%1: the reply is larger than %2 MB")
                                                  .arg(response.status)
                                                  .arg(maximumReplySize / (1024 * 1024)));
    // An empty key must not be used as the text to search for.
    if (!apiKey.isEmpty())
        response.body.replace(apiKey.toUtf8(), "[redacted]");
    // Only 200 counts as success; a 201 or 204 ends in the error below.
    if (response.status == 200)
        co_return response.body;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(response.body);
    // The decoder reports errors only after the conversion has run, so this test has to follow it.
    if (decoder.hasError())
        text = QStringLiteral("Unknown error");
    throw AIError::apiError(errorPrefix + QString::number(response.status) + QStringLiteral(": ") + text);
}

JsonValue replyObject(const QByteArray& body) {
    JsonValue json = parseJSON(body);
    if (!json.is_object())
        throw AIError::invalidResponse();
    // "error": null or an error without a text message passes through; the caller's own checks
    // then decide.
    if (const auto error = json.find("error"); error != json.end() && error->is_object()) {
        if (const auto message = error->find("message"); message != error->end() && message->is_string())
            throw AIError::apiError(qstr(*message));
    }
    return json;
}

JsonValue toolArguments(const Tool& tool) {
    // Starts as an object so that a call without arguments is written as {} and not as null.
    JsonValue arguments = JsonValue::object();
    for (const Arg& arg : tool.arguments)
        arguments[utf8(arg.name)] = arg.value.value;
    return arguments;
}

QString imageBase64(const QString& image) {
    static const QString marker = QStringLiteral("base64,");
    const qsizetype at = image.indexOf(marker);
    // For "data:image/png;base64,iVBO" the marker is found at 15 and is 7 long, so the text from
    // 22 on, "iVBO", is returned.
    return at < 0 ? image : image.mid(at + marker.size());
}

bool readInteger(const JsonValue& object, const char* key, qint64& out) {
    const auto it = object.find(key);
    if (it == object.end())
        return false;
    // Tested first because is_number_integer is also true for unsigned values. 9223372036854775808
    // is one too large for qint64 and is refused; a fraction such as 12.0 is refused as well. out
    // changes only on success.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(u);
        return true;
    }
    if (it->is_number_integer()) {
        out = it->get<qint64>();
        return true;
    }
    return false;
}

} // namespace ProviderExchange
