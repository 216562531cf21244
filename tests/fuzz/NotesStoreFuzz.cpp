// libFuzzer target: a note made from any title and body lands inside its folder under a plain
// file name, gives its body back exactly, and keeps its title out of the markup.
// Input: the title, a NUL, then the body.
#include "linux/NotesStoreFolder.h"
#include "linux/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Aborting, rather than returning, makes libFuzzer count the input as a crash and keep it for
// replay.
[[noreturn]] void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "notes store: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

struct Places {
    QTemporaryDir root;
    QTemporaryDir cwd; // the process's current folder: nothing may land here
    // Both folders exist by the time this body runs, since members are built first. After the
    // chdir, a file written under a relative path lands in cwd, where each run looks for strays.
    Places() {
        if (::chdir(QFile::encodeName(cwd.path()).constData()) != 0)
            fail("cannot enter the working folder");
    }
};

// Built on the first input and shared by all later ones, so a run has to remove the note it made.
Places& places() {
    static Places p;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Only the first NUL divides: "a", NUL, "b", NUL, "c" gives title "a" and a body that keeps
    // its own NUL. Without a NUL the whole input is the title and the body is fixed.
    const qsizetype nul = input.indexOf('\0');
    const QString title = QString::fromUtf8(nul < 0 ? input : input.left(nul));
    const QString body = nul < 0 ? QStringLiteral("<p>body</p>") : QString::fromUtf8(input.mid(nul + 1));
    const QString folderName = QStringLiteral("VT Notes");
    NotesStoreFolder store(places().root.path());
    const QString folder = places().root.path() + QLatin1Char('/') + folderName;

    QString id;
    try {
        id = store.createNote(folderName, title, body);
    } catch (const NotesStoreError& e) {
        fail("create failed:", e.message());
    }
    const QString path = folder + QLatin1Char('/') + id;
    if (!QFileInfo(path).isFile())
        fail("the note is not in its folder:", id);
    if (!QDir(places().cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        fail("a file landed in the current folder");
    // The length is counted in UTF-8 bytes, not characters: 80 three-byte characters are already
    // 240 and fail.
    if (id.isEmpty() || id.startsWith(QLatin1Char('.')) || !id.endsWith(QLatin1String(".html")) ||
        id.toUtf8().size() > 220)
        fail("not a plain name:", id);
    for (const QChar c : id)
        if (!NotesStoreFolder::belongsInName(c))
            fail("a control, format or separator character in the name:", id);
    if (store.body(folderName, id) != body)
        fail("the body did not come back");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read the note");
    const QString stored = QString::fromUtf8(file.readAll());
    // The first closing tag must sit right after the escaped title; 7 is the length of "<title>".
    // Title "a<b" is stored as "a&lt;b", 6 characters, so the tag is due at titleStart + 13. A raw
    // "</title>" within the title would be found too early.
    const qsizetype titleStart = stored.indexOf(QLatin1String("<title>"));
    if (titleStart < 0 ||
        stored.indexOf(QLatin1String("</title>"), titleStart) != titleStart + 7 + title.toHtmlEscaped().size())
        fail("the title escaped its element");
    try {
        store.setBody(folderName, id, body + QStringLiteral("<p>more</p>"));
    } catch (const NotesStoreError& e) {
        fail("update failed:", e.message());
    }
    if (store.body(folderName, id) != body + QStringLiteral("<p>more</p>"))
        fail("the changed body did not come back");
    // Keeps notes from piling up in the shared folder over many inputs.
    QFile::remove(path);
    return 0;
}
