#pragma once

#include "platform/SystemInfo.h"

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
