/*
 * Checks how add-note turns JSON arguments into HTML notes and finds the note to extend. A note
 * ends in a footer carrying its source and an id derived from that source; a later call with the
 * same source cuts the footer off, appends a section and writes the footer again. Most tests use
 * real files in a temporary environment and read the result from disk or through Marlith::read().
 * Failing steps and hand-edited notes use a FakeNotesStore, which replaces the current store until
 * it is reset.
 */
#include "FakeNotesStore.h"
#include "Marlith/Marlith.h"
#include "Printers.h"
#include "RunTask.h"
#include "TempEnvironment.h"
#include "VTActions/VTActions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString footerStart = QStringLiteral("<p>❌ do not delete</p><p>[VT-Source:");

QString notesFolder(const testsupport::TempEnvironment& env) {
    return env.dataHome() + QStringLiteral("/Vantiro/notes/VT Notes");
}

// Hidden files are included, so a stray dot file left in the folder would also show up in the
// expected lists.
QStringList noteFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

VTActionResult run(const QString& json) {
    return testsupport::runTask(NoteAddService::run(json));
}

// The placeholder text matches no expected message, so a call that wrongly succeeds fails the
// comparison.
QString failureOf(const QString& json) {
    try {
        run(json);
    } catch (const VTActionError& e) {
        return e.errorDescription();
    }
    return QStringLiteral("<no error>");
}

QString json(const nlohmann::json& object) {
    return QString::fromStdString(object.dump());
}

TEST(AddNote, SourceIdentifier) {
    // The id is the first sixteen hex digits of the SHA-256 digest of the source text; "abc" gives
    // ba7816bf8f01cfea. It must stay stable, because existing notes are found again by it.
    EXPECT_EQ(AddNoteAction::sourceIdentifier(QString()), QStringLiteral("e3b0c44298fc1c14"));
    EXPECT_EQ(AddNoteAction::sourceIdentifier(QStringLiteral("abc")), QStringLiteral("ba7816bf8f01cfea"));
    EXPECT_EQ(AddNoteAction::footer(QString()),
              QStringLiteral("<p>❌ do not delete</p><p>[VT-Source:]</p><p>[VT-ID:e3b0c44298fc1c14]</p>"));
}

TEST(AddNote, CreatesThenAppendsForTheSameSource) {
    testsupport::TempEnvironment env;
    const QString source = QStringLiteral("https://example.org/page");
    const QString id = AddNoteAction::sourceIdentifier(source);
    const QString footer = QStringLiteral("<p>❌ do not delete</p><p>[VT-Source:") + source +
                           QStringLiteral("]</p><p>[VT-ID:") + id + QStringLiteral("]</p>");

    auto first = run(json({{"content", "<p>One \"quoted\" \\ back</p>\nsecond line"},
                           {"title", "Page"},
                           {"source", source.toStdString()}}));
    EXPECT_TRUE(first.success);
    EXPECT_EQ(first.message, QStringLiteral("Successfully created new note"));
    EXPECT_EQ(*first.data, (nlohmann::json{{"action", "create"}, {"title", "Page"}}));
    // The title becomes the heading, "--" opens the section, and the content goes in as it is: its
    // own tags, quotes, backslash and line feed are not escaped. The footer closes the note.
    const QString created = QStringLiteral("<h1>Page</h1><br><p>--<br><p>One \"quoted\" \\ back</p>\nsecond "
                                           "line</p><br>") +
                            footer;
    EXPECT_EQ(Marlith::read(), created) << "line feeds stay";
    ASSERT_EQ(noteFiles(notesFolder(env)), QStringList{QStringLiteral("Page.html")});
    const QByteArray file = testsupport::readFile(notesFolder(env) + QStringLiteral("/Page.html"));
    EXPECT_TRUE(
        file.startsWith("<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" "
                        "content=\"default-src 'none';"));
    // The file is the page header followed by exactly the body that Marlith::read() returns.
    EXPECT_TRUE(file.endsWith(created.toUtf8()));

    // The source alone decides which note is extended. The new title "Other" is only echoed in the
    // result data; heading and file name stay "Page".
    auto second = run(json({{"content", "Two"}, {"title", "Other"}, {"source", source.toStdString()}}));
    EXPECT_EQ(second.message, QStringLiteral("Successfully appended to existing note"));
    EXPECT_EQ(*second.data, (nlohmann::json{{"action", "append"}, {"title", "Other"}}));
    // The old text is cut right at the warning sign, which leaves the footer's opening <p> behind.
    // The new section starts with its own <p>, hence the doubled tag before "--".
    const QString appended = QStringLiteral("<h1>Page</h1><br><p>--<br><p>One \"quoted\" \\ back</p>\nsecond "
                                            "line</p><br><p><p>--<br>Two</p><br>") +
                             footer;
    EXPECT_EQ(Marlith::read(), appended);
    EXPECT_EQ(noteFiles(notesFolder(env)), QStringList{QStringLiteral("Page.html")});
    EXPECT_EQ(appended.count(QStringLiteral("❌ do not delete")), 1);
}

