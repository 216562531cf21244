#include "VTSTT/HardwareDetector.h"
#include "linux/LinuxSystemInfo.h"

#include "FakeSystemInfo.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(HardwareDetectorTest, FirstDecidingRuleWins) {
    struct Case {
        const char* name;
        QHash<QString, QString> strings;
        QHash<QString, qint32> integers;
        HardwareType expected;
    };
    const QString brand = QStringLiteral("machdep.cpu.brand_string");
    const Case cases[] = {
        {"apple brand", {{brand, "Apple M1 Pro"}}, {}, HardwareType::appleSilicon},
        {"intel brand", {{brand, "Intel(R) Core(TM) i9"}}, {{"hw.optional.arm64", 1}}, HardwareType::intel},
        {"other brand, arm64 flag", {{brand, "AMD Ryzen 7"}}, {{"hw.optional.arm64", 1}}, HardwareType::appleSilicon},
        {"translated", {}, {{"hw.optional.arm64", 0}, {"sysctl.proc_translated", 1}}, HardwareType::appleSilicon},
        {"not translated", {{"hw.model", "MacBookPro18,1"}}, {{"sysctl.proc_translated", 0}}, HardwareType::intel},
        {"model generation", {{"hw.model", "Mac14,2"}}, {}, HardwareType::appleSilicon},
        {"old model", {{"hw.model", "MacBookPro11,1"}}, {}, HardwareType::intel},
        {"not a Mac", {{"hw.model", "ThinkPad14,1"}}, {}, HardwareType::intel},
        {"nothing known", {}, {}, HardwareType::intel},
    };
    for (const Case& c : cases) {
        FakeSystemInfo info;
        info.strings = c.strings;
        info.integers = c.integers;
        EXPECT_EQ(HardwareDetector(&info).hardwareType(), c.expected) << c.name;
    }
}

TEST(HardwareDetectorTest, LinuxReadsTheCpuNameAndAnswersIntel) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cpuinfo"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7763 64-Core Processor\n\n");
    file.close();
    LinuxSystemInfo info(path);
    EXPECT_EQ(info.stringValue(QStringLiteral("machdep.cpu.brand_string")),
              QStringLiteral("AMD EPYC 7763 64-Core Processor"));
    EXPECT_FALSE(info.valueSize(QStringLiteral("hw.optional.arm64")));
    EXPECT_FALSE(info.int32Value(QStringLiteral("sysctl.proc_translated")));
    EXPECT_FALSE(info.stringValue(QStringLiteral("hw.model")));
    EXPECT_EQ(HardwareDetector(&info).hardwareType(), HardwareType::intel);
    // This machine, too.
    EXPECT_EQ(HardwareDetector::shared().hardwareType(), HardwareType::intel);
}

} // namespace
