#pragma once

#include "common/Json.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// One run of a tool. Only the JSON form is settled; nothing records runs yet.
struct ToolExecution {
    enum class ToolStatus { pending, executing, completed, failed };

    QString id;
    QString name;
    JsonValue arguments = JsonValue::object();
    QString triggeringMessageId;
    ToolStatus status = ToolStatus::pending;
    std::optional<QString> result;
    QDateTime timestamp;

    static QString statusName(ToolStatus status);
    static std::optional<ToolStatus> statusFromName(const QString& name);

    // Members "id", "name", "triggeringMessageId", "status", "result" (null when none),
    // "timestamp", "arguments" (the compact JSON text of the map as Base64 data).
    JsonValue toJson() const;
    // All members required; throws providers::DecodingError, or JSONError for arguments that are not JSON.
    static ToolExecution fromJson(const JsonValue& json);
};

// Holds the runs of tools; its methods run on the main thread one at a time.
class ToolExecutionManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QList<ToolExecution> executions;
};
