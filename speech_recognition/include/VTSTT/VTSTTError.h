/*
 * Carries the outcome of an utterance as one value, either a transcript or a typed error. The
 * error's named factories pair a case with its detail; the error can then be thrown, or wrapped by
 * VTSTTResult::failure for a callback. A receiver asks isSuccess() first, then takes text() or
 * error().
 */
#pragma once

#include <QString>

#include <exception>
#include <string>
#include <variant>

// The one error type of speech input. The first four cases carry a detail text.
class VTSTTError : public std::exception {
public:
    enum class Case {
        modelDownloadFailed,
        audioEngineSetupFailed,
        transcriptionFailed,
        audioProcessingFailed,
        microphonePermissionDenied,
        modelNotReady,
        unsupportedHardware,
    };

    static VTSTTError modelDownloadFailed(const QString& detail) { return {Case::modelDownloadFailed, detail}; }
    static VTSTTError audioEngineSetupFailed(const QString& detail) { return {Case::audioEngineSetupFailed, detail}; }
    static VTSTTError transcriptionFailed(const QString& detail) { return {Case::transcriptionFailed, detail}; }
    static VTSTTError audioProcessingFailed(const QString& detail) { return {Case::audioProcessingFailed, detail}; }
    static VTSTTError microphonePermissionDenied() { return {Case::microphonePermissionDenied, {}}; }
    static VTSTTError modelNotReady() { return {Case::modelNotReady, {}}; }
    static VTSTTError unsupportedHardware() { return {Case::unsupportedHardware, {}}; }

    Case errorCase() const { return m_case; }
    const QString& detail() const { return m_detail; }

    QString errorDescription() const;
    QString recoverySuggestion() const;
    QString message() const { return errorDescription(); }
    // Points into m_what, so the text is valid only while this error object lives.
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const VTSTTError& other) const { return m_case == other.m_case && m_detail == other.m_detail; }

private:
    // Not explicit, because the factories return a braced {case, detail} list, which needs an
    // implicit constructor.
    VTSTTError(Case c, QString detail);
    Case m_case;
    QString m_detail;
    // Stored because what() hands out a pointer that must outlive the call, which a temporary
    // converted from a QString would not.
    std::string m_what;
};

// A final recognition result: the transcript, or the failure.
class VTSTTResult {
public:
    // Counts as a success, although text() is just as empty for a failure.
    VTSTTResult() : m_value(QString()) {} // an empty transcript
    static VTSTTResult success(QString text) { return VTSTTResult(std::move(text)); }
    static VTSTTResult failure(VTSTTError error) { return VTSTTResult(std::move(error)); }

    // Decides whether error() may be called: on a transcript, its std::get throws
    // std::bad_variant_access.
    bool isSuccess() const { return std::holds_alternative<QString>(m_value); }
    // The transcript of a success (empty for a failure).
    QString text() const { return isSuccess() ? std::get<QString>(m_value) : QString(); }
    // The error of a failure; only call on a failure.
    const VTSTTError& error() const { return std::get<VTSTTError>(m_value); }

private:
    explicit VTSTTResult(QString text) : m_value(std::move(text)) {}
    explicit VTSTTResult(VTSTTError error) : m_value(std::move(error)) {}
    std::variant<QString, VTSTTError> m_value;
};
