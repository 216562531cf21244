/*
 * Byte samples are written to temporary files or passed in directly, and the text or error that
 * comes back is compared with a fixed expectation. Three entry points are covered: the bare
 * decoder, which gives an optional text; reading a file, which also adds the page marker; and the
 * shared facade, where a refusal shows up as a message. Samples are built from raw bytes so that
 * byte order marks, NULs and invalid sequences are exact.
 */
#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/PageMarker.h"
#include "VTDocs/TextConverter.h"
#include "VTDocs/TextDecoding.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocs.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// The encoder writes no byte order mark unless asked to, so the samples with a mark put it in
// front themselves and the samples without one can use the result as it is.
QByteArray encoded(QStringConverter::Encoding encoding, const QString& text) {
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

// Repeated calls with one directory overwrite the same file. If the write fails, the placeholder
// text makes the caller's comparison fail instead of letting it read the bytes of the case before.
QString readAs(const QString& dir, const QByteArray& bytes) {
    const QString path = dir + QStringLiteral("/sample.txt");
    if (!writeBytes(path, bytes))
        return QStringLiteral("<not written>");
    return TextConverter::readText(path);
}

} // namespace

TEST(PageMarker, OnlyATextWithoutAnyMarkerGetsOne) {
    EXPECT_EQ(ensurePageMarker(QString()), QStringLiteral("--- Page 1 ---\n"));
    EXPECT_EQ(ensurePageMarker(QStringLiteral("Body")), QStringLiteral("--- Page 1 ---\nBody"));
    EXPECT_EQ(ensurePageMarker(QStringLiteral("Intro\n--- Page 3 ---\nMore")),
              QStringLiteral("Intro\n--- Page 3 ---\nMore"));
    // The words "--- Page" with the space are enough to count as a marker, at any place in a line
    // and without a number. "---Page 2---" below lacks that space, so it is treated as body text
    // and a marker is put before it.
    EXPECT_EQ(ensurePageMarker(QStringLiteral("see --- Page without number")),
              QStringLiteral("see --- Page without number"));
    EXPECT_EQ(ensurePageMarker(QStringLiteral("---Page 2---")), QStringLiteral("--- Page 1 ---\n---Page 2---"));
    EXPECT_EQ(ensureFirstPageMarker(QStringLiteral("x")), ensurePageMarker(QStringLiteral("x")));
}

TEST(TextConverter, EncodingsAreTriedInTheirOrder) {
    const QString words = QStringLiteral("Grüße, 東京 and € signs");
    const QByteArray utf16le = QByteArray("\xFF\xFE", 2) + encoded(QStringConverter::Utf16LE, words);
    // Order matters among the marks: FF FE 00 00 for UTF-32 LE begins with FF FE for UTF-16 LE, so
    // the longer mark has to be recognised first. Lengths are passed wherever a sample holds NULs,
    // since a plain literal would end at the first one. The odd-length sample FF FE 41 cannot be
    // whole UTF-16 units, so it falls through to Latin 1 and its mark becomes the visible "ÿþ".
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"UTF-8", words.toUtf8(), words},
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF", 3) + words.toUtf8(), words},
        {"UTF-16 LE with BOM", utf16le, words},
        {"UTF-16 BE with BOM", QByteArray("\xFE\xFF", 2) + encoded(QStringConverter::Utf16BE, words), words},
        {"UTF-32 LE with BOM", QByteArray("\xFF\xFE\x00\x00", 4) + encoded(QStringConverter::Utf32LE, words), words},
        {"UTF-32 BE with BOM", QByteArray("\x00\x00\xFE\xFF", 4) + encoded(QStringConverter::Utf32BE, words), words},
        // Without a mark, UTF-16 is told by the NULs on one side of its pairs, before UTF-8 (of which
        // ASCII-only UTF-16 is valid) and the single-byte encodings.
        {"UTF-16 LE without BOM, ASCII", QByteArray("H\0i\0", 4), QStringLiteral("Hi")},
        {"UTF-16 LE without BOM", encoded(QStringConverter::Utf16LE, QStringLiteral("é")), QStringLiteral("é")},
        {"UTF-16 LE without BOM, words", encoded(QStringConverter::Utf16LE, words), words},
        {"UTF-16 BE without BOM, words", encoded(QStringConverter::Utf16BE, words), words},
        {"UTF-16 LE without BOM, Greek",
         encoded(QStringConverter::Utf16LE, QStringLiteral("Καλημέρα κόσμε, τι κάνεις;")),
         QStringLiteral("Καλημέρα κόσμε, τι κάνεις;")},
        {"UTF-16 BE without BOM, a line", encoded(QStringConverter::Utf16BE, QStringLiteral("UTF-16 text\n")),
         QStringLiteral("UTF-16 text\n")},
        {"UTF-16 with BOM but odd length",
         QByteArray("\xFF\xFE"
                    "A",
                    3),
         QStringLiteral("ÿþA")},
        // ISO Latin 1 reads every byte, so Windows-1252 text comes out with C1 controls in place of quotes.
        {"Windows-1252", QByteArray("caf\xE9 \x93quoted\x94"), QStringLiteral("café \u0093quoted\u0094")},
        {"invalid UTF-8", QByteArray("\xC3\x28 ok"), QStringLiteral("Ã( ok")},
        {"overlong UTF-8", QByteArray("\xC0\xAF", 2), QStringLiteral("À¯")},
        {"encoded surrogate", QByteArray("\xED\xA0\x80", 3), QStringLiteral("í\u00A0\u0080")},
        {"empty", QByteArray(), QString()},
    };
    ScopedTempDir tmp;
    for (const auto& c : cases) {
        // No sample contains a marker of its own, so exactly one is expected in front; for the
        // empty file the marker line is the whole result.
        EXPECT_EQ(readAs(tmp.path(), c.bytes), QStringLiteral("--- Page 1 ---\n") + c.text) << c.name;
        // The decoder adds no marker. Its result is an optional, so the empty sample must give an
        // empty text and not an absent one, which would compare unequal.
        EXPECT_EQ(TextConverter::decode(c.bytes), c.text) << c.name;
    }
}

