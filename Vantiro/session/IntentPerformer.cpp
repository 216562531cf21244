/*
 * Turns an intent name and its content into something the user notices: a paste, speech, viewer
 * content or a system action. performIntent() picks the route. writeAnswer() and runSystemAction()
 * are coroutines that may still be waiting when the object is destroyed, so each takes a weak
 * reference to m_alive first and checks it after the wait, before touching m_hooks again. Failures
 * of system actions are sorted by exception type in runSystemAction(), while error answers go
 * through friendlyErrorMessage() and are spoken.
 */
#include "session/IntentPerformer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "common/ErrorHandler.h"
#include "focus/Focus.h"
#include "session/CloudChatRequest.h"

#include "SystemActions/AddNoteAction.h"
#include "SystemActions/ContactAddService.h"
#include "VTActionsCore/VTActionError.h"

#include "platform/Console.h"

namespace {
// kGlass marks success (text pasted, action done); kFunk marks that nothing was done (empty
// answer, cancelled contact).
const QString kGlass = QStringLiteral("Glass");
const QString kFunk = QStringLiteral("Funk");
} // namespace

IntentPerformer::IntentPerformer(Hooks hooks) : m_hooks(std::move(hooks)) {
    // Only an empty hook is filled in, so a caller that supplies its own action keeps the real
    // service from running.
    if (!m_hooks.addContact)
        m_hooks.addContact = [](QString json) -> QCoro::Task<> {
            // The task gets a name before it is awaited, as in PressCapture: GCC 12 destroys
            // temporaries of a co_await expression twice.
            const auto running = ContactAddService::run(json);
            co_await running;
        };
    if (!m_hooks.addNote)
        m_hooks.addNote = [](QString json) -> QCoro::Task<> {
            const auto running = NoteAddService::run(json);
            co_await running;
        };
}

// A coroutine that resumes later finds the flag false or its weak reference expired, and leaves
// without using members.
IntentPerformer::~IntentPerformer() {
    *m_alive = false;
}

// Ends in one of three ways: the failure cue for empty text, a paste with the success cue, or the
// viewer. The two empty states of the target differ: no target at all means the application Focus
// captured last, while a target without an application means there is nowhere to paste, so the
// text goes straight to the viewer.
QCoro::Task<> IntentPerformer::writeAnswer(QString text, std::optional<AnswerTarget> target) {
    std::weak_ptr<bool> alive = m_alive;
    if (text.isEmpty()) {
        // Nothing to paste: say so instead of clearing the pasteboard and sending Ctrl+V.
        m_hooks.playCue(kFunk);
        co_return;
    }
    if (target && !target->application) {
        // Nothing was in front when it was asked: whatever is there now is not where it belongs.
        Console::line(QStringLiteral("⚠️ Focus: no window was in front when the answer was asked for; it is shown "
                                     "instead."));
        m_hooks.showViewer(ViewerType::markdown(text));
        co_return;
    }
    const std::optional<FrontApplication> application = target ? target->application : m_hooks.focus->application;
    // The window pasted into is asked whether it takes text within the paste's own turn, while
    // it is still in front: not whatever came forward since (the next answer's window).
    const auto pasting = m_hooks.focus->pasteAnswerWhereTaken(text, application);
    const bool pasteEnabled = co_await pasting;
    // The object may be gone after the wait. The text is still valid because it was passed by
    // value and lives in the coroutine, but m_hooks is not, so this check must come before either
    // hook is used.
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // An answer that did not reach the application (its window gone or never active, or one that
    // takes no text) is shown instead of being lost.
    if (pasteEnabled)
        m_hooks.playCue(kGlass);
    else
        m_hooks.showViewer(ViewerType::markdown(text));
}

