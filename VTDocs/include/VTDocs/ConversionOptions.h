#pragma once

#include <QStringList>
#include <QUrl>

#include <optional>

// The settings handed to every converter call.
struct ConversionOptions {
    enum class TableDetectionMode { automatic, strict, relaxed };
    enum class HeadingDetectionMode { automatic, styleOnly, sizeOnly };

    bool enableOCR = true;
    QStringList ocrLanguages{QStringLiteral("en")};
    bool preserveFormatting = true;
    bool extractImages = true;
    std::optional<QUrl> imageOutputDirectory;
    TableDetectionMode tableDetectionMode = TableDetectionMode::automatic;
    HeadingDetectionMode headingDetection = HeadingDetectionMode::automatic;

    // The shared default value, created once on first use (the name "default" is taken in C++).
    static const ConversionOptions& defaults();

    bool operator==(const ConversionOptions&) const = default;
};
