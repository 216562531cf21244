/*
 * Checks a Whisper model's files, so that a bad one surfaces as an exception, and finds the folder
 * of the native library. readOnnx() maps a model file and walks it with Wire, collecting metadata
 * and counting graph inputs and outputs; checkWhisperModel() then tests those counts, the
 * encoder's metadata and the token table. The first broken rule throws WhisperModelError through
 * fail(), so a WhisperModelInfo is returned only when the checks have all passed.
 */
#include "VTSTT/WhisperModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

// Never returns, which lets callers use a value right after testing it, as the number lambda does
// with *value.
[[noreturn]] void fail(const QString& what) {
    throw WhisperModelError(what.toStdString());
}

// A walk over protobuf's wire format: enough of an ONNX ModelProto to read its metadata and the
// names of its graph's inputs and outputs, and to make sure the whole file is well formed.
class Wire {
public:
    // Only a view: the bytes belong to the mapping in readOnnx() and must outlive each Wire,
    // nested ones included. bytes() copies, so the metadata can outlive the file.
    Wire(const uchar* data, qint64 size) : m_p(data), m_end(data + size) {}
    bool atEnd() const { return m_p == m_end; }

    // Seven bits per byte, lowest group first, with the top bit meaning that more follow: 0xAC
    // 0x02 gives 44 + (2 << 7) = 300. A number still unfinished after ten bytes is refused.
    bool varint(quint64& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_p == m_end)
                return false;
            const uchar byte = *m_p++;
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    // One field: its number and, for length-delimited ones, its bytes; other kinds are skipped.
    bool field(quint32& number, Wire* nested) {
        quint64 key = 0;
        if (!varint(key) || (key >> 3) == 0 || (key >> 3) > std::numeric_limits<quint32>::max())
            return false;
        // The key holds the field number above three bits of wire type: 0x3A is 58, so field 7
        // with type 2.
        number = quint32(key >> 3);
        quint64 skip = 0;
        switch (key & 7) {
        case 0:
            return varint(skip);
        case 1:
            skip = 8;
            break;
        case 5:
            skip = 4;
            break;
        case 2:
            if (!varint(skip))
                return false;
            // Tested before moving: a length past the end, as in a truncated file, would carry m_p
            // beyond m_end, and atEnd() compares for equality, so the walk would not stop.
            if (skip > quint64(m_end - m_p))
                return false;
            if (nested)
                *nested = Wire(m_p, qint64(skip));
            m_p += skip;
            return true;
        default:
            return false;
        }
        if (skip > quint64(m_end - m_p))
            return false;
        m_p += skip;
        // A fixed-size value gives an empty view. A varint field leaves nested untouched, so
        // readOnnx() relies on starting each one empty.
        if (nested)
            *nested = Wire(m_p, 0);
        return true;
    }
    QByteArray bytes() const { return QByteArray(reinterpret_cast<const char*>(m_p), m_end - m_p); }

private:
    const uchar* m_p;
    const uchar* m_end;
};

struct OnnxSummary {
    QHash<QByteArray, QByteArray> metadata;
    int inputs = 0;
    int outputs = 0;
};

// ModelProto: 7 graph, 14 metadata_props (1 key, 2 value); GraphProto: 11 input, 12 output.
OnnxSummary readOnnx(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!QFileInfo(path).isFile())
        fail(QStringLiteral("%1 is missing from %2").arg(name, QFileInfo(path).absolutePath()));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString()));
    if (file.size() < 16)
        fail(QStringLiteral("%1 is not an ONNX model (%2 bytes)").arg(name).arg(file.size()));
    // Mapped rather than read: the walk steps over the weights by their length without loading
    // them. The mapping ends with file, when this function returns.
    const uchar* data = file.map(0, file.size());
    if (!data)
        fail(QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString()));
    OnnxSummary summary;
    bool graph = false;
    Wire model(data, file.size());
    while (!model.atEnd()) {
        quint32 number = 0;
        Wire part(nullptr, 0);
        if (!model.field(number, &part))
            fail(QStringLiteral("%1 is damaged or incomplete (not a whole ONNX model)").arg(name));
        if (number == 14) {
            QByteArray key, value;
            while (!part.atEnd()) {
                quint32 n = 0;
                Wire item(nullptr, 0);
                if (!part.field(n, &item))
                    fail(QStringLiteral("%1 has damaged metadata").arg(name));
                if (n == 1)
                    key = item.bytes();
                else if (n == 2)
                    value = item.bytes();
            }
            summary.metadata.insert(key, value);
        } else if (number == 7) {
            graph = true;
            while (!part.atEnd()) {
                quint32 n = 0;
                // No nested view is asked for: inputs and outputs are counted by field number and
                // their contents stepped over.
                if (!part.field(n, nullptr))
                    fail(QStringLiteral("%1 has a damaged graph").arg(name));
                summary.inputs += n == 11;
                summary.outputs += n == 12;
            }
        }
    }
    if (!graph)
        fail(QStringLiteral("%1 has no graph").arg(name));
    return summary;
}

