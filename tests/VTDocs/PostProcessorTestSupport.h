#pragma once

#include <QString>

#include <ostream>

inline QString u8s(const char* text) {
    return QString::fromUtf8(text);
}

// Readable failure output for QString comparisons.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
