/*
 * Hands page and file reads to the shared VTDocs converter through one reader, built on first use
 * and returned by reference, so callers never own it.
 */
#include "focus/DocumentReader.h"

#include "VTDocs/VTDocs.h"

namespace {

class VTDocsReader final : public DocumentReader {
public:
    QCoro::Task<QString> readWebPage(QUrl url, std::stop_token stop) override {
        return VTDocs::shared().convertWebPage(std::move(url), std::move(stop));
    }
    QCoro::Task<QString> readFile(QUrl fileUrl) override { return VTDocs::shared().convertFile(std::move(fileUrl)); }
};

} // namespace

DocumentReader& DocumentReader::shared() {
    static VTDocsReader reader;
    return reader;
}
