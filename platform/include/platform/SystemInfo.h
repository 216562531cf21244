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

// Linux: "machdep.cpu.brand_string" is the CPU's model name from /proc/cpuinfo; the other keys
// (arm64 flag, translation flag, hardware model) exist only on the desktop the keys come from.
class LinuxSystemInfo final : public SystemInfo {
public:
    explicit LinuxSystemInfo(QString cpuinfoPath = QStringLiteral("/proc/cpuinfo"));
    std::optional<std::size_t> valueSize(const QString& key) const override;
    std::optional<QString> stringValue(const QString& key) const override;
    std::optional<qint32> int32Value(const QString& key) const override;

    static const QString cpuBrandKey;

private:
    std::optional<QString> cpuBrand() const;
    QString m_cpuinfoPath;
};
