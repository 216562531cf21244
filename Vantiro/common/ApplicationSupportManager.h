#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <exception>
#include <mutex>
#include <optional>

// The most a support file (a working copy or a shipped one) may hold: the shipped ones are a few
// kilobytes, and a larger file is no template or tool configuration anyone wrote by hand.
inline constexpr qint64 maxSupportFileBytes = 256 * 1024;

// A failure of the writers: domain "ApplicationSupportManager" with its code and description.
class ApplicationSupportError : public std::exception {
public:
    ApplicationSupportError(int code, QString description);
    QString domain() const { return QStringLiteral("ApplicationSupportManager"); }
    int code() const { return m_code; }
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    int m_code;
    QString m_description;
    QByteArray m_utf8;
};

// The file operations the manager uses; tests replace single operations to make them fail.
class SupportFileSystem {
public:
    virtual ~SupportFileSystem() = default;
    virtual bool exists(const QString& path) const;
    // The modification date, or an error description when the attributes cannot be read.
    virtual std::optional<QDateTime> modificationDate(const QString& path, QString* error) const;
    virtual bool createDirectory(const QString& path, QString* error);
    // Writes through a temporary file renamed over the target, so the old file survives a failure.
    virtual bool writeAtomically(const QString& path, const QByteArray& data, QString* error);
    virtual bool writeDirectly(const QString& path, const QByteArray& data, QString* error);
    virtual bool setModificationDate(const QString& path, const QDateTime& date);
    // A regular file of at most maxSupportFileBytes; none otherwise. For a file that is there but
    // refused, `refusal` gets why ("is not a regular file", its size).
    virtual std::optional<QByteArray> read(const QString& path, QString* refusal = nullptr) const;
};

// The user's editable copies of the shipped tool configuration and prompt templates, kept in the
// application's folder under the user's Application Support directory.
class ApplicationSupportManager {
public:
    static ApplicationSupportManager& shared();

    // Makes sure the folder exists; `fileManager` defaults to the real file system.
    explicit ApplicationSupportManager(SupportFileSystem* fileManager = nullptr);

    std::optional<QString> supportDirectory() const;

    void updateSupportFiles();
    // The working copy, else the shipped one. A working copy past the size cap (or not a regular
    // file) is passed over for the shipped one, with one console line until it reads again.
    // Safe to call from any thread.
    std::optional<QString> readFile(const QString& name) const;

    std::optional<QString> toolsConfigURL() const;
    std::optional<QString> userTemplateURL() const;
    std::optional<QString> systemTemplateURL() const;
    std::optional<QString> readToolsConfig() const;
    std::optional<QString> readUserTemplate() const;
    std::optional<QString> readSystemTemplate() const;
    std::optional<QString> readSystemTemplate(const QString& provider) const;

    void writeFile(const QString& name, const QString& content);
    void writeToolsConfig(const QString& content);
    void writeUserTemplate(const QString& content);
    void writeSystemTemplate(const QString& content);
    void writeSystemTemplate(const QString& content, const QString& provider);
    void writeData(const QString& name, const QByteArray& data);
    void openSupportFolder() const;
    void createProviderSpecificFiles();

    static const QStringList& managedFiles();
    static const QStringList& providerFiles();

private:
    // The folder's location without logging; none when the platform reports no Application Support.
    static std::optional<QString> folderPath();
    std::optional<QString> locateResource(const QString& name) const;
    bool needsRefresh(const QString& name, const QString& destination) const;
    bool copyManagedFile(const QString& name, const QString& destination);
    // Before a refresh replaces a copy whose text differs from the shipped one, saves it beside
    // it (dated by its last change) and says where; false, with `error`, when that save fails.
    bool keepReplacedCopy(const QString& name, const QString& destination, const QByteArray& replacement,
                          QString* error);
    QStringList refreshProviderFiles(const QString& folder);
    QString requireFolder() const;

    // Says once why a working copy is passed over; a copy that reads again may be reported again.
    void noteRefusal(const QString& name, const QString& refusal) const;

    SupportFileSystem* fileManager;
    SupportFileSystem m_defaultFileSystem;
    mutable std::mutex m_refusedMutex;
    mutable QSet<QString> m_refused;
};
