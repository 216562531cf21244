/*
 * Exercises ApplicationSupportManager end to end against a temporary folder that stands in for
 * both the shipped resources and the user's support folder. The fixture points AppPaths at that
 * folder and ships three dated files. A test then runs updateSupportFiles, edits, re-dates or
 * damages the working copies, and checks the file contents together with the exact console lines.
 * Modification dates drive most outcomes, so tests set them explicitly after writing, because
 * writing a file dates it now. The last test replaces the hand-made resources with ones built by
 * git, CMake and rcc, to show that commit dates reach the comparison.
 */
#include "common/ApplicationSupportManager.h"
#include "ConsoleCapture.h"
#include "TempEnvironment.h"
#include "TestPaths.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

using testsupport::ConsoleCapture;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
// Opens with ReadWrite because setFileTime needs an open file and this mode does not truncate it.
// An ASSERT here returns from this helper alone, so the calling test carries on with the failure
// recorded.
void setDate(const QString& path, const QDateTime& date) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(date, QFileDevice::FileModificationTime));
}

// Fails every atomic write, as a full disk would.
class FailingWrites : public SupportFileSystem {
public:
    // Writes through error without a null check, so the caller has to pass a valid string. The
    // text resurfaces at the end of the manager's "Failed to copy" line.
    bool writeAtomically(const QString&, const QByteArray&, QString* error) override {
        *error = "No space left on device";
        return false;
    }
};
// While it lives, this thread is bound by file permissions even as root: the capability that lets
// root write where the mode forbids it leaves the thread's effective set (it stays permitted, and
// comes back at the end). Without the capability (not root) nothing changes.
class PermissionsBindThisThread {
public:
    // Saves the thread's capability sets first, then applies a copy that differs in one bit. If
    // capget fails, m_changed stays false and the destructor leaves the thread alone.
    PermissionsBindThisThread() {
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // The sets are split into 32-bit words: CAP_TO_INDEX picks the word and CAP_TO_MASK the
        // bit within it. CAP_DAC_OVERRIDE is 1, so this clears bit 1 of word 0. The permitted set
        // is left as it was, which is what lets the destructor raise the bit again.
        reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsBindThisThread() {
        if (m_changed)
            syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved sets a second time, possibly while the original is still
    // meant to bind the thread.
    PermissionsBindThisThread(const PermissionsBindThisThread&) = delete;
    PermissionsBindThisThread& operator=(const PermissionsBindThisThread&) = delete;
    // True when the capability was dropped, or when the thread is not root and so is taken to be
    // bound by file modes already. Tests must check it, since a root thread that kept the
    // capability would write straight through a read-only folder.
    bool ok() const { return m_changed || geteuid() != 0; }

private:
    // Pid 0 means the calling thread. Version 3 of the interface passes two data structs, hence
    // the arrays of two.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};
} // namespace

// Gives a test its own folder tree with resources in place but no support folder yet, so the first
// updateSupportFiles call takes the first-run path. Managers are built in the tests, after SetUp
// has redirected the paths.
class ApplicationSupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppPaths::overrideApplicationSupportBase(root.filePath("support"));
        AppPaths::overrideResourcesRoot(root.filePath("resources"));
        // The content names its file, for example "shipped user.md", so a mix-up between files
        // shows in the comparison.
        for (const char* name : {"tools-config.json", "user.md", "system.md"})
            shipResource(name, QByteArray("shipped ") + name, resourceDate);
    }
    // The overrides are set through static calls and would otherwise outlive the fixture, pointing
    // later tests at a deleted folder.
    void TearDown() override { AppPaths::resetOverrides(); }

    // Also used mid-test to ship a new version: the same name with new content and a later date.
    void shipResource(const QString& name, const QByteArray& content, const QDateTime& date) {
        ASSERT_TRUE(writeFile(root.filePath("resources/" + name), content));
        setDate(root.filePath("resources/" + name), date);
    }
    QString working(const QString& name) const { return root.filePath("support/Vantiro/" + name); }

    QTemporaryDir root;
    // Ten days back leaves room for edits and newer resources, up to two days later in these
    // tests, that still lie in the past.
    const QDateTime resourceDate = QDateTime::currentDateTime().addDays(-10);
};

