#pragma once

#include <QString>

// The text unchanged when it holds "--- Page" anywhere, else "--- Page 1 ---\n" in front of it.
// Raw-text converters apply it before post-processing.
QString ensurePageMarker(const QString& text);
inline QString ensureFirstPageMarker(const QString& text) { return ensurePageMarker(text); }
