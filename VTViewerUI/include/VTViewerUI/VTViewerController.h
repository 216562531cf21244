#pragma once

#include "VTViewerCore/VTNotificationCenter.h"

#include <QObject>
#include <QString>

#include <optional>

// The one object that turns a copy request carrying text into plain text on the general pasteboard
// and announces it with VTNotifications::contentCopied. Touching shared() starts its observers.
class VTViewerController : public QObject {
    Q_OBJECT
public:
    static VTViewerController& shared();

    void exportContent(const std::optional<QString>& content);
    void requestContentExport();
    void exportDiagram();
    void togglePan();
    void zoomIn();
    void zoomOut();
    void resetZoom();
    VTNotificationCenter::Token addContentCopiedObserver(QObject* target, VTNotificationCenter::Handler handler);

    // Replaces the pasteboard's contents with the text; the copy is announced only when the text
    // reads back from the pasteboard.
    void copyToPasteboard(const QString& text);

private:
    VTViewerController();
};
