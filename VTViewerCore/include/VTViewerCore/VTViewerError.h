#pragma once

#include <QString>

#include <exception>

// The viewer's error: a case and a detail; its text is a fixed prefix per case followed by the detail.
class VTViewerError : public std::exception {
public:
    enum class Case { invalidContent, renderingFailed, exportFailed };

    VTViewerError(Case kind, QString detail);

    static VTViewerError invalidContent(const QString& detail) { return {Case::invalidContent, detail}; }
    static VTViewerError renderingFailed(const QString& detail) { return {Case::renderingFailed, detail}; }
    static VTViewerError exportFailed(const QString& detail) { return {Case::exportFailed, detail}; }

    Case kind() const { return m_case; }
    const QString& detail() const { return m_detail; }
    QString message() const; // also the description wherever the error is shown or logged
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Case m_case;
    QString m_detail;
    QByteArray m_what;
};
