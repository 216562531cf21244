/*
 * Tests the conversion facade with fake converters that record what they are handed, so the route
 * from a URL or a byte array to Markdown can be followed without real documents. A fake answers
 * with a fixed text or a one-heading structure, or throws, and the test then reads its `seen`
 * record. BareDocs starts with an empty registry, so only registered fakes can answer; other tests
 * use the built-in converters. Tests that look at temporary files create a ScopedTempDir before
 * converting, because it redirects TMPDIR only while it lives. The rest covers file types, errors,
 * options, results and offThread.
 */
#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/ConversionResult.h"
#include "VTDocs/MarkdownFormatter.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/VTDocs.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using testsupport::runTask;

namespace {

// What a fake observed during its latest call. The file facts have to be taken inside the call,
// because a temporary file made for byte input is gone by the time the test gets control back.
// Only `calls` accumulates; the other fields are overwritten each time.
struct Seen {
    QString path;
    bool existed = false;
    QByteArray content;
    QFile::Permissions permissions;
    ConversionOptions options;
    int calls = 0;
};

// Accepts exactly one FileType, so a test decides by registration which types have a converter.
class FakeRawConverter : public RawTextConverter {
public:
    FakeRawConverter(FileType type, QString answer, bool fail = false)
        : m_type(type), m_answer(std::move(answer)), m_fail(fail) {}
    bool canConvert(FileType fileType) const override { return fileType == m_type; }
    QCoro::Task<QString> convertToMarkdown(QUrl fileURL, ConversionOptions options) override {
        seen.calls++;
        seen.path = fileURL.toLocalFile();
        seen.existed = QFileInfo::exists(seen.path);
        seen.content = readBytes(seen.path);
        seen.permissions = QFile::permissions(seen.path);
        seen.options = options;
        // The record is complete before the throw, so a failing run can be checked like a
        // successful one. The co_return below makes this a coroutine, so the exception is kept in
        // the task and reaches whoever awaits it.
        if (m_fail)
            throw VTDocsError::conversionFailed(QStringLiteral("fake failure"));
        co_return m_answer;
    }
    Seen seen;

private:
    FileType m_type;
    QString m_answer;
    bool m_fail;
};

// Counterpart of FakeRawConverter that yields a structure instead of finished Markdown, so its
// result still has to pass through the formatter. The using declaration keeps the base class's
// other convert overloads visible, which the override would otherwise hide.
class FakeDocumentConverter : public DocumentConverter {
public:
    using DocumentConverter::convert;
    explicit FakeDocumentConverter(FileType type, bool fail = false) : m_type(type), m_fail(fail) {}
    bool canConvert(FileType fileType) const override { return fileType == m_type; }
    QCoro::Task<DocumentStructure> convert(QUrl fileURL, ConversionOptions options) override {
        seen.calls++;
        seen.path = fileURL.toLocalFile();
        seen.existed = QFileInfo::exists(seen.path);
        seen.content = readBytes(seen.path);
        seen.permissions = QFile::permissions(seen.path);
        seen.options = options;
        // Deliberately not a VTDocsError: a test can then see whether a foreign exception type
        // comes through the facade unchanged.
        if (m_fail)
            throw std::runtime_error("document failure");
        // The heading repeats the suffix of the file received, which shows what name the converter
        // was given: a path ending in .ppt gives "  From ppt" and comes out as "## From ppt". The
        // leading spaces check that the formatter trims heading text.
        co_return DocumentStructure(
            {{DocumentStructure::ElementType::heading(2), QStringLiteral("  From ") + QFileInfo(seen.path).suffix()}},
            {});
    }
    Seen seen;

private:
    FileType m_type;
    bool m_fail;
};

// A facade with only the converters a test gives it.
class BareDocs : public VTDocs {
public:
    BareDocs() : VTDocs(ConversionOptions::defaults(), WithoutDefaultConverters{}) {}
    // Lets a test pass options that differ from the defaults and then look for them in a fake's
    // record.
    explicit BareDocs(ConversionOptions options) : VTDocs(std::move(options), WithoutDefaultConverters{}) {}
};

// Catches VTDocsError only. Another exception type leaves this function and fails the test instead
// of being taken for a message.
QString runError(QCoro::Task<QString> task) {
    try {
        runTask(std::move(task));
    } catch (const VTDocsError& e) {
        return e.localizedDescription();
    }
    return QStringLiteral("<no error>");
}

// A whole temporary file name: an upper-case UUID in groups of 8-4-4-4-12 hex digits and one
// extension, which is captured. The anchors rule out a prefix or a second extension.
const QRegularExpression
    uuidName(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(\\w+)$"));

} // namespace

TEST(FileType, MapsLowerCasedExtensions) {
    // Beyond the plain cases: ppt and xls map to the newer formats, the slash after a .rtfd folder
    // is ignored, gif is not among the image types, and the dot in the folder name of /d.txt/file
    // does not count as an extension.
    const struct {
        const char* path;
        FileType type;
    } cases[] = {
        {"/d/a.pdf", FileType::pdf},      {"/d/A.PDF", FileType::pdf},        {"/d/a.docx", FileType::docx},
        {"/d/a.doc", FileType::doc},      {"/d/a.pptx", FileType::pptx},      {"/d/a.ppt", FileType::pptx},
        {"/d/a.xlsx", FileType::xlsx},    {"/d/a.XLS", FileType::xlsx},       {"/d/a.html", FileType::html},
        {"/d/a.htm", FileType::html},     {"/d/a.jpg", FileType::image},      {"/d/a.jpeg", FileType::image},
        {"/d/a.png", FileType::image},    {"/d/a.tiff", FileType::image},     {"/d/a.heic", FileType::image},
        {"/d/a.txt", FileType::text},     {"/d/a.md", FileType::text},        {"/d/a.rtf", FileType::rtf},
        {"/d/a.rtfd", FileType::rtf},     {"/d/a.rtfd/", FileType::rtf},      {"/d/a.gif", FileType::unknown},
        {"/d/README", FileType::unknown}, {"/d.txt/file", FileType::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileType::from(QUrl::fromLocalFile(QString::fromLatin1(c.path))), c.type) << c.path;

    // Walks the enumerators by number, so it depends on them being consecutive with pdf first and
    // unknown last. A type added between the two is covered without a change here; one placed
    // outside them would be missed.
    for (int i = FileType::pdf; i <= FileType::unknown; ++i) {
        const FileType type = FileType::Value(i);
        EXPECT_EQ(FileType::fromRawValue(type.rawValue()), type);
    }
    // The ppt type keeps a raw value of its own although the .ppt extension maps to pptx.
    EXPECT_EQ(FileType(FileType::ppt).rawValue(), QStringLiteral("ppt"));
    // Raw values are matched exactly, unlike extensions: upper case is refused, and so is "jpg",
    // which is an extension of the image type but not a raw value.
    EXPECT_FALSE(FileType::fromRawValue(QStringLiteral("PDF")).has_value());
    EXPECT_FALSE(FileType::fromRawValue(QStringLiteral("jpg")).has_value());
}

TEST(VTDocsError, DescriptionsAreTheShownTexts) {
    const auto inner = std::make_exception_ptr(std::runtime_error("disk on fire"));
    // A wrapped VTDocsError contributes its own description after the prefix, giving "Conversion
    // error: File not found".
    const auto nested = std::make_exception_ptr(VTDocsError::fileNotFound());
    const struct {
        VTDocsError error;
        const char* text;
    } cases[] = {
        {VTDocsError::conversionFailed(QStringLiteral("Failed to read RTF file")),
         "Conversion failed: Failed to read RTF file"},
        {VTDocsError::processingError(inner), "Processing error: disk on fire"},
        {VTDocsError::conversionError(nested), "Conversion error: File not found"},
        {VTDocsError::ocrFailed(inner), "OCR failed: disk on fire"},
        {VTDocsError::networkError(inner), "Network error: disk on fire"},
        {VTDocsError::unsupportedFileType(), "Unsupported file type"},
        {VTDocsError::fileNotFound(), "File not found"},
        {VTDocsError::xmlParsingError(), "XML parsing error"},
        {VTDocsError::invalidDocument(), "Invalid document"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), QString::fromUtf8(c.text));
        // Held only as a generic error, it still tells the same text.
        const std::exception& generic = c.error;
        EXPECT_STREQ(generic.what(), c.text);
        EXPECT_EQ(describeError(std::make_exception_ptr(c.error)), QString::fromUtf8(c.text));
    }
}

TEST(ConversionOptions, DefaultsAndCopies) {
    const ConversionOptions& d = ConversionOptions::defaults();
    EXPECT_TRUE(d.enableOCR);
    EXPECT_EQ(d.ocrLanguages, QStringList{QStringLiteral("en")});
    EXPECT_TRUE(d.preserveFormatting);
    EXPECT_TRUE(d.extractImages);
    EXPECT_FALSE(d.imageOutputDirectory.has_value());
    EXPECT_EQ(d.tableDetectionMode, ConversionOptions::TableDetectionMode::automatic);
    EXPECT_EQ(d.headingDetection, ConversionOptions::HeadingDetectionMode::automatic);
    // Compares addresses: defaults() hands out one object, so a change to it would reach every
    // user.
    EXPECT_EQ(&d, &ConversionOptions::defaults());

    // Changes a scalar and a list in the copy. The list matters because QStringList shares its
    // data until written to; the append must leave the defaults with their single language.
    ConversionOptions copy = d;
    copy.enableOCR = false;
    copy.ocrLanguages.append(QStringLiteral("de"));
    EXPECT_TRUE(ConversionOptions::defaults().enableOCR);
    EXPECT_EQ(ConversionOptions::defaults().ocrLanguages.size(), 1);

    EXPECT_EQ(VTDocs::shared().converterManager().defaultOptions(), ConversionOptions::defaults());
}

TEST(ConversionResult, SuccessNeedsMarkdownAndNoError) {
    const QUrl source = QUrl::fromLocalFile(QStringLiteral("/d/a.txt"));
    const auto error = std::make_exception_ptr(VTDocsError::invalidDocument());
    EXPECT_TRUE(ConversionResult(source, QStringLiteral("# A"), nullptr, {}, {}).isSuccess());
    // A null QString still fills the optional, so a document that converts to nothing counts as a
    // success. Only std::nullopt means that there is no Markdown.
    EXPECT_TRUE(ConversionResult(source, QString(), nullptr, {}, {}).isSuccess());
    EXPECT_FALSE(ConversionResult(source, QStringLiteral("# A"), error, {}, {}).isSuccess());
    EXPECT_FALSE(ConversionResult(source, std::nullopt, error, {}, {}).isSuccess());
    EXPECT_FALSE(ConversionResult(source, std::nullopt, nullptr, {}, {}).isSuccess());
}

TEST(VTDocsFacade, SharedInstanceIsOneEvenUnderConcurrentFirstUse) {
    // Each thread writes a slot of its own, and the slots are compared only after all the futures
    // have finished. The waiting also keeps the array alive while the lambdas hold references into
    // it.
    std::atomic<VTDocs*> seen[4] = {};
    QList<QFuture<void>> futures;
    for (auto& slot : seen)
        futures.append(QtConcurrent::run([&slot] { slot = &VTDocs::shared(); }));
    for (auto& f : futures)
        f.waitForFinished();
    for (auto& slot : seen)
        EXPECT_EQ(slot.load(), &VTDocs::shared());
}

TEST(VTDocsFacade, RawTextConvertersAreAskedBeforeDocumentConverters) {
    BareDocs docs;
    // The document converter is registered first on purpose: the raw one must win by its kind, not
    // by its place in the order of registration.
    auto document = std::make_shared<FakeDocumentConverter>(FileType::text);
    auto raw = std::make_shared<FakeRawConverter>(FileType::text, QStringLiteral("raw answer"));
    docs.registerConverter(std::static_pointer_cast<DocumentConverter>(document));
    docs.registerConverter(std::static_pointer_cast<RawTextConverter>(raw));

    const ConverterLookup lookup = docs.converterManager().converters(FileType::text);
    EXPECT_EQ(lookup.rawTextConverter, raw);
    EXPECT_EQ(lookup.documentConverter, nullptr);

    // Nothing creates this file. The .md extension alone selects the text type, and the fake
    // answers without needing the content.
    const QString path = QDir::tempPath() + QStringLiteral("/lookup-order.md");
    EXPECT_EQ(runTask(docs.convertFile(QUrl::fromLocalFile(path))), QStringLiteral("raw answer"));
    EXPECT_EQ(raw->seen.calls, 1);
    EXPECT_EQ(document->seen.calls, 0);
    // The registry leaves the existence test to the converter.
    EXPECT_FALSE(raw->seen.existed);
}

TEST(VTDocsFacade, EarliestRegistrationWinsWithinAList) {
    BareDocs docs;
    auto first = std::make_shared<FakeRawConverter>(FileType::pdf, QStringLiteral("first"));
    auto second = std::make_shared<FakeRawConverter>(FileType::pdf, QStringLiteral("second"));
    docs.registerConverter(std::static_pointer_cast<RawTextConverter>(first));
    docs.registerConverter(std::static_pointer_cast<RawTextConverter>(second));
    EXPECT_EQ(runTask(docs.convertData("%PDF-1.4", FileType::pdf)), QStringLiteral("first"));
    EXPECT_EQ(second->seen.calls, 0);
}

TEST(VTDocsFacade, BuiltInTextConverterKeepsAnsweringAfterALaterRegistration) {
    ScopedTempDir tmp;
    // This constructor brings the built-in converters, so the fake added below comes after them in
    // the raw-text list.
    VTDocs docs(ConversionOptions::defaults());
    auto late = std::make_shared<FakeRawConverter>(FileType::text, QStringLiteral("late converter"));
    docs.registerConverter(std::static_pointer_cast<RawTextConverter>(late));

    // The upper-case extension also takes the lower-casing through a whole conversion.
    const QString path = tmp.path() + QStringLiteral("/Notes.TXT");
    ASSERT_TRUE(writeBytes(path, "Plain words here."));
    const QString markdown = runTask(docs.convertFile(QUrl::fromLocalFile(path)));
    EXPECT_TRUE(markdown.contains(QStringLiteral("Plain words here."))) << markdown.toStdString();
    EXPECT_EQ(late->seen.calls, 0);
}

TEST(VTDocsFacade, TypesWithoutConverterAreUnsupported) {
    ScopedTempDir tmp;
    VTDocs& docs = VTDocs::shared();
    // Three ways to have no converter: heic is an image type that nothing here takes, gif is an
    // unknown extension, and README has none. The files exist, so the error cannot come from a
    // missing file.
    for (const char* name : {"photo.heic", "archive.gif", "README"}) {
        const QString path = tmp.path() + u'/' + QString::fromLatin1(name);
        ASSERT_TRUE(writeBytes(path, "content"));
        EXPECT_EQ(runError(docs.convertFile(QUrl::fromLocalFile(path))), QStringLiteral("Unsupported file type"))
            << name;
    }
    // ppt and xls are only ever produced from their raw values, and nothing takes them.
    BareDocs withOfficeConverters;
    withOfficeConverters.registerConverter(std::make_shared<FakeDocumentConverter>(FileType::pptx));
    withOfficeConverters.registerConverter(std::make_shared<FakeDocumentConverter>(FileType::xlsx));
    for (FileType type : {FileType::ppt, FileType::xls, FileType::image, FileType::unknown})
        EXPECT_EQ(runError(withOfficeConverters.convertData("x", type)), QStringLiteral("Unsupported file type"));
    // Just the three inputs written above remain, so the refused byte conversions left no
    // temporary file in the folder.
    EXPECT_TRUE(tmp.entries().size() == 3);
}

TEST(VTDocsFacade, OldOfficeExtensionsReachTheNewFormatsConverters) {
    BareDocs docs;
    auto pptx = std::make_shared<FakeDocumentConverter>(FileType::pptx);
    auto xlsx = std::make_shared<FakeDocumentConverter>(FileType::xlsx);
    docs.registerConverter(std::static_pointer_cast<DocumentConverter>(pptx));
    docs.registerConverter(std::static_pointer_cast<DocumentConverter>(xlsx));
    // The type is mapped to pptx, but the converter gets the URL as it was: the heading says ppt,
    // not pptx.
    EXPECT_EQ(runTask(docs.convertFile(QUrl::fromLocalFile(QStringLiteral("/d/old.ppt")))),
              QStringLiteral("\n## From ppt\n\n\n"));
    EXPECT_EQ(runTask(docs.convertFile(QUrl::fromLocalFile(QStringLiteral("/d/old.xls")))),
              QStringLiteral("\n## From xls\n\n\n"));
    EXPECT_EQ(pptx->seen.calls, 1);
    EXPECT_EQ(xlsx->seen.calls, 1);
}

TEST(VTDocsFacade, BytesGoThroughAPrivateTemporaryFileThatIsGoneAfterwards) {
    // Runs once with a converter that succeeds and once with one that throws, as the temporary
    // file has to be removed either way. Each round gets a fresh folder, so leftovers of the first
    // cannot affect the second.
    for (bool fail : {false, true}) {
        ScopedTempDir tmp;
        ConversionOptions options;
        // Two fields are moved away from their defaults; otherwise the comparison of options
        // further down would also pass if the facade handed over the defaults.
        options.enableOCR = false;
        options.headingDetection = ConversionOptions::HeadingDetectionMode::styleOnly;
        BareDocs docs(options);
        auto raw = std::make_shared<FakeRawConverter>(FileType::pdf, QStringLiteral("pdf text"), fail);
        docs.registerConverter(std::static_pointer_cast<RawTextConverter>(raw));

        if (fail) {
            EXPECT_EQ(runError(docs.convertData("%PDF-1.7 bytes", FileType::pdf)),
                      QStringLiteral("Conversion failed: fake failure"));
        } else {
            EXPECT_EQ(runTask(docs.convertData("%PDF-1.7 bytes", FileType::pdf)), QStringLiteral("pdf text"));
        }
        ASSERT_EQ(raw->seen.calls, 1);
        EXPECT_EQ(QFileInfo(raw->seen.path).absolutePath(), tmp.path());
        const auto match = uuidName.match(QFileInfo(raw->seen.path).fileName());
        ASSERT_TRUE(match.hasMatch()) << raw->seen.path.toStdString();
        EXPECT_EQ(match.captured(1), QStringLiteral("pdf"));
        EXPECT_TRUE(raw->seen.existed);
        EXPECT_EQ(raw->seen.content, QByteArray("%PDF-1.7 bytes"));
        // Masks out read and write for the owner, which Qt also reports as the User flags for the
        // current user, and expects nothing to remain. Mode 0600 gives an empty set; 0644 would
        // leave ReadGroup and ReadOther.
        EXPECT_EQ(raw->seen.permissions & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFile::Permissions());
        EXPECT_EQ(raw->seen.options, options);
        EXPECT_TRUE(tmp.entries().isEmpty()) << tmp.entries().join(u' ').toStdString();
    }
}

TEST(VTDocsFacade, DocumentBytesUseTheDefaultTemporaryFileAndAreFormatted) {
    for (bool fail : {false, true}) {
        ScopedTempDir tmp;
        BareDocs docs;
        auto document = std::make_shared<FakeDocumentConverter>(FileType::docx, fail);
        docs.registerConverter(std::static_pointer_cast<DocumentConverter>(document));
        if (fail) {
            // The fake's std::runtime_error arrives with its own type, not wrapped in a
            // VTDocsError.
            EXPECT_THROW(runTask(docs.convertData("PK\x03\x04", FileType::docx)), std::runtime_error);
        } else {
            EXPECT_EQ(runTask(docs.convertData("PK\x03\x04", FileType::docx)), QStringLiteral("\n## From docx\n\n\n"));
        }
        // These checks run after failure too, since the fake fills its record before it throws.
        EXPECT_EQ(QFileInfo(document->seen.path).absolutePath(), tmp.path());
        EXPECT_TRUE(uuidName.match(QFileInfo(document->seen.path).fileName()).hasMatch());
        EXPECT_EQ(document->seen.content, QByteArray("PK\x03\x04"));
        EXPECT_TRUE(tmp.entries().isEmpty());
    }
}

TEST(OffThread, RunsOnThePoolAndResumesOnTheCaller) {
    QThread* const main = QThread::currentThread();
    QThread* worker = nullptr;
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures stay in the lambda object and would depend on its lifetime across the
    // suspension.
    auto task = [](QThread** worker) -> QCoro::Task<int> {
        const auto work = [worker] {
            *worker = QThread::currentThread();
            return 42;
        };
        auto running = offThread(work);
        const int value = co_await running;
        // Folds the thread check into the result: -1 means that the coroutine resumed off the
        // application's thread, so 42 proves both the value and the place of resumption.
        co_return QThread::currentThread() == QCoreApplication::instance()->thread() ? value : -1;
    };
    EXPECT_EQ(runTask(task(&worker)), 42);
    EXPECT_NE(worker, nullptr);
    EXPECT_NE(worker, main);

    auto failing = []() -> QCoro::Task<int> {
        // The error is thrown on a pool thread and has to cross to the awaiting coroutine with its
        // type and kind intact.
        const auto work = []() -> int { throw VTDocsError::xmlParsingError(); };
        auto running = offThread(work);
        co_return co_await running;
    };
    try {
        runTask(failing());
        // Reached only if nothing was thrown.
        FAIL() << "expected the work's error";
    } catch (const VTDocsError& e) {
        EXPECT_EQ(e.kind(), VTDocsError::Kind::xmlParsingError);
    }
}
