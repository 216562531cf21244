/*
 * Serves system values from two maps, one for text and one for integers, and answers none for a
 * key the asked map lacks.
 */
#pragma once

#include "platform/SystemInfo.h"

#include <QHash>

// Values by key; a key that is not set is absent.
class FakeSystemInfo final : public SystemInfo {
public:
    QHash<QString, QString> strings;
    QHash<QString, qint32> integers;

    std::optional<std::size_t> valueSize(const QString& key) const override {
        // A key present in both maps gets the size of its text.
        if (auto it = strings.constFind(key); it != strings.constEnd())
            return static_cast<std::size_t>(it->toUtf8().size()) + 1;
        if (integers.contains(key))
            return sizeof(qint32);
        return std::nullopt;
    }
    std::optional<QString> stringValue(const QString& key) const override {
        if (auto it = strings.constFind(key); it != strings.constEnd())
            return *it;
        return std::nullopt;
    }
    std::optional<qint32> int32Value(const QString& key) const override {
        if (auto it = integers.constFind(key); it != integers.constEnd())
            return *it;
        return std::nullopt;
    }
};
