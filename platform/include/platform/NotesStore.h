#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <QByteArray>

// A failed write of the notes store; the text says what and why.
class NotesStoreError : public std::exception {
public:
    explicit NotesStoreError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The notes, in named folders, one note per file. A note's identifier is its file name in its
// folder. Bodies go in and come out exactly as given (HTML text). Calls block; run them off the
// main thread.
class NotesStore {
public:
    virtual ~NotesStore() = default;

    // Makes the folder when it is missing; throws NotesStoreError when it cannot.
    virtual void ensureFolder(const QString& folder) = 0;
    // The first note of the folder, in file-name order, whose body contains the text.
    virtual std::optional<QString> findNote(const QString& folder, const QString& text) = 0;
    // The body of a note, or none when it cannot be read.
    virtual std::optional<QString> body(const QString& folder, const QString& noteId) = 0;
    // Replaces a note's body atomically; throws NotesStoreError and leaves the note as it was.
    virtual void setBody(const QString& folder, const QString& noteId, const QString& body) = 0;
    // Adds a note named after the title, never replacing another; returns its identifier.
    virtual QString createNote(const QString& folder, const QString& title, const QString& body) = 0;
    // The body of the most recently changed note of any folder; empty when there is none.
    virtual QString newestNoteBody() = 0;

    // The store in use: the notes folder under the application's data folder, unless a test
    // installed another. Each call of the default makes a fresh object.
    static std::shared_ptr<NotesStore> current();
    static void overrideCurrent(std::shared_ptr<NotesStore> store);
    static void resetOverride();
};
