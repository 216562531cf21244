/*
 * Captures what the front application shows and pastes answers back into it. The steps build on
 * each other: prepareClipboard empties the clipboard, captureFrontmostWindow records
 * `application`, postCopyKeystroke chooses the way to copy from it and notes the change count, and
 * captureSelection waits for that count to rise. Text, image and source are then read through
 * PasteboardContent and SourceCapture, with the capture's generation checked after waits so that
 * an outdated one stops. Pastes go through PasteBack and queue on counters of their own.
 */
#include "focus/Focus.h"

#include "focus/DocumentReader.h"
#include "focus/PasteBack.h"
#include "focus/PasteboardContent.h"
#include "focus/SourceCapture.h"

#include "platform/ApplicationTable.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"
#include "platform/SelectionClicks.h"
#include "platform/SourceLookup.h"

#include "Trellin/Trellin.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

namespace {
const QString textType = QStringLiteral("text/plain");
const QString documentCommand = QStringLiteral("cmdline");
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
// Keyed by display name because captureSelection looks `focusedAppName` up here. Of two entries
// with one name the later stays, as insert replaces.
QMap<QString, QString> browserTable() {
    QMap<QString, QString> out;
    for (const auto& app : ApplicationTable::all()) {
        if (app.role == ApplicationRole::browser)
            out.insert(app.displayName, app.sourceUrlType);
    }
    return out;
}

// Every document application gets the same lookup, so here the keys alone tell the applications
// apart.
QMap<QString, QString> documentTable() {
    QMap<QString, QString> out;
    for (const auto& app : ApplicationTable::all()) {
        if (app.role == ApplicationRole::document)
            out.insert(app.displayName, documentCommand);
    }
    return out;
}

// Fills only the parts left null, so a caller can replace one and share the rest. A shared
// instance is not even asked for when its part was given.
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
    if (!s.clicks)
        s.clicks = &SelectionClicks::shared();
    return s;
}
} // namespace

Focus::Focus() : Focus(Services{}) {}

// Members are initialised in the order the class declares them: the two tables and `m_services`
// come before `m_sources` and `m_pasteBack`, which dereference the filled-in pointers. Keep that
// order in the header.
Focus::Focus(Services services)
    : browserScriptCommands(browserTable()), appFilePathScriptCommands(documentTable()),
      m_services(withDefaults(services)),
      m_sources(std::make_unique<SourceCapture>(
          SourceCapture::Fields{context, source, selectedText, focusedAppName, application},
          SourceCapture::Parts{*m_services.pasteboard, *m_services.sourceLookup, *m_services.documents,
                               browserScriptCommands, appFilePathScriptCommands})),
      m_pasteBack(std::make_unique<PasteBack>(PasteBack::Parts{*m_services.pasteboard, *m_services.frontWindow,
                                                               *m_services.menuProbe, *m_services.keySynth})) {
    // What the clipboard already holds at construction does not count as a fresh copy.
    clipboardChangeCount = m_services.pasteboard->changeCount();
    // A terminal's highlight cleared by a click is known only from the clicks seen from now on.
    m_services.clicks->start();
}

Focus::~Focus() = default;

QCoro::Task<> Focus::prepareClipboard() {
    Pasteboard& pasteboard = *m_services.pasteboard;
    // Stays unset if the clipboard turns out to hold no text, instead of keeping the previous
    // request's.
    lastClipboardText.reset();
    // Another application's clipboard is read on a reader thread: a slow owner holds up only this.
    const std::weak_ptr<quint64> alive = m_generation;
    const auto reading = pasteboard.prefetch();
    co_await reading;
    // The Focus may be destroyed during the wait. The weak pointer lives in the coroutine's own
    // frame, so it can be asked before any member is touched.
    if (alive.expired())
        co_return;
    if (pasteboard.hasType(textType))
        lastClipboardText = pasteboard.string();
    pasteboard.clearContents();
    // Noted after the clear, so that the clear itself is not taken for the application's copy.
    clipboardChangeCount = pasteboard.changeCount();
}

void Focus::captureFrontmostWindow() {
    application = m_services.frontWindow->frontmostApplication();
    // A front window without a name must not inherit the name of the one before it.
    focusedAppName.reset();
    if (application && application->localizedName)
        focusedAppName = application->localizedName;
    // A terminal's title is its program's own and never carries the terminal's name, which may be a
    // word of it ("Build log st"): no name is cut from it.
    const bool terminal = application && ApplicationTable::isTerminal(application->wmInstance, application->wmClass);
    // An unreadable title becomes an empty string, so the field holds a value after this call. The
    // empty name given for a terminal skips only the cut at the name; the separators still apply.
    focusedWindowTitle = cleanWindowTitle(readFocusedWindowTitle().value_or(QString{}),
                                          terminal ? QString{} : focusedAppName.value_or(QString{}));
}

