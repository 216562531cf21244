/*
 * Decides whether this machine can run the on-device Whisper engine, and reports the answer as one
 * of two hardware types. The shared detector is built with a check that measures the machine, and
 * when a detector has such a check, that alone settles the result. Without one, named system
 * values are tried in a fixed order, from the processor brand down to the model name, and intel is
 * the answer when nothing matches.
 */
#include "VTSTT/HardwareDetector.h"

#include "VTSTT/WhisperModel.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <unistd.h>

HardwareDetector& HardwareDetector::shared() {
    // The lambda keeps nothing, so the machine is measured anew at each detectHardware call.
    static HardwareDetector detector(nullptr, [] { return WhisperMachine::current().qualifies(); });
    return detector;
}

WhisperMachine WhisperMachine::current() {
    WhisperMachine machine;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Read whole, because files under /proc report a size of 0 and a loop on atEnd() would end
        // at once. The first processor's flags stand for all of them.
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("flags")) {
                machine.cpuFlags = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
    }
    machine.processors = QThread::idealThreadCount();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 on failure; the memory then counts as 0, which qualifies() turns down.
    machine.memoryBytes = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    machine.librariesInstalled =
        QSysInfo::currentCpuArchitecture() == QLatin1String("x86_64") && sherpaLibraryFolder().has_value();
    return machine;
}

bool WhisperMachine::qualifies() const {
    const QStringList flags = cpuFlags.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return librariesInstalled && flags.contains(QLatin1String("avx2")) && flags.contains(QLatin1String("fma")) &&
           processors >= 4 && memoryBytes >= qint64(4) * 1000 * 1000 * 1000;
}

HardwareType HardwareDetector::detectHardware() const {
    if (m_whisperCapable)
        return m_whisperCapable() ? HardwareType::appleSilicon : HardwareType::intel;
    const SystemInfo& sys = info();
    if (auto size = sys.valueSize(QStringLiteral("machdep.cpu.brand_string")); size && *size > 0) {
        if (auto brand = sys.stringValue(QStringLiteral("machdep.cpu.brand_string"))) {
            const QString lower = brand->toLower();
            if (lower.contains(QLatin1String("apple")))
                return HardwareType::appleSilicon;
            if (lower.contains(QLatin1String("intel")))
                return HardwareType::intel;
        }
    }
    if (auto size = sys.valueSize(QStringLiteral("hw.optional.arm64")); size && *size > 0) {
        if (auto arm64 = sys.int32Value(QStringLiteral("hw.optional.arm64")); arm64 && *arm64 == 1)
            return HardwareType::appleSilicon;
    }
    // Only when this value is absent does the search go on to the model name; a present 0 already
    // means intel.
    if (auto translated = sys.int32Value(QStringLiteral("sysctl.proc_translated")))
        return *translated == 1 ? HardwareType::appleSilicon : HardwareType::intel;
    const auto model = sys.stringValue(QStringLiteral("hw.model"));
    if (!model || !model->startsWith(QLatin1String("Mac")))
        return HardwareType::intel;
    for (const char* generation : {"14,", "15,", "16,", "17,"})
        if (model->contains(QLatin1String(generation)))
            return HardwareType::appleSilicon;
    return HardwareType::intel;
}