// Several names lead to the same route, and an intent that matches none of them does nothing. The
// coroutines started here are not awaited: this method can return before a paste or system action
// has finished, and their by-value parameters keep the content alive until then. writeAnswer()
// gets no target here, so it uses the application captured last.
void IntentPerformer::performIntent(const QString& intent, const QString& content, const QString& image) {
    // The comparison is exact and case-sensitive: "Speak" would not match "speak".
    const auto is = [&intent](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (intent == QLatin1String(name))
                return true;
        return false;
    };
    const QString fence = QStringLiteral("```");
    if (is({"write"})) {
        writeAnswer(content);
    } else if (is({"speak"})) {
        m_hooks.speak(content);
    } else if (is({"diagram", "create_diagram"})) {
        // The kept copy is Markdown and the viewer gets the bare content: for "graph TD" the kept
        // text is an opening mermaid fence, "graph TD" and a closing fence, each on its own line.
        m_hooks.keepViewerData(
            ViewerData{fence + QStringLiteral("mermaid\n") + content + QStringLiteral("\n") + fence, {}});
        m_hooks.showViewer(ViewerType::mermaid(content));
    } else if (is({"flashcards", "create_flashcards"})) {
        m_hooks.keepViewerData(ViewerData{QStringLiteral("Flash Card: \n\n") + fence + QStringLiteral("markdown\n") +
                                              content + QStringLiteral("\n") + fence,
                                          {}});
        m_hooks.showViewer(ViewerType::flashcardsData(content));
    } else if (is({"quiz", "create_quiz"})) {
        m_hooks.keepViewerData(ViewerData{QStringLiteral("Quiz: \n\n") + fence + QStringLiteral("markdown\n") +
                                              content + QStringLiteral("\n") + fence,
                                          {}});
        m_hooks.showViewer(ViewerType::quizData(content));
    } else if (is({"contact", "contacts", "add_contact"})) {
        addContact(content);
    } else if (is({"note", "notes", "add_note"})) {
        addNote(content);
    } else if (is({"search", "web_search"})) {
        m_hooks.speak(image);
    } else if (is({"error"})) {
        m_hooks.speak(friendlyErrorMessage(content));
    }
}

// Works in three steps: cut everything up to a known marker, replace a JSON body by its message,
// then look for key words and return the first sentence that fits. Text that fits none is returned
// in its shortened form.
QString IntentPerformer::friendlyErrorMessage(const QString& text) {
    QString technical = text;
    // The first marker in this list that occurs wins, wherever it stands, and the text before it
    // is dropped too: "Error: disk full" becomes "disk full".
    for (const QString& marker : {CloudChatRequest::errorPrefix, QStringLiteral("Error: ")}) {
        const qsizetype at = text.indexOf(marker);
        if (at >= 0) {
            technical = text.mid(at + marker.size());
            break;
        }
    }
    technical = technical.trimmed();
    // A service's JSON error body ("OpenAI API error 500: {"error":{...}}") is never read out:
    // its message stands for it, and its type ("server_error") is read as words.
    QString matched = technical;
    // The JSON is taken from the first brace to the end of the text. If that does not parse, the
    // object is empty, no message is found and the text stays as it was.
    if (const qsizetype brace = technical.indexOf(QLatin1Char('{')); brace >= 0) {
        const QJsonObject body = QJsonDocument::fromJson(technical.mid(brace).toUtf8()).object();
        const QJsonValue error = body.value(QStringLiteral("error"));
        // Covers an error object, an error that is a plain string, and a body that holds the
        // message at its top level.
        const QJsonObject detail = error.isObject() ? error.toObject() : body;
        const QString message =
            error.isString() ? error.toString() : detail.value(QStringLiteral("message")).toString();
        if (!message.trimmed().isEmpty()) {
            technical = message.trimmed();
            // Type and status only help the key word search and are not part of the returned text.
            // With message "Try later" and type "server_error", matched contains "Try later server
            // error", which leads to the server error sentence below.
            const QString kind = detail.value(QStringLiteral("type")).toString() + QLatin1Char(' ') +
                                 detail.value(QStringLiteral("status")).toString();
            matched = technical + QLatin1Char(' ') + QString(kind).replace(QLatin1Char('_'), QLatin1Char(' '));
        }
    }
    // The text is lowered once, so the words searched for below must be written in lower case.
    const QString lower = matched.toLower();
    const auto has = [&lower](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (lower.contains(QLatin1String(word)))
                return true;
        return false;
    };
    // The order of these tests decides when several fit: "Rate limit reached, see billing" gives
    // the rate limit sentence, and "Connection timed out" gives the time-out one, not the network
    // one.
    if (has({"rate limit"}))
        return QStringLiteral("Rate limit exceeded. Please wait a moment and try again.");
    if (has({"api key", "unauthorized", "authentication"}))
        return QStringLiteral("Authentication failed. Please check your API key in settings.");
    if (has({"quota", "billing", "payment"}))
        return QStringLiteral("API quota exceeded. Please check your account billing.");
    // Both words are required, since "model" alone also occurs in "failed to fetch models".
    if (has({"model"}) && has({"not found"}))
        return QStringLiteral("The selected AI model is not available. Please try a different model.");
    // "timed out": the HTTP client's own wording of a time-out.
    if (has({"timeout", "timed out"}))
        return QStringLiteral("Request timed out. Please try again.");
    if (has({"network", "connection"}))
        return QStringLiteral("Network error. Please check your internet connection and try again.");
    if (has({"server error", "internal error"}))
        return QStringLiteral("Server error occurred. Please try again later.");
    if (has({"failed to fetch models"}))
        return QStringLiteral("Unable to fetch available models. Please check your API key and internet connection.");
    // The HTTP client's texts for an unreachable or unknown host stand where the system's URL
    // loading errors would.
    if (has({"nsurlproblem", "nsurlerrordomain", "could not connect to the server",
             "server with the specified hostname could not be found"}))
        return QStringLiteral("Network connection error. Please check your internet connection and API key.");
    // Returns technical rather than matched, so the appended type words are not spoken.
    return technical;
}

