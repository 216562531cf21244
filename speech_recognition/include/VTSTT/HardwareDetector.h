#pragma once

#include "platform/SystemInfo.h"

#include <functional>

enum class HardwareType { appleSilicon, intel, unknown };

// Which kind of machine this is, asked anew on every read.
class HardwareDetector {
public:
    // Reads SystemInfo::shared() unless given a source. With a capability check (Linux), the
    // machine counts as `appleSilicon` exactly when that check passes: the kind of machine the
    // local Whisper engine is for, whatever its processor's name.
    explicit HardwareDetector(const SystemInfo* info = nullptr, std::function<bool()> whisperCapable = {})
        : m_info(info), m_whisperCapable(std::move(whisperCapable)) {}
    static HardwareDetector& shared();

    HardwareType hardwareType() const { return detectHardware(); }
    bool isAppleSilicon() const { return hardwareType() == HardwareType::appleSilicon; }
    bool isIntel() const { return hardwareType() == HardwareType::intel; }
    HardwareType detectHardware() const;

private:
    const SystemInfo& info() const { return m_info ? *m_info : SystemInfo::shared(); }
    const SystemInfo* m_info;
    std::function<bool()> m_whisperCapable;
};

// This machine runs the local Whisper engine ("small", int8) fast enough: an x86-64 processor
// with AVX2 and FMA (the only build of the engine's libraries is for x86-64), at least four
// processors, at least 4 GB of memory (the engine takes about 1 GB), and the engine's libraries installed with the
// program.
struct WhisperMachine {
    QString cpuFlags; // the "flags" line of /proc/cpuinfo
    int processors = 0;
    qint64 memoryBytes = 0;
    bool librariesInstalled = false;
    static WhisperMachine current();
    bool qualifies() const;
};
