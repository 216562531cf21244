#include "SystemActions/ContactAddService.h"

#include "SystemActions/AddContactAction.h"
#include "VTActionsCore/ActionWork.h"
#include "VTActionsCore/VTActionError.h"
#include "VTActionsUI/ContactFormView.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPromise>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int windowWidth = 400;
constexpr int windowHeight = 300;

using Outcome = vtactions_detail::Carried<VTActionResult>;

// One waiting call: resumed exactly once, by the form's completion, its cancel, or the window
// going away by any other road.
struct FormCall {
    QPromise<Outcome> promise;
    bool resumed = false;
    bool closing = false; // the window is being closed by a callback, not by the user
    QPointer<QDialog> window;

    void resume(Outcome outcome) {
        if (resumed)
            return;
        resumed = true;
        promise.addResult(std::move(outcome));
        promise.finish();
    }
    void closeWindow() {
        closing = true;
        if (window) {
            window->hide();
            window->deleteLater();
        }
    }
};

Outcome cancelled() {
    Outcome outcome;
    outcome.error = std::make_exception_ptr(VTActionCancelled());
    return outcome;
}

QCoro::Task<void> completeFromForm(VTParameters formData, std::shared_ptr<FormCall> call) {
    Outcome outcome;
    try {
        auto action = AddContactAction::create();
        outcome.value.emplace(co_await action->execute(std::move(formData)));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    call->resume(std::move(outcome));
}

void presentContactForm(const VTParameters& parameters, const QStringList& missingFields,
                        std::shared_ptr<FormCall> call) {
    auto* window = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("Complete Contact Information"));
    window->setFixedSize(windowWidth, windowHeight);
    // Closing the form must never end an assistant that has no other window open.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    call->window = window;

    auto onComplete = [call](const nlohmann::json& completed) {
        call->closeWindow();
        // The action runs in a task of its own; the form's callback does not wait for it.
        completeFromForm(completed, call);
    };
    auto onCancel = [call] {
        call->closeWindow();
        call->resume(cancelled());
    };
    auto* form = new ContactFormView(parameters, missingFields, onComplete, onCancel, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form, 0, Qt::AlignHCenter | Qt::AlignTop);

    // Esc and the title bar's close button reject the dialog: both count as Cancel.
    QObject::connect(window, &QDialog::rejected, window, [call] {
        if (!call->closing)
            QTimer::singleShot(0, [call] {
                call->closeWindow();
                call->resume(cancelled());
            });
    });
    // A window destroyed by any other road still ends the call.
    QObject::connect(window, &QObject::destroyed, [call] {
        if (!call->closing)
            call->resume(cancelled());
    });

    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QCoro::Task<VTActionResult> ContactAddService::run(QString json) {
    const VTParameters parameters = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (parameters.is_discarded() || !parameters.is_object())
        throw VTActionError::executionFailed(QStringLiteral("Invalid JSON input"));
    auto action = AddContactAction::create();
    const QStringList missing = AddContactAction::missingFields(parameters);
    if (missing.isEmpty())
        co_return co_await action->execute(parameters);

    auto call = std::make_shared<FormCall>();
    call->promise.start();
    QFuture<Outcome> answered = call->promise.future();
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [parameters, missing, call] { presentContactForm(parameters, missing, call); });
    Outcome outcome = co_await answered;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