TEST_F(ApplicationSupportTest, FirstRunCreatesTheFolderAndCopiesTheThreeFiles) {
    // Capturing starts before the manager exists, so the folder-creation line is caught whether
    // the constructor or the update prints it.
    ConsoleCapture console;
    ApplicationSupportManager manager;
    manager.updateSupportFiles();

    EXPECT_EQ(console.lines(),
              (QStringList{"ApplicationSupportManager: Created Application Support directory at " +
                               root.filePath("support/Vantiro"),
                           "ApplicationSupportManager: Updated 3 file(s): tools-config.json, user.md, system.md"}));
    EXPECT_EQ(readFile(working("user.md")), QByteArray("shipped user.md"));
    // Working copies are editable by their owner and keep the shipped date.
    EXPECT_TRUE(QFileInfo(working("system.md")).permissions() & QFile::WriteOwner);
    // Compared in whole seconds, so a file system that stores coarser times than the clock gives
    // does not fail the test.
    EXPECT_EQ(QFileInfo(working("system.md")).lastModified().toSecsSinceEpoch(), resourceDate.toSecsSinceEpoch());

    console.clear();
    // The copies now carry the resources' own date, and an equal date is not newer, so the second
    // pass copies nothing.
    manager.updateSupportFiles();
    EXPECT_EQ(console.lines(), QStringList{"ApplicationSupportManager: 3 file(s) up to date"});
}

TEST_F(ApplicationSupportTest, NewerResourceReplacesTheCopyAndRewritesExistingProviderFiles) {
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    ASSERT_TRUE(writeFile(working("system-anthropic.md"), "old provider copy"));
    // Sets up three cases against resourceDate: the provider copy is one hour newer and user.md
    // one day newer, while the new system.md is two days newer. System.md therefore beats both its
    // own copy and the provider copy, and user.md stays ahead of its unchanged resource.
    setDate(working("system-anthropic.md"), resourceDate.addSecs(3600));
    ASSERT_TRUE(writeFile(working("user.md"), "my edited template"));
    setDate(working("user.md"), resourceDate.addDays(1));
    shipResource("system.md", "shipped system v2", resourceDate.addDays(2));

    ConsoleCapture console;
    manager.updateSupportFiles();

    // Each replaced copy whose text differs is kept beside it, dated by its last change.
    const QString systemBackup = working("system.md." + resourceDate.toString("yyyy-MM-dd-HHmmss") + ".bak");
    const QString anthropicBackup =
        working("system-anthropic.md." + resourceDate.addSecs(3600).toString("yyyy-MM-dd-HHmmss") + ".bak");
    // The existing provider file counts as a file of its own: two updated (system.md and
    // system-anthropic.md) plus two up to date (tools-config.json and user.md).
    EXPECT_EQ(console.lines(),
              (QStringList{"ApplicationSupportManager: Kept your copy of system.md as " + systemBackup,
                           "ApplicationSupportManager: Kept your copy of system-anthropic.md as " + anthropicBackup,
                           "ApplicationSupportManager: Updated system-anthropic.md with new system.md content",
                           "ApplicationSupportManager: Updated 2 file(s): system.md, system-anthropic.md",
                           "ApplicationSupportManager: 2 file(s) up to date"}));
    EXPECT_EQ(readFile(systemBackup), QByteArray("shipped system.md"));
    EXPECT_EQ(readFile(anthropicBackup), QByteArray("old provider copy"));
    EXPECT_EQ(readFile(working("system.md")), QByteArray("shipped system v2"));
    EXPECT_EQ(readFile(working("system-anthropic.md")), QByteArray("shipped system v2"));
    // A refresh rewrites provider files that exist but does not create absent ones;
    // createProviderSpecificFiles does that.
    EXPECT_FALSE(QFileInfo::exists(working("system-openai.md")));
    EXPECT_EQ(readFile(working("user.md")), QByteArray("my edited template")); // the edit is newer: kept
}

