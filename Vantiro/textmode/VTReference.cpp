/*
 * Drives a picker in which the user adds a file, a web page or pasted text as a reference, and
 * passes the resulting text to a completion callback. On opening, the input is filled from the
 * last reference, or else from the clipboard once a background read is done. Files and web pages
 * are read by coroutines under a time limit, and a result that arrives after the picker has closed
 * is dropped. Text with too little content is refused with an error message; otherwise the
 * reference is remembered, the callback runs and the window closes.
 */
#include "textmode/VTReference.h"

#include "common/TextHelpers.h"
#include "focus/DocumentReader.h"
#include "focus/Focus.h"
#include "textmode/VTReferenceView.h"

#include "VTDocs/VTDocsError.h"

#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <memory>

// Static, so it outlives a single picker and the next one can offer the same reference again; it
// lasts no longer than the process.
std::optional<LastReferenceState> VTReference::lastReference;
const QStringList VTReference::clipboardFileExtensions{
    QStringLiteral("pdf"),  QStringLiteral("docx"), QStringLiteral("doc"), QStringLiteral("pptx"),
    QStringLiteral("xlsx"), QStringLiteral("txt"),  QStringLiteral("rtf"), QStringLiteral("html")};

namespace {

using namespace std::chrono_literals;
using focustext::firstUri;
using focustext::graphemeCount;

// The outcome of a race is noticed up to about this much late.
constexpr std::chrono::milliseconds racePollInterval{10};
// The longest wait before realSleep() looks at its stop token again.
constexpr std::chrono::milliseconds sleepStep{100};

// As a lenient URL parser takes it: no white space, and a valid (possibly relative) reference.
bool parsesAsURL(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s"));
    if (text.isEmpty() || text.contains(space))
        return false;
    // A relative reference passes too: "hello" is valid here, so a caller that needs a web address
    // must also check the scheme.
    return QUrl(text, QUrl::StrictMode).isValid();
}

// Cuts matching characters from the two ends only: with a digit test, "12ab3c4" becomes "ab3c". If
// every character matches, the result is empty.
QString trimWhere(const QString& text, bool (*drop)(QChar)) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && drop(text[begin]))
        ++begin;
    while (end > begin && drop(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QCoro::Task<> realSleep(std::chrono::milliseconds limit, std::stop_token stop) {
    QElapsedTimer timer;
    timer.start();
    while (!stop.stop_requested() && timer.elapsed() < limit.count()) {
        // The last step is cut to what is left: a limit of 250 ms is slept as roughly 100, 100 and
        // 50.
        const auto left = limit - std::chrono::milliseconds(timer.elapsed());
        co_await QCoro::sleepFor(std::min(sleepStep, left));
    }
}

// Shared by the operation, the timer and the waiting withTimeout() through a shared_ptr, because
// the operation may still be running after withTimeout() has thrown. Once done is true, either
// value or error is set.
struct Race {
    std::optional<QString> value;
    std::exception_ptr error;
    bool done = false;
    bool timedOut = false;
    std::stop_source operationStop;
    std::stop_source timerStop;
};

QCoro::Task<> runOperation(std::function<QCoro::Task<QString>(std::stop_token)> operation, std::shared_ptr<Race> race) {
    try {
        // Named before it is awaited: GCC 12 destroys temporaries of a co_await expression twice.
        auto running = operation(race->operationStop.get_token());
        race->value.emplace(co_await running);
    } catch (...) {
        // Nothing awaits this task, so an exception is stored here for withTimeout() to rethrow.
        race->error = std::current_exception();
    }
    race->done = true;
}

QCoro::Task<> runLimit(VTReference::Sleeper sleep, std::chrono::milliseconds limit, std::shared_ptr<Race> race) {
    auto waiting = sleep(limit, race->timerStop.get_token());
    co_await waiting;
    // The wait also ends when the timer is stopped after a finished operation; done is true by
    // then, and that doesn't count as a timeout.
    if (!race->done)
        race->timedOut = true;
}

QString describe(const std::exception_ptr& error) {
    // An exception_ptr can't be read directly; rethrowing it gives access to the message.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

QString VTReference::temporaryFolder() {
    // Copies of private documents stay the user's: a 0700 folder of our own, not the shared one.
    static std::unique_ptr<QTemporaryDir> folder;
    // Created on first use and shared by later pickers; a new one is made if it is gone or could
    // not be created.
    if (!folder || !folder->isValid()) {
        QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (base.isEmpty() || !QFileInfo(base).isWritable())
            base = QDir::tempPath();
        folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/Vantiro-references-XXXXXX"));
        // An empty path tells the caller that there is no private folder, and
        // handleFileSelection() then reports an error instead of copying elsewhere.
        if (!folder->isValid())
            return {};
        QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Destroying the QTemporaryDir removes the folder with the copies in it, so this is done
        // when the application quits.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { folder.reset(); });
    }
    return folder->path();
}

VTReference::VTReference() : VTReference(Services{}) {}

// A service left unset gets its default, so a caller can replace just the ones it wants to.
VTReference::VTReference(Services services) : m_services(std::move(services)) {
    if (!m_services.pasteboard)
        m_services.pasteboard = &Pasteboard::general();
    if (!m_services.documents)
        m_services.documents = &DocumentReader::shared();
    if (!m_services.sleep)
        m_services.sleep = &realSleep;
    if (!m_services.chooseFile)
        m_services.chooseFile = &VTReferenceView::openFileDialog;
}

VTReference::~VTReference() = default;

// Clears the input and its flags, but not the window, m_closed or the static lastReference.
void VTReference::reset() {
    selectedInputType = InputType::file;
    urlString = QStringLiteral("https://");
    pastedText.clear();
    errorMessage.reset();
    isLoading = false;
    selectedFileName.reset();
    selectedFileURL.reset();
    hasClipboardContent = false;
    hasLastReference = false;
    contentSource = ContentSource::none;
    Q_EMIT changed();
}

void VTReference::showWindow() {
    QWidget* window = VTReferenceView::makeWindow(*this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    opened(window);
}

void VTReference::opened(QWidget* window) {
    currentWindow = window;
    isPresented = true;
    // The last reference comes first: the clipboard is looked at only if this leaves contentSource
    // at none.
    loadLastReference();
    if (contentSource == ContentSource::none)
        detectClipboardContent();
    Q_EMIT changed();
}

void VTReference::loadLastReference() {
    if (!lastReference)
        return;
    const LastReferenceState& last = *lastReference;
    selectedInputType = last.inputType;
    switch (last.inputType) {
    case InputType::url:
        urlString = last.content;
        hasLastReference = true;
        contentSource = ContentSource::lastReference;
        break;
    case InputType::text:
        pastedText = last.content;
        hasLastReference = true;
        contentSource = ContentSource::lastReference;
        break;
    case InputType::file:
        // A file that no longer exists is not offered. contentSource is then left as it was, so a
        // freshly opened picker goes on to the clipboard.
        if (last.fileURL && QFileInfo::exists(last.fileURL->toLocalFile())) {
            selectedFileName = last.fileName;
            selectedFileURL = last.fileURL;
            hasLastReference = true;
            contentSource = ContentSource::lastReference;
        }
        break;
    }
    Q_EMIT changed();
}

void VTReference::detectClipboardContent() {
    Pasteboard& pasteboard = *m_services.pasteboard;
    // Equal counts mean that the pasteboard still holds our own last answer, which is not offered
    // as a reference.
    if (hasLastReference || skipClipboardDetection || pasteboard.changeCount() == pasteboard.lastAnswerChangeCount)
        return;
    // Not awaited: a QCoro task starts right away and goes on by itself after its first
    // suspension, so opening the picker doesn't wait for it.
    offerClipboardContent();
}

QCoro::Task<> VTReference::offerClipboardContent() {
    // Another application's clipboard is read in the background first: the picker shows and
    // answers meanwhile, however long that application takes.
    QPointer<VTReference> self(this);
    Pasteboard* board = m_services.pasteboard;
    const auto reading = board->prefetch();
    co_await reading;
    // The picker may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self || m_closed)
        co_return;
    Pasteboard& pasteboard = *board;
    // What came meanwhile wins: the user's own input, or our own answer on the pasteboard.
    if (hasLastReference || contentSource != ContentSource::none ||
        pasteboard.changeCount() == pasteboard.lastAnswerChangeCount)
        co_return;
    // Tried in this order, and the first match wins: a local file with a listed extension, an http
    // or https address, then other text that isn't blank.
    bool matched = false;
    const QUrl first(firstUri(pasteboard.data(QStringLiteral("text/uri-list"))));
    if (first.isLocalFile() && clipboardFileExtensions.contains(QFileInfo(first.toLocalFile()).suffix().toLower())) {
        selectedInputType = InputType::file;
        selectedFileName = QFileInfo(first.toLocalFile()).fileName();
        // The file is used where it lies; the private copy is made only for files that go through
        // handleFileSelection().
        selectedFileURL = first;
        matched = true;
    }
    const QString string = matched ? QString() : pasteboard.string();
    if (!matched && parsesAsURL(string)) {
        const QString scheme = QUrl(string).scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            selectedInputType = InputType::url;
            urlString = string;
            matched = true;
        }
    }
    if (!matched && !string.trimmed().isEmpty() &&
        !(parsesAsURL(string) &&
          (string.startsWith(QLatin1String("http://")) || string.startsWith(QLatin1String("https://"))))) {
        selectedInputType = InputType::text;
        pastedText = string;
        matched = true;
    }
    if (matched) {
        hasClipboardContent = true;
        contentSource = ContentSource::clipboard;
        Q_EMIT changed();
    }
}

void VTReference::clearLastReference() {
    lastReference.reset();
    // Only a picker that is showing the last reference is emptied and gets another look at the
    // clipboard; input from another source stays.
    if (contentSource == ContentSource::lastReference) {
        reset();
        detectClipboardContent();
    }
    Q_EMIT changed();
}

void VTReference::saveLastReference() {
    LastReferenceState state;
    state.inputType = selectedInputType;
    state.timestamp = QDateTime::currentDateTime();
    switch (selectedInputType) {
    case InputType::url:
        state.content = urlString;
        break;
    case InputType::text:
        state.content = pastedText;
        break;
    case InputType::file:
        state.content = selectedFileName.value_or(QString());
        state.fileName = selectedFileName;
        // For a file the user selected this is the private copy, so offering it again gives the
        // contents as they were when it was picked.
        state.fileURL = selectedFileURL;
        break;
    }
    lastReference = std::move(state);
}

void VTReference::handleFileSelection(const FileSelection& selection) {
    if (selection.error) {
        errorMessage = QStringLiteral("Error selecting file: ") + *selection.error;
        Q_EMIT changed();
        return;
    }
    // Neither a file nor an error: nothing changes, and an earlier error message stays.
    if (selection.urls.isEmpty())
        return;
    const QUrl url = selection.urls.first();
    const QString path = url.toLocalFile();
    const QString extension = QFileInfo(path).suffix();
    const QString lower = extension.toLower();
    // The old formats are refused by extension before the file itself is looked at, so even an
    // unreadable .ppt gets the message about its format.
    if (lower == QLatin1String("ppt")) {
        errorMessage = pptSentence;
    } else if (lower == QLatin1String("xls")) {
        errorMessage = xlsSentence;
    } else if (!url.isLocalFile() || !QFileInfo(path).isFile() || !QFileInfo(path).isReadable()) {
        errorMessage = QStringLiteral("Permission denied to access the file");
    } else {
        const QString folder = temporaryFolder();
        // QFile::copy() doesn't overwrite, so a random name lets files with equal names be picked
        // one after the other. The extension is kept because convertFile() chooses its limit by
        // it: "Report.PDF" becomes a UUID followed by ".PDF".
        const QString destination = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                    (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
        QFile source(path);
        if (!folder.isEmpty() && source.copy(destination)) {
            selectedFileURL = QUrl::fromLocalFile(destination);
            selectedFileName = QFileInfo(path).fileName();
            errorMessage.reset();
            hasClipboardContent = false;
            hasLastReference = false;
            contentSource = ContentSource::userSelected;
        } else {
            errorMessage = QStringLiteral("Error copying file: ") +
                           (folder.isEmpty() ? QStringLiteral("no private temporary folder") : source.errorString());
        }
    }
    Q_EMIT changed();
}

bool VTReference::canAddReference() const {
    switch (selectedInputType) {
    case InputType::file:
        // A failed selection leaves the previous file in place, so the error is checked as well to
        // keep that file from being added by mistake.
        return selectedFileName.has_value() && !errorMessage;
    case InputType::url: {
        const QString trimmed = urlString.trimmed();
        return !trimmed.isEmpty() && trimmed != QLatin1String("https://") && parsesAsURL(trimmed);
    }
    case InputType::text:
        return !pastedText.trimmed().isEmpty();
    }
    return false;
}

bool VTReference::isContentInsufficient(const QString& text) {
    QString rest = text.trimmed();
    if (rest.isEmpty() || graphemeCount(rest) <= 9)
        return true;
    // Removed anywhere in the text and with case respected, so that bare page marks don't pass as
    // content. "## Page 12 ---" has 14 characters and gets past the first check, shrinks to "12"
    // here, and is empty once the digits are trimmed.
    for (const char* noise : {"-", "_", "*", "#", "|", "```", "Page", "Slide", "Sheet"})
        rest.remove(QLatin1String(noise));
    rest = rest.trimmed();
    rest = trimWhere(rest, [](QChar c) { return c.isPunct(); });
    rest = trimWhere(rest, [](QChar c) { return c.isDigit(); });
    return rest.isEmpty() || graphemeCount(rest) < 5;
}

QCoro::Task<QString> VTReference::withTimeout(std::chrono::seconds limit,
                                              std::function<QCoro::Task<QString>(std::stop_token)> operation) {
    auto race = std::make_shared<Race>();
    // Both tasks start now and run unawaited, each holding its own share of the race.
    runOperation(std::move(operation), race);
    runLimit(m_services.sleep, limit, race);
    // From here on only the race is used and no member, so this wait can outlast the picker.
    while (!race->done && !race->timedOut)
        co_await QCoro::sleepFor(racePollInterval);
    race->timerStop.request_stop();
    // A finished operation wins over the limit: if both end between two polls, its result is still
    // used.
    if (!race->done) {
        // Reported at the limit: a conversion that ignores the stop finishes unheard.
        race->operationStop.request_stop();
        throw ReferenceTimedOut();
    }
    if (race->error)
        std::rethrow_exception(race->error);
    // Done without an error means that runOperation() has stored a value.
    co_return std::move(*race->value);
}

QCoro::Task<> VTReference::addReference(std::function<void(const QString&)> completion) {
    QPointer<VTReference> self(this);
    QString text;
    switch (selectedInputType) {
    case InputType::file:
        if (!selectedFileURL) {
            showError(QStringLiteral("No file selected"));
        } else {
            // A file's text is reported through the onComplete member, not through the completion
            // passed to this call.
            processFile(*selectedFileURL);
        }
        co_return;
    case InputType::url: {
        if (!parsesAsURL(urlString)) {
            showError(QStringLiteral("Invalid URL format"));
            co_return;
        }
        const QUrl url(urlString);
        // The reader is captured instead of this, because the read may go on after the picker is
        // gone.
        DocumentReader* documents = m_services.documents;
        std::exception_ptr failure;
        try {
            auto reading = withTimeout(webPageLimit, [documents, url](std::stop_token stop) {
                return documents->readWebPage(url, std::move(stop));
            });
            text = co_await reading;
        } catch (...) {
            // Only stored here, so that the check for a closed picker comes before any error is
            // shown.
            failure = std::current_exception();
        }
        // The picker was cancelled or closed meanwhile: its late result goes nowhere.
        if (!self || m_closed)
            co_return;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const VTDocsError& error) {
                showError(error.message());
            } catch (...) {
                showError(QStringLiteral("Error: ") + describe(failure));
            }
            co_return;
        }
        break;
    }
    case InputType::text:
        text = pastedText;
        break;
    }
    finish(text, completion);
}

void VTReference::processFile(QUrl url) {
    // With nobody to receive the text, no conversion is started.
    if (!onComplete)
        return;
    // Set back by showError() or finish(), one of which ends a conversion whose picker is still
    // open.
    isLoading = true;
    errorMessage.reset();
    Q_EMIT changed();
    convertFile(std::move(url));
}

QCoro::Task<> VTReference::convertFile(QUrl url) {
    QPointer<VTReference> self(this);
    QString text;
    std::exception_ptr failure;
    try {
        const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
        // Thrown inside the try block, so these messages are reported the same way as the reader's
        // own errors.
        if (extension == QLatin1String("ppt"))
            throw VTDocsError::conversionFailed(pptSentence);
        if (extension == QLatin1String("xls"))
            throw VTDocsError::conversionFailed(xlsSentence);
        const auto limit = extension == QLatin1String("pdf") ? pdfLimit : fileLimit;
        DocumentReader* documents = m_services.documents;
        // The stop token is not passed on: a conversion that runs past its limit goes on to its
        // end, and its result is not used.
        auto reading = withTimeout(limit, [documents, url](std::stop_token) { return documents->readFile(url); });
        text = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closed)
        co_return;
    if (failure) {
        try {
            // Rethrown so that the type selects the wording; a timeout gets its own sentence here.
            std::rethrow_exception(failure);
        } catch (const VTDocsError& error) {
            showError(QStringLiteral("VTDocs Error: ") + error.message());
        } catch (const ReferenceTimedOut&) {
            showError(QStringLiteral("Request timed out during file conversion."));
        } catch (...) {
            showError(QStringLiteral("Error: ") + describe(failure));
        }
        co_return;
    }
    finish(text, onComplete);
}

void VTReference::showError(const QString& message) {
    errorMessage = message;
    isLoading = false;
    Q_EMIT changed();
}

void VTReference::finish(const QString& text, const std::function<void(const QString&)>& completion) {
    // The window stays open after this error, so the user can change the input and try again.
    if (isContentInsufficient(text)) {
        showError(QStringLiteral("No content could be extracted"));
        return;
    }
    isLoading = false;
    saveLastReference();
    // A copy, because completion may refer to the onComplete member, which the callback could
    // replace while it runs.
    const auto complete = completion;
    if (complete)
        complete(text);
    isPresented = false;
    closeWindow();
    Q_EMIT changed();
}

void VTReference::userChangedInput(bool clearsError) {
    if (clearsError)
        errorMessage.reset();
    // The first edit of prefilled input makes it the user's own. It also stops a clipboard read
    // still under way from replacing what was typed, since that read gives up unless the source is
    // none.
    if (contentSource != ContentSource::userSelected) {
        hasClipboardContent = false;
        hasLastReference = false;
        contentSource = ContentSource::userSelected;
    }
    Q_EMIT changed();
}

void VTReference::windowClosed() {
    isPresented = false;
    currentWindow = nullptr;
    // Checked by the coroutines after their waits; reset() doesn't clear it, so results that come
    // later are still dropped.
    m_closed = true;
    Q_EMIT changed();
}

void VTReference::closeWindow() {
    if (QWidget* window = currentWindow) {
        // Cleared before close(), so a further call, even one made while the window is closing,
        // finds nothing left to close.
        currentWindow = nullptr;
        window->close();
    }
}
