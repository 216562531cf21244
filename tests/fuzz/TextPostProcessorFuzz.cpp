// libFuzzer target: the text post-processor on any text, under any of its configurations. Its
// result is empty or starts with no white space and ends with exactly one line feed, whole UTF-16;
// it is at most a bounded number of times as long as the text; and the text worked in pieces, as a
// long one is, gives the same result.
#include "TextPostProcessor/TextPostProcessorInternal.h"
#include "VTDocs/TextPostProcessor/ProcessingConfig.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& out) {
    std::fprintf(stderr, "post-processor: %s:\n%s\n", what, out.toUtf8().constData());
    std::abort();
}

// Markdown adds marks, fences, separator rows and blank lines to a line, each a bounded number of
// characters: a result many times the text's size comes from a pass that grows faster than it.
constexpr qsizetype kGrowth = 16;
constexpr qsizetype kGrowthAllowance = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the configuration: the four switches, then the document type (every one
    // of them; 0 is the general type, 1 the academic one as before), then a language whose sentences
    // end in other marks.
    using DT = ProcessingConfig::DocumentType;
    static constexpr DT types[8] = {DT::general,   DT::academic, DT::legal,   DT::technical,
                                    DT::financial, DT::manual,   DT::general, DT::general};
    const uint8_t flags = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const ProcessingConfig config(flags & 1, flags & 2, flags & 4, flags & 8, types[(flags >> 4) & 7],
                                  (flags & 128) ? std::optional<QString>(QStringLiteral("ja")) : std::nullopt);
    const QString out = TextPostProcessor::process(text, config);
    if (out.size() > kGrowth * text.size() + kGrowthAllowance)
        fail("result grows faster than the text", out.left(4096));
    if (!out.isEmpty() && (!out.endsWith(u'\n') || out.endsWith(QStringLiteral("\n\n")) || out.front().isSpace()))
        fail("result form broken", out);
    if (!QStringView(out).isValidUtf16())
        fail("broken surrogate pair", out);
    // A long text is cut into pieces worked side by side; any number of them gives the same result.
    const QString pieces = TextPostProcessing::processedInPieces(text, config, 3);
    if (pieces != out)
        fail("three pieces give another result", pieces);
    return 0;
}