void IntentPerformer::printToolError(const QString& tool, const QString& error, const QString& json) {
    Console::line(QStringLiteral("\n=============== TOOL ERROR ==============="));
    Console::line(QStringLiteral("Tool: ") + tool);
    Console::line(QStringLiteral("Error: ") + error);
    Console::line(QStringLiteral("Data: ") + json);
    Console::line(QStringLiteral("==========================================\n"));
}

// The last argument makes a cancelled contact end with a cue alone, without an error message.
QCoro::Task<> IntentPerformer::addContact(QString json) {
    const auto running = runSystemAction(m_hooks.addContact, json, QStringLiteral("contact"),
                                         QStringLiteral("add_contact"), QStringLiteral("Contact Tool"),
                                         QStringLiteral("Sorry, I couldn't add the contact. Please try again."), true);
    co_await running;
}

// Unlike for a contact, a cancellation here is passed to the error handler.
QCoro::Task<> IntentPerformer::addNote(QString json) {
    const auto running = runSystemAction(m_hooks.addNote, json, QStringLiteral("note"), QStringLiteral("add_note"),
                                         QStringLiteral("Notes Tool"),
                                         QStringLiteral("Sorry, I couldn't add the note. Please try again."), false);
    co_await running;
}

// Shared course of both system actions: run the action, keep any exception, make sure the object
// still exists, then play the success cue or report the failure. The JSON is held by value because
// the error printout needs it after the wait.
QCoro::Task<> IntentPerformer::runSystemAction(SystemAction action, QString json, QString tool, QString actionName,
                                               QString context, QString userMessage, bool cancellable) {
    std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    if (!action) {
        Console::line(QStringLiteral("⚠️ The %1 action is not available in this build.").arg(actionName));
        co_return;
    }
    try {
        const auto running = action(json);
        co_await running;
    } catch (...) {
        // The exception is only stored here, because reporting it uses m_hooks and must wait for
        // the check that the object is alive.
        failure = std::current_exception();
    }
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    if (!failure) {
        m_hooks.playCue(kGlass);
        co_return;
    }
    // Rethrowing lets the catch clauses sort the failure by type. The specific types must stay
    // ahead of std::exception, which would otherwise take those derived from it.
    try {
        std::rethrow_exception(failure);
    } catch (const VTActionCancelled&) {
        if (cancellable)
            m_hooks.playCue(kFunk);
        else
            m_hooks.errorHandler().handle(VTActionCancelled(), context, userMessage);
    } catch (const VTActionError& error) {
        printToolError(tool, error.errorDescription(), json);
        // A VTActionError carries its own reason, so that is spoken and userMessage is not used;
        // other exceptions reach the error handler with userMessage.
        speakSystemActionError(error, actionName);
    } catch (const std::exception& error) {
        printToolError(tool, ErrorHandler::localizedDescription(error), json);
        m_hooks.errorHandler().handle(error, context, userMessage);
    }
}

// The action's name is spoken as passed in: for add_contact with the fields name and phone, the
// user hears "Could not complete add_contact. Missing required information: name, phone". There is
// no default case, so a new kind stays silent until it gets its own.
void IntentPerformer::speakSystemActionError(const VTActionError& error, const QString& action) {
    switch (error.kind()) {
    case VTActionError::Kind::missingRequiredParameters:
        m_hooks.speak(QStringLiteral("Could not complete ") + action +
                      QStringLiteral(". Missing required information: ") + error.fields().join(QStringLiteral(", ")));
        break;
    case VTActionError::Kind::permissionDenied:
        m_hooks.speak(QStringLiteral("Permission denied for ") + action +
                      QStringLiteral(". Please check your system permissions."));
        break;
    case VTActionError::Kind::executionFailed:
        m_hooks.speak(QStringLiteral("Could not complete ") + action + QStringLiteral(". ") + error.reason());
        break;
    case VTActionError::Kind::notSupported:
        m_hooks.speak(QStringLiteral("The ") + action + QStringLiteral(" action is not supported on this device."));
        break;
    }
}
