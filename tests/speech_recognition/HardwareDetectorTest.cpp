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

TEST(HardwareDetectorTest, LinuxReadsTheCpuNameAndAnswersByCapability) {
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
    // This machine is the kind the local Whisper engine is for exactly when it can run it.
    EXPECT_EQ(HardwareDetector::shared().hardwareType(),
              WhisperMachine::current().qualifies() ? HardwareType::appleSilicon : HardwareType::intel);
}

TEST(HardwareDetectorTest, OnLinuxTheWhisperCapabilityDecides) {
    FakeSystemInfo info;
    info.strings[QStringLiteral("machdep.cpu.brand_string")] = QStringLiteral("Intel(R) Core(TM) i7-8700");
    for (const bool capable : {true, false})
        EXPECT_EQ(HardwareDetector(&info, [capable] { return capable; }).hardwareType(),
                  capable ? HardwareType::appleSilicon : HardwareType::intel);
}

TEST(HardwareDetectorTest, AWhisperMachineNeedsAvx2FmaFourProcessorsFourGigabytesAndTheLibraries) {
    const QString flags = QStringLiteral("fpu sse2 avx fma avx2 bmi2");
    const qint64 gb = 1000LL * 1000 * 1000;
    struct Case {
        const char* name;
        WhisperMachine machine;
        bool qualifies;
    };
    const Case cases[] = {
        {"all there", {flags, 4, 8 * gb, true}, true},
        {"no AVX2", {QStringLiteral("fpu sse2 avx fma"), 8, 8 * gb, true}, false},
        {"no FMA", {QStringLiteral("fpu sse2 avx avx2"), 8, 8 * gb, true}, false},
        {"three processors", {flags, 3, 8 * gb, true}, false},
        {"little memory", {flags, 8, 3 * gb, true}, false},
        {"libraries missing", {flags, 8, 8 * gb, false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.machine.qualifies(), c.qualifies) << c.name;
}

} // namespace
