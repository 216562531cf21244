// libFuzzer target: the input becomes a document of one format (FUZZ_FORMAT_DOCX, _PPTX, _XLSX,
// _RTF or _HTML) and is converted through the facade as the assistant converts a user's file. The
// conversion must give Markdown or fail with the module's error, in time, with whole UTF-16 text
// at most a bounded number of times the document's size, and leave no working folder behind.
#include "DocsFuzzSupport.h"
#include "RunTask.h"

#include "VTDocs/VTDocs.h"
#include "VTDocs/VTDocsError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

#if defined(FUZZ_FORMAT_DOCX)
constexpr const char* kFileName = "input.docx";
#elif defined(FUZZ_FORMAT_PPTX)
constexpr const char* kFileName = "input.pptx";
#elif defined(FUZZ_FORMAT_XLSX)
constexpr const char* kFileName = "input.xlsx";
#elif defined(FUZZ_FORMAT_RTF)
constexpr const char* kFileName = "input.rtf";
#elif defined(FUZZ_FORMAT_HTML)
constexpr const char* kFileName = "input.html";
#else
#error "name the format: FUZZ_FORMAT_DOCX, _PPTX, _XLSX, _RTF or _HTML"
#endif

constexpr bool kPackage =
#if defined(FUZZ_FORMAT_DOCX) || defined(FUZZ_FORMAT_PPTX) || defined(FUZZ_FORMAT_XLSX)
    true;
#else
    false;
#endif

// Markdown adds marks, escapes, fences and table bars to what a document holds, each a bounded
// number of characters: a result many times the document's size comes from a pass that grows
// faster than it (a table filled to its widest row, a part repeated by reference). A package given
// as a ZIP archive may be deflated, and a workbook's cells name shared strings by design (their
// characters are bounded over the workbook instead): neither is held to it.
constexpr qsizetype kGrowth = 64;
constexpr qsizetype kGrowthAllowance = 65536;
constexpr bool kGrowthChecked =
#if defined(FUZZ_FORMAT_XLSX)
    false;
#else
    true;
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Working folders of the converters go where they can be counted.
    qputenv("TMPDIR", docsfuzz::folder().toLocal8Bit());
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QString::fromLatin1(kFileName);
    const QString path = kPackage ? docsfuzz::packageFile(input, name) : docsfuzz::writeFile(name, input);
    try {
        const QString markdown =
            testsupport::runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)), std::chrono::seconds(60));
        if (!QStringView(markdown).isValidUtf16())
            docsfuzz::fail("Markdown holds a broken surrogate pair");
        if (kGrowthChecked && !input.startsWith("PK") && markdown.size() > kGrowth * input.size() + kGrowthAllowance)
            docsfuzz::fail("Markdown grows faster than the document:", QString::number(markdown.size()));
    } catch (const VTDocsError& error) {
        if (error.localizedDescription().isEmpty())
            docsfuzz::fail("a failure without a message");
    } catch (const testsupport::TaskTimedOut&) {
        docsfuzz::fail("no answer within a minute");
    } catch (const std::exception& error) {
        docsfuzz::fail("an error that is not the module's:", QString::fromLocal8Bit(error.what()));
    }
    const QStringList left = docsfuzz::leftBehind(path);
    if (!left.isEmpty())
        docsfuzz::fail("left behind:", left.join(u' '));
    return 0;
}
