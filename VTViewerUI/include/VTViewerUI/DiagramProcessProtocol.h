#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// The messages between the program and its diagram process: one compact JSON object a line, on the
// process's standard input (commands) and its standard output (answers). The process is started
// with `--parent <X11 window id>`, the program's window its view is made in.
//
// To the process:   {"render": code, "id": id}   {"do": "export" | "togglePan" | "zoomIn" | ...}
//                   {"size": [width, height]} (the parent window's)
// From the process: {"window": "<X11 window id>"} (its view, made inside the parent) or
//                   {"embedFailed": why} (no view could be made there)
//                   {"rendered": id} or {"rendered": id, "error": why}
//                   {"image": "<PNG, base64>"}   {"log": line}
namespace DiagramProcessProtocol {
// The file name of the process's program, beside the engine's plugin (lib/vantiro).
inline constexpr char programName[] = "vantiro-diagrams";

QByteArray line(const QJsonObject& message);
// Takes every complete line off the front of `buffer`; what does not parse as an object is skipped.
QList<QJsonObject> takeMessages(QByteArray& buffer);
} // namespace DiagramProcessProtocol
