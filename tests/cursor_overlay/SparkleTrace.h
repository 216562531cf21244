#pragma once

// What a process's Wayland trace (WAYLAND_DEBUG=client) says of the sparkle's layer-shell surface:
// its frames, the buffers they use, the frame callbacks they wait for. The trace mixes every
// connection of the process, whose ids may coincide; the sparkle's own lines are those of the
// surface named, and the other connections draw nothing while it shows.
#include <QHash>
#include <QRegularExpression>
#include <QRegularExpressionMatchIterator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

// A provider's reply held until the test lets it go: the sparkle shows "processing" meanwhile. Shared
// with the server's handler, which may still wait on it when the test ends.
struct HeldReply {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    // Until released, or `limit` at most.
    template <typename Duration> void wait(Duration limit) {
        std::unique_lock lock(mutex);
        opened.wait_for(lock, limit, [this] { return open; });
    }
};

// The sparkle's surface is this many pixels on each side (LayerShellOverlay::side).
constexpr int sparkleSide = 20;

struct SparkleTrace {
    int bufferCommits = 0;     // commits of the surface with a buffer attached: frames
    int commitsBeforeDone = 0; // of those, sent before the frame callback of the one before was done
    int attachesWhileHeld = 0; // buffers attached again before the compositor released them
    int buffersCreated = 0;    // wl_buffer objects of the sparkle's size made (Qt's own are others)
    int unmaps = 0;            // commits with no buffer attached (nil)
    int framesSinceUnmap = 0;  // frames after the last of those
    int layerSurfacesMade = 0; // "vantiro-sparkle" layer surfaces asked for
    int surfaceDestroyed = 0;  // destroy requests of the surface or of its layer surface
    QSet<QString> buffersAttached;
};

// One line of the trace: libwayland 1.21 writes interface@id, 1.23 interface#id and may put the
// queue's name in braces before the arrow.
struct TraceLine {
    bool request = false;
    QString interface;
    QString id;
    QString message;
    QString arguments;
};

inline std::optional<TraceLine> traceLine(QStringView line) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\[\s*[\d.]+\]\s+(?:\{[^}]*\}\s+)?(-> )?\s*(\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$)"));
    const QRegularExpressionMatch match = pattern.match(line.toString());
    if (!match.hasMatch())
        return std::nullopt;
    return TraceLine{match.hasCaptured(1), match.captured(2), match.captured(3), match.captured(4), match.captured(5)};
}

// The id in "new id wl_buffer@12" or "wl_buffer@12", or empty.
inline QString objectId(const QString& arguments, const QString& interface) {
    const QRegularExpression pattern(interface + QStringLiteral("[@#](\\d+)"));
    return pattern.match(arguments).captured(1);
}

// The sparkle's surface in `trace` (the lines of one part of a run). A frame is a commit after an
// attach of a buffer; it must wait for the frame callback the frame before asked for (a frame
// that asked for none waits for ever), except the first one after the surface was unmapped.
inline SparkleTrace readSparkleTrace(const QString& trace, const QString& surface) {
    SparkleTrace result;
    std::optional<QString> attached; // since the last commit: a buffer's id, or "nil"
    std::optional<QString> frameAsked;
    bool waiting = false; // the last frame's callback is not done yet
    QString waitingFor;   // its id, empty when it asked for none
    QString layer;
    QSet<QString> held; // committed buffers not yet released
    for (QStringView text : QStringView(trace).split(QLatin1Char('\n'))) {
        const std::optional<TraceLine> line = traceLine(text);
        if (!line)
            continue;
        if (line->request && line->interface == QLatin1String("wl_shm_pool") &&
            line->message == QLatin1String("create_buffer")) {
            // (new id, offset, width, height, stride, format): only the sparkle's side by side
            // count, since the trace holds every connection of the process (Qt's cursor too).
            const QStringList fields = line->arguments.split(QLatin1Char(','));
            result.buffersCreated += fields.size() == 6 && fields[2].trimmed().toInt() == sparkleSide &&
                                     fields[3].trimmed().toInt() == sparkleSide;
        } else if (line->request && line->interface == QLatin1String("zwlr_layer_shell_v1") &&
                   line->message == QLatin1String("get_layer_surface") &&
                   line->arguments.contains(QStringLiteral("\"vantiro-sparkle\"")) &&
                   objectId(line->arguments.section(QLatin1Char(','), 1, 1), QStringLiteral("wl_surface")) == surface) {
            ++result.layerSurfacesMade;
            layer = objectId(line->arguments.section(QLatin1Char(','), 0, 0), QStringLiteral("zwlr_layer_surface_v1"));
        } else if (line->request && line->interface == QLatin1String("zwlr_layer_surface_v1") && line->id == layer &&
                   line->message == QLatin1String("destroy")) {
            ++result.surfaceDestroyed;
        } else if (!line->request && line->interface == QLatin1String("wl_buffer") &&
                   line->message == QLatin1String("release")) {
            held.remove(line->id);
        } else if (line->request && line->interface == QLatin1String("wl_buffer") &&
                   line->message == QLatin1String("destroy")) {
            held.remove(line->id);
        } else if (!line->request && line->interface == QLatin1String("wl_callback") &&
                   line->message == QLatin1String("done") && waiting && line->id == waitingFor) {
            waiting = false;
        } else if (line->request && line->interface == QLatin1String("wl_surface") && line->id == surface) {
            if (line->message == QLatin1String("attach")) {
                const QString buffer = objectId(line->arguments, QStringLiteral("wl_buffer"));
                attached = buffer.isEmpty() ? QStringLiteral("nil") : buffer;
                if (!buffer.isEmpty() && held.contains(buffer))
                    ++result.attachesWhileHeld;
            } else if (line->message == QLatin1String("frame")) {
                frameAsked = objectId(line->arguments, QStringLiteral("wl_callback"));
            } else if (line->message == QLatin1String("destroy")) {
                ++result.surfaceDestroyed;
            } else if (line->message == QLatin1String("commit")) {
                if (attached == QStringLiteral("nil")) {
                    ++result.unmaps;
                    result.framesSinceUnmap = 0;
                    waiting = false; // an unmapped surface's callback need never come
                } else if (attached) {
                    ++result.bufferCommits;
                    ++result.framesSinceUnmap;
                    result.commitsBeforeDone += waiting;
                    result.buffersAttached.insert(*attached);
                    held.insert(*attached);
                    waiting = true;
                    waitingFor = frameAsked.value_or(QString());
                }
                attached.reset();
                frameAsked.reset();
            }
        }
    }
    return result;
}

