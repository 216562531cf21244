#pragma once

#include "VTViewerCore/ViewerType.h"

#include "platform/FrontWindow.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ErrorHandler;
class Focus;
class VTActionError;

// What the dock window last showed of a diagram, flashcards or quiz.
struct ViewerData {
    QString text;
    std::optional<QString> image;
    bool operator==(const ViewerData&) const = default;
};

// The window a request was captured from: its answer is pasted there or shown, never pasted
// into a window a later request came from. No application: none was in front.
struct AnswerTarget {
    std::optional<FrontApplication> application;
    bool operator==(const AnswerTarget&) const = default;
};

// Acts on an answer's intent: pastes it, speaks it, shows it in the viewer, or runs the system
// action it names, and says what went wrong. Main thread only; it holds nothing of a request.
class IntentPerformer {
public:
    using SystemAction = std::function<QCoro::Task<>(QString json)>;

    // What it acts through; an empty action is the process's real one.
    struct Hooks {
        Focus* focus = nullptr;
        std::function<void(const QString& text)> speak;
        std::function<void(const QString& name)> playCue;
        std::function<void(const ViewerType& content)> showViewer;
        // Keeps what the viewer was given of a diagram, flashcards or quiz.
        std::function<void(ViewerData data)> keepViewerData;
        std::function<ErrorHandler&()> errorHandler;
        SystemAction addContact;
        SystemAction addNote;
    };

    explicit IntentPerformer(Hooks hooks);
    ~IntentPerformer();
    IntentPerformer(const IntentPerformer&) = delete;
    IntentPerformer& operator=(const IntentPerformer&) = delete;

    void performIntent(const QString& intent, const QString& content, const QString& image);
    // Pastes the answer into the window of its request (none given: the one captured last); one
    // that did not reach it, or could not land there, is shown instead.
    QCoro::Task<> writeAnswer(QString text, std::optional<AnswerTarget> target = std::nullopt);
    QCoro::Task<> addContact(QString json);
    QCoro::Task<> addNote(QString json);
    void speakSystemActionError(const VTActionError& error, const QString& action);
    // The sentence a user hears for an error answer's technical text.
    static QString friendlyErrorMessage(const QString& text);

private:
    static void printToolError(const QString& tool, const QString& error, const QString& json);
    QCoro::Task<> runSystemAction(SystemAction action, QString json, QString tool, QString actionName, QString context,
                                  QString userMessage, bool cancellable);

    Hooks m_hooks;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
