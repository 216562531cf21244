#include "VTViewerUI/DiagramProcessProtocol.h"

#include <QJsonDocument>

namespace DiagramProcessProtocol {

QByteArray line(const QJsonObject& message) {
    // Compact JSON escapes every line break inside strings, so a message is one line.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QList<QJsonObject> takeMessages(QByteArray& buffer) {
    QList<QJsonObject> messages;
    qsizetype start = 0;
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
        const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(start, end - start));
        if (document.isObject())
            messages << document.object();
        start = end + 1;
    }
    buffer.remove(0, start);
    return messages;
}

} // namespace DiagramProcessProtocol
