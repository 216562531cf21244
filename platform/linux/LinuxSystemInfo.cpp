#include "linux/LinuxSystemInfo.h"
#include "platform/SystemInfo.h"

#include <QFile>

const QString LinuxSystemInfo::cpuBrandKey = QStringLiteral("machdep.cpu.brand_string");

LinuxSystemInfo::LinuxSystemInfo(QString cpuinfoPath) : m_cpuinfoPath(std::move(cpuinfoPath)) {}

std::optional<QString> LinuxSystemInfo::cpuBrand() const {
    QFile file(m_cpuinfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // x86 names it "model name"; some ARM kernels only give "Hardware" or "Processor".
    std::optional<QString> fallback;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const int colon = raw.indexOf(':');
        if (colon < 0)
            continue;
        const QString key = QString::fromUtf8(raw.left(colon)).trimmed();
        const QString value = QString::fromUtf8(raw.mid(colon + 1)).trimmed();
        if (value.isEmpty())
            continue;
        if (key == QLatin1String("model name"))
            return value;
        if (!fallback && (key == QLatin1String("Hardware") || key == QLatin1String("Processor")))
            fallback = value;
    }
    return fallback;
}

std::optional<std::size_t> LinuxSystemInfo::valueSize(const QString& key) const {
    if (const auto text = stringValue(key))
        return static_cast<std::size_t>(text->toUtf8().size()) + 1; // with the terminating zero
    return std::nullopt;
}

std::optional<QString> LinuxSystemInfo::stringValue(const QString& key) const {
    if (key == cpuBrandKey)
        return cpuBrand();
    return std::nullopt;
}

std::optional<qint32> LinuxSystemInfo::int32Value(const QString&) const {
    return std::nullopt;
}

namespace {
SystemInfo*& installedInfo() {
    static SystemInfo* info = nullptr;
    return info;
}
} // namespace

SystemInfo& SystemInfo::shared() {
    static LinuxSystemInfo machine;
    if (SystemInfo* info = installedInfo())
        return *info;
    return machine;
}

void SystemInfo::setShared(SystemInfo* info) {
    installedInfo() = info;
}