TEST(AddNote, EmptySourceAlwaysCreatesAndDefaultsApply) {
    testsupport::TempEnvironment env;
    // Without a source no earlier note is looked for, so each pass creates another one. Empty
    // content is accepted, and a title that is not a string falls back to the default.
    for (int i = 0; i < 2; ++i) {
        auto result = run(json({{"content", ""}, {"title", 7}}));
        EXPECT_EQ(result.message, QStringLiteral("Successfully created new note"));
        EXPECT_EQ(*result.data, (nlohmann::json{{"action", "create"}, {"title", "Note from Vantiro"}}));
    }
    // A null title and a numeric source are treated as absent too, so this makes the third note
    // instead of joining another.
    auto nullTitle = run(json({{"content", "x"}, {"title", nullptr}, {"source", 3}}));
    EXPECT_EQ((*nullTitle.data)["title"], "Note from Vantiro");
    // Sorted by name, the numbered files come first because a space sorts before the dot of
    // ".html".
    EXPECT_EQ(noteFiles(notesFolder(env)),
              QStringList({"Note from Vantiro 2.html", "Note from Vantiro 3.html", "Note from Vantiro.html"}));
    EXPECT_EQ(Marlith::read().right(AddNoteAction::footer(QString()).size()), AddNoteAction::footer(QString()));
}

