#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The Linux applications the assistant treats specially, found by their window's WM_CLASS:
// browsers (whose page address comes from the clipboard's source-address type), document
// applications (whose document comes from the process's command line) and terminal emulators
// (where Ctrl+C would interrupt the running program, so each has its own copy and paste method).
enum class ApplicationRole { browser, document, terminal };

// How the selection is copied: a keystroke, or (terminals without a copy binding) read straight
// from the PRIMARY selection, which X11 holds without any keystroke.
enum class CopyMethod { controlC, controlShiftC, primarySelection, none };
// How an answer is pasted: a keystroke, or put in PRIMARY and inserted with Shift+Insert.
enum class PasteMethod { controlV, controlShiftV, shiftInsertPrimary, none };

struct KnownApplication {
    QString displayName;
    ApplicationRole role;
    QStringList wmClasses; // compared without case with either part of WM_CLASS
    QString sourceUrlType; // browsers: the clipboard type naming the page copied from
    CopyMethod copy = CopyMethod::controlC;
    PasteMethod paste = PasteMethod::controlV;
    // Stops a paste that holds control characters (a line break, a tab) at a question of its own,
    // which then takes the keys typed after it: such an answer is shown rather than pasted.
    bool asksBeforeControlCharacters = false;
};

namespace ApplicationTable {

const QList<KnownApplication>& all();
const KnownApplication* find(const QString& wmInstance, const QString& wmClass);
// The table's name for the window's application, else its WM_CLASS class (or instance).
QString displayName(const QString& wmInstance, const QString& wmClass);
bool isTerminal(const QString& wmInstance, const QString& wmClass);
CopyMethod copyMethod(const QString& wmInstance, const QString& wmClass);
PasteMethod pasteMethod(const QString& wmInstance, const QString& wmClass);
bool asksBeforeControlCharacters(const QString& wmInstance, const QString& wmClass);

} // namespace ApplicationTable
