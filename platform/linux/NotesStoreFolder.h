#pragma once

#include "platform/NotesStore.h"

#include <QString>

// Notes as HTML files: one folder per notes folder under "Vantiro/notes" in the data folder.
// Each file starts with a head of its own (UTF-8, a content policy that runs no script, the
// title), which reading strips again, so a body comes back exactly as it was stored.
class NotesStoreFolder : public NotesStore {
public:
    // The root folder; by default "Vantiro/notes" under the application's data folder.
    NotesStoreFolder();
    explicit NotesStoreFolder(QString root);

    void ensureFolder(const QString& folder) override;
    std::optional<QString> findNote(const QString& folder, const QString& text) override;
    std::optional<QString> body(const QString& folder, const QString& noteId) override;
    void setBody(const QString& folder, const QString& noteId, const QString& body) override;
    QString createNote(const QString& folder, const QString& title, const QString& body) override;
    QString newestNoteBody() override;

    // Whether a character of a title may stay in a note's file name.
    static bool belongsInName(QChar c);
    // The file name a title gives before it is made unique (exposed for tests).
    static QString fileNameBase(const QString& title);
    // The body of a stored file's bytes: without its head when it has ours.
    static QString bodyOfFile(const QByteArray& bytes);

private:
    // The partial files of note writes killed midway go at the first use in a run.
    void removeStaleWrites() const;
    QString folderPath(const QString& folder) const;
    std::optional<QString> notePath(const QString& folder, const QString& noteId) const;

    QString m_root;
};
