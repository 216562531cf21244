#pragma once

#include "VTActionsCore/VTActionProtocol.h"

#include <memory>

class NotesStore;

// Writes the model's note into the notes folder "VT Notes", one note per source: a later call
// with the same source appends a section to the note the first call made, found again by the
// identifier in its footer. Bodies are HTML, inserted as given.
class AddNoteAction : public VTActionProtocol {
public:
    // Makes an action and registers it under "add-note", replacing the one registered before.
    static std::shared_ptr<AddNoteAction> create();

    QString id() const override { return QStringLiteral("add-note"); }
    QString name() const override { return QStringLiteral("Add Note"); }
    QString description() const override { return QStringLiteral("Add or append to a note in Apple Notes app"); }
    QList<VTPermissionType> requiredPermissions() const override { return {}; }
    bool canExecute() const override { return true; }
    QCoro::Task<VTActionResult> execute(VTParameters parameters) override;

    static QString folderName() { return QStringLiteral("VT Notes"); }
    static QString defaultTitle() { return QStringLiteral("Note from Vantiro"); }
    // The first eight bytes of the source's SHA-256, as sixteen lowercase hex digits.
    static QString sourceIdentifier(const QString& source);
    static QString footer(const QString& source);
    static QString newNoteBody(const QString& title, const QString& content, const QString& source);
    static QString appendedSection(const QString& content);
    // The old body up to the footer (or the last marker left of it), trimmed.
    static QString keptText(const QString& oldBody, const QString& source);

protected:
    AddNoteAction() = default;
};

// The entries the assistant calls with the note tool call's argument text.
class NoteAddService {
public:
    NoteAddService() = delete;
    // Throws VTActionError.
    static QCoro::Task<VTActionResult> run(QString json);
    static QCoro::Task<VTActionResult> run(VTParameters parameters);
};
