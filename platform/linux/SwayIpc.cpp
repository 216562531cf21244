#include "linux/SwayIpc.h"

#include <swayipc/SwayIpcWire.h>

QString SwayIpc::socketPath() {
    return qEnvironmentVariable("SWAYSOCK");
}

bool SwayIpc::available() {
    return !socketPath().isEmpty() && request(getVersion, {}).has_value();
}

std::optional<QByteArray> SwayIpc::request(Type type, const QByteArray& payload, std::chrono::milliseconds limit) {
    return SwayIpcWire::request(socketPath(), type, payload, limit);
}
