/*
 * Maps the two names an X11 window gives itself, its WM_CLASS instance and class, to what is known
 * of the application behind it: the name to show, its role, and how copying and pasting work
 * there. The knowledge sits in one constant table, built on first use and never changed
 * afterwards. A single lookup searches it, and the small queries at the end go through that
 * lookup, each adding its own answer for an application that is not listed. Supporting another
 * application therefore means adding a row, not code.
 */
#include "platform/ApplicationTable.h"

namespace ApplicationTable {
namespace {
// Pasteboard type under which Chromium-based browsers leave the address of the page a copy came
// from. Edge, Brave, Vivaldi and Opera share it.
const QString chromiumSource = QStringLiteral("chromium/x-source-url");
const QString firefoxSource = QStringLiteral("text/x-moz-url-priv");
} // namespace

// The rows are filled by position: display name, role, window names, source type, copy method,
// paste method, and whether pasted control characters raise a question. A row that stops early, as
// most browsers and document viewers do, takes the defaults declared in KnownApplication for the
// rest, so a value put in the wrong place changes another field's meaning.
const QList<KnownApplication>& all() {
    using R = ApplicationRole;
    // Terminals built on VTE, Konsole, kitty, Alacritty and the like bind Ctrl+Shift+C/V.
    constexpr CopyMethod shiftC = CopyMethod::controlShiftC, primary = CopyMethod::primarySelection;
    // Terminal rows use these in pairs: Ctrl+Shift+C with Ctrl+Shift+V, or PRIMARY with
    // Shift+Insert. In the second pair the text to paste has to be in PRIMARY, because that is
    // what the keystroke inserts.
    constexpr PasteMethod shiftV = PasteMethod::controlShiftV, shiftInsert = PasteMethod::shiftInsertPrimary;
    // Static, so the list is built once, under the language's thread-safe initialisation, and
    // pointers to its rows stay good after the call. The rows copy the two source constants above,
    // so the first call belongs after this file's globals are initialised.
    static const QList<KnownApplication> table = {
        {QStringLiteral("Google Chrome"),
         R::browser,
         {QStringLiteral("google-chrome"), QStringLiteral("google-chrome-beta"),
          QStringLiteral("google-chrome-unstable")},
         chromiumSource},
        {QStringLiteral("Chromium"),
         R::browser,
         {QStringLiteral("chromium"), QStringLiteral("chromium-browser")},
         chromiumSource},
        {QStringLiteral("Microsoft Edge"),
         R::browser,
         {QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-beta"),
          QStringLiteral("microsoft-edge-dev")},
         chromiumSource},
        {QStringLiteral("Brave Browser"),
         R::browser,
         {QStringLiteral("brave-browser"), QStringLiteral("brave-browser-beta"),
          QStringLiteral("brave-browser-nightly")},
         chromiumSource},
        {QStringLiteral("Firefox"),
         R::browser,
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("navigator")},
         firefoxSource},
        {QStringLiteral("Vivaldi"),
         R::browser,
         {QStringLiteral("vivaldi-stable"), QStringLiteral("vivaldi-snapshot"), QStringLiteral("vivaldi")},
         chromiumSource},
        {QStringLiteral("Opera"),
         R::browser,
         {QStringLiteral("opera"), QStringLiteral("opera-beta"), QStringLiteral("opera-developer")},
         chromiumSource},
        {QStringLiteral("LibreOffice Writer"), R::document, {QStringLiteral("libreoffice-writer")}, {}},
        {QStringLiteral("LibreOffice Calc"), R::document, {QStringLiteral("libreoffice-calc")}, {}},
        {QStringLiteral("LibreOffice Impress"), R::document, {QStringLiteral("libreoffice-impress")}, {}},
        {QStringLiteral("Evince"), R::document, {QStringLiteral("evince"), QStringLiteral("org.gnome.evince")}, {}},
        {QStringLiteral("Papers"), R::document, {QStringLiteral("papers"), QStringLiteral("org.gnome.papers")}, {}},
        {QStringLiteral("Okular"), R::document, {QStringLiteral("okular"), QStringLiteral("org.kde.okular")}, {}},
        {QStringLiteral("Atril"), R::document, {QStringLiteral("atril")}, {}},
        {QStringLiteral("Xreader"), R::document, {QStringLiteral("xreader")}, {}},
        // Its selection goes to PRIMARY as the mouse makes it, and it takes no paste.
        {QStringLiteral("Zathura"),
         R::document,
         {QStringLiteral("zathura"), QStringLiteral("org.pwmt.zathura")},
         {},
         CopyMethod::primarySelection,
         PasteMethod::none},
        // No copy or paste binding: the selection is PRIMARY, and Shift+Insert inserts it.
        {QStringLiteral("XTerm"),
         R::terminal,
         {QStringLiteral("xterm"), QStringLiteral("uxterm")},
         {},
         primary,
         shiftInsert},
        {QStringLiteral("GNOME Terminal"),
         R::terminal,
         {QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"),
          QStringLiteral("org.gnome.terminal")},
         {},
         shiftC,
         shiftV},
        {QStringLiteral("Console"),
         R::terminal,
         {QStringLiteral("kgx"), QStringLiteral("org.gnome.console")},
         {},
         shiftC,
         shiftV},
        {QStringLiteral("Ptyxis"),
         R::terminal,
         {QStringLiteral("ptyxis"), QStringLiteral("org.gnome.ptyxis")},
         {},
         shiftC,
         shiftV},
        {QStringLiteral("Konsole"),
         R::terminal,
         {QStringLiteral("konsole"), QStringLiteral("org.kde.konsole")},
         {},
         shiftC,
         shiftV},
        {QStringLiteral("Xfce Terminal"), R::terminal, {QStringLiteral("xfce4-terminal")}, {}, shiftC, shiftV},
        {QStringLiteral("MATE Terminal"), R::terminal, {QStringLiteral("mate-terminal")}, {}, shiftC, shiftV},
        {QStringLiteral("LXTerminal"), R::terminal, {QStringLiteral("lxterminal")}, {}, shiftC, shiftV},
        {QStringLiteral("QTerminal"), R::terminal, {QStringLiteral("qterminal")}, {}, shiftC, shiftV},
        {QStringLiteral("Terminator"), R::terminal, {QStringLiteral("terminator")}, {}, shiftC, shiftV},
        {QStringLiteral("Tilix"),
         R::terminal,
         {QStringLiteral("tilix"), QStringLiteral("com.gexperts.tilix")},
         {},
         shiftC,
         shiftV},
        {QStringLiteral("Alacritty"), R::terminal, {QStringLiteral("alacritty")}, {}, shiftC, shiftV},
        {QStringLiteral("kitty"), R::terminal, {QStringLiteral("kitty")}, {}, shiftC, shiftV},
        {QStringLiteral("WezTerm"),
         R::terminal,
         {QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("wezterm")},
         {},
         shiftC,
         shiftV},
        {QStringLiteral("foot"),
         R::terminal,
         {QStringLiteral("foot"), QStringLiteral("footclient")},
         {},
         shiftC,
         shiftV},
        // Its default extensions ask "Pasting N control characters, continue? (y/n)".
        {QStringLiteral("URxvt"),
         R::terminal,
         {QStringLiteral("urxvt"), QStringLiteral("rxvt"), QStringLiteral("rxvt-unicode")},
         {},
         primary,
         shiftInsert,
         true},
        {QStringLiteral("st"),
         R::terminal,
         {QStringLiteral("st-256color"), QStringLiteral("st")},
         {},
         primary,
         shiftInsert},
        {QStringLiteral("Terminology"), R::terminal, {QStringLiteral("terminology")}, {}, shiftC, shiftV},
        {QStringLiteral("Guake"), R::terminal, {QStringLiteral("guake")}, {}, shiftC, shiftV},
        {QStringLiteral("Yakuake"), R::terminal, {QStringLiteral("yakuake")}, {}, shiftC, shiftV},
        {QStringLiteral("Tilda"), R::terminal, {QStringLiteral("tilda")}, {}, shiftC, shiftV},
    };
    return table;
}

