#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

class ZIPExtractorError : public std::exception {
public:
    enum class Kind { extractionFailed, fileAccessError, invalidZipFile };

    static ZIPExtractorError extractionFailed(const QString& text) {
        return ZIPExtractorError(Kind::extractionFailed, text);
    }
    static ZIPExtractorError fileAccessError(const QString& text) {
        return ZIPExtractorError(Kind::fileAccessError, text);
    }
    static ZIPExtractorError invalidZipFile() { return ZIPExtractorError(Kind::invalidZipFile); }

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    QString localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    explicit ZIPExtractorError(Kind kind, QString text = {});

    Kind m_kind;
    QString m_text;
    QString m_description;
    QByteArray m_utf8;
};

// Unpacks a ZIP archive into a folder, from a private temporary copy of the archive. Every entry
// must land inside the destination: absolute paths, "..", symbolic links and writes through links
// already in the destination are refused, and the entry count and the unpacked size are capped.
// A failed extraction removes what it had written. Blocking; calls on different threads are
// independent.
class ZIPExtractor {
public:
    struct Limits {
        int maximumEntryCount = 10000;
        qint64 maximumTotalSize = qint64(512) * 1024 * 1024;
        // Unpacked to compressed bytes, for entries past a megabyte: office XML stays far below it,
        // a bomb far above.
        int maximumRatio = 100;
    };

    static void extract(const QUrl& archive, const QUrl& destination);
    static void extract(const QUrl& archive, const QUrl& destination, Limits limits);

    // An entry's name as a clean relative path inside the archive (backslashes read as "/", "." parts
    // dropped), or nothing when it is absolute, names a drive, contains "..", a NUL or nothing.
    static std::optional<QString> safeEntryPath(QString name);
};
