#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The kind of a document, chosen by the lower-cased extension of its path.
class FileType {
public:
    enum Value { pdf, docx, doc, pptx, ppt, xlsx, xls, html, image, text, rtf, unknown };

    constexpr FileType(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<FileType> fromRawValue(const QString& rawValue);

    // "ppt" and "xls" map to pptx and xlsx: those converters answer for the old formats themselves.
    static FileType from(const QUrl& url);
    static FileType fromExtension(const QString& extension);

private:
    Value m_value;
};

inline size_t qHash(FileType type, size_t seed = 0) noexcept { return qHash(type.rawValue(), seed); }

template <> struct std::hash<FileType> {
    size_t operator()(FileType type) const noexcept { return std::hash<int>()(int(FileType::Value(type))); }
};