std::optional<FrontApplication> Focus::frontmostApplication() {
    return m_services.frontWindow->frontmostApplication();
}

bool Focus::postCopyKeystroke() {
    // Noted before the key is pressed, so that even an immediate copy raises the count above it.
    clipboardChangeCount = m_services.pasteboard->changeCount();
    if (application &&
        ApplicationTable::copyMethod(application->wmInstance, application->wmClass) == CopyMethod::primarySelection)
        return true; // nothing to press: the capture reads the PRIMARY selection
    return m_services.keySynth->post(KeySynth::Shortcut::copy, application);
}

std::optional<QString> Focus::readFocusedWindowTitle() {
    return m_services.frontWindow->focusedWindowTitle();
}

// The first rule that fits wins. "Untitled 2 - Editor" gives "Untitled", "A - B | Site" gives "A -
// B", "Report - Writer" gives "Report", and "Home - Shop - Browser" gives "Shop". With no
// separator, "Inbox Mailer" and the name "Mailer" give "Inbox".
QString Focus::cleanWindowTitle(const QString& title, const QString& appName) {
    if (title.contains(QLatin1String("Untitled")))
        return QStringLiteral("Untitled");
    if (title.contains(QLatin1String(" | ")))
        return title.section(QStringLiteral(" | "), 0, 0).trimmed();
    if (title.contains(QLatin1String(" - "))) {
        const QStringList parts = title.split(QStringLiteral(" - "));
        // There is a second part to take, since the title was just found to contain the separator.
        return (parts[0] == QLatin1String("Home") ? parts[1] : parts[0]).trimmed();
    }
    if (appName.isEmpty())
        return title;
    if (title.contains(appName))
        return title.left(title.indexOf(appName)).trimmed();
    return title;
}

QCoro::Task<> Focus::captureSelection() {
    // Makes every capture still running outdated: each finds its generation no longer current when
    // it next checks, and stops.
    ++*m_generation;
    const Generation generation = currentGeneration();
    busy = true;
    // Whichever way the capture ends, the request waiting on `busy` goes on; a newer capture owns it instead.
    struct BusyEnd {
        // The destructor runs at every co_return. It asks the generation first, which is also
        // false once the Focus is gone, so the reference is not used then.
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
        // outlives the highlight, so it counts only while that window holds it and no click into
        // the window has cleared the highlight since it was made.
        Pasteboard& pasteboard = *m_services.pasteboard;
        if (pasteboard.selectionHeldBy(*application) && !m_services.clicks->clickedSinceSelection(*application)) {
            const auto reading = pasteboard.readSelectionText();
            const QString highlighted = co_await reading;
            if (!generation.current())
                co_return;
            // An empty highlight leaves `selectedText` unset, the same as no selection.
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
        // The first look comes without a sleep. At the defaults, 2000 ms in steps of 50 ms, there
        // are at most about 40 looks before the capture goes on without a selection.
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
        // Without a name neither table can be searched, so the capture ends with the selection
        // alone.
        if (focusedAppName.value_or(QString{}).isEmpty())
            co_return;
        // The copy that brought the selection may also name the page it came from, so a browser's
        // source is read from that same clipboard. When nothing was copied, a browser takes the
        // general path below.
        if (browserScriptCommands.contains(*focusedAppName))
            co_await readBrowserSourceFromCopy(generation);
        else
            co_await captureSource(generation);
    } else {
        co_await captureSource(generation);
    }
    // `busy` ends only once the source is known, so a late source cannot land in the next request.
}

// The source reads get `wanted(generation)`, a check that turns false once a newer capture begins
// or the Focus is gone, so they can ask it after their own waits.
QCoro::Task<> Focus::readBrowserSourceFromCopy(Generation generation) {
    const auto reading = m_sources->readBrowserSourceFromCopy(wanted(generation));
    co_await reading;
}

// Joins the current generation instead of beginning one, so it does not outdate a running capture.
// It does not set `busy`, but clears it at the end if no newer capture has begun.
QCoro::Task<> Focus::captureSource() {
    const Generation generation = currentGeneration();
    co_await captureSource(generation);
    if (generation.current())
        busy = false;
}

QCoro::Task<> Focus::captureSource(Generation generation) {
    const auto capturing = m_sources->captureSource(wanted(generation));
    co_await capturing;
}

// Bound to the generation current at the call: a capture begun during the read makes its result
// unwanted.
QCoro::Task<> Focus::readURLContent(QString address) {
    co_await readURLContent(std::move(address), currentGeneration());
}

QCoro::Task<> Focus::readURLContent(QString address, Generation generation) {
    const auto reading = m_sources->readURLContent(std::move(address), wanted(generation));
    co_await reading;
}

QCoro::Task<> Focus::readDocument(QString path) {
    co_await readDocument(std::move(path), currentGeneration());
}

QCoro::Task<> Focus::readDocument(QString path, Generation generation) {
    const auto reading = m_sources->readDocument(std::move(path), wanted(generation));
    co_await reading;
}

QCoro::Task<> Focus::readPasteboardSelection() {
    co_await readPasteboardSelection(currentGeneration());
}

// Both reads finish before either field is written, so a capture overtaken midway leaves the newer
// one's fields alone, and text and image come from the same capture.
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
        // An image that cannot be fitted leaves `selectedImage` unset; the text is kept either
        // way.
        if (const auto fitted = Trellin::fitToSize(*image, imageFitSize))
            selectedImage = Trellin::toBase64(*fitted);
    }
}

