/*
 * Text without "--- Page" anywhere gets a page 1 line in front.
 */
#include "VTDocs/PageMarker.h"

QString ensurePageMarker(const QString& text) {
    if (text.contains(QStringLiteral("--- Page")))
        return text;
    return QStringLiteral("--- Page 1 ---\n") + text;
}
