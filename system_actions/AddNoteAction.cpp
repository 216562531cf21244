/*
 * Writes text into a notes folder and gathers texts with the same source in one note. Each note
 * ends in a footer with markers, one of them derived from a hash of the source, and a later call
 * finds the note by it. execute() reads the parameters and runs addNote() as background work,
 * which appends to the note found or creates a new one under a lock. Appending cuts the old footer
 * off at its marker, adds a section and writes a new footer. NoteAddService offers the same action
 * for JSON text or parameters.
 */
#include "SystemActions/AddNoteAction.h"

#include "VTActionsCore/ActionWork.h"
#include "VTActionsCore/Parameters.h"
#include "VTActionsCore/VTActionError.h"
#include "VTActionsCore/VTActionRegistry.h"
#include "platform/NotesStore.h"

#include <QCryptographicHash>

#include <mutex>

namespace {
// Also the first mark that keptText() cuts at. If the wording changes, notes written earlier are
// cut at their source marker instead, and the old warning stays in their text.
const QString deleteWarning = QStringLiteral("❌ do not delete");

// One note operation (find, then append or create) at a time, so that two calls for one source
// neither lose a section nor make a second note.
std::mutex noteOperationMutex;

QString sourceMarker(const QString& source) {
    return QStringLiteral("[VT-Source:") + source + QLatin1Char(']');
}

QString idMarker(const QString& source) {
    return QStringLiteral("[VT-ID:") + AddNoteAction::sourceIdentifier(source) + QLatin1Char(']');
}

VTActionResult outcome(bool appended, const QString& title) {
    return VTActionResult(true,
                          appended ? QStringLiteral("Successfully appended to existing note")
                                   : QStringLiteral("Successfully created new note"),
                          nlohmann::json{{"action", appended ? "append" : "create"}, {"title", title.toStdString()}});
}

VTActionError saveFailed(const NotesStoreError& error) {
    return VTActionError::executionFailed(QStringLiteral("Could not save note: ") + error.message());
}

std::optional<QString> findNoteId(NotesStore& store, const QString& source) {
    return store.findNote(AddNoteAction::folderName(), idMarker(source));
}

// An empty or missing body is an error here, so that a failed read does not replace the note with
// the new section alone.
void appendToNote(NotesStore& store, const QString& noteId, const QString& content, const QString& source) {
    const auto old = store.body(AddNoteAction::folderName(), noteId);
    if (!old || old->isEmpty())
        throw VTActionError::executionFailed(QStringLiteral("Could not get note content"));
    const QString body =
        AddNoteAction::keptText(*old, source) + AddNoteAction::appendedSection(content) + AddNoteAction::footer(source);
    store.setBody(AddNoteAction::folderName(), noteId, body);
}

void createNote(NotesStore& store, const QString& title, const QString& content, const QString& source) {
    store.createNote(AddNoteAction::folderName(), title, AddNoteAction::newNoteBody(title, content, source));
}

// The folder is ensured first because both the search and the creation work in it. Without a
// source no search is made and each call creates a note, since such notes would all share one ID
// marker.
VTActionResult addNote(NotesStore& store, const QString& title, const QString& content, const QString& source) {
    std::lock_guard lock(noteOperationMutex);
    try {
        store.ensureFolder(AddNoteAction::folderName());
    } catch (const NotesStoreError& e) {
        throw saveFailed(e);
    }
    try {
        if (!source.isEmpty()) {
            if (const auto noteId = findNoteId(store, source)) {
                appendToNote(store, *noteId, content, source);
                return outcome(true, title);
            }
        }
        createNote(store, title, content, source);
        return outcome(false, title);
    } catch (const NotesStoreError& e) {
        throw saveFailed(e);
    } catch (const VTActionError& e) {
        throw VTActionError::executionFailed(e.errorDescription());
    }
}
} // namespace

std::shared_ptr<AddNoteAction> AddNoteAction::create() {
    std::shared_ptr<AddNoteAction> action(new AddNoteAction());
    VTActionRegistry::shared().registerAction(action);
    return action;
}

// The first 8 bytes of the digest give 16 hex digits. Stored notes are found by this value, so a
// change to its length or to the encoding would leave them unmatched and start second notes.
QString AddNoteAction::sourceIdentifier(const QString& source) {
    const QByteArray digest = QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

QString AddNoteAction::footer(const QString& source) {
    return QStringLiteral("<p>") + deleteWarning + QStringLiteral("</p><p>") + sourceMarker(source) +
           QStringLiteral("</p><p>") + idMarker(source) + QStringLiteral("</p>");
}

// The footer has to stay last, because keptText() drops everything from its first marker on.
QString AddNoteAction::newNoteBody(const QString& title, const QString& content, const QString& source) {
    // The title is text, not markup: a title such as "</title><script>" must not become an element.
    return QStringLiteral("<h1>") + title.toHtmlEscaped() + QStringLiteral("</h1><br><p>--<br>") + content +
           QStringLiteral("</p><br>") + footer(source);
}

QString AddNoteAction::appendedSection(const QString& content) {
    return QStringLiteral("<p>--<br>") + content + QStringLiteral("</p><br>");
}

// Searches from the end, so the same words quoted earlier in the content do not shorten the note.
// The later markers serve when the warning is no longer there; with none found, the whole body is
// kept.
QString AddNoteAction::keptText(const QString& oldBody, const QString& source) {
    qsizetype cut = oldBody.lastIndexOf(deleteWarning);
    if (cut < 0)
        cut = oldBody.lastIndexOf(sourceMarker(source));
    if (cut < 0)
        cut = oldBody.lastIndexOf(idMarker(source));
    return (cut < 0 ? oldBody : oldBody.left(cut)).trimmed();
}

QCoro::Task<VTActionResult> AddNoteAction::execute(VTParameters parameters) {
    const auto content = stringParameter(parameters, "content");
    if (!content)
        throw VTActionError::executionFailed(QStringLiteral("Missing content parameter"));
    const QString text = *content;
    const QString title = stringParameter(parameters, "title").value_or(defaultTitle());
    const QString source = stringParameter(parameters, "source").value_or(QString());
    auto store = NotesStore::current();
    auto work = actionWork([store, title, text, source] { return addNote(*store, title, text, source); });
    co_return co_await std::move(work);
}

// Parsing runs with exceptions off, so malformed text shows up as a discarded value. An array or a
// bare number parses but is refused as well.
QCoro::Task<VTActionResult> NoteAddService::run(QString json) {
    const std::string bytes = json.toStdString();
    const VTParameters parameters = nlohmann::json::parse(bytes, nullptr, false);
    if (parameters.is_discarded() || !parameters.is_object())
        throw VTActionError::executionFailed(QStringLiteral("Invalid JSON format"));
    auto action = AddNoteAction::create();
    co_return co_await action->execute(parameters);
}

// Goes through text so that both overloads share one check: parameters holding the array [1] are
// dumped as [1] and refused by the other run(). Exceptions from there, a failed save included, are
// wrapped again with the prefix.
QCoro::Task<VTActionResult> NoteAddService::run(VTParameters parameters) {
    QString json;
    try {
        json = QString::fromStdString(parameters.dump());
    } catch (const nlohmann::json::exception& e) {
        throw VTActionError::executionFailed(QStringLiteral("JSON serialization error: ") +
                                             QString::fromUtf8(e.what()));
    }
    try {
        co_return co_await run(json);
    } catch (const std::exception&) {
        throw VTActionError::executionFailed(QStringLiteral("JSON serialization error: ") +
                                             describeActionError(std::current_exception()));
    }
}
