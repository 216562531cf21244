#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// One connection to sway's IPC socket (SWAYSOCK): a request and its reply, each within a limit.
class SwayIpc {
public:
    enum Type : std::uint32_t { runCommand = 0, subscribe = 2, getTree = 4, getVersion = 7 };
    // Whether this session is sway's: the socket named by SWAYSOCK answers.
    static bool available();
    // The reply's payload; none when sway does not answer within the limit.
    static std::optional<QByteArray> request(Type type, const QByteArray& payload,
                                             std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    static QString socketPath();
};