TEST(TextConverter, ContentThatIsNotTextIsRefused) {
    // On Linux this path opens the running test program itself, which gives a real binary without
    // a fixture. At most the first 1 MiB is used.
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray program = self.read(1 << 20);
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7F
    // escape.
    ASSERT_TRUE(program.startsWith("\x7F"
                                   "ELF"));
    // The fixed seed gives the same noise in each run, so the outcome cannot change by chance. The
    // buffer is filled as 32-bit words: 1,048,576 bytes are 262,144 words, with none left over.
    QRandomGenerator generator(51);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    // The line has 26 bytes, so 400 of them make 10,400. A NUL placed after one such block
    // therefore lies beyond the first 8,192 bytes, and two blocks with 20 NULs between them make
    // 20,820.
    const QByteArray prose = QByteArray("A line of ordinary prose.\n").repeated(400); // past 8 KiB
    // After the mark the units are D83D, a high surrogate, and 0041, the letter A. The surrogate
    // has no partner, so the data is not valid UTF-16 in spite of its mark.
    const QByteArray utf16Unpaired("\xFF\xFE\x3D\xD8"
                                   "A\0",
                                   6);
    const struct {
        const char* name;
        QByteArray bytes;
        bool text;
    } cases[] = {
        {"a program", program, false},
        {"random bytes", noise, false},
        {"UTF-16 with BOM and an unpaired surrogate", utf16Unpaired, false},
        {"UTF-32 LE without BOM", QByteArray("A\0\0\0B\0\0\0", 8), false},
        {"a NUL near the start", "Title\n" + QByteArray(1, '\0') + prose, false},
        // Text with a stray NUL far in stays text.
        {"one NUL past 8 KiB", prose + QByteArray(1, '\0') + prose, true},
        // Past 8 KiB, more than one NUL in a thousand bytes is not text: 20 of 20,820 bytes are, 21 are not.
        {"20 NULs in 20,820 bytes", prose + QByteArray(20, '\0') + prose, true},
        {"21 NULs in 20,821 bytes", prose + QByteArray(21, '\0') + prose, false},
        {"ordinary prose", prose, true},
    };
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/file.txt");
    for (const auto& c : cases) {
        EXPECT_EQ(TextConverter::decode(c.bytes).has_value(), c.text) << c.name;
        // The cases share one path, so a failed write has to end the test: the conversion below
        // would otherwise judge the previous case's bytes.
        ASSERT_TRUE(writeBytes(path, c.bytes));
        const QString error = errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)));
        EXPECT_EQ(error, c.text ? QStringLiteral("<no error>")
                                : QStringLiteral("Conversion failed: Failed to read text file (unsupported encoding)"))
            << c.name;
    }
}

