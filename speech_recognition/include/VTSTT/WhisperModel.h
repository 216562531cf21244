#pragma once

#include "VTSTT/WhisperTranscriber.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The three files of a Whisper model exported for the offline recogniser, in one folder:
// "<model>-encoder.int8.onnx", "<model>-decoder.int8.onnx" and "<model>-tokens.txt".
struct WhisperModelFiles {
    QString folder;
    QString model = QStringLiteral("small");

    QString encoderName() const { return model + QStringLiteral("-encoder.int8.onnx"); }
    QString decoderName() const { return model + QStringLiteral("-decoder.int8.onnx"); }
    QString tokensName() const { return model + QStringLiteral("-tokens.txt"); }
    QStringList names() const { return {encoderName(), decoderName(), tokensName()}; }
    QString encoder() const { return folder + QLatin1Char('/') + encoderName(); }
    QString decoder() const { return folder + QLatin1Char('/') + decoderName(); }
    QString tokens() const { return folder + QLatin1Char('/') + tokensName(); }
};

// What the checks read from the model; the language codes are the ones the model knows.
struct WhisperModelInfo {
    int vocabularySize = 0;
    bool multilingual = false;
    QStringList languageCodes;
};

// Thrown by the checks and the loader; what() names the file and what is wrong with it.
class WhisperModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks every file the way the library will read it, so that nothing reaches the library that
// would make it end the process: both ONNX files whole, with the inputs, outputs and metadata the
// Whisper loader needs (values in range), and a tokens file of "<symbol> <id>" lines. Throws
// WhisperModelError.
WhisperModelInfo checkWhisperModel(const WhisperModelFiles& files);

// The folder that holds the engine's libraries for this program: lib/vantiro beside the
// installed executable, or the build tree's copy when it runs from the build tree; none when
// neither has them.
std::optional<QString> sherpaLibraryFolder();

// Loads the libraries (once per process, on first use) and a recogniser over the checked model.
// Throws WhisperModelError; an exception the library throws is caught and reported the same way.
std::shared_ptr<WhisperTranscriber> createSherpaTranscriber(const WhisperModelFiles& files,
                                                            const QString& libraryFolder, int threads);
