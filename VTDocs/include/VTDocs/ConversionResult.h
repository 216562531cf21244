#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <optional>

// A conversion outcome as a value, for callers that collect results instead of catching errors.
struct ConversionResult {
    ConversionResult(QUrl sourceURL, std::optional<QString> markdown, std::exception_ptr error,
                     QList<QUrl> extractedImages, QVariantMap metadata)
        : sourceURL(std::move(sourceURL)), markdown(std::move(markdown)), error(std::move(error)),
          extractedImages(std::move(extractedImages)), metadata(std::move(metadata)) {}

    const QUrl sourceURL;
    const std::optional<QString> markdown;
    const std::exception_ptr error;
    const QList<QUrl> extractedImages;
    const QVariantMap metadata;

    bool isSuccess() const { return !error && markdown.has_value(); }
};
