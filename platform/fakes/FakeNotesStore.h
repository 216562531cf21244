/*
 * Holds notes in a map from identifier to folder, title and text, with every call taking the same
 * mutex. Creating a note hands out the identifier that reading and updating then use. Folders are
 * merely recorded: creating a note doesn't require its folder to have been ensured first.
 */
#pragma once

#include "platform/NotesStore.h"

#include <QMap>
#include <QStringList>

#include <mutex>

// Notes in memory, with switches that make each write fail.
class FakeNotesStore : public NotesStore {
public:
    struct Note {
        QString folder;
        QString title;
        QString body;
    };

    void ensureFolder(const QString& folder) override {
        std::lock_guard lock(mutex);
        if (failFolder)
            throw NotesStoreError(QStringLiteral("folder refused"));
        folders.append(folder);
    }
    std::optional<QString> findNote(const QString& folder, const QString& text) override {
        std::lock_guard lock(mutex);
        // Walks the notes in identifier order, so the oldest match wins. An empty text matches the
        // first note in the folder.
        for (auto it = notes.cbegin(); it != notes.cend(); ++it)
            if (it->folder == folder && it->body.contains(text))
                return it.key();
        return std::nullopt;
    }
    std::optional<QString> body(const QString& folder, const QString& noteId) override {
        std::lock_guard lock(mutex);
        // A note in another folder is answered like a missing one. The contains() test has to come
        // first, because operator[] on this map would insert an empty note for an unknown
        // identifier.
        if (failRead || !notes.contains(noteId) || notes[noteId].folder != folder)
            return std::nullopt;
        return notes[noteId].body;
    }
    void setBody(const QString&, const QString& noteId, const QString& body) override {
        std::lock_guard lock(mutex);
        if (failSetBody)
            throw NotesStoreError(QStringLiteral("update refused"));
        notes[noteId].body = body;
    }
    QString createNote(const QString& folder, const QString& title, const QString& body) override {
        std::lock_guard lock(mutex);
        if (failCreate)
            throw NotesStoreError(QStringLiteral("create refused"));
        // Padding to four digits makes the map's text order the creation order: "note-0002" sorts
        // before "note-0010", while "note-10" would sort before "note-2". newestNoteBody() relies
        // on this to find the newest note at the end.
        const QString id = QStringLiteral("note-%1").arg(notes.size() + 1, 4, 10, QLatin1Char('0'));
        notes.insert(id, {folder, title, body});
        return id;
    }
    QString newestNoteBody() override {
        std::lock_guard lock(mutex);
        return notes.isEmpty() ? QString() : notes.last().body;
    }

    std::mutex mutex;
    QMap<QString, Note> notes; // by identifier, in creation order
    QStringList folders;
    bool failFolder = false;
    bool failCreate = false;
    bool failSetBody = false;
    bool failRead = false;
};
