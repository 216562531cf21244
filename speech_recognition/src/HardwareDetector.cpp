#include "VTSTT/HardwareDetector.h"

HardwareDetector& HardwareDetector::shared() {
    static HardwareDetector detector;
    return detector;
}

HardwareType HardwareDetector::detectHardware() const {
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
