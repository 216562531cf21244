/*
 * Prints Qt strings and lists for GoogleTest, which finds these overloads through the arguments'
 * own global namespace.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// Items stay unquoted: a and b print as [a, b], an empty list as [].
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
