// Word error rate of speech input over the LibriVox recordings of pocketsphinx-testdata, scored by
// sclite against their transcripts: the bare decoder (each file one utterance), our engine fed the
// files through the WAV input in the decoder's chunks, and our whole path (a 48 kHz PulseAudio pipe
// source, capture, resampling, start and stop like a key hold). Also stop-to-result times.
//
// Run inside the test environment (it needs PulseAudio):
//     scripts/test-env build/bench/speech/SpeechWerBench
#include "VTSTT/Resampler.h"
#include "VTSTT/SpeechRecognizer.h"
#include "VTSTT/VTSTT.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

namespace {

constexpr std::size_t kChunk = 2048; // the decoder's chunk; also the WAV input's
const QString kData = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/librivox/");

void out(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Blocks until the program ends, for two minutes at most, and hands back its standard output
// alone. A crash is reported through code as -1, so callers that pass code can tell it from an
// ordinary exit.
QString run(const QString& program, const QStringList& args, int* code = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Waits with the event loop running, so timers and queued signals on this thread are still
// delivered; a plain sleep would hold them up.
void spin(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests the condition before the clock, so one that already holds returns true without any wait.
// The limit is looked at only between two tests, so a slow condition can overrun it.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        spin(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts the recording streams PulseAudio lists under this process's id. When pactl prints no
// usable JSON the list is empty and the count is 0, which the pipe pass reads as "not capturing
// yet".
int captureStreams() {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    int n = 0;
    const auto list =
        QJsonDocument::fromJson(run(QStringLiteral("pactl"), {"-f", "json", "list", "source-outputs"}).toUtf8());
    for (const QJsonValue& v : list.array())
        if (v.toObject()["properties"].toObject()["application.process.id"].toString() == pid)
            ++n;
    return n;
}

// Writes 48 kHz 16-bit audio into the pipe at the pace a speaker would talk: 20 ms at a time.
void playInto(const QString& fifo, const QByteArray& audio) {
    // Opening a FIFO for writing blocks until some process has it open for reading, which is one
    // reason this runs on a thread of its own.
    const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
    if (fd < 0)
        return;
    // Bytes in 20 ms of mono: 48000 / 50 = 960 samples of 2 bytes, so 1920.
    constexpr qsizetype kSlice = 48000 / 50 * 2;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype done = 0, slice = 0; done < audio.size(); ++slice) {
        const qsizetype n = std::min(kSlice, audio.size() - done);
        if (::write(fd, audio.constData() + done, static_cast<size_t>(n)) != n)
            break;
        done += n;
        // Each deadline counts from the start of playback, not from the previous slice, so small
        // delays don't add up: the first slice ends at 20 ms, the fiftieth at 1000 ms. When the
        // writer is late the difference is negative and the sleep returns at once.
        const auto due = std::chrono::milliseconds((slice + 1) * 20);
        std::this_thread::sleep_for(due - std::chrono::milliseconds(clock.elapsed()));
    }
    ::close(fd);
}

// One test file: its id names the WAV file and tags its line for sclite, and its samples are the
// 16-bit input of the bare decoder.
struct Recording {
    QString id;
    QString reference;
    std::vector<std::int16_t> samples;
    double seconds = 0;
};

// Word-level edit distance.
int wordDistance(const QString& a, const QString& b) {
    const QStringList x = a.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList y = b.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A single row of the edit-distance table is kept: after round i, row[j] is the distance
    // between the first i words of a and the first j words of b. For "a b" against "b" it goes
    // from 0 1 to 1 1 to 2 1, so the answer is 1.
    std::vector<int> row(static_cast<std::size_t>(y.size() + 1));
    for (int j = 0; j <= y.size(); ++j)
        row[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= x.size(); ++i) {
        // Holds the previous round's value one column to the left, which the inner loop has
        // overwritten by the time a match or substitution needs it.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); ++j) {
            const int up = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] =
                std::min({up + 1, row[static_cast<std::size_t>(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row.back();
}

// sclite's summary for hypotheses against references (both trn): "Err" and the Sum/Avg line.
std::optional<double> score(const QTemporaryDir& dir, const QString& name, const QList<Recording>& recordings,
                            const QStringList& references, const QStringList& hypotheses) {
    // Writes one line per recording, with its id in parentheses to pair reference and hypothesis.
    // The texts are taken by index, so a list needs an entry for each recording, even an empty
    // one.
    auto write = [&](const QString& file, const QStringList& texts) {
        QFile f(dir.filePath(file));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Declared after the file, so it is destroyed first and flushes its text while the file is
        // still open.
        QTextStream s(&f);
        for (int i = 0; i < recordings.size(); ++i)
            s << texts[i] << " (" << recordings[i].id << ")\n";
    };
    write(name + QStringLiteral(".ref"), references);
    write(name + QStringLiteral(".hyp"), hypotheses);
    int code = -1;
    const QString report = run(QStringLiteral("sctk"),
                               {"sclite", "-r", dir.filePath(name + ".ref"), "trn", "-h", dir.filePath(name + ".hyp"),
                                "trn", "-i", "rm", "-o", "sum", "stdout"},
                               &code);
    for (const QString& line : report.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Sum/Avg"))) {
            out(QStringLiteral("  sclite %1: %2").arg(name, line.simplified()));
            // | Sum/Avg | snt wrd | Corr Sub Del Ins Err S.Err |
            const QStringList fields =
                line.simplified().remove(QLatin1Char('|')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // With the bars removed, field 0 is "Sum/Avg" and field 7 is Err, in percent. A
            // shorter line is passed over, and if no other fits, the score counts as failed.
            if (fields.size() >= 8)
                return fields[7].toDouble();
        }
    out(QStringLiteral("  sclite %1 failed (exit %2)").arg(name).arg(code));
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    auto config = SpeechRecognizer::configForLocale(QLocale(QStringLiteral("en_US")));
    if (!config) {
        out(QStringLiteral("no English PocketSphinx model installed"));
        return 1;
    }
    // Decodes both the original samples and the resampled 48 kHz audio, so those two hypotheses
    // differ only through their input.
    SpeechRecognizer recognizer(*config);

    // The recordings and their transcripts.
    QList<Recording> recordings;
    QFile ids(kData + QStringLiteral("fileids")), transcripts(kData + QStringLiteral("transcription"));
    if (!ids.open(QIODevice::ReadOnly) || !transcripts.open(QIODevice::ReadOnly)) {
        out(QStringLiteral("pocketsphinx-testdata is not installed"));
        return 1;
    }
    const QStringList idLines = QString::fromUtf8(ids.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Ids and transcripts are paired by line position, so both files must list the recordings in
    // the same order.
    const QStringList refLines = QString::fromUtf8(transcripts.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Strips the sentence marks and anything in parentheses: "<s> go on </s> (x1)" becomes "go on"
    // once simplified.
    static const QRegularExpression tags(QStringLiteral("</?s>|\\([^)]*\\)"));
    for (int i = 0; i < idLines.size() && i < refLines.size(); ++i) {
        Recording r;
        r.id = idLines[i].trimmed();
        r.reference = QString(refLines[i]).remove(tags).simplified();
        const auto contents = WavFileInput::read(kData + r.id + QStringLiteral(".wav"));
        // Turns the floats back into 16-bit samples. The clamp matters at full scale: 1.0 becomes
        // 32768, one more than the type can hold, and is cut to 32767.
        for (float s : contents.samples)
            r.samples.push_back(
                static_cast<std::int16_t>(std::clamp(std::nearbyint(s * 32768.0f), -32768.0f, 32767.0f)));
        // Takes the files to be 16 kHz. The length sets how long the pipe pass holds the key.
        r.seconds = static_cast<double>(r.samples.size()) / 16000.0;
        recordings.append(r);
    }
    out(QStringLiteral("%1 recordings").arg(recordings.size()));

    // These lists run parallel to recordings: each pass appends one entry per recording, in order,
    // and the report and scoring index them together.
    QStringList references, bare, viaWav, viaPipe, resampled;
    double bareEnd = 0, wavStop = 0, pipeStop = 0;
    for (const Recording& r : recordings) {
        double end = 0;
        // A failed decode becomes an empty hypothesis, so the lists stay aligned and the missing
        // words count as errors.
        bare.append(recognizer.decode(r.samples, kChunk, &end).value_or(QString()));
        bareEnd += end;
        references.append(r.reference);
    }

    // Our engine, fed each file at its own pace through the WAV input: start, feed, stop.
    auto environment = SpeechEnvironment::standard(QLocale(QStringLiteral("en_US")));
    // Builds recognizers from the same configuration as the bare one, so a difference in the
    // hypotheses comes from the path and not from the model.
    environment->makeRecognizer = [config] { return std::make_shared<SpeechRecognizer>(*config); };
    // One key hold: start, wait until fed says the audio is in, stop, then wait up to a minute for
    // the result. Failure or time-out gives an empty string, so the caller still appends one
    // entry.
    auto utterance = [&](VTSTT& stt, const std::function<bool()>& fed, std::chrono::milliseconds limit,
                         double& stopSeconds) -> QString {
        std::optional<VTSTTResult> result;
        stt.onRecognitionComplete = [&](const VTSTTResult& r) { result = r; };
        stt.startListening();
        spinUntil(fed, limit);
        // Started before stopListening, so work done inside that call counts too. The end is
        // noticed by polling, which makes the figure coarse by about 5 ms.
        QElapsedTimer clock;
        clock.start();
        stt.stopListening();
        spinUntil([&] { return result.has_value(); }, std::chrono::seconds(60));
        stopSeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (!result || !result->isSuccess()) {
            out(QStringLiteral("  no transcript: %1").arg(result ? result->error().errorDescription() : "time-out"));
            return {};
        }
        return result->text();
    };
    for (const Recording& r : recordings) {
        // Borrowed pointer to the input the factory below hands over. It stays null until the
        // engine asks for its input, hence the null test in the feed condition.
        WavFileInput* input = nullptr;
        // The factory refers to this round's locals, so it must not be called after the round
        // ends. The next round, and later the pipe pass, replace it before building another
        // engine.
        environment->makeAudioInput = [&input, &r] {
            auto made = std::make_unique<WavFileInput>(kData + r.id + QStringLiteral(".wav"), kChunk, 128);
            input = made.get();
            return made;
        };
        VTSTT stt(environment);
        viaWav.append(utterance(
            stt, [&] { return input && input->atEnd(); }, std::chrono::seconds(60), wavStop));
    }

    // The whole path: a 48 kHz pipe source as the default microphone.
    const QString fifo = dir.filePath(QStringLiteral("mic.fifo"));
    int code = -1;
    // On success pactl prints the new module's index, which is kept to unload it at the end.
    const QString module =
        run(QStringLiteral("pactl"),
            {"load-module", "module-pipe-source", "source_name=vt_bench", "file=" + fifo, "format=s16le", "rate=48000",
             "channels=1", "source_properties=device.description=Bench_Pipe"},
            &code)
            .trimmed();
    if (code != 0) {
        out(QStringLiteral("no PulseAudio here: run under scripts/test-env"));
        return 1;
    }
    run(QStringLiteral("pactl"), {"set-default-source", "vt_bench"});
    // Qt has to see the new default source before any engine is started on it; spinning lets the
    // device change arrive.
    spinUntil([] { return QMediaDevices::defaultAudioInput().id() == "vt_bench"; }, std::chrono::seconds(5));
    environment->makeAudioInput = [] { return std::make_unique<PulseAudioInput>(); };
    for (const Recording& r : recordings) {
        // Holds headerless 48 kHz, 16-bit mono, the very format the pipe source was loaded with,
        // as nothing in the FIFO describes the audio.
        const QString raw48 = dir.filePath(r.id + QStringLiteral(".48k.raw"));
        // No dither (-D): sox's is random, and it moved one recording's hypothesis by 5 words from
        // run to run.
        run(QStringLiteral("sox"),
            {"-D", kData + r.id + ".wav", "-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1", raw48});
        QFile f(raw48);
        f.open(QIODevice::ReadOnly);
        const QByteArray audio = f.readAll();
        // The same 48 kHz audio through our resampler alone, decoded bare: what the capture adds
        // beyond the conversion shows as the difference between this and the pipe.
        {
            // Two bytes make one sample, and dividing by 32768 maps it to the range from -1 up to
            // just below 1: 16384 becomes 0.5.
            std::vector<float> in(static_cast<std::size_t>(audio.size() / 2));
            const auto* pcm = reinterpret_cast<const std::int16_t*>(audio.constData());
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<float>(pcm[i]) / 32768.0f;
            Resampler resampler(48000, 16000);
            // Hides the printing function of the same name until the end of this block.
            std::vector<float> out;
            resampler.process(in.data(), static_cast<long>(in.size()), out);
            resampler.flush(out);
            std::vector<std::int16_t> samples;
            samples.reserve(out.size());
            for (float v : out)
                samples.push_back(
                    static_cast<std::int16_t>(std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f)));
            resampled.append(recognizer.decode(samples, kChunk).value_or(QString()));
        }
        VTSTT stt(environment);
        std::thread writer;
        // The audio's length plus 600 ms, so the last words get through the pipe and the capture
        // before the stop: 5.2 s of speech is held for 5800 ms.
        const auto hold = std::chrono::milliseconds(static_cast<int>(r.seconds * 1000) + 600);
        QElapsedTimer held;
        viaPipe.append(utterance(
            stt,
            [&] {
                // Playback waits until our capture stream exists, or the first words could be
                // lost. The thread stays joinable until joined, even after it has finished, so
                // this starts it once and pactl is no longer polled afterwards.
                if (!writer.joinable() && captureStreams() == 1) {
                    held.start();
                    writer = std::thread([&] { playInto(fifo, audio); });
                }
                // The timer is read only once the writer exists, since it is started just before
                // it.
                return writer.joinable() && held.elapsed() > hold.count();
            },
            std::chrono::seconds(60), pipeStop));
        // Destroying a joinable thread would end the program, and this one still reads audio by
        // reference. It is not joinable if the capture stream never appeared.
        if (writer.joinable())
            writer.join();
    }
    run(QStringLiteral("pactl"), {"unload-module", module});

    for (int i = 0; i < recordings.size(); ++i) {
        // The first arg call fills %1 to %6 together; each later one takes the lowest marker left,
        // so the order of the three distances matters.
        out(QStringLiteral("%1\n  ref:  %2\n  bare: %3\n  wav:  %4\n  48k:  %5\n  pipe: %6\n  differing words "
                           "from bare: wav %7, 48k resampled %8, pipe %9")
                .arg(recordings[i].id, references[i], bare[i], viaWav[i], resampled[i], viaPipe[i])
                .arg(wordDistance(bare[i], viaWav[i]))
                .arg(wordDistance(bare[i], resampled[i]))
                .arg(wordDistance(bare[i], viaPipe[i])));
    }
    const auto bareWer = score(dir, QStringLiteral("bare"), recordings, references, bare);
    const auto wavWer = score(dir, QStringLiteral("wav"), recordings, references, viaWav);
    const auto pipeWer = score(dir, QStringLiteral("pipe"), recordings, references, viaPipe);
    // Here the bare hypotheses stand in as the references, so this measures how far the engine
    // departs from the decoder, whatever mistakes both make.
    const auto wavAgainstBare = score(dir, QStringLiteral("wav-vs-bare"), recordings, bare, viaWav);
    int worst = 0, worstResampled = 0;
    for (int i = 0; i < recordings.size(); ++i) {
        worst = std::max(worst, wordDistance(bare[i], viaPipe[i]));
        worstResampled = std::max(worstResampled, wordDistance(bare[i], resampled[i]));
    }

    const int n = static_cast<int>(recordings.size());
    // A rate of -1 means that sclite gave no figure.
    out(QStringLiteral("word error rate: bare %1 %, WAV input %2 %, pipe source at 48 kHz %3 %")
            .arg(bareWer.value_or(-1))
            .arg(wavWer.value_or(-1))
            .arg(pipeWer.value_or(-1)));
    out(QStringLiteral("WAV input against the bare hypotheses: %1 % errors").arg(wavAgainstBare.value_or(-1)));
    out(QStringLiteral("48 kHz through our resampler alone: at most %1 word(s) differ from the bare hypothesis of a "
                       "recording")
            .arg(worstResampled));
    out(QStringLiteral("pipe source: at most %1 word(s) differ from the bare hypothesis of a recording").arg(worst));
    out(QStringLiteral("mean bare end-of-utterance %1 s; mean stop-to-result: WAV input %2 s, pipe source %3 s")
            .arg(bareEnd / n, 0, 'f', 3)
            .arg(wavStop / n, 0, 'f', 3)
            .arg(pipeStop / n, 0, 'f', 3));
    // The WAV path must match the bare decoder exactly; the pipe may be up to 2 percentage points
    // worse, with at most one differing word in a recording. With bare at 10.0, a pipe rate of
    // 12.0 passes and 12.1 fails. A missing score fails too: an empty optional never equals 0.0,
    // and the other two are tested before they are read. The resampler's own figure is only
    // reported.
    const bool ok = wavAgainstBare == 0.0 && bareWer && pipeWer && *pipeWer <= *bareWer + 2.0 && worst <= 1;
    out(ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    return ok ? 0 : 1;
}
