#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The text an error gives when it is shown: its own description for the module's errors and
// the foundation's, what() for any other standard exception.
QString describeError(const std::exception_ptr& error);
QString describeError(const std::exception& error);

// The document module's conversion error. Its description is the text the user is shown.
class VTDocsError : public std::exception {
public:
    enum class Kind {
        conversionFailed,
        processingError,
        conversionError,
        ocrFailed,
        networkError,
        unsupportedFileType,
        fileNotFound,
        xmlParsingError,
        invalidDocument
    };

    static VTDocsError conversionFailed(const QString& text);
    static VTDocsError processingError(std::exception_ptr underlying);
    static VTDocsError conversionError(std::exception_ptr underlying);
    static VTDocsError ocrFailed(std::exception_ptr underlying);
    static VTDocsError networkError(std::exception_ptr underlying);
    static VTDocsError unsupportedFileType() { return VTDocsError(Kind::unsupportedFileType); }
    static VTDocsError fileNotFound() { return VTDocsError(Kind::fileNotFound); }
    static VTDocsError xmlParsingError() { return VTDocsError(Kind::xmlParsingError); }
    static VTDocsError invalidDocument() { return VTDocsError(Kind::invalidDocument); }

    Kind kind() const { return m_kind; }
    // The text of conversionFailed; empty for the other cases.
    QString text() const { return m_text; }
    // The wrapped error of processingError, conversionError, ocrFailed and networkError.
    std::exception_ptr underlying() const { return m_underlying; }

    QString localizedDescription() const { return m_description; }
    QString message() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    explicit VTDocsError(Kind kind, QString text = {}, std::exception_ptr underlying = nullptr);

    Kind m_kind;
    QString m_text;
    std::exception_ptr m_underlying;
    QString m_description;
    QByteArray m_utf8;
};
