/*
 * Block rendering, whole-text processing, the default configuration and whitespace trimming are
 * checked against literal results or against a second way of computing them. Rendering works on
 * one hand-built block at a time and must change nothing but its content. Processing is also run
 * from several threads at once, which holds only while calls share no changeable state.
 */
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/TextTrimming.h"

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using Block = TextPostProcessor::ContentBlock;
using Type = TextPostProcessor::ContentBlockType;

namespace {
// The line numbers and metadata are arbitrary but not default values, so a rendering that loses or
// resets them is noticed. Content without a line break still counts as one line and gives the
// range {4, 5}.
Block block(Type type, const QString& content) {
    Block b;
    b.type = type;
    b.content = content;
    b.originalLines = content.split(u'\n');
    b.lineNumbers = {4, 4 + int(b.originalLines.size())};
    b.metadata = {{"hasEquations", true}};
    return b;
}
} // namespace

TEST(ProcessingConfig, Defaults) {
    const ProcessingConfig& d = ProcessingConfig::defaults();
    EXPECT_TRUE(d.preserveMathematicalContent);
    EXPECT_TRUE(d.aggressiveHeaderDetection);
    EXPECT_TRUE(d.preserveTableStructure);
    EXPECT_TRUE(d.enableAdvancedListProcessing);
    EXPECT_EQ(d.documentType, ProcessingConfig::DocumentType::general);
    EXPECT_FALSE(d.languageHint.has_value());
    // Equal addresses mean that the defaults are one shared object, not a new one for each call.
    EXPECT_EQ(&d, &ProcessingConfig::defaults());
    const ProcessingConfig custom(false, true, false, true, ProcessingConfig::DocumentType::legal,
                                  QStringLiteral("ja"));
    EXPECT_FALSE(custom.preserveMathematicalContent);
    EXPECT_EQ(custom.documentType, ProcessingConfig::DocumentType::legal);
    EXPECT_EQ(custom.languageHint, QStringLiteral("ja"));
}

TEST(TextPostProcessor, FixedBlockRenderings) {
    // The mathematical sample shows three rules: outer whitespace goes, blank lines inside go, but
    // the indentation of a later line such as " z = 2" stays. Code is kept as it is, so its own
    // final line break leaves an empty line before the closing fence.
    const struct {
        Type type;
        const char* content;
        const char* rendered;
    } cases[] = {
        {Type::mathematicalBlock, "\n x = y + 1\n\n\n z = 2 \n", "```math\nx = y + 1\n z = 2\n```"},
        {Type::codeBlock, "  int x;\n", "```\n  int x;\n\n```"},
        {Type::citationBlock, " \n[1] Smith, 2020.\t\n", "[1] Smith, 2020."},
        {Type::captionBlock, "  Figure 2: Results \n", "*Figure 2: Results*"},
        {Type::pageMarker, "--- Page 2 ---", "--- Page 2 ---"},
        {Type::separator, "----", "----"},
        {Type::emptyLine, "", ""},
    };
    for (const auto& c : cases) {
        const Block in = block(c.type, QString::fromUtf8(c.content));
        const Block out = TextPostProcessor::renderBlock(in, ProcessingConfig::defaults());
        EXPECT_EQ(out.content.toStdString(), std::string(c.rendered)) << int(c.type);
        // Only the content changes.
        EXPECT_EQ(out.type, in.type);
        EXPECT_EQ(out.originalLines, in.originalLines);
        EXPECT_EQ(out.lineNumbers, in.lineNumbers);
        EXPECT_EQ(out.metadata, in.metadata);
    }
}

TEST(TextPostProcessor, EmptyTextStaysEmptyAndCallsAreIndependent) {
    EXPECT_EQ(TextPostProcessor::process(QString(), ProcessingConfig::defaults()), QString());
    const QString text = QStringLiteral("--- Page 1 ---\nSome words\nand more");
    const QString once = TextPostProcessor::process(text, ProcessingConfig::defaults());
    // Eight runs on the global thread pool are compared with one made beforehand. Asking for a
    // result waits for that run to finish.
    QList<QFuture<QString>> runs;
    for (int i = 0; i < 8; ++i)
        runs.append(
            QtConcurrent::run([text] { return TextPostProcessor::process(text, ProcessingConfig::defaults()); }));
    for (auto& run : runs)
        EXPECT_EQ(run.result(), once);
}

TEST(TextTrimming, InPlaceTrimsAsTheCopyDoes) {
    // The samples cover a null text, whitespace alone, nothing to trim, both ends, and Unicode
    // separators such as U+2028 and U+3000. Null and empty strings compare equal in Qt, so the two
    // forms may differ in that.
    for (const QString& text :
         {QString(), QStringLiteral(" \n\t"), QStringLiteral("word"), QStringLiteral("\n\n a b \n\n"),
          QString::fromUtf8("\u2028\u00a0x\u3000y\u2029\r\n"), QStringLiteral("x\n\n")}) {
        // The copy shares its data with the original until it is changed, so trimming in place
        // must leave the original intact for the comparison.
        QString inPlace = text;
        TextTrimming::trimInPlace(inPlace);
        EXPECT_EQ(inPlace, TextTrimming::trimmed(text)) << text.toStdString();
    }
}
