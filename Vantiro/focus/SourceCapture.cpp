/*
 * Works out what the front application is showing and puts its text into the caller's context
 * field and its address or path into the source field. The two ways in, one by kind of application
 * and one from a browser's copy, try their sources in a fixed order and end in the URL or the
 * document reader, or for a note in the context alone. Each slow read is raced against a time
 * limit and the Wanted check. The fields are references shared with the caller, so Wanted is asked
 * again after a read before the context is touched.
 */
#include "focus/SourceCapture.h"

#include "common/TextHelpers.h"
#include "focus/DocumentReader.h"
#include "focus/Focus.h"

#include "VTDocs/VTDocsError.h"

#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/Pasteboard.h"
#include "platform/SourceLookup.h"

#include "Marlith/Marlith.h"
#include "Rendak/Rendak.h"
#include "platform/Workers.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <stop_token>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace {

using namespace std::chrono_literals;
using focustext::firstUri;
using focustext::graphemeCount;

const QString textType = QStringLiteral("text/plain");
const QString uriListType = QStringLiteral("text/uri-list");
// The types under which browsers name the page a copy came from.
const QStringList sourceUrlTypes{QStringLiteral("chromium/x-source-url"), QStringLiteral("text/x-moz-url-priv")};
// Counted in graphemes and applied only to text that holds a paywall phrase: 299 is refused, 300
// is kept.
constexpr int paywallMinimumLength = 300;
// How long a capture waits for the note in front before the request goes without it.
constexpr std::chrono::seconds noteReadLimit{5};

// Thrown for an expired limit and also for a capture no longer wanted, so a catcher has to ask
// wanted() to tell the two apart.
struct TimedOut {};

// The result of a conversion that may not take longer than `limit`. The conversion itself runs
// on and its late result is dropped; its errors are rethrown, and a time-out throws TimedOut.
template <typename T> struct RaceState {
    // T may itself be an optional, as for the note: a set outer value holding an empty inner one
    // means the read finished and found nothing.
    std::optional<T> value;
    std::exception_ptr error;
    // Set last, so once it is true either the value or the error is there.
    bool done = false;
};

// The task and the state are taken by value: this coroutine may go on after the waiting one has
// thrown and gone, and its frame keeps both alive.
template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        state->value.emplace(co_await task);
    } catch (...) {
        // Nobody awaits this coroutine, so an error that left it would never reach the waiting
        // side.
        state->error = std::current_exception();
    }
    state->done = true;
}

// `stillWanted` and `stop` are not copied and are used after each sleep, so they must outlive the
// await. The callers here pass their own parameter and local variable.
template <typename T>
QCoro::Task<T> within(QCoro::Task<T> task, std::chrono::milliseconds limit, const std::function<bool()>& stillWanted,
                      std::stop_source* stop = nullptr) {
    auto state = std::make_shared<RaceState<T>>();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    runInto(std::move(task), state);
    QDeadlineTimer deadline(limit);
    // `done` is tested before the deadline, so a result that came in during the last sleep is
    // still returned. A task that finishes without suspending skips the loop.
    while (!state->done) {
        if (deadline.hasExpired() || !stillWanted()) {
            // Without a stop source the work is only abandoned, not told to end.
            if (stop)
                stop->request_stop();
            throw TimedOut{};
        }
        co_await QCoro::sleepFor(20ms);
    }
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->value);
}

// The newest note as Markdown, read and converted off the GUI thread; none when it is empty or
// cannot be read.
QCoro::Task<std::optional<QString>> readNewestNote() {
    const auto read = []() -> std::optional<QString> {
        try {
            const QString text = Rendak::Markdown(Marlith::read()).convert().trimmed();
            if (!text.isEmpty())
                return text;
        } catch (const Rendak::RendakError&) {
        }
        return std::nullopt;
    };
    // Named first: g++ 12 destroys a temporary of an awaited expression twice.
    QFuture<std::optional<QString>> reading = QtConcurrent::run(workers(), read);
    co_return co_await reading;
}