QCoro::Task<std::optional<QString>> Focus::readPasteboardText() {
    return PasteboardContent::readText(*m_services.pasteboard);
}

QCoro::Task<std::optional<QImage>> Focus::readPasteboardImage(Pasteboard& pasteboard) {
    return PasteboardContent::readImage(pasteboard);
}

QCoro::Task<std::optional<QImage>> Focus::imageFromPasteboardHTML() {
    return PasteboardContent::imageFromHtml(*m_services.pasteboard);
}

// `application` is copied at the call, so a capture that changes it while this paste waits its
// turn does not redirect the answer.
QCoro::Task<bool> Focus::pasteAnswer(QString markdown) {
    return pasteAnswer(std::move(markdown), application);
}

QCoro::Task<bool> Focus::pasteAnswer(QString markdown, std::optional<FrontApplication> target) {
    return pasteInTurn(std::move(markdown), std::move(target), false);
}

QCoro::Task<bool> Focus::pasteAnswerWhereTaken(QString markdown, std::optional<FrontApplication> target) {
    return pasteInTurn(std::move(markdown), std::move(target), true);
}

// Works like numbered tickets. The first paste takes turn 0 while `serving` is 0 and goes at once;
// a second takes turn 1 and looks every 25 ms until the first one's end raises `serving` to 1.
QCoro::Task<bool> Focus::pasteInTurn(QString markdown, std::optional<FrontApplication> target, bool askTarget) {
    const std::weak_ptr<PasteTurns> turns = m_pasteTurns;
    // Taken before the first wait, so turns follow the order of the calls.
    const quint64 turn = m_pasteTurns->next++;
    // However this paste ends, the next one's turn comes (none waits once the Focus is gone).
    const auto next = qScopeGuard([turns] {
        if (auto t = turns.lock())
            ++t->serving;
    });
    for (;;) {
        const auto t = turns.lock();
        if (!t)
            co_return false;
        if (t->serving == turn)
            break;
        co_await QCoro::sleepFor(activationPollInterval);
    }
    // Takes over the count of this very write, so a capture polling meanwhile does not mistake the
    // answer for a copied selection.
    clipboardChangeCount = m_pasteBack->putOnPasteboard(markdown);
    const auto pasting = m_pasteBack->pasteInto(target, markdown);
    const bool pasted = co_await pasting;
    if (!pasted || !askTarget || turns.expired())
        co_return pasted;
    // Asked within this turn: `serving` rises only when the coroutine ends, after the probe has
    // answered.
    const auto probing = m_pasteBack->isMenuItemEnabled(QStringLiteral("Paste"), target);
    co_return co_await probing;
}

QCoro::Task<bool> Focus::isMenuItemEnabled(QString title, std::optional<FrontApplication> of) {
    return m_pasteBack->isMenuItemEnabled(std::move(title), std::move(of));
}

std::optional<MenuElement> Focus::findMenuItem(const QString& title, const MenuElement& element) {
    return PasteBack::findMenuItem(title, element);
}
