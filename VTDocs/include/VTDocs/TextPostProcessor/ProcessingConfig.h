#pragma once

#include <QString>

#include <optional>

// The text post-processor's options.
struct ProcessingConfig {
    enum class DocumentType { academic, legal, technical, general, financial, manual };

    bool preserveMathematicalContent = true;
    bool aggressiveHeaderDetection = true;
    bool preserveTableStructure = true;
    bool enableAdvancedListProcessing = true;
    DocumentType documentType = DocumentType::general;
    std::optional<QString> languageHint;

    ProcessingConfig() = default;
    ProcessingConfig(bool preserveMathematicalContent, bool aggressiveHeaderDetection, bool preserveTableStructure,
                     bool enableAdvancedListProcessing, DocumentType documentType,
                     std::optional<QString> languageHint)
        : preserveMathematicalContent(preserveMathematicalContent),
          aggressiveHeaderDetection(aggressiveHeaderDetection), preserveTableStructure(preserveTableStructure),
          enableAdvancedListProcessing(enableAdvancedListProcessing), documentType(documentType),
          languageHint(std::move(languageHint)) {}

    // What every converter passes; created once on first use (the name "default" is taken in C++).
    static const ProcessingConfig& defaults();

    bool operator==(const ProcessingConfig&) const = default;
};
