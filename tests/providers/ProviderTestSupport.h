/*
 * Shared tools for the provider tests: builders for messages and tools with fixed ids and times,
 * readers for fixtures and request bodies, a client that records what it is asked, and a runner
 * for calls that must fail. A typical test builds a history here, sends it through ObservingClient
 * to a loopback server, and compares bodyOf the recorded request with U of the expected text.
 * Everything is inline or a template because several test files include it.
 */
#pragma once

#include "LoopbackServer.h"
#include "RunTask.h"
#include "TestPaths.h"

#include "providers/ChatMessage.h"
#include "providers/ToolDefinition.h"

#include "platform/HttpClient.h"

#include <QFile>
#include <QTcpServer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>

namespace providertest {

// Gives the project's own JSON type, as used for arguments and tool properties; U below is for
// comparing whole bodies.
inline JsonValue J(const char* text) {
    return JsonValue::parse(text);
}
// Request bodies compare without member order, which carries no meaning on the wire.
inline nlohmann::json U(const char* text) {
    return nlohmann::json::parse(text);
}

inline std::string fixture(const char* name) {
    QFile file(testsupport::sourcePath(VANTIRO_FIXTURES_DIR "/providers/") + QString::fromLatin1(name));
    // FAIL cannot be used in a function that returns a value, so the failure is noted and the
    // function goes on: a file that did not open reads as empty.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll().toStdString();
}

// The real client, with the time-out the provider asked for remembered and, when set, replaced
// by a short one so that a time-out test does not wait a minute.
class ObservingClient final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // Both values are taken before the time-out is replaced and before the request is moved
        // away.
        requestedTimeout = request.timeout;
        requestedMaximumBodySize = request.maximumBodySize;
        // Zero means the provider's own time-out stays in force.
        if (shortTimeout.count() > 0)
            request.timeout = shortTimeout;
        return m_real.send(std::move(request));
    }
    std::chrono::milliseconds requestedTimeout{0};
    std::chrono::milliseconds shortTimeout{0};
    // Empty until a request has been sent.
    std::optional<qint64> requestedMaximumBodySize;

private:
    QtHttpClient m_real;
};

using testsupport::refusedAddress;

// Fixed times in UTC keep results independent of clock and time zone. The minute must be 0 to 59,
// or the time is invalid.
inline QDateTime at(int minute) {
    return QDateTime(QDate(2024, 3, 1), QTime(9, minute), QTimeZone::utc());
}

// The id comes from the text, so user("hello") has the id "U-hello" and two messages with the same
// text share an id.
inline ChatMessage user(const QString& text, std::optional<QString> image = std::nullopt) {
    return ChatMessage{QStringLiteral("U-") + text, text, std::move(image), QStringLiteral("user"), at(0)};
}

inline ChatMessage assistant(const QString& text, std::optional<Tool> tool = std::nullopt) {
    ChatMessage m{QStringLiteral("A-") + text, text, std::nullopt, QStringLiteral("assistant"), at(1)};
    m.tool = std::move(tool);
    return m;
}

// The role stays "user"; what marks the message as a tool result is toolResultId, which must equal
// the id of the call it answers.
inline ChatMessage toolResult(const QString& text, const QString& callId, std::optional<QString> name) {
    ChatMessage m{QStringLiteral("R-") + callId, text, std::nullopt, QStringLiteral("user"), at(2)};
    m.toolResultId = callId;
    m.toolResultName = std::move(name);
    return m;
}

// user asks, the model draws a diagram, the tool result follows, the user goes on.
inline QList<ChatMessage> toolHistory(const QString& callId) {
    // "title" is there twice on purpose of the tests that use it: a provider has to send one
    // value, the later "Flow".
    Tool tool{callId,
              QStringLiteral("diagram"),
              {Arg{QStringLiteral("G1"), QStringLiteral("diagramCode"), AnyCodable(JsonValue("graph TD; A-->B"))},
               Arg{QStringLiteral("G2"), QStringLiteral("title"), AnyCodable(JsonValue("Old"))},
               Arg{QStringLiteral("G3"), QStringLiteral("title"), AnyCodable(JsonValue("Flow"))}}};
    // The order is that of the list, not of the times: the last message has minute 0 again, like
    // the first.
    return {user(QStringLiteral("draw it")), assistant(QString(), tool),
            toolResult(QStringLiteral("---\ntitle: Flow\n---\ngraph TD; A-->B"), callId, QStringLiteral("diagram")),
            user(QStringLiteral("thanks"))};
}

// The first tool has no list of required members and the second has one, so both written forms are
// covered.
inline QList<ToolDefinition> twoTools() {
    return {ToolDefinition{QStringLiteral("speak"), QStringLiteral("Say something"),
                           J(R"({"text":{"type":"string","description":"The words"}})"), std::nullopt},
            ToolDefinition{QStringLiteral("diagram"), QStringLiteral("Draw a diagram"),
                           J(R"({"diagramCode":{"type":"string"},"title":{"type":"string"}})"),
                           QStringList{QStringLiteral("diagramCode")}}};
}

inline nlohmann::json bodyOf(const testsupport::RecordedRequest& request) {
    return nlohmann::json::parse(request.body);
}

// Runs a call that must fail with E; returns the error for further checks.
template <typename E, typename Task> E expectFailure(Task task) {
    // The handler for E has to come before the one for std::exception, which would otherwise catch
    // it first. Any other standard exception is noted as a failure and thrown on.
    try {
        testsupport::runTask(std::move(task));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    // There is no E to return once the call has succeeded, so throwing is the way out; it also
    // ends the calling test.
    throw std::runtime_error("no failure");
}

} // namespace providertest