// The library reads numbers with atoi and ends the process on a negative one; we ask for plain
// decimal digits.
std::optional<qint64> decimal(const QByteArray& text) {
    // Nine digits top out at 999999999, which fits a 32-bit int, so neither the library's atoi nor
    // the int cast of the vocabulary size can overflow. "-1", "+5" and an empty text are all
    // refused.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    return text.toLongLong();
}

} // namespace

WhisperModelInfo checkWhisperModel(const WhisperModelFiles& files) {
    const OnnxSummary encoder = readOnnx(files.encoder());
    const OnnxSummary decoder = readOnnx(files.decoder());
    const QString encoderName = files.encoderName();
    if (encoder.inputs != 1 || encoder.outputs != 2)
        fail(QStringLiteral("%1 is not a Whisper encoder (%2 inputs, %3 outputs; 1 and 2 expected)")
                 .arg(encoderName)
                 .arg(encoder.inputs)
                 .arg(encoder.outputs));
    if (decoder.inputs != 6 || decoder.outputs < 3 || decoder.outputs > 4)
        fail(QStringLiteral("%1 is not a Whisper decoder (%2 inputs, %3 outputs; 6 and 3 expected)")
                 .arg(files.decoderName())
                 .arg(decoder.inputs)
                 .arg(decoder.outputs));

    // A missing key yields an empty value, which decimal() refuses, so absent and malformed
    // entries end in the same error.
    auto number = [&](const char* key) -> qint64 {
        const auto value = decimal(encoder.metadata.value(key));
        if (!value)
            fail(QStringLiteral("%1: metadata \"%2\" is missing or not a number").arg(encoderName, key));
        return *value;
    };
    WhisperModelInfo info;
    const qint64 vocabulary = number("n_vocab");
    if (vocabulary < 4)
        fail(QStringLiteral("%1: \"n_vocab\" is %2").arg(encoderName).arg(vocabulary));
    info.vocabularySize = int(vocabulary);
    const qint64 mels = number("n_mels");
    if (mels != 80 && mels != 128)
        fail(QStringLiteral("%1: \"n_mels\" is %2 (80 or 128 expected)").arg(encoderName).arg(mels));
    for (const char* key : {"n_text_layer", "n_text_ctx", "n_text_state"})
        if (number(key) < 1)
            fail(QStringLiteral("%1: \"%2\" is 0").arg(encoderName, key));
    if (number("n_text_ctx") < 8)
        fail(QStringLiteral("%1: \"n_text_ctx\" is too small").arg(encoderName));
    // Ids run from 0 to vocabulary - 1: with a vocabulary of 51865, 51864 passes and 51865 is
    // refused.
    auto token = [&](const char* key) {
        if (number(key) >= vocabulary)
            fail(QStringLiteral("%1: token \"%2\" is outside the vocabulary").arg(encoderName, key));
    };
    for (const char* key : {"sot", "eot", "blank_id", "translate", "transcribe", "no_timestamps", "no_speech"})
        token(key);
    const qint64 multilingual = number("is_multilingual");
    info.multilingual = multilingual != 0;

    // Splitting an empty value gives one empty part, not none, so a missing key fails here instead
    // of returning an empty list. Blanks around ids are trimmed: "5, 7" gives 5 and 7.
    auto tokenList = [&](const char* key) {
        QList<qint64> ids;
        for (const QByteArray& part : encoder.metadata.value(key).split(',')) {
            const auto id = decimal(part.trimmed());
            if (!id || *id >= vocabulary)
                fail(QStringLiteral("%1: metadata \"%2\" is missing or holds a token outside the vocabulary")
                         .arg(encoderName, key));
            ids.append(*id);
        }
        return ids;
    };
    const auto sotSequence = tokenList("sot_sequence");
    if (sotSequence.size() < (info.multilingual ? 3 : 1))
        fail(QStringLiteral("%1: \"sot_sequence\" is too short").arg(encoderName));
    // For a model that is not multilingual, languageCodes stays empty and the language entries are
    // not looked at.
    if (info.multilingual) {
        const auto languageTokens = tokenList("all_language_tokens");
        const QByteArray codes = encoder.metadata.value("all_language_codes");
        for (const QByteArray& code : codes.split(',')) {
            if (code.trimmed().isEmpty())
                fail(QStringLiteral("%1: metadata \"all_language_codes\" is missing or has an empty code")
                         .arg(encoderName));
            info.languageCodes.append(QString::fromUtf8(code));
        }
        // There must be one code per token: 99 tokens beside 100 codes are refused.
        if (info.languageCodes.size() != languageTokens.size())
            fail(QStringLiteral("%1: %2 language tokens but %3 language codes")
                     .arg(encoderName)
                     .arg(languageTokens.size())
                     .arg(info.languageCodes.size()));
    }

    // "<symbol> <id>" per line; the library ends the process on a line of three fields or a
    // non-numeric id, and misreads a line without the blank between symbol and id.
    const QString tokensName = files.tokensName();
    QFile tokens(files.tokens());
    if (!QFileInfo(files.tokens()).isFile())
        fail(QStringLiteral("%1 is missing from %2").arg(tokensName, files.folder));
    // Tested before readAll(), which loads the whole file; the limit is 67108864 bytes.
    if (tokens.size() > 64 * 1024 * 1024)
        fail(QStringLiteral("%1 is too large").arg(tokensName));
    if (!tokens.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1 cannot be read: %2").arg(tokensName, tokens.errorString()));
    const QList<QByteArray> lines = tokens.readAll().split('\n');
    QSet<qint64> ids;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Only the last piece may be empty; a blank line in the middle falls through and fails for
        // want of two fields.
        if (line.isEmpty() && i == lines.size() - 1)
            break; // the final newline
        const QList<QByteArray> fields = line.simplified().split(' ');
        const auto id = fields.size() == 2 ? decimal(fields[1]) : std::nullopt;
        // "IQ== 0" splits into the symbol IQ== and id 0 and passes; "IQ== 0 1" has three fields,
        // so id stays empty and the line is refused.
        bool base64 = fields.size() == 2 && !fields[0].isEmpty();
        for (char c : fields.value(0))
            base64 = base64 && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=');
        // Ids may come in any order and leave gaps, since only their range and repeats are tested.
        if (!base64 || !id || *id >= vocabulary || ids.contains(*id))
            fail(QStringLiteral("%1: line %2 is not \"<symbol> <id>\" with a new id below %3")
                     .arg(tokensName)
                     .arg(i + 1)
                     .arg(vocabulary));
        ids.insert(*id);
    }
    // Reached without ids only when the file holds no line at all; a lone newline has already
    // failed above as a blank first line.
    if (ids.isEmpty())
        fail(QStringLiteral("%1 is empty").arg(tokensName));
    return info;
}

// Returns the first candidate folder that holds the library, trying the installed one first;
// nullopt makes createBuiltInTranscriber() throw.
std::optional<QString> sherpaLibraryFolder() {
    const QString here = QCoreApplication::applicationDirPath();
    // Installed: bin/../lib/vantiro; in the build tree the executables sit one or two folders
    // below its top, where the build unpacked the libraries.
    for (const QString& relative : {QStringLiteral("../lib/vantiro"), QStringLiteral("../sherpa-onnx/lib"),
                                    QStringLiteral("../../sherpa-onnx/lib")}) {
        // cleanPath() resolves the dots in the text alone: /opt/app/bin with ../../sherpa-onnx/lib
        // gives /opt/sherpa-onnx/lib.
        const QString folder = QDir::cleanPath(here + QLatin1Char('/') + relative);
        if (QFileInfo(folder + QStringLiteral("/libsherpa-onnx-c-api.so")).isFile())
            return folder;
    }
    return std::nullopt;
}
