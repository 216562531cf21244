#include "VTViewerUI/VTViewerController.h"

#include "VTViewerCore/VTNotifications.h"

#include "platform/Console.h"
#include "platform/Pasteboard.h"

#include <QCoreApplication>
#include <QMetaType>

namespace {
bool isText(const QVariant& value) {
    return value.typeId() == QMetaType::QString;
}
} // namespace

VTViewerController& VTViewerController::shared() {
    static VTViewerController* controller = [] {
        auto* c = new VTViewerController;
        if (auto* app = QCoreApplication::instance(); app && c->thread() != app->thread())
            c->moveToThread(app->thread());
        return c;
    }();
    return *controller;
}

VTViewerController::VTViewerController() {
    auto& center = VTNotificationCenter::defaultCenter();
    center.addObserver(VTNotifications::exportContent, nullptr, [this](const VTNotification& n) {
        if (isText(n.object))
            copyToPasteboard(n.object.toString());
    });
    center.addObserver(VTNotifications::contentExportRequest, nullptr, [this](const VTNotification& n) {
        const QVariant content = n.userInfo.value(QStringLiteral("content"));
        if (isText(content))
            copyToPasteboard(content.toString());
    });
}

void VTViewerController::copyToPasteboard(const QString& text) {
    Pasteboard& pasteboard = Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.writeString(text);
    if (!pasteboard.hasType(QStringLiteral("text/plain")) || pasteboard.string() != text) {
        Console::line(QStringLiteral("⚠️ VTViewerController: the text could not be put on the clipboard"));
        return;
    }
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentCopied);
}

void VTViewerController::exportContent(const std::optional<QString>& content) {
    VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent,
                                               content ? QVariant(*content) : QVariant());
}

void VTViewerController::requestContentExport() {
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentExportRequest);
}

void VTViewerController::exportDiagram() {
    VTNotificationCenter::defaultCenter().post(VTNotifications::exportDiagram);
}
void VTViewerController::togglePan() {
    VTNotificationCenter::defaultCenter().post(VTNotifications::togglePan);
}
void VTViewerController::zoomIn() {
    VTNotificationCenter::defaultCenter().post(VTNotifications::zoomIn);
}
void VTViewerController::zoomOut() {
    VTNotificationCenter::defaultCenter().post(VTNotifications::zoomOut);
}
void VTViewerController::resetZoom() {
    VTNotificationCenter::defaultCenter().post(VTNotifications::resetZoom);
}

VTNotificationCenter::Token VTViewerController::addContentCopiedObserver(QObject* target,
                                                                         VTNotificationCenter::Handler handler) {
    return VTNotificationCenter::defaultCenter().addObserver(VTNotifications::contentCopied, target,
                                                             std::move(handler));
}
