// libFuzzer target: the text post-processor on any text, under any of its configurations. Its
// result is empty or starts with no white space and ends with exactly one line feed, whole UTF-16.
#include "VTDocs/TextPostProcessor/ProcessingConfig.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the configuration's switches; the rest is the text.
    const uint8_t flags = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const ProcessingConfig config(flags & 1, flags & 2, flags & 4, flags & 8,
                                  (flags & 16) ? ProcessingConfig::DocumentType::academic
                                               : ProcessingConfig::DocumentType::general,
                                  std::nullopt);
    const QString out = TextPostProcessor::process(text, config);
    if (out.isEmpty())
        return 0;
    if (!out.endsWith(u'\n') || out.endsWith(QStringLiteral("\n\n")) || out.front().isSpace()) {
        std::fprintf(stderr, "post-processor: result form broken:\n%s\n", out.toUtf8().constData());
        std::abort();
    }
    if (!QStringView(out).isValidUtf16()) {
        std::fprintf(stderr, "post-processor: broken surrogate pair\n");
        std::abort();
    }
    return 0;
}