// A string that the URL parser takes as an address with a scheme.
bool hasScheme(const QString& text) {
    // White space rules out ordinary prose such as "note: buy milk" before the parser sees it. Any
    // scheme counts here, not only those of web pages.
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (text.isEmpty() || text.contains(space))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

// An address a browser's page can be read from.
bool isPageAddress(const QString& text) {
    // QUrl gives the scheme in lower case, so "HTTPS" passes as well.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() &&
           (scheme == QLatin1String("file") || scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A site's origin alone ("https://host:port", no path): what a browser names when it keeps the
// page itself to itself.
bool isOriginOnly(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

} // namespace

// Both structs hold references: what they refer to must outlive this object and any read still
// running.
SourceCapture::SourceCapture(Fields fields, Parts parts) : m_fields(fields), m_parts(parts) {}

// Tries the copied text, then the URI list, the published page, and last the source types on the
// pasteboard. The application and its name must be set by the time that last step is reached, as
// both are dereferenced there.
QCoro::Task<> SourceCapture::readBrowserSourceFromCopy(Wanted wanted) {
    Pasteboard& pasteboard = m_parts.pasteboard;
    const QString plain = pasteboard.hasType(textType) ? pasteboard.string() : QString{};
    if (!plain.isEmpty() && hasScheme(plain)) {
        // The address bar was copied: the address is no selection, its page is the context.
        m_fields.selectedText.reset();
        co_await readURLContent(plain, wanted);
        co_return;
    }
    if (pasteboard.hasType(uriListType)) {
        const QString uri = firstUri(pasteboard.data(uriListType));
        if (!uri.isEmpty()) {
            m_fields.selectedText.reset();
            co_await readURLContent(uri, wanted);
            co_return;
        }
    }
    const auto reading = readPublishedPage(wanted);
    if (co_await reading)
        co_return;
    // The browser's own type goes first and is not asked twice. For a name not in the map this is
    // an empty string, which the loop below skips.
    const QString sourceType = m_parts.browsers.value(*m_fields.appName);
    QStringList types{sourceType};
    for (const QString& t : sourceUrlTypes) {
        if (!types.contains(t))
            types.append(t);
    }
    for (const QString& type : types) {
        if (type.isEmpty() || !pasteboard.hasType(type))
            continue;
        // A failed lookup or a bare origin moves on to the next type; the first real page ends the
        // search.
        const SourceLookupResult page = m_parts.lookup.browserPageAddress(*m_fields.application, type, pasteboard);
        // Only the site's origin is no page: its root page is not what the user is reading.
        if (page.status == SourceLookupResult::Status::found && !page.value.isEmpty() && !isOriginOnly(page.value)) {
            co_await readURLContent(page.value, wanted);
            co_return;
        }
    }
    // The browser was asked above; it has no other way to name its page.
}

QCoro::Task<std::optional<QString>> SourceCapture::publishedAddress() {
    if (!m_fields.application)
        co_return std::nullopt;
    const auto asking = m_parts.lookup.publishedDocumentAddress(*m_fields.application);
    co_return co_await asking;
}

QCoro::Task<bool> SourceCapture::readPublishedPage(Wanted wanted) {
    const auto asking = publishedAddress();
    const std::optional<QString> published = co_await asking;
    // Asked before the address is judged: a false here would send the caller on to its fallbacks
    // for a capture that is over.
    if (!wanted())
        co_return true;
    if (!published || !isPageAddress(*published) || isOriginOnly(*published))
        co_return false;
    const auto reading = readURLContent(*published, wanted);
    co_await reading;
    // True even when the page could not be read or was refused: a published page is final, and the
    // caller tries no other source.
    co_return true;
}

QCoro::Task<> SourceCapture::captureSource(Wanted wanted) {
    // A copy, because the field belongs to the caller and may change while this coroutine is
    // suspended.
    const QString name = m_fields.appName.value_or(QString{});
    if (name.isEmpty() || !m_fields.application)
        co_return;
    auto unusable = [](const QString& value) { return value.isEmpty() || value == QLatin1String("/missing value"); };

    if (m_parts.browsers.contains(name)) {
        const auto reading = readPublishedPage(wanted);
        if (co_await reading)
            co_return;
        const SourceLookupResult page =
            m_parts.lookup.browserPageAddress(*m_fields.application, m_parts.browsers.value(name), m_parts.pasteboard);
        switch (page.status) {
        // Leaves only the switch: the name is still tried as a document application and as Notes.
        // The other two outcomes end the capture.
        case SourceLookupResult::Status::unavailable:
            break;
        case SourceLookupResult::Status::failed:
            Console::line(QStringLiteral("AppleScript error getting ") + name + QStringLiteral(" url: ") + page.error);
            co_return;
        case SourceLookupResult::Status::found: {
            if (unusable(page.value) || isOriginOnly(page.value))
                co_return;
            // An address such as "about:blank" is dropped here, leaving source and context as they
            // were.
            if (isPageAddress(page.value))
                co_await readURLContent(page.value, wanted);
            co_return;
        }
        }
    }
    if (m_parts.documentApps.contains(name)) {
        // The document's address as the application publishes it, before what its process shows.
        const auto asking = publishedAddress();
        const std::optional<QString> published = co_await asking;
        if (!wanted())
            co_return;
        if (published) {
            const QUrl url(*published, QUrl::StrictMode);
            // A web address, a folder or a file that is gone does not end the capture; the lookup
            // below is asked instead.
            if (url.isValid() && url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
                co_await readDocument(url.toLocalFile(), wanted);
                co_return;
            }
        }
        const SourceLookupResult document = m_parts.lookup.documentPath(*m_fields.application);
        switch (document.status) {
        case SourceLookupResult::Status::unavailable:
            break;
        case SourceLookupResult::Status::failed:
            Console::line(QStringLiteral("AppleScript error getting ") + name + QStringLiteral(" file path: ") +
                          document.error);
            co_return;
        case SourceLookupResult::Status::found:
            if (!unusable(document.value))
                co_await readDocument(document.value, wanted);
            co_return;
        }
    }
    if (name == QLatin1String("Notes")) {
        std::optional<QString> note;
        try {
            note = co_await within(readNewestNote(), noteReadLimit, wanted);
        } catch (const TimedOut&) {
        }
        // A time-out or an empty note clears the context; the source field is not set for notes.
        if (wanted())
            m_fields.context = note;
    }
}

QCoro::Task<> SourceCapture::readURLContent(QString address, Wanted wanted) {
    // Set before the read and kept if it fails, so the source can be present with no context.
    m_fields.source = address;
    Console::line(QStringLiteral("Sending url: `") + address + QStringLiteral("` to VTDocs"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        m_fields.context.reset();
        co_return;
    }
    const bool localFile = url.isLocalFile();
    std::optional<QString> text;
    QString failure;
    bool timedOut = false;
    std::stop_source stop;
    try {
        DocumentReader& documents = m_parts.documents;
        if (localFile) {
            // A page opened from disk is read as the file it is, not fetched.
            const bool pdf = QFileInfo(url.toLocalFile()).suffix().toLower() == QLatin1String("pdf");
            text = co_await within(documents.readFile(url), pdf ? Focus::pdfLimit : Focus::fileLimit, wanted);
        } else {
            text = co_await within(documents.readWebPage(url, stop.get_token()), Focus::webPageLimit, wanted, &stop);
        }
    } catch (const TimedOut&) {
        timedOut = true;
    } catch (const HttpError& e) {
        // A cancelled request is reported as a time-out, not with its own message.
        timedOut = e.kind() == HttpError::Kind::cancelled;
        failure = e.message();
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    // Comes before the messages and the resets, so a replaced capture cannot clear the context of
    // the one that followed it.
    if (!wanted())
        co_return;
    if (!text) {
        if (timedOut && !localFile)
            Console::line(QStringLiteral("Web Reader timed out after 30 seconds"));
        else
            Console::line(QStringLiteral("Web Reader failed with error ") +
                          (timedOut ? QStringLiteral("Request timed out during file conversion.") : failure));
        m_fields.context.reset();
        co_return;
    }
    // Trimmed only for the checks; the context receives the text untrimmed.
    const QString trimmed = text->trimmed();
    bool accepted = !trimmed.isEmpty();
    if (accepted) {
        const QString lowered = trimmed.toLower();
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        // Lets a phrase match across line breaks: "Subscribe to\n  read" becomes "subscribe to
        // read". The phrases must therefore be lower case with single spaces.
        const QString normalized =
            QString(lowered).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(whiteSpace, QStringLiteral(" "));
        bool paywall = false;
        for (const QString& phrase : Focus::paywallPhrases) {
            if (normalized.contains(phrase)) {
                paywall = true;
                break;
            }
        }
        // A phrase alone does not refuse a page: 120 graphemes with one are refused, a long
        // article that mentions one is kept, and so is a short page without any.
        accepted = !paywall || graphemeCount(lowered) >= paywallMinimumLength;
    }
    if (!accepted) {
        Console::line(QStringLiteral("Web Reader returned empty or paywall content"));
        m_fields.context.reset();
        co_return;
    }
    m_fields.context = *text;
}

// Unlike a page, a document is not checked for emptiness or paywall phrases: whatever the reader
// returns is kept.
QCoro::Task<> SourceCapture::readDocument(QString path, Wanted wanted) {
    Console::line(QStringLiteral("Sending document path: `") + path + QStringLiteral("` to VTDocs"));
    m_fields.source = path;
    const bool pdf = QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
    std::optional<QString> text;
    QString failure;
    try {
        text = co_await within(m_parts.documents.readFile(QUrl::fromLocalFile(path)),
                               pdf ? Focus::pdfLimit : Focus::fileLimit, wanted);
    } catch (const TimedOut&) {
        failure = QStringLiteral("Request timed out during file conversion.");
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!wanted())
        co_return;
    if (!text)
        Console::line(QStringLiteral("Failed to read file: ") + failure);
    // After a failure or a time-out the text is unset, so this also clears an earlier context.
    m_fields.context = text;
}
