// The local Whisper engine as a whole process: the load of a model folder (libraries, both ONNX
// sessions), the warm-up, and the transcription of the LibriVox recordings of
// pocketsphinx-testdata in two passes exactly as WhisperEngine does it, scored by sclite against
// their transcripts; also the stop-to-text time of a 5-second utterance and the peak memory.
//
//     build/bench/speech/WhisperBench MODEL_FOLDER [--threads N] [--model small]
//
// MODEL_FOLDER holds <model>-encoder.int8.onnx, <model>-decoder.int8.onnx, <model>-tokens.txt:
// the downloaded model (~/.local/share/Vantiro/whisper-models/openai_whisper-small), or one
// written by scripts/make-whisper-test-model.
#include "VTSTT/AudioInput.h"
#include "VTSTT/WhisperEngine.h"
#include "VTSTT/WhisperModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

// Ends with a slash, so file names and ids are appended to it directly.
const QString kData = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/librivox/");

// Flushes after each line, so progress shows at once even when the output goes to a pipe or file.
void out(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Reading does not stop the clock, so one clock can be read again later.
double seconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// sclite's word error rate for hypotheses against references (both trn).
std::optional<double> score(const QTemporaryDir& dir, const QStringList& ids, const QStringList& references,
                            const QStringList& hypotheses) {
    // Writes one "text (id)" line per utterance. sclite pairs references with hypotheses by that
    // id, so both files use the same ids, and texts must hold at least as many entries as ids.
    auto write = [&](const QString& file, const QStringList& texts) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QTextStream s(&f);
        for (int i = 0; i < ids.size(); ++i)
            s << texts[i] << " (" << ids[i] << ")\n";
    };
    write(QStringLiteral("ref.trn"), references);
    write(QStringLiteral("hyp.trn"), hypotheses);
    QProcess sclite;
    sclite.start(QStringLiteral("sctk"), {"sclite", "-r", dir.filePath("ref.trn"), "trn", "-h", dir.filePath("hyp.trn"),
                                          "trn", "-i", "rm", "-o", "sum", "stdout"});
    // Waits at most two minutes. If the program cannot be started, the output is empty and the
    // loop below finds no summary line.
    sclite.waitForFinished(120000);
    for (const QString& line : QString::fromUtf8(sclite.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Sum/Avg"))) {
            out(QStringLiteral("sclite: %1").arg(line.simplified()));
            // With the bars gone, "| Sum/Avg | 5 100 | 90.0 7.0 3.0 2.0 12.0 60.0 |" splits into
            // Sum/Avg, sentences, words, correct, substituted, deleted, inserted, error. Field 7
            // is thus the word error rate in percent, here 12.0.
            const QStringList fields =
                line.simplified().remove(QLatin1Char('|')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() >= 8)
                return fields[7].toDouble();
        }
    out(QStringLiteral("sclite failed: is sctk installed?"));
    return std::nullopt;
}

// The references are lower case without punctuation; Whisper writes both.
QString normalised(QString text) {
    // Keeps letters, digits, apostrophes and spaces of any script. Other characters become a space
    // rather than vanish, so "Well-known, don't!" gives "well known don't" and not "wellknown".
    static const QRegularExpression punctuation(QStringLiteral("[^\\p{L}\\p{N}' ]"));
    return text.toLower().replace(punctuation, QStringLiteral(" ")).simplified();
}

// The kernel's high-water mark of resident memory in kB, or -1 where it cannot be read. "VmHWM:
// 204800 kB" gives 204800.
qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

// Exits with 2 on wrong usage, 1 when a step fails or no score comes out, and 0 otherwise. The
// process clock starts before Qt is set up, so the last line covers that too.
int main(int argc, char** argv) {
    QElapsedTimer process;
    process.start();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    WhisperModelFiles files;
    // The ++i takes an option's value along with it, so that the value is not read as the folder.
    // Of several folders the last one counts.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--threads") && i + 1 < args.size())
            threads = args[++i].toInt();
        else if (args[i] == QLatin1String("--model") && i + 1 < args.size())
            files.model = args[++i];
        else
            files.folder = args[i];
    }
    if (files.folder.isEmpty()) {
        out(QStringLiteral("usage: WhisperBench MODEL_FOLDER [--threads N] [--model small]"));
        return 2;
    }
    const auto libraries = sherpaLibraryFolder();
    if (!libraries) {
        out(QStringLiteral("the engine's libraries are not in this build (npm pack at configure time)"));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<WhisperTranscriber> engine;
    try {
        engine = createSherpaTranscriber(files, *libraries, threads);
    } catch (const std::exception& e) {
        out(QStringLiteral("load failed: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    const double load = seconds(clock);
    clock.restart();
    // One second of almost silent audio at 16 kHz. Its text is dropped; the run takes the cost of
    // a first inference out of the timings below.
    engine->transcribe(std::vector<float>(16000, 0.001f), std::nullopt);
    const double warmUp = seconds(clock);
    out(QStringLiteral("model %1, %2 threads: load %3 s, warm-up %4 s")
            .arg(files.folder)
            .arg(threads)
            .arg(load, 0, 'f', 3)
            .arg(warmUp, 0, 'f', 3));

    QFile ids(kData + QStringLiteral("fileids")), transcripts(kData + QStringLiteral("transcription"));
    if (!ids.open(QIODevice::ReadOnly) || !transcripts.open(QIODevice::ReadOnly)) {
        out(QStringLiteral("pocketsphinx-testdata is not installed"));
        return 1;
    }
    const QStringList idLines = QString::fromUtf8(ids.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList refLines = QString::fromUtf8(transcripts.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Strips the sentence marks and the id in parentheses: "<s> hello world </s> (file-1)" leaves
    // "hello world".
    static const QRegularExpression tags(QStringLiteral("</?s>|\\([^)]*\\)"));
    QStringList names, references, hypotheses;
    double audio = 0, busy = 0;
    std::vector<float> first5s;
    // Line i of the ids belongs to line i of the transcripts, so both files must keep the same
    // order; the loop ends with the shorter one.
    for (int i = 0; i < idLines.size() && i < refLines.size(); ++i) {
        const QString id = idLines[i].trimmed();
        const auto contents = WavFileInput::read(kData + id + QStringLiteral(".wav"));
        // The lengths and the 5-second cut below count 16000 samples as one second, which holds
        // only for this format.
        if (contents.rate != 16000 || contents.channels != 1) {
            out(QStringLiteral("%1: not 16 kHz mono").arg(id));
            return 1;
        }
        std::vector<float> samples(contents.samples.begin(), contents.samples.end());
        // Keeps the first 80000 samples of the first recording that is long enough, for the
        // latency test after the loop.
        if (first5s.empty() && samples.size() >= 5 * 16000)
            first5s.assign(samples.begin(), samples.begin() + 5 * 16000);
        // Restarted after the file is read and converted, so only the transcription is timed.
        clock.restart();
        const VTSTTResult result = WhisperEngine::transcribeSamples(engine.get(), samples);
        const double took = seconds(clock);
        const double length = static_cast<double>(samples.size()) / 16000.0;
        audio += length;
        busy += took;
        // A failed transcription stays in the list with its message as the text, so it counts
        // against the error rate instead of dropping out of it.
        const QString text = result.isSuccess() ? result.text() : QStringLiteral("[") + result.error().message() + "]";
        out(QStringLiteral("%1 (%2 s audio, %3 s): %4").arg(id).arg(length, 0, 'f', 2).arg(took, 0, 'f', 3).arg(text));
        names.append(id);
        references.append(QString(refLines[i]).remove(tags).simplified().toLower());
        hypotheses.append(normalised(text));
    }
    // Holds the two files for sclite and deletes them when main returns.
    QTemporaryDir dir;
    const auto wer = score(dir, names, references, hypotheses);
    if (!first5s.empty()) {
        clock.restart();
        WhisperEngine::transcribeSamples(engine.get(), first5s);
        out(QStringLiteral("a 5-second utterance: %1 s from the stop to the text (both passes)")
                .arg(seconds(clock), 0, 'f', 3));
        // One decoding of the same audio in a given language: what a pass costs by itself.
        std::vector<float> other(first5s);
        // Sets the input slightly apart from the audio just transcribed, in case equal samples
        // would be answered from an earlier result.
        other[0] += 1e-6f;
        clock.restart();
        engine->transcribe(other, WhisperEngine::decodingOptions(QStringLiteral("en"), false));
        out(QStringLiteral("one decoding of it in English: %1 s").arg(seconds(clock), 0, 'f', 3));
    }
    // A factor below 1 is faster than real time: 30 s of work for 120 s of audio gives 0.25.
    out(QStringLiteral("transcription: %1 s for %2 s of audio (real-time factor %3)")
            .arg(busy, 0, 'f', 3)
            .arg(audio, 0, 'f', 2)
            .arg(busy / audio, 0, 'f', 3));
    // Shows -1 when sclite gave no score; the exit code then says so too.
    out(QStringLiteral("word error rate: %1 %").arg(wer.value_or(-1)));
    out(QStringLiteral("peak memory %1 MB; whole process %2 s")
            .arg(peakResidentKb() / 1024)
            .arg(seconds(process), 0, 'f', 3));
    return wer ? 0 : 1;
}