TEST(AddNote, CutsAtTheLastMarkerLeft) {
    const QString s = QStringLiteral("src");
    const QString sourceMarker = QStringLiteral("[VT-Source:src]");
    const QString idMarker = QStringLiteral("[VT-ID:") + AddNoteAction::sourceIdentifier(s) + QLatin1Char(']');
    struct Case {
        QString old;
        QString kept;
    };
    // The text is cut at the earliest footer part still present: the warning, else the source
    // marker, else the id marker. The last case has none of them, so it is only trimmed.
    const Case cases[] = {
        {QStringLiteral("<h1>T</h1> \n<p>❌ do not delete</p><p>") + sourceMarker + QStringLiteral("</p>"),
         QStringLiteral("<h1>T</h1> \n<p>")},
        {QStringLiteral("  <h1>T</h1><p>") + sourceMarker + QStringLiteral("</p><p>") + idMarker,
         QStringLiteral("<h1>T</h1><p>")},
        {QStringLiteral("<h1>T</h1><p>x</p>\n<p>") + idMarker + QStringLiteral("</p>"),
         QStringLiteral("<h1>T</h1><p>x</p>\n<p>")},
        {QStringLiteral("\n<h1>T</h1>\n"), QStringLiteral("<h1>T</h1>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddNoteAction::keptText(c.old, s), c.kept.trimmed()) << c.old.toStdString();

    // Through the store: the user removed the warning but left the id marker.
    testsupport::TempEnvironment env;
    auto store = std::make_shared<FakeNotesStore>();
    NotesStore::overrideCurrent(store);
    // The body holds the id marker alone, so the note has to be found by the id derived from "src"
    // and not by the source text.
    store->notes.insert(QStringLiteral("n1"), {QStringLiteral("VT Notes"), QStringLiteral("T"),
                                               QStringLiteral("<h1>T</h1><p>a</p><p>") + idMarker + "</p>"});
    run(json({{"content", "b"}, {"source", "src"}}));
    NotesStore::resetOverride();
    // Text before the marker is kept, the section is appended, and the complete footer, warning
    // included, is written back.
    EXPECT_EQ(store->notes[QStringLiteral("n1")].body,
              QStringLiteral("<h1>T</h1><p>a</p><p><p>--<br>b</p><br>") + AddNoteAction::footer(s));
}

TEST(AddNote, ArgumentTexts) {
    // Valid JSON that is not an object is reported like unreadable text. Content of another type
    // counts as missing, unlike the empty string, which is accepted.
    EXPECT_EQ(failureOf(QStringLiteral("[]")), QStringLiteral("Action execution failed: Invalid JSON format"));
    EXPECT_EQ(failureOf(QStringLiteral("not json")), QStringLiteral("Action execution failed: Invalid JSON format"));
    EXPECT_EQ(failureOf(QStringLiteral("{}")), QStringLiteral("Action execution failed: Missing content parameter"));
    EXPECT_EQ(failureOf(QStringLiteral("{\"content\": 5}")),
              QStringLiteral("Action execution failed: Missing content parameter"));
    try {
        // This overload takes a JSON object and wraps whatever error comes out of the call, so the
        // inner message appears in full, prefix included, after "JSON serialization error:".
        testsupport::runTask(NoteAddService::run(nlohmann::json::object()));
        ADD_FAILURE();
    } catch (const VTActionError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Action execution failed: JSON serialization error: Action "
                                                       "execution failed: Missing content parameter"));
    }
    // Bytes that are no UTF-8 text make the JSON writer refuse.
    try {
        testsupport::runTask(NoteAddService::run(nlohmann::json{{"content", std::string("\xff\xfe")}}));
        ADD_FAILURE();
    } catch (const VTActionError& e) {
        EXPECT_TRUE(
            e.errorDescription().startsWith(QStringLiteral("Action execution failed: JSON serialization error: ")));
    }
}

TEST(AddNote, TitlesMakeSafeUniqueFileNames) {
    testsupport::TempEnvironment env;
    const QString root = env.dataHome() + QStringLiteral("/Vantiro/notes");
    // Each of these characters takes two bytes in UTF-8, so the title is 20000 bytes long. The
    // file name keeps 100 characters, which with ".html" makes 205 bytes.
    const QString longTitle(10000, QChar(0x00e9));
    const QStringList titles = {"../x", "a/b",  "..",   "",    "bell\x07\x1b[31m\ttab", longTitle, ".hidden",
                                "a\\b", "Same", "Same", "Same"};
    for (const QString& title : titles)
        run(json({{"content", "c"}, {"title", title.toStdString()}}));
    QStringList everything;
    // Walks the whole home folder, hidden entries included, so a file that a title such as "../x"
    // had placed outside the notes folder would be found.
    QDirIterator it(env.home(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isFile())
            everything.append(path);
    }
    // No title has a source, so each of them must give a file of its own; a smaller count would
    // mean that one note overwrote another.
    EXPECT_EQ(everything.size(), titles.size()) << everything.join('\n').toStdString();
    for (const QString& path : everything)
        EXPECT_EQ(QFileInfo(path).absolutePath(), notesFolder(env)) << path.toStdString();
    const QStringList names = noteFiles(notesFolder(env));
    // Slashes, control characters and leading dots are dropped: "../x" becomes "x" and "a/b"
    // becomes "ab". Nothing is left of ".." or the empty title, so these become "Note" and "Note
    // 2". The third "Same" gets the number 3.
    EXPECT_TRUE(names.contains(QStringLiteral("x.html")));
    EXPECT_TRUE(names.contains(QStringLiteral("ab.html")));
    EXPECT_TRUE(names.contains(QStringLiteral("Note.html")));
    EXPECT_TRUE(names.contains(QStringLiteral("Note 2.html")));
    EXPECT_TRUE(names.contains(QStringLiteral("bell[31mtab.html")));
    EXPECT_TRUE(names.contains(QStringLiteral("hidden.html")));
    EXPECT_TRUE(names.contains(QStringLiteral("Same 3.html")));
    for (const QString& name : names) {
        // Measured in bytes, not characters, since 255 bytes is the usual limit for a file name on
        // Linux.
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_FALSE(name.startsWith(QLatin1Char('.')));
    }
    // The title itself is kept exactly in the note.
    const QByteArray longFile = testsupport::readFile(notesFolder(env) + QLatin1Char('/') +
                                                      QString(100, QChar(0x00e9)) + QStringLiteral(".html"));
    EXPECT_TRUE(longFile.contains((QStringLiteral("<h1>") + longTitle + QStringLiteral("</h1>")).toUtf8()));
}

TEST(AddNote, UnusableFolderFailsClearlyAndLosesNothing) {
    testsupport::TempEnvironment env;
    // The notes folder's place is taken by a plain file: nothing can be made below it.
    ASSERT_TRUE(testsupport::writeFile(env.dataHome() + QStringLiteral("/Vantiro/notes"), "keep me"));
    const QString error = failureOf(json({{"content", "c"}}));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Action execution failed: Could not save note: could not make the "
                                                "folder ")))
        << error.toStdString();
    // The file in the way must keep its content: the failure may not replace or truncate it.
    EXPECT_EQ(testsupport::readFile(env.dataHome() + QStringLiteral("/Vantiro/notes")), QByteArray("keep me"));
}

