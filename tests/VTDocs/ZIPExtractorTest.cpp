/*
 * Builds small ZIP archives on disk, some well formed and some malformed, and checks what
 * extraction writes, refuses and removes again. The fixture gives each test a work folder for the
 * archive and destination, and a separate temporary folder that should be empty once extraction
 * ends. A typical test calls makeZip, sometimes patches the resulting bytes, runs the extraction
 * through extractError and then lists the disk with allFiles. Error messages are mostly compared
 * word for word, so rewording one in the extractor means changing it here too. The last test reads
 * entries through ZIPPackage without unpacking to a folder.
 */
#include "DocsTestSupport.h"
#include "PackageSupport.h"

#include "VTDocs/ZIPExtractor.h"
#include "VTDocs/ZIPPackage.h"

#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <gtest/gtest.h>

namespace {

struct Entry {
    QString name;
    QByteArray data;
    // Unix file type and permissions in octal: 0100644 is a regular file, 040755 a folder and
    // 0120777 a symbolic link, whose data is then the link target.
    quint32 unixMode = 0100644;
};

// Creates the archive anew at the path, replacing an earlier one, so a test can call it
// repeatedly. Entries are stored in list order with their names unaltered, which lets a test store
// names such as "../evil.txt". On failure it returns false and leaves whatever was written so far.
bool makeZip(const QString& path, const QList<Entry>& entries) {
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        // The Unix mode belongs in the upper 16 bits of the external attributes: 0120777 is
        // 0xA1FF, stored as 0xA1FF0000. Without the shift a link entry would not be recognisable
        // as one.
        info.externalAttr = entry.unixMode << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info))
            return false;
        if (file.write(entry.data) != entry.data.size())
            return false;
        // Closing flushes the compressed data and finishes the entry, so the error code is read
        // only afterwards.
        file.close();
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    // The central directory is written on close; an archive whose close failed may be unreadable,
    // hence the final check.
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

// Lists files and folders recursively as paths relative to dir, sorted by name, with a folder
// directly before its contents: "b", then "b/c.txt". A missing folder gives an empty list, just as
// an empty one does.
QStringList allFiles(const QString& dir) {
    QStringList out;
    const QDir root(dir);
    for (const QFileInfo& info :
         root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString rel = root.relativeFilePath(info.filePath());
        out.append(rel);
        // A link is listed but not entered, so its target's files are not counted and a link to a
        // parent cannot cause endless recursion.
        if (info.isDir() && !info.isSymLink()) {
            for (const QString& inner : allFiles(info.filePath()))
                out.append(rel + u'/' + inner);
        }
    }
    return out;
}

// The extraction's error, or a note that there was none.
ZIPExtractorError extractError(const QString& archive, const QString& destination,
                               ZIPExtractor::Limits limits = ZIPExtractor::Limits{}) {
    // Only ZIPExtractorError is caught; an exception of another type passes through and fails the
    // test.
    try {
        ZIPExtractor::extract(url(archive), url(destination), limits);
    } catch (const ZIPExtractorError& e) {
        return e;
    }
    return ZIPExtractorError::fileAccessError(QStringLiteral("<no error>"));
}

class ZIPExtractorTest : public ::testing::Test {
protected:
    QTemporaryDir work; // made before TMPDIR moves, so it is not inside tmp
    ScopedTempDir tmp;  // the module's temporary copies go here
    QString archive() const { return work.path() + QStringLiteral("/in.zip"); }
    QString destination() const { return work.path() + QStringLiteral("/out"); }
};

} // namespace

TEST_F(ZIPExtractorTest, UnpacksAValidArchiveAndLeavesNoCopy) {
    // No entry exists for "word/" or "docProps/", so the extractor has to create parent folders
    // itself. The "." segments must vanish from the written path, and the trailing slash makes
    // "empty/" a folder.
    ASSERT_TRUE(makeZip(archive(), {{"word/document.xml", "<w:document/>"},
                                    {"empty/", "", 040755},
                                    {"./docProps/./core.xml", "<core/>"},
                                    {"top.txt", "top"}}));
    ZIPExtractor::extract(url(archive()), url(destination()));
    EXPECT_EQ(readBytes(destination() + QStringLiteral("/word/document.xml")), QByteArray("<w:document/>"));
    EXPECT_EQ(readBytes(destination() + QStringLiteral("/docProps/core.xml")), QByteArray("<core/>"));
    EXPECT_EQ(readBytes(destination() + QStringLiteral("/top.txt")), QByteArray("top"));
    EXPECT_TRUE(QFileInfo(destination() + QStringLiteral("/empty")).isDir());
    EXPECT_TRUE(tmp.entries().isEmpty()) << tmp.entries().join(u' ').toStdString();
}