// The surface of the first frame in `trace`: the sparkle's, when only it draws; empty when none.
inline QString firstDrawnSurface(const QString& trace) {
    static const QRegularExpression attach(QStringLiteral(R"(wl_surface[@#](\d+)\.attach\(wl_buffer[@#]\d+, 0, 0\))"));
    return attach.match(trace).captured(1);
}

// The last match of `pattern` in `text`: the sparkle's surface is made once, in this turn or an
// earlier one, so the request that made it is the last one before its first frame.
inline QRegularExpressionMatch lastMatch(const QRegularExpression& pattern, const QString& text) {
    QRegularExpressionMatch last;
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();)
        last = it.next();
    return last;
}

// Whether the surface's last input region in `trace` is an empty one: the region it was given got
// nothing added between its making and its end. False when it was given none.
inline bool hasEmptyInputRegion(const QString& trace, const QString& surface) {
    const QRegularExpression given(
        QStringLiteral(R"(wl_surface[@#]%1\.set_input_region\(wl_region[@#](\d+)\))").arg(surface));
    const QRegularExpressionMatch set = lastMatch(given, trace);
    if (!set.hasMatch())
        return false;
    const QString region = set.captured(1);
    const qsizetype made = trace.lastIndexOf(
        QRegularExpression(QStringLiteral(R"(new id wl_region[@#]%1\))").arg(region)), set.capturedStart());
    const qsizetype gone = trace.indexOf(
        QRegularExpression(QStringLiteral(R"(wl_region[@#]%1\.destroy\(\))").arg(region)), set.capturedEnd());
    if (made < 0 || gone < 0)
        return false;
    return !trace.mid(made, gone - made)
                .contains(QRegularExpression(QStringLiteral(R"(wl_region[@#]%1\.(add|subtract)\()").arg(region)));
}

// What one turn under `compositor` must show: frames paced by its frame callbacks in both states,
// into at most three buffers over the whole run (`whole`: the warm-up's turn and this one), and
// one surface serving listening and processing.
inline void expectPacedFramesOnOneSurface(const SparkleTrace& listening, const SparkleTrace& processing,
                                          const SparkleTrace& turn, const SparkleTrace& whole, int frames,
                                          const std::string& compositor, const std::string& processingOutput) {
    EXPECT_GE(listening.bufferCommits, frames) << "the sparkle did not animate while listening";
    EXPECT_GE(processing.bufferCommits, frames)
        << "the processing sparkle was not drawn on the listening one's surface\n"
        << processingOutput;
    for (const auto& [name, part] : {std::pair{"listening", listening}, std::pair{"processing", processing}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(part.commitsBeforeDone, 0) << "frames were sent before " << compositor << " had shown the one before";
        EXPECT_EQ(part.attachesWhileHeld, 0) << "a buffer " << compositor << " still held was drawn into";
        EXPECT_LE(part.buffersAttached.size(), 3);
    }
    EXPECT_LE(whole.buffersCreated, 3);
    EXPECT_LE(turn.buffersCreated, 3);
    // Not destroyed and none made again in the turn.
    EXPECT_EQ(turn.surfaceDestroyed, 0);
    EXPECT_EQ(turn.layerSurfacesMade, 0) << "the turn made a new sparkle surface";
    EXPECT_EQ(whole.layerSurfacesMade, 1);
}

} // namespace testsupport
