#pragma once

#include <QString>

// The names the viewer's toolbar, copy controller and renderers talk through (see VTNotificationCenter).
namespace VTNotifications {
inline const QString exportContent = QStringLiteral("VTViewer.ExportContent");
inline const QString exportDiagram = QStringLiteral("VTViewer.ExportDiagram");
inline const QString togglePan = QStringLiteral("VTViewer.TogglePan");
inline const QString zoomIn = QStringLiteral("VTViewer.ZoomIn");
inline const QString zoomOut = QStringLiteral("VTViewer.ZoomOut");
inline const QString resetZoom = QStringLiteral("VTViewer.ResetZoom");
inline const QString contentCopied = QStringLiteral("VTViewer.ContentCopied");
inline const QString contentExportRequest = QStringLiteral("VTViewer.ContentExportRequest");
} // namespace VTNotifications
