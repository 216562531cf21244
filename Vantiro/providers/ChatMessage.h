#pragma once

#include "providers/AnyCodable.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One argument of a recorded tool call.
struct Arg {
    QString id;
    QString name;
    AnyCodable value;

    JsonValue toJson(const QStringList& codingPath = {}) const;
    static Arg fromJson(const JsonValue& json, const QStringList& codingPath = {});
};

// The tool call recorded in an assistant entry.
struct Tool {
    QString id;
    QString name;
    QList<Arg> arguments;

    JsonValue toJson(const QStringList& codingPath = {}) const;
    static Tool fromJson(const JsonValue& json, const QStringList& codingPath = {});
};

// One conversation entry: a user request, an assistant answer or a tool result (the last two
// optional members set).
struct ChatMessage {
    QString id;
    QString text;
    std::optional<QString> image;
    QString role;
    QDateTime timestamp;
    std::optional<Tool> tool;
    std::optional<QString> toolResultId;
    std::optional<QString> toolResultName;

    // Members in declaration order; the four optional ones only when present. Timestamps are
    // seconds since 2001-01-01 00:00:00 UTC.
    JsonValue toJson() const;
    static ChatMessage fromJson(const JsonValue& json);

    static double referenceSeconds(const QDateTime& time);
    static QDateTime fromReferenceSeconds(double seconds);
};
