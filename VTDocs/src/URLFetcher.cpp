/*
 * Loads a web page as text and turns failures into errors with a readable description. The
 * overloads narrow down to one fetch that checks the scheme, sends a GET request, then checks
 * status, size and encoding in that order. When the caller can ask for a stop, the request runs as
 * a coroutine of its own and shares a race object with the waiting fetch. The first to settle that
 * object, answer or stop, decides what the waiting side returns or throws.
 */
#include "VTDocs/URLFetcher.h"

#include "VTDocs/TextDecoding.h"
#include "VTDocs/VTDocsError.h"
#include "platform/HttpClient.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <optional>

URLFetcherError::URLFetcherError(Kind kind, int status, std::exception_ptr underlying)
    : m_kind(kind), m_status(status), m_underlying(std::move(underlying)) {
    switch (m_kind) {
    case Kind::networkError:
    case Kind::unexpectedError:
        m_description = describeError(m_underlying);
        break;
    case Kind::invalidStatusCode:
        m_description = QStringLiteral("The server answered with HTTP status %1.").arg(m_status);
        break;
    case Kind::invalidURL:
        m_description = QStringLiteral("The text is not a valid web address.");
        break;
    case Kind::invalidResponse:
        m_description = QStringLiteral("The address gave no HTTP response; only http and https pages can be loaded.");
        break;
    case Kind::noData:
        m_description = QStringLiteral("The page is not UTF-8 text.");
        break;
    }
    // Comes after the switch because it encodes the description chosen there.
    m_utf8 = m_description.toUtf8();
}

URLFetcherError URLFetcherError::networkError(std::exception_ptr e) {
    return URLFetcherError(Kind::networkError, 0, e);
}
URLFetcherError URLFetcherError::invalidStatusCode(int status) {
    return URLFetcherError(Kind::invalidStatusCode, status);
}
URLFetcherError URLFetcherError::unexpectedError(std::exception_ptr e) {
    return URLFetcherError(Kind::unexpectedError, 0, e);
}

namespace {

// Where a fetch and a stop request meet: whichever comes first settles it.
class FetchRace : public QObject {
    Q_OBJECT
public:
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    // Remembers what the signal cannot: a listener that comes after the signal would otherwise
    // wait for ever.
    bool settledAlready = false;
    bool cancelled = false;

    void settle() {
        if (settledAlready)
            return;
        // Set before the signal goes out, so code that runs from it already sees the race as
        // settled and a second call does nothing.
        settledAlready = true;
        Q_EMIT settled();
    }

Q_SIGNALS:
    void settled();
};

std::shared_ptr<FetchRace> makeRace() {
    // Deleted on its own thread whichever thread lets go of it last.
    return std::shared_ptr<FetchRace>(new FetchRace, [](FetchRace* race) { race->deleteLater(); });
}

// Holds its own share of the race, so a late answer still has a place to go after the waiting side
// has left. Exceptions are stored rather than thrown because nobody awaits this task.
QCoro::Task<void> sendInto(HttpClient* client, HttpRequest request, std::shared_ptr<FetchRace> race) {
    try {
        race->response = co_await client->send(std::move(request));
    } catch (...) {
        race->error = std::current_exception();
    }
    race->settle();
}

// The client has no way to abort a request, so a stop ends our wait at once and the abandoned
// request ends at its transfer time-out, its answer dropped.
QCoro::Task<HttpResponse> sendUnlessStopped(HttpClient* client, HttpRequest request, std::stop_token stop) {
    if (!stop.stop_possible())
        co_return co_await client->send(std::move(request));
    // Checked before anything is sent, so a fetch already stopped makes no request.
    if (stop.stop_requested())
        throw HttpError::fromKind(HttpError::Kind::cancelled);

    auto race = makeRace();
    sendInto(client, std::move(request), race);
    // The callback runs on whichever thread asks for the stop, so it only queues the work to the
    // race's own thread, where the flags are then changed. The weak pointer keeps a registered
    // callback from prolonging the race's life.
    std::stop_callback onStop(stop, [weak = std::weak_ptr<FetchRace>(race)] {
        if (auto race = weak.lock()) {
            QMetaObject::invokeMethod(
                race.get(),
                [raw = QPointer<FetchRace>(race.get())] {
                    // An answer that came in before this queued call ran wins over the stop.
                    if (raw && !raw->settledAlready) {
                        raw->cancelled = true;
                        raw->settle();
                    }
                },
                Qt::QueuedConnection);
        }
    });
    // The request may have finished before its coroutine first suspended; the signal has then gone
    // by and must not be awaited.
    if (!race->settledAlready)
        co_await qCoro(race.get(), &FetchRace::settled);
    // Tested first, because after a stop there may be neither a response nor an error.
    if (race->cancelled)
        throw HttpError::fromKind(HttpError::Kind::cancelled);
    if (race->error)
        std::rethrow_exception(race->error);
    // Neither stopped nor failed means that sendInto stored a response before it settled, so the
    // optional holds a value.
    co_return std::move(*race->response);
}

// Parameters are taken by value so that they live in the coroutine's frame across each suspension.
QCoro::Task<QString> fetchUnfiltered(QUrl url, HttpClient* client, URLFetcher::Limits limits, std::stop_token stop) {
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        throw URLFetcherError::invalidResponse();

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = limits.transferTimeout;
    request.maximumBodySize = limits.maximumBodySize;      // never hold more than the cap in memory
    request.redirects = HttpRedirects::anyHostNoDowngrade; // a page carries no key
    const HttpResponse response = co_await sendUnlessStopped(client, std::move(request), std::move(stop));

    if (response.status < 200 || response.status >= 300)
        throw URLFetcherError::invalidStatusCode(response.status);
    // A body of exactly the cap passes.
    if (response.body.size() > limits.maximumBodySize) {
        const qint64 cap = limits.maximumBodySize;
        // Whole megabytes, rounded down: a cap of 5,767,168 bytes (5.5 MB) reads "5 MB", and one
        // below 1,048,576 is given in bytes.
        const QString size =
            cap >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(cap / (1024 * 1024)) : QStringLiteral("%1 bytes").arg(cap);
        throw FetchLimitError(QStringLiteral("The page is larger than %1.").arg(size));
    }
    std::optional<QString> text = TextDecoding::utf8(response.body);
    if (!text)
        throw URLFetcherError::noData();
    co_return *text;
}

} // namespace

QCoro::Task<QString> URLFetcher::fetchHTML(QUrl url, HttpClient* client, Limits limits, std::stop_token stop) {
    try {
        // Awaited inside the try block, since a task handed on without awaiting would carry its
        // exception past these handlers. Errors of this class pass unchanged; others are wrapped
        // with the original kept inside.
        co_return co_await fetchUnfiltered(std::move(url), client, limits, std::move(stop));
    } catch (const URLFetcherError&) {
        throw;
    } catch (...) {
        throw URLFetcherError::networkError(std::current_exception());
    }
}

QCoro::Task<QString> URLFetcher::fetchHTML(QUrl url, std::stop_token stop) {
    co_return co_await fetchHTML(std::move(url), &HttpClient::shared(), Limits{}, std::move(stop));
}

QCoro::Task<QString> URLFetcher::fetchHTML(QString text, std::stop_token stop) {
    const QUrl url(text, QUrl::StrictMode);
    // A text without a scheme, such as "example.com", is a valid relative address and passes here;
    // the scheme test in fetchUnfiltered then refuses it as an invalid response.
    if (text.isEmpty() || !url.isValid())
        throw URLFetcherError::invalidURL();
    co_return co_await fetchHTML(url, std::move(stop));
}

#include "URLFetcher.moc"