TEST_F(ZIPExtractorTest, EntriesThatLeaveTheDestinationAreRefusedBeforeAnythingIsWritten) {
    // Climbing is judged over the whole path: "a/../../evil.txt" goes one level down, then two up,
    // ending outside. Backslashes, drive letters and absolute paths must be refused as well.
    for (const char* name : {"../evil.txt", "/tmp/evil.txt", "a/../../evil.txt", "..\\evil.txt", "C:/evil.txt", "..",
                             "a/b/../../../evil.txt"}) {
        // Clears the previous round's output, so that the emptiness check below speaks for this
        // name alone.
        QDir(destination()).removeRecursively();
        // The harmless entry comes first: if names were checked only while writing, good.txt would
        // already be on disk when the bad one is met.
        ASSERT_TRUE(makeZip(archive(), {{"good.txt", "fine"}, {QString::fromLatin1(name), "pwned"}}));
        const ZIPExtractorError e = extractError(archive(), destination());
        EXPECT_EQ(e.kind(), ZIPExtractorError::Kind::extractionFailed) << name;
        EXPECT_EQ(e.localizedDescription(),
                  QStringLiteral("Failed to extract ZIP: entry \"%1\" would be written outside the destination folder")
                      .arg(QString::fromLatin1(name)));
        EXPECT_FALSE(QFileInfo::exists(work.path() + QStringLiteral("/evil.txt"))) << name;
        EXPECT_TRUE(allFiles(destination()).isEmpty()) << name;
        EXPECT_TRUE(tmp.entries().isEmpty()) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil.txt")));
}

TEST_F(ZIPExtractorTest, SymbolicLinksAreRefused) {
    // If the link were created, "link/passwd" would be written into /etc.
    ASSERT_TRUE(makeZip(archive(), {{"ok.txt", "fine"}, {"link", "/etc", 0120777}, {"link/passwd", "x"}}));
    const ZIPExtractorError e = extractError(archive(), destination());
    EXPECT_EQ(e.localizedDescription(), QStringLiteral("Failed to extract ZIP: entry \"link\" is a symbolic link"));
    EXPECT_TRUE(allFiles(destination()).isEmpty());
}

TEST_F(ZIPExtractorTest, LinksAlreadyInTheDestinationAreNotFollowed) {
    const QString outside = work.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeBytes(outside + QStringLiteral("/keep.txt"), "original"));
    ASSERT_TRUE(QDir().mkpath(destination()));
    // Here the archive entries are plain files and the links are on disk beforehand, so checking
    // entry names and modes alone would not catch them. One link stands in for a parent folder,
    // the other for the file itself.
    ASSERT_TRUE(QFile::link(outside, destination() + QStringLiteral("/dir-link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.txt"), destination() + QStringLiteral("/file-link")));

    ASSERT_TRUE(makeZip(archive(), {{"dir-link/new.txt", "escaped"}}));
    EXPECT_EQ(
        extractError(archive(), destination()).localizedDescription(),
        QStringLiteral("Failed to extract ZIP: entry \"dir-link/new.txt\" would be written through a symbolic link"));
    ASSERT_TRUE(makeZip(archive(), {{"file-link", "overwritten"}}));
    EXPECT_EQ(extractError(archive(), destination()).localizedDescription(),
              QStringLiteral("Failed to extract ZIP: entry \"file-link\" would be written through a symbolic link"));

    EXPECT_EQ(allFiles(outside), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(readBytes(outside + QStringLiteral("/keep.txt")), QByteArray("original"));
}

TEST_F(ZIPExtractorTest, SizeAndCountAreCapped) {
    ZIPExtractor::Limits limits;
    limits.maximumTotalSize = 1024 * 1024;
    limits.maximumEntryCount = 10;

    ASSERT_TRUE(makeZip(archive(), {{"small.txt", "a"}, {"bomb/zeros.bin", QByteArray(8 * 1024 * 1024, '\0')}}));
    // Shows that 8 MiB of zeros packs into under 64 KiB, so the 1 MiB limit can only be exceeded
    // by the unpacked size.
    EXPECT_LT(QFileInfo(archive()).size(), 64 * 1024);
    EXPECT_EQ(extractError(archive(), destination(), limits).localizedDescription(),
              QStringLiteral("Failed to extract ZIP: the archive unpacks to more than 1048576 bytes"));
    EXPECT_TRUE(allFiles(destination()).isEmpty());

    QList<Entry> many;
    for (int i = 0; i < 11; ++i)
        many.append({QStringLiteral("f%1.txt").arg(i), "x"});
    ASSERT_TRUE(makeZip(archive(), many));
    EXPECT_EQ(extractError(archive(), destination(), limits).localizedDescription(),
              QStringLiteral("Failed to extract ZIP: the archive holds more than 10 entries"));
    // Eleven entries were one too many; ten equal the limit and must pass, so the limit is
    // inclusive.
    many.removeLast();
    ASSERT_TRUE(makeZip(archive(), many));
    EXPECT_NO_THROW(ZIPExtractor::extract(url(archive()), url(destination()), limits));
    EXPECT_EQ(allFiles(destination()).size(), 10);
}

TEST_F(ZIPExtractorTest, AnArchiveThatUnderstatesItsSizesIsCaughtAndRolledBack) {
    ASSERT_TRUE(makeZip(archive(), {{"first.txt", "kept?"}, {"sub/zeros.bin", QByteArray(2 * 1024 * 1024, '\0')}}));
    QByteArray bytes = readBytes(archive());
    // Declare 100 bytes for the big entry in its local header and in the central directory.
    ASSERT_TRUE(declareSize(bytes, "sub/zeros.bin", 100));
    ASSERT_TRUE(writeBytes(archive(), bytes));
    // Neither "out" nor "out/made" exists yet, so the rollback has several folder levels to
    // remove.
    const QString nested = destination() + QStringLiteral("/made/here");
    EXPECT_EQ(extractError(archive(), nested).localizedDescription(),
              QStringLiteral("Failed to extract ZIP: entry \"sub/zeros.bin\" is damaged"));
    // The folders the extraction made for the destination are gone too.
    EXPECT_FALSE(QFileInfo::exists(destination())) << allFiles(destination()).join(u' ').toStdString();
}

// Writers that do not know the count put 65535 in the end record: the entries are counted.
TEST_F(ZIPExtractorTest, AnEndRecordThatOverstatesTheCountIsNotTrusted) {
    ASSERT_TRUE(makeZip(archive(), {{"a.txt", "1"}, {"b/c.txt", "2"}, {"d.txt", "3"}}));
    QByteArray bytes = readBytes(archive());
    // Searches backwards because the end record follows the entries and the central directory.
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GT(end, 0);
    for (qsizetype field : {end + 8, end + 10}) // entries on this disk, entries in all
        bytes[field] = bytes[field + 1] = char(0xFF);
    ASSERT_TRUE(writeBytes(archive(), bytes));
    EXPECT_NO_THROW(ZIPExtractor::extract(url(archive()), url(destination())));
    // Three entries give four paths, because folder "b" is listed too.
    EXPECT_EQ(allFiles(destination()), QStringList({"a.txt", "b", "b/c.txt", "d.txt"}));
}

TEST_F(ZIPExtractorTest, FilesThatAreNoArchives) {
    // Three bytes are too short for the four-byte signature.
    ASSERT_TRUE(writeBytes(archive(), "PK\x03"));
    EXPECT_EQ(extractError(archive(), destination()).kind(), ZIPExtractorError::Kind::invalidZipFile);

    ASSERT_TRUE(writeBytes(archive(), "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"));
    EXPECT_EQ(extractError(archive(), destination()).kind(), ZIPExtractorError::Kind::invalidZipFile);
    EXPECT_TRUE(tmp.entries().isEmpty());

    // The signature is right but the rest is junk, so the file gets past the signature check and
    // the error kind changes from invalidZipFile to extractionFailed.
    ASSERT_TRUE(writeBytes(archive(), QByteArray("PK\x03\x04", 4) + QByteArray(200, '\x7f')));
    const ZIPExtractorError damaged = extractError(archive(), destination());
    EXPECT_EQ(damaged.kind(), ZIPExtractorError::Kind::extractionFailed);
    EXPECT_EQ(damaged.localizedDescription(), QStringLiteral("Failed to extract ZIP: the archive is damaged"));
    EXPECT_TRUE(tmp.entries().isEmpty());

    const ZIPExtractorError missing = extractError(work.path() + QStringLiteral("/absent.zip"), destination());
    EXPECT_EQ(missing.kind(), ZIPExtractorError::Kind::extractionFailed);
    EXPECT_TRUE(
        missing.localizedDescription().startsWith(QStringLiteral("Failed to extract ZIP: Could not open the file")))
        << missing.localizedDescription().toStdString();
    // Covers all the attempts above: none of them may leave a destination folder behind.
    EXPECT_FALSE(QFileInfo::exists(destination()));
    EXPECT_TRUE(tmp.entries().isEmpty());
}

// A package is read in place: its entries keep their whole names however long, and links and
// names that lead outside are set apart, never read.
TEST_F(ZIPExtractorTest, APackageListsItsEntriesAndSetsApartLinksAndEscapes) {
    // The last path segment has 304 characters, more than the 255 many file systems allow, so this
    // entry could not simply be unpacked to disk there.
    const QString longName = QStringLiteral("ppt/slides/") + QString(300, u's') + QStringLiteral(".xml");
    ASSERT_TRUE(makeZip(archive(), {{QStringLiteral("ok.txt"), "fine"},
                                    {QStringLiteral("link"), "/etc", 0120777},
                                    {QStringLiteral("../evil.txt"), "x"},
                                    {longName, "<long/>"},
                                    {QStringLiteral("folder/"), "", 040755}}));
    ZIPPackage package(archive());
    // Both lists keep archive order, and the folder entry appears in neither.
    EXPECT_EQ(package.entryNames(), QStringList({QStringLiteral("ok.txt"), longName}));
    EXPECT_EQ(package.unsafeEntryNames(), QStringList({QStringLiteral("link"), QStringLiteral("../evil.txt")}));
    EXPECT_EQ(package.read(QStringLiteral("ok.txt")), QByteArray("fine"));
    EXPECT_EQ(package.read(longName), QByteArray("<long/>"));
    EXPECT_FALSE(package.contains(QStringLiteral("link")));
}