TEST_F(ApplicationSupportTest, EqualOrOlderResourceDatesKeepTheCopy) {
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    // The text differs while the date is set back to the resource's, which shows that the date
    // decides and not the content.
    ASSERT_TRUE(writeFile(working("tools-config.json"), "edited"));
    setDate(working("tools-config.json"), resourceDate); // equal
    ASSERT_TRUE(writeFile(working("user.md"), "edited too"));
    setDate(working("user.md"), resourceDate.addSecs(60)); // newer than the resource

    ConsoleCapture console;
    manager.updateSupportFiles();
    EXPECT_EQ(console.lines(), QStringList{"ApplicationSupportManager: 3 file(s) up to date"});
    EXPECT_EQ(readFile(working("tools-config.json")), QByteArray("edited"));
    EXPECT_EQ(readFile(working("user.md")), QByteArray("edited too"));
}

TEST_F(ApplicationSupportTest, MissingResourceCountsAsUpToDate) {
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    // The earlier working copy of user.md remains, and the file still counts among the three up to
    // date despite the "not found" line.
    QFile::remove(root.filePath("resources/user.md"));
    ConsoleCapture console;
    manager.updateSupportFiles();
    EXPECT_EQ(console.lines(), (QStringList{"ApplicationSupportManager: Bundle file not found: user.md",
                                            "ApplicationSupportManager: 3 file(s) up to date"}));
}

TEST_F(ApplicationSupportTest, FailedCopyKeepsTheOldCopyAndIsNotReportedAsUpdated) {
    {
        // This first pass uses the default file system, so real working copies are in place before
        // writes begin to fail.
        ApplicationSupportManager manager;
        manager.updateSupportFiles();
    }
    ASSERT_TRUE(writeFile(working("system-gemini.md"), "provider copy"));
    shipResource("system.md", "shipped system v2", resourceDate.addDays(2));
    // Declared before the manager that is handed its address, so it is destroyed after it.
    FailingWrites failing;
    ApplicationSupportManager manager(&failing);
    ConsoleCapture console;
    manager.updateSupportFiles();

    // The count drops to 2 because a failed system.md is neither updated nor up to date. No line
    // mentions system-gemini.md, as its new content would have come from the copy that failed.
    EXPECT_EQ(console.lines(), (QStringList{"ApplicationSupportManager: Failed to copy system.md to Application "
                                            "Support: No space left on device",
                                            "ApplicationSupportManager: 2 file(s) up to date"}));
    EXPECT_EQ(readFile(working("system.md")), QByteArray("shipped system.md"));
    EXPECT_EQ(readFile(working("system-gemini.md")), QByteArray("provider copy"));
}