TEST(TextConverter, TextWithAMarkerAnywhereIsLeftAsItIs) {
    ScopedTempDir tmp;
    EXPECT_EQ(readAs(tmp.path(), "Intro\n--- Page 3 ---\nBody"), QStringLiteral("Intro\n--- Page 3 ---\nBody"));
    EXPECT_EQ(readAs(tmp.path(), "A --- Page reference"), QStringLiteral("A --- Page reference"));
}

TEST(TextConverter, MissingAndUnreadableFiles) {
    ScopedTempDir tmp;
    VTDocs& docs = VTDocs::shared();
    auto conversionErrorOf = [&](const QString& path) { return errorOf(docs.convertFile(QUrl::fromLocalFile(path))); };
    EXPECT_EQ(conversionErrorOf(tmp.path() + QStringLiteral("/absent.txt")), QStringLiteral("File not found"));
    // A directory with a .txt name exists, so it gets past the "File not found" check and fails at
    // reading. The message has no "(unsupported encoding)" part, which is kept for bytes that were
    // read but not decoded.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/folder.txt")));
    EXPECT_EQ(conversionErrorOf(tmp.path() + QStringLiteral("/folder.txt")),
              QStringLiteral("Conversion failed: Failed to read text file"));
}

TEST(TextConverter, HandsItsTextToThePostProcessorWhateverTheOptions) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/notes.md");
    ASSERT_TRUE(writeBytes(path, QByteArray("\xFF\xFE", 2) +
                                     encoded(QStringConverter::Utf16LE, QStringLiteral("# Plan\n\nStep one"))));
    // The expectation is computed by the post-processor from the decoded text with its marker
    // already added. This checks the order of the steps and the default configuration, and stays
    // valid when the post-processor's own rules change.
    const QString expected =
        TextPostProcessor::process(QStringLiteral("--- Page 1 ---\n# Plan\n\nStep one"), ProcessingConfig::defaults());

    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))), expected);

    // These options differ from the first conversion's, yet the same result is expected: plain
    // text conversion must not depend on OCR, table or heading settings.
    ConversionOptions odd;
    odd.enableOCR = false;
    odd.tableDetectionMode = ConversionOptions::TableDetectionMode::strict;
    odd.headingDetection = ConversionOptions::HeadingDetectionMode::sizeOnly;
    TextConverter converter;
    EXPECT_EQ(runTask(converter.convertToMarkdown(QUrl::fromLocalFile(path), odd)), expected);
    EXPECT_TRUE(converter.canConvert(FileType::text));
    EXPECT_FALSE(converter.canConvert(FileType::rtf));
    EXPECT_FALSE(converter.canConvert(FileType::html));
}

TEST(TextDecoding, CodePagesReadStrictly) {
    // Here 0x93 and 0x94 become curly quotes, whereas the converter's own fallback reads them as
    // Latin 1 control characters.
    EXPECT_EQ(TextDecoding::windows1252("\x93quote\x94 \x80"), QStringLiteral("“quote” €"));
    // Byte 0x81 has no character in Windows-1252, so the whole text is refused instead of getting
    // a replacement character. The same byte is "ü" in IBM437 below.
    EXPECT_FALSE(TextDecoding::windows1252("bad \x81 byte").has_value());
    EXPECT_EQ(TextDecoding::macRoman("caf\x8E \xD2hi\xD3"), QStringLiteral("café “hi”"));
    EXPECT_EQ(TextDecoding::codePage("\x82\xA0", "Shift_JIS"), QStringLiteral("あ"));
    EXPECT_EQ(TextDecoding::codePage("\x81", "IBM437"), QStringLiteral("ü"));
    EXPECT_FALSE(TextDecoding::codePage("x", "no-such-code-page").has_value());
    EXPECT_FALSE(TextDecoding::ascii("caf\xC3\xA9").has_value());
    // The three bytes of the UTF-8 mark are dropped, so they do not appear as a character at the
    // start of the text.
    EXPECT_EQ(TextDecoding::utf8("\xEF\xBB\xBFhi"), QStringLiteral("hi"));
}
