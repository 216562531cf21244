#include "linux/HighlightCopy.h"

#include "platform/Console.h"
#include "platform/Pasteboard.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

void copyHighlight(Pasteboard& pasteboard, QObject* context, std::function<void(bool copied)> done) {
    QCoro::connect(pasteboard.readSelectionText(), context, [&pasteboard, done = std::move(done)](const QString& text) {
        if (text.isEmpty()) {
            // Nothing copied: the capture ends by its own time limit, as after a copy of nothing.
            Console::line(QStringLiteral("⚠️ Focus: nothing is highlighted to copy."));
            if (done)
                done(false);
            return;
        }
        pasteboard.writeString(text);
        if (done)
            done(true);
    });
}