TEST(AddNote, FailingWritesAreReportedAndChangeNothing) {
    auto store = std::make_shared<FakeNotesStore>();
    NotesStore::overrideCurrent(store);
    store->failCreate = true;
    EXPECT_EQ(failureOf(json({{"content", "c"}})),
              QStringLiteral("Action execution failed: Could not save note: create refused"));
    store->failCreate = false;
    // Creates the note for source "s", so the calls that follow take the append path and reach the
    // update step.
    run(json({{"content", "c"}, {"source", "s"}}));
    const QString before = store->notes.first().body;
    store->failSetBody = true;
    EXPECT_EQ(failureOf(json({{"content", "d"}, {"source", "s"}})),
              QStringLiteral("Action execution failed: Could not save note: update refused"));
    EXPECT_EQ(store->notes.first().body, before);
    // The refused update is still switched on here, so getting the folder's message shows that the
    // folder step comes before the body is written.
    store->failFolder = true;
    EXPECT_EQ(failureOf(json({{"content", "d"}, {"source", "s"}})),
              QStringLiteral("Action execution failed: Could not save note: folder refused"));
    store->failFolder = false;
    store->failSetBody = false;
    // The read error already carries the "Action execution failed" prefix and is wrapped once more
    // on its way out, which is why the expected text has it twice.
    store->failRead = true;
    EXPECT_EQ(failureOf(json({{"content", "d"}, {"source", "s"}})),
              QStringLiteral("Action execution failed: Action execution failed: Could not get note content"));
    NotesStore::resetOverride();
}

TEST(AddNote, OverlappingCallsForOneSourceKeepEverySection) {
    testsupport::TempEnvironment env;
    constexpr int calls = 12;
    // QCoro tasks start when they are made, so the twelve calls overlap. One creates the note and
    // eleven must append to it; a read and write that interleaved with another call's would lose
    // sections.
    std::vector<QCoro::Task<VTActionResult>> running;
    for (int i = 0; i < calls; ++i)
        running.push_back(NoteAddService::run(json({{"content", "part " + std::to_string(i)}, {"source", "same"}})));
    int creates = 0;
    for (auto& task : running)
        creates += testsupport::runTask(std::move(task)).message.contains(QStringLiteral("created"));
    EXPECT_EQ(creates, 1);
    ASSERT_EQ(noteFiles(notesFolder(env)).size(), 1);
    const QString body = Marlith::read();
    // The closing tag is part of the search, so "part 1" is not satisfied by "part 10" or "part
    // 11".
    for (int i = 0; i < calls; ++i)
        EXPECT_TRUE(body.contains(QStringLiteral("part %1</p>").arg(i))) << i;
    // Each append has to remove the previous footer, so one warning remains after all twelve
    // calls.
    EXPECT_EQ(body.count(QStringLiteral("❌ do not delete")), 1);
}

} // namespace
