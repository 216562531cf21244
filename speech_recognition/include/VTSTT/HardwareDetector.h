#pragma once

#include "platform/SystemInfo.h"

enum class HardwareType { appleSilicon, intel, unknown };

// Which kind of machine this is, asked anew on every read.
class HardwareDetector {
public:
    // Reads SystemInfo::shared() unless given a source.
    explicit HardwareDetector(const SystemInfo* info = nullptr) : m_info(info) {}
    static HardwareDetector& shared();

    HardwareType hardwareType() const { return detectHardware(); }
    bool isAppleSilicon() const { return hardwareType() == HardwareType::appleSilicon; }
    bool isIntel() const { return hardwareType() == HardwareType::intel; }
    HardwareType detectHardware() const;

private:
    const SystemInfo& info() const { return m_info ? *m_info : SystemInfo::shared(); }
    const SystemInfo* m_info;
};
