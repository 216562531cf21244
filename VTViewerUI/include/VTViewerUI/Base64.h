#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Standard Base64 read strictly: only the alphabet, padded to whole groups of four, nothing skipped.
inline std::optional<QByteArray> decodeStrictBase64(const QString& text) {
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text || ascii.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}
