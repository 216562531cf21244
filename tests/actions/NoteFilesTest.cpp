/*
 * Adds notes with awkward titles through NoteAddService::run and checks the files they leave
 * behind. File names are compared on disk, and the contents are read back by a separate HTML
 * parser run in Python, so that the escaping is judged by how the page parses rather than by its
 * raw text.
 */
#include "RunTask.h"
#include "TempEnvironment.h"
#include "TestPaths.h"
#include "VTActions/VTActions.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// The note files as Debian's python3-html5lib parses them, in the order given.
json parsed(const QStringList& paths) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{testsupport::sourcePath("tests/actions/read_notes.py")} + paths);
    // Allows 30 seconds. On failure the empty array makes the caller's size check stop the test
    // before any note is indexed.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return json::array();
    }
    return json::parse(python.readAllStandardOutput().toStdString());
}

TEST(NoteFiles, HostileTitlesLandInTheFolderAsPlainNamesAndText) {
    struct Case {
        std::string title;
        QString fileName;
    };
    // The names keep the colon and angle brackets but lose the slashes and the invisible U+202E,
    // which reverses text direction. Only the file name is altered: the title inside the page must
    // stay whole.
    const Case cases[] = {
        {":Meeting notes", QStringLiteral(":Meeting notes.html")},
        {"report\u202Etxt.exe", QStringLiteral("reporttxt.exe.html")},
        {"</title><script>alert(1)</script>", QStringLiteral("<title><script>alert(1)<script>.html")},
    };
    testsupport::TempEnvironment env;
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    // Works from an empty folder, so that a title taken as a relative path would leave a file
    // there to be found.
    QDir::setCurrent(elsewhere.path());
    const QString folder = env.dataHome() + QStringLiteral("/Vantiro/notes/VT Notes/");
    QStringList paths;
    for (const Case& c : cases) {
        const auto result = testsupport::runTask(
            NoteAddService::run(QString::fromStdString(json{{"title", c.title}, {"content", "<p>body</p>"}}.dump())));
        EXPECT_TRUE(result.success);
        paths.append(folder + c.fileName);
    }
    // Put back before the temporary folder is deleted, or later tests would run in a directory
    // that is gone.
    QDir::setCurrent(previous);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name).size(), 3);
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "a title starting with ':' is no resource path";
    const json notes = parsed(paths);
    ASSERT_EQ(notes.size(), 3u);
    // The notes come back in the order of the paths, so the index pairs each with its case.
    for (size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        EXPECT_EQ(notes[i]["scripts"], 0) << notes[i].dump();
        EXPECT_EQ(notes[i]["title"], cases[i].title) << "the title is text in the head";
        EXPECT_EQ(notes[i]["h1"], cases[i].title) << "and text in the heading";
    }
}

} // namespace
