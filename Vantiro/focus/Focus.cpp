#include "focus/Focus.h"

#include "focus/DocumentReader.h"
#include "focus/ImageLoader.h"
#include "common/TextHelpers.h"

#include "VTDocs/OffThread.h"
#include "VTDocs/VTDocsError.h"

#include "platform/ApplicationTable.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"
#include "platform/SourceLookup.h"

#include "Marlith/Marlith.h"
#include "Rendak/Rendak.h"
#include "Trellin/Trellin.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <functional>
#include <stop_token>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace {

using namespace std::chrono_literals;
using focustext::firstUri;
using focustext::graphemeCount;

const QString textType = QStringLiteral("text/plain");
const QString htmlType = QStringLiteral("text/html");
const QString uriListType = QStringLiteral("text/uri-list");
const QString documentCommand = QStringLiteral("cmdline");
// The types under which browsers name the page a copy came from.
const QStringList sourceUrlTypes{QStringLiteral("chromium/x-source-url"), QStringLiteral("text/x-moz-url-priv")};
constexpr int paywallMinimumLength = 300;
// How long a capture waits for the note in front before the request goes without it.
constexpr std::chrono::seconds noteReadLimit{5};

struct TimedOut {};

// The result of a conversion that may not take longer than `limit`. The conversion itself runs
// on and its late result is dropped; its errors are rethrown, and a time-out throws TimedOut.
template <typename T> struct RaceState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
    try {
        state->value.emplace(co_await task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

template <typename T>
QCoro::Task<T> within(QCoro::Task<T> task, std::chrono::milliseconds limit, const std::function<bool()>& stillWanted,
                      std::stop_source* stop = nullptr) {
    auto state = std::make_shared<RaceState<T>>();
    runInto(std::move(task), state);
    QDeadlineTimer deadline(limit);
    while (!state->done) {
        if (deadline.hasExpired() || !stillWanted()) {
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
    co_return co_await QtConcurrent::run([]() -> std::optional<QString> {
        try {
            const QString text = Rendak::Markdown(Marlith::read()).convert().trimmed();
            if (!text.isEmpty())
                return text;
        } catch (const Rendak::RendakError&) {
        }
        return std::nullopt;
    });
}

QString decodeHtml(const QByteArray& data) {
    if (data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff"))
        return QStringDecoder(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom).decode(data);
    return QString::fromUtf8(data);
}

// A string that the URL parser takes as an address with a scheme.
bool hasScheme(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (text.isEmpty() || text.contains(space))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty();
}

std::optional<QImage> imageFromFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > ImageLoader::maxBytes)
        return std::nullopt;
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> imageFromData(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

const QStringList Focus::paywallPhrases = {
    QStringLiteral("not your computer"),
    QStringLiteral("use a private browsing window to sign in"),
    QStringLiteral("sign in"),
    QStringLiteral("log in"),
    QStringLiteral("please sign in"),
    QStringLiteral("please log in"),
    QStringLiteral("login required"),
    QStringLiteral("sign in to"),
    QStringLiteral("log in to"),
    QStringLiteral("create an account"),
    QStringLiteral("subscribe now"),
    QStringLiteral("subscription required"),
    QStringLiteral("paid subscribers only"),
    QStringLiteral("premium content"),
    QStringLiteral("register to continue"),
    QStringLiteral("unlock this article"),
    QStringLiteral("start your subscription"),
    QStringLiteral("paywall"),
    QStringLiteral("premium access"),
    QStringLiteral("members only"),
    QStringLiteral("sign up to read"),
};

namespace {
QMap<QString, QString> browserTable() {
    QMap<QString, QString> out;
    for (const auto& app : ApplicationTable::all()) {
        if (app.role == ApplicationRole::browser)
            out.insert(app.displayName, app.sourceUrlType);
    }
    return out;
}

QMap<QString, QString> documentTable() {
    QMap<QString, QString> out;
    for (const auto& app : ApplicationTable::all()) {
        if (app.role == ApplicationRole::document)
            out.insert(app.displayName, documentCommand);
    }
    return out;
}

Focus::Services withDefaults(Focus::Services s) {
    if (!s.pasteboard)
        s.pasteboard = &Pasteboard::general();
    if (!s.frontWindow)
        s.frontWindow = &FrontWindow::shared();
    if (!s.menuProbe)
        s.menuProbe = &MenuProbe::shared();
    if (!s.sourceLookup)
        s.sourceLookup = &SourceLookup::shared();
    if (!s.keySynth)
        s.keySynth = &KeySynth::shared();
    if (!s.documents)
        s.documents = &DocumentReader::shared();
    return s;
}
} // namespace

Focus::Focus() : Focus(Services{}) {}

Focus::Focus(Services services)
    : browserScriptCommands(browserTable()), appFilePathScriptCommands(documentTable()),
      m_services(withDefaults(services)) {
    clipboardChangeCount = m_services.pasteboard->changeCount();
}

Focus::~Focus() = default;

QCoro::Task<> Focus::prepareClipboard() {
    Pasteboard& pasteboard = *m_services.pasteboard;
    lastClipboardText.reset();
    // Another application's clipboard is read on a reader thread: a slow owner holds up only this.
    const std::weak_ptr<quint64> alive = m_generation;
    const auto reading = pasteboard.prefetch();
    co_await reading;
    if (alive.expired())
        co_return;
    if (pasteboard.hasType(textType))
        lastClipboardText = pasteboard.string();
    pasteboard.clearContents();
    clipboardChangeCount = pasteboard.changeCount();
}

void Focus::captureFrontmostWindow() {
    application = m_services.frontWindow->frontmostApplication();
    focusedAppName.reset();
    if (application && application->localizedName)
        focusedAppName = application->localizedName;
    focusedWindowTitle =
        cleanWindowTitle(readFocusedWindowTitle().value_or(QString{}), focusedAppName.value_or(QString{}));
}

std::optional<FrontApplication> Focus::frontmostApplication() {
    return m_services.frontWindow->frontmostApplication();
}

bool Focus::postCopyKeystroke() {
    clipboardChangeCount = m_services.pasteboard->changeCount();
    if (application &&
        ApplicationTable::copyMethod(application->wmInstance, application->wmClass) == CopyMethod::primarySelection)
        return true; // nothing to press: the capture reads the PRIMARY selection
    return m_services.keySynth->post(KeySynth::Shortcut::copy, application);
}

std::optional<QString> Focus::readFocusedWindowTitle() {
    return m_services.frontWindow->focusedWindowTitle();
}

QString Focus::cleanWindowTitle(const QString& title, const QString& appName) {
    if (title.contains(QLatin1String("Untitled")))
        return QStringLiteral("Untitled");
    if (title.contains(QLatin1String(" | ")))
        return title.section(QStringLiteral(" | "), 0, 0).trimmed();
    if (title.contains(QLatin1String(" - "))) {
        const QStringList parts = title.split(QStringLiteral(" - "));
        return (parts[0] == QLatin1String("Home") ? parts[1] : parts[0]).trimmed();
    }
    if (appName.isEmpty())
        return title;
    if (title.contains(appName))
        return title.left(title.indexOf(appName)).trimmed();
    return title;
}

QCoro::Task<> Focus::captureSelection() {
    ++*m_generation;
    const Generation generation = currentGeneration();
    busy = true;
    // Whichever way the capture ends, the request waiting on `busy` goes on; a newer capture owns it instead.
    struct BusyEnd {
        Focus& focus;
        Generation generation;
        ~BusyEnd() {
            if (generation.current())
                focus.busy = false;
        }
    } busyEnd{*this, generation};
    context.reset();
    selectedText.reset();
    selectedImage.reset();

    if (application &&
        ApplicationTable::copyMethod(application->wmInstance, application->wmClass) == CopyMethod::primarySelection) {
        // No copy keystroke exists there: what is highlighted is already the PRIMARY selection. It
        // outlives the highlight, so it counts only while that window holds it.
        Pasteboard& pasteboard = *m_services.pasteboard;
        if (pasteboard.selectionHeldBy(*application)) {
            const auto reading = pasteboard.readSelectionText();
            const QString highlighted = co_await reading;
            if (!generation.current())
                co_return;
            if (!highlighted.isEmpty())
                selectedText = highlighted;
        }
        co_await captureSource(generation);
        co_return;
    }

    QElapsedTimer elapsed;
    elapsed.start();
    bool copied = false;
    for (;;) {
        if (elapsed.elapsed() >= copyWaitLimit.count())
            break;
        if (m_services.pasteboard->changeCount() > clipboardChangeCount) {
            copied = true;
            break;
        }
        co_await QCoro::sleepFor(copyPollInterval);
        if (!generation.current())
            co_return; // a newer capture owns the fields now
    }

    if (copied) {
        // What the application copied is read off the GUI thread once; the reads below use it.
        const auto reading = m_services.pasteboard->prefetch();
        co_await reading;
        if (!generation.current())
            co_return;
        co_await readPasteboardSelection(generation);
        if (!generation.current())
            co_return;
        if (focusedAppName.value_or(QString{}).isEmpty())
            co_return;
        if (browserScriptCommands.contains(*focusedAppName))
            co_await readBrowserSourceFromCopy(generation);
        else
            co_await captureSource(generation);
    } else {
        co_await captureSource(generation);
    }
    // `busy` ends only once the source is known, so a late source cannot land in the next request.
}

QCoro::Task<> Focus::readBrowserSourceFromCopy(Generation generation) {
    Pasteboard& pasteboard = *m_services.pasteboard;
    const QString plain = pasteboard.hasType(textType) ? pasteboard.string() : QString{};
    if (!plain.isEmpty() && hasScheme(plain)) {
        // The address bar was copied: the address is no selection, its page is the context.
        selectedText.reset();
        co_await readURLContent(plain, generation);
        co_return;
    }
    if (pasteboard.hasType(uriListType)) {
        const QString uri = firstUri(pasteboard.data(uriListType));
        if (!uri.isEmpty()) {
            selectedText.reset();
            co_await readURLContent(uri, generation);
            co_return;
        }
    }
    const QString sourceType = browserScriptCommands.value(*focusedAppName);
    QStringList types{sourceType};
    for (const QString& t : sourceUrlTypes) {
        if (!types.contains(t))
            types.append(t);
    }
    for (const QString& type : types) {
        if (type.isEmpty() || !pasteboard.hasType(type))
            continue;
        const SourceLookupResult page = m_services.sourceLookup->browserPageAddress(*application, type, pasteboard);
        if (page.status == SourceLookupResult::Status::found && !page.value.isEmpty()) {
            co_await readURLContent(page.value, generation);
            co_return;
        }
    }
    co_await captureSource(generation);
}

QCoro::Task<> Focus::captureSource() {
    const Generation generation = currentGeneration();
    co_await captureSource(generation);
    if (generation.current())
        busy = false;
}

QCoro::Task<> Focus::captureSource(Generation generation) {
    const QString name = focusedAppName.value_or(QString{});
    if (name.isEmpty() || !application)
        co_return;
    auto unusable = [](const QString& value) { return value.isEmpty() || value == QLatin1String("/missing value"); };

    if (browserScriptCommands.contains(name)) {
        const SourceLookupResult page = m_services.sourceLookup->browserPageAddress(
            *application, browserScriptCommands.value(name), *m_services.pasteboard);
        switch (page.status) {
        case SourceLookupResult::Status::unavailable:
            break;
        case SourceLookupResult::Status::failed:
            Console::line(QStringLiteral("AppleScript error getting ") + name + QStringLiteral(" url: ") + page.error);
            co_return;
        case SourceLookupResult::Status::found: {
            if (unusable(page.value))
                co_return;
            const QUrl url(page.value, QUrl::StrictMode);
            const QString scheme = url.scheme();
            if (url.isValid() && (scheme == QLatin1String("file") || scheme == QLatin1String("http") ||
                                  scheme == QLatin1String("https")))
                co_await readURLContent(page.value, generation);
            co_return;
        }
        }
    }
    if (appFilePathScriptCommands.contains(name)) {
        const SourceLookupResult document = m_services.sourceLookup->documentPath(*application);
        switch (document.status) {
        case SourceLookupResult::Status::unavailable:
            break;
        case SourceLookupResult::Status::failed:
            Console::line(QStringLiteral("AppleScript error getting ") + name + QStringLiteral(" file path: ") +
                          document.error);
            co_return;
        case SourceLookupResult::Status::found:
            if (!unusable(document.value))
                co_await readDocument(document.value, generation);
            co_return;
        }
    }
    if (name == QLatin1String("Notes")) {
        std::optional<QString> note;
        const std::function<bool()> wanted = [generation] { return generation.current(); };
        try {
            note = co_await within(readNewestNote(), noteReadLimit, wanted);
        } catch (const TimedOut&) {
        }
        if (generation.current())
            context = note;
    }
}

QCoro::Task<> Focus::readURLContent(QString address) {
    co_await readURLContent(std::move(address), currentGeneration());
}

QCoro::Task<> Focus::readURLContent(QString address, Generation generation) {
    source = address;
    Console::line(QStringLiteral("Sending url: `") + address + QStringLiteral("` to VTDocs"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        context.reset();
        co_return;
    }
    const bool localFile = url.isLocalFile();
    std::optional<QString> text;
    QString failure;
    bool timedOut = false;
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    const std::function<bool()> wanted = [generation] { return generation.current(); };
    std::stop_source stop;
    try {
        DocumentReader& documents = *m_services.documents;
        if (localFile) {
            // A page opened from disk is read as the file it is, not fetched.
            const bool pdf = QFileInfo(url.toLocalFile()).suffix().toLower() == QLatin1String("pdf");
            text = co_await within(documents.readFile(url), pdf ? pdfLimit : fileLimit, wanted);
        } else {
            text = co_await within(documents.readWebPage(url, stop.get_token()), webPageLimit, wanted, &stop);
        }
    } catch (const TimedOut&) {
        timedOut = true;
    } catch (const HttpError& e) {
        timedOut = e.kind() == HttpError::Kind::cancelled;
        failure = e.message();
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!generation.current())
        co_return;
    if (!text) {
        if (timedOut && !localFile)
            Console::line(QStringLiteral("Web Reader timed out after 30 seconds"));
        else
            Console::line(QStringLiteral("Web Reader failed with error ") +
                          (timedOut ? QStringLiteral("Request timed out during file conversion.") : failure));
        context.reset();
        co_return;
    }
    const QString trimmed = text->trimmed();
    bool accepted = !trimmed.isEmpty();
    if (accepted) {
        const QString lowered = trimmed.toLower();
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        const QString normalized =
            QString(lowered).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(whiteSpace, QStringLiteral(" "));
        bool paywall = false;
        for (const QString& phrase : paywallPhrases) {
            if (normalized.contains(phrase)) {
                paywall = true;
                break;
            }
        }
        accepted = !paywall || graphemeCount(lowered) >= paywallMinimumLength;
    }
    if (!accepted) {
        Console::line(QStringLiteral("Web Reader returned empty or paywall content"));
        context.reset();
        co_return;
    }
    context = *text;
}

QCoro::Task<> Focus::readDocument(QString path) {
    co_await readDocument(std::move(path), currentGeneration());
}

QCoro::Task<> Focus::readDocument(QString path, Generation generation) {
    Console::line(QStringLiteral("Sending document path: `") + path + QStringLiteral("` to VTDocs"));
    source = path;
    const bool pdf = QFileInfo(path).suffix().toLower() == QLatin1String("pdf");
    std::optional<QString> text;
    QString failure;
    const std::function<bool()> wanted = [generation] { return generation.current(); };
    try {
        text = co_await within(m_services.documents->readFile(QUrl::fromLocalFile(path)), pdf ? pdfLimit : fileLimit,
                               wanted);
    } catch (const TimedOut&) {
        failure = QStringLiteral("Request timed out during file conversion.");
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!generation.current())
        co_return;
    if (!text)
        Console::line(QStringLiteral("Failed to read file: ") + failure);
    context = text;
}

QCoro::Task<> Focus::readPasteboardSelection() {
    co_await readPasteboardSelection(currentGeneration());
}

QCoro::Task<> Focus::readPasteboardSelection(Generation generation) {
    const auto reading = readPasteboardText();
    const std::optional<QString> text = co_await reading;
    if (!generation.current())
        co_return;
    const std::optional<QImage> image = co_await readPasteboardImage(*m_services.pasteboard);
    if (!generation.current())
        co_return;
    selectedText = text;
    selectedImage.reset();
    if (image) {
        if (const auto fitted = Trellin::fitToSize(*image, imageFitSize))
            selectedImage = Trellin::toBase64(*fitted);
    }
}

namespace {
// What the pasteboard held for its text, copied on the GUI thread so the conversion can run on
// the thread pool.
struct PasteboardText {
    std::optional<QString> plain;
    std::optional<QByteArray> html;
    std::optional<QByteArray> rtf;
};

std::optional<QString> convertPasteboardText(const PasteboardText& held) {
    if (held.html) {
        QString md;
        try {
            md = Rendak::Markdown(decodeHtml(*held.html)).convert();
        } catch (const Rendak::RendakError&) {
            return held.plain;
        }
        if (!held.plain)
            return md.isEmpty() ? std::nullopt : std::optional<QString>(md);
        return graphemeCount(md) > graphemeCount(*held.plain) ? md : *held.plain;
    }
    if (held.rtf) {
        try {
            return Rendak::Markdown(Rendak::rtfToHtml(*held.rtf)).convert();
        } catch (const Rendak::RendakError&) {
            return held.plain;
        }
    }
    return held.plain;
}
} // namespace

QCoro::Task<std::optional<QString>> Focus::readPasteboardText() {
    Pasteboard& pasteboard = *m_services.pasteboard;
    PasteboardText held;
    if (pasteboard.hasType(textType))
        held.plain = pasteboard.string();
    if (pasteboard.hasType(htmlType)) {
        held.html = pasteboard.data(htmlType);
    } else {
        for (const QString& rtfType : {QStringLiteral("text/rtf"), QStringLiteral("application/rtf")}) {
            if (pasteboard.hasType(rtfType)) {
                held.rtf = pasteboard.data(rtfType);
                break;
            }
        }
    }
    if (!held.html && !held.rtf)
        co_return held.plain;
    // A large or deeply nested page takes a while to convert: the GUI thread does not wait on it.
    const auto converting = offThread([held = std::move(held)] { return convertPasteboardText(held); });
    co_return co_await converting;
}

QCoro::Task<std::optional<QImage>> Focus::readPasteboardImage(Pasteboard& pasteboard) {
    const QImage direct = pasteboard.image();
    if (!direct.isNull())
        co_return direct;
    if (pasteboard.hasType(uriListType)) {
        const QUrl url(firstUri(pasteboard.data(uriListType)));
        if (url.isLocalFile()) {
            if (auto image = imageFromFile(url.toLocalFile()))
                co_return image;
        }
    }
    for (const QString& type : {QStringLiteral("image/tiff"), QStringLiteral("image/png")}) {
        if (pasteboard.hasType(type)) {
            if (auto image = imageFromData(pasteboard.data(type)))
                co_return image;
        }
    }
    co_return co_await imageFromPasteboardHTML();
}

QCoro::Task<std::optional<QImage>> Focus::imageFromPasteboardHTML() {
    Pasteboard& pasteboard = *m_services.pasteboard;
    if (!pasteboard.hasType(htmlType))
        co_return std::nullopt;
    // Parsed on the thread pool: a large page takes a while to read, even in linear time.
    const auto finding = offThread([html = pasteboard.data(htmlType)]() -> std::optional<QString> {
        try {
            return Rendak::firstImageSource(decodeHtml(html));
        } catch (const Rendak::RendakError&) {
            return std::nullopt;
        }
    });
    const std::optional<QString> found = co_await finding;
    if (!found)
        co_return std::nullopt;
    const QString& src = *found;
    if (src.startsWith(QLatin1String("data:image"))) {
        const QStringList parts = src.split(QLatin1Char(','));
        if (parts.size() < 2) {
            Console::line(QStringLiteral("Failed to decode base64 data"));
            co_return std::nullopt;
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(parts[1].trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            Console::line(QStringLiteral("Failed to decode base64 data"));
            co_return std::nullopt;
        }
        co_return imageFromData(*decoded);
    }
    const QUrl url(src, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        co_return std::nullopt;
    if (url.isLocalFile())
        co_return imageFromFile(url.toLocalFile());
    const std::optional<QByteArray> bytes = co_await ImageLoader::load(url);
    if (!bytes)
        co_return std::nullopt;
    co_return imageFromData(*bytes);
}

QCoro::Task<bool> Focus::pasteAnswer(QString markdown) {
    // The plain text is the answer's own characters: a rendering would drop what looks like markup
    // ("<b>", "&amp;", "*stars*"). Rich text sits beside it for the applications that take it.
    const QString html = Rendak::Html(markdown).convert();
    const QString& plain = markdown;
    Pasteboard& pasteboard = *m_services.pasteboard;
    pasteboard.write({{htmlType, html.toUtf8()}, {textType, plain.toUtf8()}});
    clipboardChangeCount = pasteboard.changeCount();
    pasteboard.lastAnswerChangeCount = clipboardChangeCount;

    const std::optional<FrontApplication> target = application;
    const std::weak_ptr<quint64> alive = m_generation;
    if (target) {
        FrontWindow& frontWindow = *m_services.frontWindow;
        bool active = frontWindow.isActive(*target);
        if (!active && frontWindow.requestActivation(*target)) {
            QElapsedTimer waited;
            waited.start();
            while (!active && waited.elapsed() < activationLimit.count()) {
                co_await QCoro::sleepFor(activationPollInterval);
                if (alive.expired())
                    co_return false;
                active = frontWindow.isActive(*target);
            }
        }
        if (!active) {
            Console::line(QStringLiteral("⚠️ Focus: ") +
                          target->localizedName.value_or(QStringLiteral("the application")) +
                          QStringLiteral(" did not come to the front; the answer was not pasted."));
            co_return false;
        }
    }
    const std::optional<FrontApplication> receiver = target ? target : m_services.frontWindow->frontmostApplication();
    const PasteMethod method =
        receiver ? ApplicationTable::pasteMethod(receiver->wmInstance, receiver->wmClass) : PasteMethod::controlV;
    if (method == PasteMethod::none) {
        Console::line(QStringLiteral("⚠️ Focus: ") +
                      receiver->localizedName.value_or(QStringLiteral("the application")) +
                      QStringLiteral(" has no known paste method; the answer was not pasted."));
        co_return false;
    }
    if (method == PasteMethod::shiftInsertPrimary)
        pasteboard.writeSelectionText(plain);
    if (!m_services.keySynth->post(KeySynth::Shortcut::paste, target)) {
        Console::line(QStringLiteral("⚠️ Focus: the paste keystroke could not be sent."));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Focus::isMenuItemEnabled(QString title) {
    const std::optional<FrontApplication> front = m_services.frontWindow->frontmostApplication();
    if (!front)
        co_return false;
    // Terminals have no menu to read here; the table knows what they offer.
    if (ApplicationTable::isTerminal(front->wmInstance, front->wmClass)) {
        if (title == QLatin1String("Copy"))
            co_return ApplicationTable::copyMethod(front->wmInstance, front->wmClass) != CopyMethod::none;
        if (title == QLatin1String("Paste"))
            co_return ApplicationTable::pasteMethod(front->wmInstance, front->wmClass) != PasteMethod::none;
    }
    const auto probing = m_services.menuProbe->menuBar(*front);
    const std::optional<MenuElement> bar = co_await probing;
    if (!bar)
        co_return true; // nothing to read: the application may well offer it
    const std::optional<MenuElement> item = findMenuItem(title, *bar);
    if (!item)
        co_return true; // not found is not absent: its accelerator may just be unlisted
    co_return item->enabled.value_or(true);
}

namespace {
// The accelerators an editing command has on X11 desktops, in MenuElement's form.
QStringList standardShortcuts(const QString& title) {
    if (title == QLatin1String("Copy"))
        return {QStringLiteral("Ctrl+C"), QStringLiteral("Ctrl+INS"), QStringLiteral("Ctrl+Shift+C")};
    if (title == QLatin1String("Paste"))
        return {QStringLiteral("Ctrl+V"), QStringLiteral("Shift+INS"), QStringLiteral("Ctrl+Shift+V")};
    return {};
}

std::optional<MenuElement> findItem(const MenuElement& element, const std::function<bool(const MenuElement&)>& match) {
    for (const MenuElement& child : element.children) {
        if (child.role == MenuElement::Role::menuItem && match(child))
            return child;
        if (auto found = findItem(child, match))
            return found;
    }
    return std::nullopt;
}
} // namespace

std::optional<MenuElement> Focus::findMenuItem(const QString& title, const MenuElement& element) {
    const QStringList shortcuts = standardShortcuts(title);
    if (shortcuts.isEmpty())
        return findItem(element, [&](const MenuElement& item) { return item.title && *item.title == title; });
    // The first accelerator any item carries wins, so Ctrl+C is preferred to Ctrl+Insert.
    for (const QString& shortcut : shortcuts)
        if (auto found = findItem(element, [&](const MenuElement& item) { return item.shortcut == shortcut; }))
            return found;
    return std::nullopt;
}
