/*
 * Adds one to a count at each change of the main clipboard, leaving other clipboard modes out;
 * without a GUI application nothing is connected and it stays 0.
 */
#include "ClipboardWatch.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Tapwire {

ClipboardWatch& ClipboardWatch::instance() {
    static ClipboardWatch* watch = new ClipboardWatch; // lives as long as the application's clipboard
    return *watch;
}

ClipboardWatch::ClipboardWatch() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changeCount;
    });
}

} // namespace Tapwire