TEST_F(ApplicationSupportTest, ReadOnlyFolderKeepsTheOldCopy) {
    {
        ApplicationSupportManager manager;
        manager.updateSupportFiles();
    }
    shipResource("user.md", "shipped user v2", resourceDate.addDays(2));
    // Without write permission on the folder, no entry in it can be created or renamed, yet read
    // and execute still let the existing copies be opened.
    QFile::setPermissions(root.filePath("support/Vantiro"), QFile::ReadOwner | QFile::ExeOwner);
    ConsoleCapture console;
    {
        // The update runs on this thread.
        PermissionsBindThisThread bound;
        ASSERT_TRUE(bound.ok()) << "cannot drop the capability to override file permissions";
        ApplicationSupportManager manager;
        manager.updateSupportFiles();
    }
    // Write permission has to come back so that the temporary folder can be removed when the
    // fixture is destroyed.
    QFile::setPermissions(root.filePath("support/Vantiro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Matches just the start of the message, because the reason after the colon comes from the
    // system and may vary.
    EXPECT_TRUE(console.text().contains("Failed to copy user.md to Application Support: "));
    EXPECT_FALSE(console.text().contains("Updated"));
    EXPECT_EQ(readFile(working("user.md")), QByteArray("shipped user.md"));
}

TEST_F(ApplicationSupportTest, ReadFileFallsBackToTheResourceThenToNone) {
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    ASSERT_TRUE(writeFile(working("user.md"), "edited"));
    ConsoleCapture console;
    EXPECT_EQ(manager.readFile("user.md"), "edited");
    // With the working copy gone, the read falls through to the resource and does not recreate the
    // copy.
    QFile::remove(working("user.md"));
    EXPECT_EQ(manager.readFile("user.md"), "shipped user.md");
    // The byte 0xFF cannot occur in UTF-8, so the working copy is rejected and the shipped text is
    // returned.
    ASSERT_TRUE(writeFile(working("system.md"), QByteArray("\xff\xfe not utf-8")));
    EXPECT_EQ(manager.readFile("system.md"), "shipped system.md");
    EXPECT_EQ(manager.readFile("nowhere.md"), std::nullopt);
    // There is no system-openai.md yet, so the general system.md is tried. Its working copy is
    // still the invalid one from above, which leads on to the shipped text. Once the provider file
    // exists, it wins.
    EXPECT_EQ(manager.readSystemTemplate("OpenAI"), "shipped system.md");
    ASSERT_TRUE(writeFile(working("system-openai.md"), "for openai"));
    EXPECT_EQ(manager.readSystemTemplate("OpenAI"), "for openai");
    // These fallbacks are silent, unlike the oversized and irregular files in the next test.
    EXPECT_TRUE(console.lines().isEmpty());
}

// A working copy past the size cap, or one that is no regular file, is passed over for the
// shipped copy without being read whole, and the console says why once until it reads again.
TEST_F(ApplicationSupportTest, WorkingCopiesPastTheCapOrNotRegularFilesGiveTheShippedCopy) {
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    // Exactly 262144 bytes, the largest size still accepted; the next case adds one byte and gets
    // 262145.
    const QByteArray atTheCap(maxSupportFileBytes, 'a');
    struct Case {
        const char* name;
        // Builds the case's object at the given path, which the loop has emptied beforehand.
        std::function<void(const QString&)> make;
        std::optional<QString> read;
        QString why; // empty: no line
    };
    // Covers both sides of the size limit, then objects that are not regular files. The pipe case
    // would hang if the manager simply opened it for reading, because such an open waits for a
    // writer.
    const Case cases[] = {
        {"at the cap",
         [&](const QString& p) { ASSERT_TRUE(writeFile(p, atTheCap)); },
         QString::fromLatin1(atTheCap),
         {}},
        {"one byte past it", [&](const QString& p) { ASSERT_TRUE(writeFile(p, atTheCap + "b")); }, "shipped user.md",
         "ApplicationSupportManager: user.md is 262145 bytes, more than the 262144 a support file may hold; using "
         "the shipped copy"},
        {"50 MB, sparse",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Growing an empty file leaves a hole rather than written data where the file system
             // supports it. The reported size is still 50 * 1024 * 1024 = 52428800.
             ASSERT_TRUE(f.resize(50LL * 1024 * 1024));
         },
         "shipped user.md",
         "ApplicationSupportManager: user.md is 52428800 bytes, more than the 262144 a support file may hold; using "
         "the shipped copy"},
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }, "shipped user.md",
         "ApplicationSupportManager: user.md is not a regular file; using the shipped copy"},
        {"a pipe nobody writes to",
         [](const QString& p) { ASSERT_EQ(mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, "shipped user.md",
         "ApplicationSupportManager: user.md is not a regular file; using the shipped copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = working("user.md");
        // Both removals are needed: the previous case may have left a folder, which QFile::remove
        // cannot delete, or a file or pipe, which is no folder to QDir.
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.make(path);
        // An ASSERT inside make ends just that lambda, so the test has to notice the failure and
        // stop here.
        if (HasFatalFailure())
            return;
        ConsoleCapture console;
        // A new manager has not reported anything yet. Reading twice below shows that the result
        // repeats while the explanation is printed once.
        const ApplicationSupportManager fresh; // a new run
        EXPECT_EQ(fresh.readFile("user.md"), c.read);
        EXPECT_EQ(fresh.readFile("user.md"), c.read);
        EXPECT_EQ(console.lines(), c.why.isEmpty() ? QStringList() : QStringList{c.why});
    }
    // Read fine again, then past the cap again: said again.
    QFile::remove(working("user.md"));
    ASSERT_TRUE(writeFile(working("user.md"), "edited"));
    ConsoleCapture console;
    EXPECT_EQ(manager.readFile("user.md"), "edited");
    ASSERT_TRUE(writeFile(working("user.md"), atTheCap + "b"));
    EXPECT_EQ(manager.readFile("user.md"), "shipped user.md");
    // The capture spans both reads: the good one prints nothing and the oversized one prints its
    // single line.
    EXPECT_EQ(console.lines().size(), 1);
}

TEST_F(ApplicationSupportTest, WithoutAnApplicationSupportFolder) {
    // No base at all, as when the platform offers no such location. Reads can still be served from
    // the resources, but writes have nowhere to go and must throw.
    AppPaths::overrideApplicationSupportBase(std::nullopt);
    ConsoleCapture console;
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    EXPECT_EQ(manager.readFile("user.md"), "shipped user.md");
    try {
        manager.writeUserTemplate("x");
        FAIL() << "expected a write error";
    } catch (const ApplicationSupportError& e) {
        EXPECT_EQ(e.domain(), "ApplicationSupportManager");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Application Support directory not available");
    }
    // Checks every captured line without fixing how many there are, since several calls above may
    // each report the missing folder.
    for (const QString& line : console.lines())
        EXPECT_EQ(line, "ApplicationSupportManager: Failed to get Application Support directory");
    EXPECT_FALSE(console.text().contains("Updated"));
}

TEST_F(ApplicationSupportTest, WritersAndProviderFileCreation) {
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    // The provider name "Gemini" becomes the lower-case part of system-gemini.md.
    manager.writeSystemTemplate("mine for gemini", "Gemini");
    EXPECT_EQ(readFile(working("system-gemini.md")), QByteArray("mine for gemini"));

    ConsoleCapture console;
    // The Gemini file already exists, so it is neither overwritten nor listed; the other two are
    // filled from the current system.md.
    manager.createProviderSpecificFiles();
    EXPECT_EQ(console.lines(), QStringList{"ApplicationSupportManager: Created provider-specific files: "
                                           "system-openai.md, system-anthropic.md"});
    EXPECT_EQ(readFile(working("system-openai.md")), QByteArray("shipped system.md"));
    EXPECT_EQ(readFile(working("system-gemini.md")), QByteArray("mine for gemini"));
}

TEST_F(ApplicationSupportTest, CopiesMadeFromCompiledInResourcesAreWritable) {
    // Files under ":/" are compiled into the program and report read-only permissions. A copy that
    // took those over could not be edited by the user or replaced in place.
    AppPaths::overrideResourcesRoot(":/shell-fixture");
    ConsoleCapture console;
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    EXPECT_TRUE(console.text().contains("Updated 1 file(s): tools-config.json")) << console.text().toStdString();
    EXPECT_EQ(readFile(working("tools-config.json")), QByteArray("{\"version\":\"test\",\"tools\":{}}\n"));
    EXPECT_TRUE(QFileInfo(working("tools-config.json")).permissions() & QFile::WriteOwner);
}

TEST_F(ApplicationSupportTest, RefreshKeepsTheAccessTheUserGaveAWorkingCopy) {
    {
        ApplicationSupportManager manager;
        manager.updateSupportFiles();
    }
    // The user keeps their templates private.
    const auto privateToOwner = QFile::ReadOwner | QFile::WriteOwner;
    // Changing the mode leaves the modification date alone, so the copy still has resourceDate and
    // the resource shipped next, two days newer, replaces it.
    ASSERT_TRUE(QFile::setPermissions(working("user.md"), privateToOwner));
    shipResource("user.md", "shipped user v2", resourceDate.addDays(2));
    ApplicationSupportManager manager;
    manager.updateSupportFiles();
    manager.writeSystemTemplate("mine");
    // Proves that the refresh really happened; an untouched file would pass the permission checks
    // below without testing anything.
    ASSERT_EQ(readFile(working("user.md")), QByteArray("shipped user v2"));
    const auto othersMask = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // The mask keeps the group and other read and write bits, and none may be set: the replacement
    // must not fall back to default permissions.
    EXPECT_EQ(QFileInfo(working("user.md")).permissions() & othersMask, QFile::Permissions());
    EXPECT_TRUE(QFileInfo(working("user.md")).permissions() & QFile::WriteOwner);
}

namespace {
// Runs a program to its end; the test fails with its output when it does not exit with 0.
QByteArray run(const QString& program, const QStringList& arguments, const QString& folder,
               const QStringList& environment = {}) {
    // Starts from the test's own environment and applies the entries in order. "NAME=" removes a
    // variable, while "NAME=a=b" sets NAME to "a=b", because the split is at the first equals
    // sign.
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) {
        if (entry.endsWith('='))
            env.remove(entry.chopped(1)); // "NAME=": not set
        else
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits without a time limit. A program that could not be started also gives false here and so
    // fails the check below.
    const bool finished = process.waitForFinished(-1);
    const QByteArray output = process.readAll();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers go on after a failure, so the test checks HasFailure at its main steps.
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << ": " << output.toStdString();
    return output;
}
} // namespace

// Two builds from a real history: the build's own dating of the shipped files (the same CMake code
// the program's build runs) and the real resource compiler. The second build comes from a later
// checkout, so every source file in it is newer than any edit, yet only the file a commit changed
// replaces the user's copy, and that copy is kept beside it.
TEST_F(ApplicationSupportTest, UpgradeReplacesOnlyWhatTheNewBuildChangedAndKeepsTheReplacedEdit) {
    const QString git = QStandardPaths::findExecutable("git");
    const QString cmake = QStandardPaths::findExecutable("cmake");
    const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/rcc";
    ASSERT_FALSE(git.isEmpty());
    ASSERT_FALSE(cmake.isEmpty());
    ASSERT_TRUE(QFileInfo(rcc).isExecutable()) << rcc.toStdString();

    const QString sources = root.filePath("checkout");
    const QStringList names{"tools-config.json", "user.md", "system.md"};
    // The releases lie 30 and 10 days back, which leaves room for a user edit between them at 20
    // days back.
    const QDateTime firstRelease = QDateTime::currentDateTimeUtc().addDays(-30);
    const QDateTime secondRelease = firstRelease.addDays(20);
    // Author and committer are fixed, and HOME and GIT_CONFIG_NOSYSTEM keep the machine's own git
    // settings from affecting the commits.
    const QStringList identity{"GIT_AUTHOR_NAME=Test",    "GIT_AUTHOR_EMAIL=test@localhost",
                               "GIT_COMMITTER_NAME=Test", "GIT_COMMITTER_EMAIL=test@localhost",
                               "GIT_CONFIG_NOSYSTEM=1",   "HOME=" + root.path()};
    // Stages everything and commits it at a chosen moment, given as "@seconds +0000". Author and
    // committer dates are both set so that the result does not depend on which one the dating
    // script reads.
    auto commit = [&](const QDateTime& when, const QString& message) {
        const QString date = "@" + QString::number(when.toSecsSinceEpoch()) + " +0000";
        run(git, {"add", "-A"}, sources, identity);
        run(git, {"commit", "-q", "-m", message}, sources,
            identity + QStringList{"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
    };
    // One build's shipped files as the build makes them: dated copies, compiled into a resource file.
    int builds = 0;
    // Returns the resource root of the new build, such as ":/build1". The counter gives each build
    // its own prefix, so a later one can be registered while earlier ones are still in place.
    auto build = [&]() -> QString {
        const QString tag = QString("build%1").arg(++builds);
        const QString result = root.filePath(tag + ".dir");
        // SOURCE_DATE_EPOCH is removed so that a value set on the machine running the tests cannot
        // influence the dates.
        run(cmake,
            {"-DSOURCE_DIR=" + sources, "-DDESTINATION_ROOT=" + root.filePath(tag), "-DNAMES=" + names.join(';'),
             "-DRESULT_FILE=" + result, "-P", testsupport::sourcePath("cmake/ResourceDates.cmake")},
            root.path(), {"SOURCE_DATE_EPOCH="});
        // The script's result file holds the path of the folder with the dated copies; the qrc
        // below takes its files from there rather than from the checkout.
        const QString dated = QString::fromUtf8(readFile(result));
        QString qrc = "<RCC><qresource prefix=\"/" + tag + "\">";
        for (const QString& name : names)
            qrc += "<file alias=\"" + name + "\">" + QDir(dated).filePath(name) + "</file>";
        qrc += "</qresource></RCC>";
        EXPECT_TRUE(writeFile(root.filePath(tag + ".qrc"), qrc.toUtf8()));
        // A binary resource file can be registered at run time, with no need to compile it into
        // the test. The date variables are unset so that rcc records the files' real modification
        // dates.
        run(rcc, {"--binary", "-o", root.filePath(tag + ".rcc"), root.filePath(tag + ".qrc")}, root.path(),
            {"SOURCE_DATE_EPOCH=", "QT_RCC_SOURCE_DATE_OVERRIDE="});
        EXPECT_TRUE(QResource::registerResource(root.filePath(tag + ".rcc")));
        return ":/" + tag;
    };

    ASSERT_TRUE(QDir().mkpath(sources));
    run(git, {"init", "-q"}, sources, identity);
    for (const QString& name : names)
        ASSERT_TRUE(writeFile(QDir(sources).filePath(name), "first " + name.toUtf8()));
    commit(firstRelease, "first release");
    const QString first = build();
    ASSERT_FALSE(HasFailure());
    // The source was written moments ago, so a date 30 days back can only have come from the
    // commit.
    EXPECT_EQ(QFileInfo(first + "/user.md").lastModified().toSecsSinceEpoch(), firstRelease.toSecsSinceEpoch());

    AppPaths::overrideResourcesRoot(first);
    {
        ApplicationSupportManager manager;
        manager.updateSupportFiles();
    }
    // The user edits two templates ten days after the first release.
    const QDateTime edited = firstRelease.addDays(10);
    ASSERT_TRUE(writeFile(working("user.md"), "my user template"));
    // Ten days after the first release is newer than the first build's files but older than the
    // second release.
    setDate(working("user.md"), edited);
    ASSERT_TRUE(writeFile(working("system.md"), "my system template"));
    setDate(working("system.md"), edited);

    // The next release changes system.md only; its checkout is fresh (every file dated now).
    ASSERT_TRUE(writeFile(QDir(sources).filePath("system.md"), "second system.md"));
    commit(secondRelease, "second release");
    run(git, {"checkout", "-q", "--", "."}, sources, identity);
    // Makes all sources look newer than the user's edits. If the build used these dates for
    // committed files, user.md would be replaced as well.
    for (const QString& name : names)
        setDate(QDir(sources).filePath(name), QDateTime::currentDateTime());
    const QString second = build();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(QFileInfo(second + "/user.md").lastModified().toSecsSinceEpoch(), firstRelease.toSecsSinceEpoch());
    // Against the edits at 20 days back, system.md at 10 days back is newer and replaces the copy,
    // while user.md at 30 days back is older and leaves it alone.
    EXPECT_EQ(QFileInfo(second + "/system.md").lastModified().toSecsSinceEpoch(), secondRelease.toSecsSinceEpoch());

    AppPaths::overrideResourcesRoot(second);
    ConsoleCapture console;
    ApplicationSupportManager manager;
    manager.updateSupportFiles();

    // Backup names use local time, whereas edited derives from a UTC time, so it is converted
    // before formatting.
    const QString backup = working("system.md." + edited.toLocalTime().toString("yyyy-MM-dd-HHmmss") + ".bak");
    EXPECT_EQ(console.lines(), (QStringList{"ApplicationSupportManager: Kept your copy of system.md as " + backup,
                                            "ApplicationSupportManager: Updated 1 file(s): system.md",
                                            "ApplicationSupportManager: 2 file(s) up to date"}));
    EXPECT_EQ(readFile(working("user.md")), QByteArray("my user template"));
    EXPECT_EQ(readFile(working("system.md")), QByteArray("second system.md"));
    EXPECT_EQ(readFile(backup), QByteArray("my system template"));
    // The backup keeps the date of the user's edit, in agreement with its name, not the time at
    // which it was set aside.
    EXPECT_EQ(QFileInfo(backup).lastModified().toSecsSinceEpoch(), edited.toSecsSinceEpoch());
    EXPECT_EQ(readFile(working("tools-config.json")), QByteArray("first tools-config.json"));

    // A file changed and not yet committed goes in with its own date.
    ASSERT_TRUE(writeFile(QDir(sources).filePath("user.md"), "work in progress"));
    // Two minutes ago differs from both release dates and from the present, so a match below can
    // only come from the file's own date.
    const QDateTime saved = QDateTime::currentDateTimeUtc().addSecs(-120);
    setDate(QDir(sources).filePath("user.md"), saved);
    const QString third = build();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(QFileInfo(third + "/user.md").lastModified().toSecsSinceEpoch(), saved.toSecsSinceEpoch());
    // The checkout dated system.md as new, but it has no uncommitted change, so its commit date
    // still applies.
    EXPECT_EQ(QFileInfo(third + "/system.md").lastModified().toSecsSinceEpoch(), secondRelease.toSecsSinceEpoch());
}
