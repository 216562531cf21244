#pragma once

#include <swayipc/SwayIpcWire.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// One connection to sway's IPC socket (SWAYSOCK): a request and its reply, each within a limit.
class SwayIpc {
public:
    using Type = SwayIpcWire::Type;
    static constexpr Type runCommand = SwayIpcWire::runCommand;
    static constexpr Type subscribe = SwayIpcWire::subscribe;
    static constexpr Type getTree = SwayIpcWire::getTree;
    static constexpr Type getVersion = SwayIpcWire::getVersion;
    // Whether this session is sway's: the socket named by SWAYSOCK answers.
    static bool available();
    // The reply's payload; none when sway does not answer within the limit.
    static std::optional<QByteArray> request(Type type, const QByteArray& payload,
                                             std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    static QString socketPath();
};