// Returns a pointer into the shared table, which the caller must not delete, or null when neither
// name is listed. The whole table is searched for the class before the instance is looked at, so a
// class match in a late row beats an instance match in an early one: instance "xterm" with class
// "kitty" gives kitty, although XTerm comes first.
const KnownApplication* find(const QString& wmInstance, const QString& wmClass) {
    // The class names the application; some browsers share an instance name ("Navigator"), so
    // the class is tried first.
    for (const QString& key : {wmClass, wmInstance}) {
        // With both names empty, as for an unknown front application, nothing is searched and the
        // result is null.
        if (key.isEmpty())
            continue;
        for (const auto& app : all()) {
            // Compares whole names, ignoring case: "XTerm" matches "xterm", but "st" does not
            // match every class that contains those letters. Each variant, such as "firefox-esr",
            // therefore needs its own entry.
            if (app.wmClasses.contains(key, Qt::CaseInsensitive))
                return &app;
        }
    }
    return nullptr;
}

QString displayName(const QString& wmInstance, const QString& wmClass) {
    if (const KnownApplication* app = find(wmInstance, wmClass))
        return app->displayName;
    // An unlisted application is shown by its raw class, case kept, then by its instance; the
    // result is empty only when both are.
    return wmClass.isEmpty() ? wmInstance : wmClass;
}

bool isTerminal(const QString& wmInstance, const QString& wmClass) {
    const KnownApplication* app = find(wmInstance, wmClass);
    // An unlisted terminal counts as an ordinary application.
    return app && app->role == ApplicationRole::terminal;
}

CopyMethod copyMethod(const QString& wmInstance, const QString& wmClass) {
    const KnownApplication* app = find(wmInstance, wmClass);
    // Terminals commonly take Ctrl+C as an interrupt, so one that is missing from the table would
    // receive that instead of a copy.
    return app ? app->copy : CopyMethod::controlC;
}

PasteMethod pasteMethod(const QString& wmInstance, const QString& wmClass) {
    const KnownApplication* app = find(wmInstance, wmClass);
    // A listed application can still answer PasteMethod::none, as Zathura does; KeySynth::paste
    // then reports notSent without posting a key.
    return app ? app->paste : PasteMethod::controlV;
}

bool asksBeforeControlCharacters(const QString& wmInstance, const QString& wmClass) {
    const KnownApplication* app = find(wmInstance, wmClass);
    // The null check comes first, so an unlisted application answers false. URxvt's row is the one
    // that sets this to true.
    return app && app->asksBeforeControlCharacters;
}

} // namespace ApplicationTable
