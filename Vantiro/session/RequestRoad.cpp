#include "session/RequestRoad.h"

#include "common/UserSettings.h"

#include "Trellin/Trellin.h"

#include "platform/SecretStore.h"
#include "platform/Workers.h"

#include <QFuture>
#include <QLocale>
#include <QTimeZone>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

RequestRoad::RequestRoad(Steps steps, QStringList nonActionTasks)
    : m_steps(std::move(steps)), m_nonActionTasks(std::move(nonActionTasks)) {}

RequestRoad::~RequestRoad() {
    *m_alive = false;
}

QCoro::Task<> RequestRoad::run(QString said, Ends ends) {
    std::weak_ptr<bool> alive = m_alive;
    const auto preparing = m_steps.interactionFor(said);
    const std::optional<PreparedRequest> prepared = co_await preparing;
    if (auto a = alive.lock(); !a || !*a || !prepared)
        co_return;
    if (ends.goOn && !ends.goOn())
        co_return;
    const auto checking = m_steps.hasKey();
    const bool hasKey = co_await checking;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    if (!hasKey) {
        if (ends.noKey)
            ends.noKey();
        co_return;
    }
    const auto sending = send(prepared->interaction, std::move(ends), prepared->target);
    co_await sending;
}

QCoro::Task<> RequestRoad::send(Interaction interaction, Ends ends, std::optional<AnswerTarget> target) {
    std::weak_ptr<bool> alive = m_alive;
    const auto sending = m_steps.send(interaction, ends.onStatus);
    const Response response = co_await sending;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    m_steps.answered();
    if (m_nonActionTasks.contains(response.intent)) {
        if (ends.showAnswer)
            ends.showAnswer(response);
    } else if (response.intent == QLatin1String("write")) {
        if (ends.beforeWrite)
            ends.beforeWrite(response);
        const auto writing = m_steps.write(response.text, target);
        co_await writing;
    } else {
        if (ends.beforeAct)
            ends.beforeAct();
        m_steps.perform(response.intent, response.image.value_or(response.text), response.text);
    }
}

namespace {
RequestRoad::SystemParts systemPartsNow(const std::optional<QImage>& screenShot) {
    RequestRoad::SystemParts parts;
    if (screenShot && !screenShot->isNull())
        parts.screenShot = Trellin::toBase64(*screenShot);
    parts.timeZone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return parts;
}
} // namespace

Interaction RequestRoad::makeInteraction(const QString& said, const GatheredContext& gathered,
                                         const std::optional<QImage>& screenShot, const UserSettings& settings,
                                         const QDateTime& moment) {
    return makeInteraction(said, gathered, systemPartsNow(gathered.image ? std::nullopt : screenShot), settings,
                           moment);
}

QCoro::Task<RequestRoad::SystemParts> RequestRoad::systemParts(std::optional<QImage> screenShot) {
    QFuture<SystemParts> asking =
        QtConcurrent::run(workers(), [image = std::move(screenShot)] { return systemPartsNow(image); });
    co_return co_await asking;
}

Interaction RequestRoad::makeInteraction(const QString& said, const GatheredContext& gathered, const SystemParts& parts,
                                         const UserSettings& settings, const QDateTime& moment) {
    Interaction interaction;
    interaction.said = said;
    interaction.selected = gathered.selected;
    interaction.context = gathered.context;
    interaction.image = gathered.image ? gathered.image : parts.screenShot;
    // A PNG data address: every provider reads it, and OpenAI takes nothing else as the image.
    if (interaction.image && !interaction.image->isEmpty() && !interaction.image->startsWith(QLatin1String("data:")))
        interaction.image = QStringLiteral("data:image/png;base64,") + *interaction.image;
    interaction.app = gathered.app;
    interaction.window = gathered.window;
    interaction.source = gathered.source;
    interaction.profile = settings.profile();
    interaction.persona = settings.persona();
    interaction.date = QLocale().toString(moment.date(), QStringLiteral("yyyy-MM-dd"));
    interaction.time = CloudChatRequest::timeWithOffset(moment);
    interaction.location = parts.timeZone;
    return interaction;
}

QCoro::Task<bool> RequestRoad::hasKeyFor(UserSettings& settings) {
    const std::optional<QString> account = UserSettings::apiKeyAccount(settings.selectedAIProvider());
    if (!account)
        co_return false;
    const auto reading = settings.readFromKeychain(*account);
    const UserSettings::KeychainRead read = co_await reading;
    // A keyring that does not let the key be read may well hold one: the turn says it is locked.
    co_return !read.text.isEmpty() || read.status == SecretStore::interactionNotAllowed ||
        read.status == SecretStore::notAvailable;
}
