#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <optional>

// Named hardware values of the machine, read the way a kernel's sysctl table is read: by key, with
// the size asked first. A key the machine does not have is absent.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual std::optional<std::size_t> valueSize(const QString& key) const = 0;
    virtual std::optional<QString> stringValue(const QString& key) const = 0;
    virtual std::optional<qint32> int32Value(const QString& key) const = 0;

    // The machine's values, unless a test installed others.
    static SystemInfo& shared();
    static void setShared(SystemInfo* info); // nullptr restores the machine's
};
