#include "focus/DocumentReader.h"

#include "platform/HttpClient.h"

#include <stdexcept>

namespace {

// Until the document-conversion facade is linked in, every read fails with this.
class UnavailableReader final : public DocumentReader {
public:
    QCoro::Task<QString> readWebPage(QUrl) override {
        throw std::runtime_error("Document conversion is not available.");
        co_return QString();
    }
    QCoro::Task<QString> readFile(QUrl) override {
        throw std::runtime_error("Document conversion is not available.");
        co_return QString();
    }
};

} // namespace

DocumentReader& DocumentReader::shared() {
    static UnavailableReader reader;
    return reader;
}

QString describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
