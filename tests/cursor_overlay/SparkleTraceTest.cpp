// The reading of a Wayland trace that the sway and Plasma suites check the sparkle's frames with, on
// small traces of the shapes libwayland writes: a frame committed before the compositor showed the
// one before, a buffer drawn into while the compositor holds it, a new buffer for every frame.
#include "SparkleTrace.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QStringList lines;
    int frames;
    int beforeDone;
    int whileHeld;
    int created;
};

TEST(SparkleTrace, CountsFramesThatDoNotWaitForTheCompositor) {
    const Case cases[] = {
        {"paced on two buffers",
         {"[1.0]  -> wl_shm_pool@7.create_buffer(new id wl_buffer@9, 0, 20, 20, 80, 0)",
          "[1.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.2]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[1.3]  -> wl_surface@3.commit()", "[2.0] wl_callback@12.done(100)",
          "[2.1]  -> wl_shm_pool@7.create_buffer(new id wl_buffer@10, 1600, 20, 20, 80, 0)",
          "[2.2]  -> wl_surface@3.attach(wl_buffer@10, 0, 0)", "[2.3]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[2.4]  -> wl_surface@3.commit()", "[2.5] wl_buffer@9.release()", "[3.0] wl_callback@12.done(116)",
          "[3.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[3.2]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[3.3]  -> wl_surface@3.commit()"},
         3,
         0,
         0,
         2},
        // libwayland 1.23: interface#id, and the queue's name before the arrow.
        {"paced, written by libwayland 1.23",
         {"[1.1] {Default Queue}  -> wl_surface#3.attach(wl_buffer#9, 0, 0)",
          "[1.2] {Default Queue}  -> wl_surface#3.frame(new id wl_callback#12)",
          "[1.3] {Default Queue}  -> wl_surface#3.commit()", "[2.0] {Default Queue} wl_callback#12.done(100)",
          "[2.1] {Default Queue}  -> wl_surface#3.attach(wl_buffer#10, 0, 0)",
          "[2.2] {Default Queue}  -> wl_surface#3.commit()"},
         2,
         0,
         0,
         0},
        {"a frame before the callback is done",
         {"[1.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.2]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[1.3]  -> wl_surface@3.commit()", "[1.4] wl_buffer@9.release()",
          "[1.5]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.6]  -> wl_surface@3.commit()"},
         2,
         1,
         0,
         0},
        {"another object's done is not the frame's",
         {"[1.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.2]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[1.3]  -> wl_surface@3.commit()", "[1.4] wl_callback@13.done(7)",
          "[1.5]  -> wl_surface@3.attach(wl_buffer@10, 0, 0)", "[1.6]  -> wl_surface@3.commit()"},
         2,
         1,
         0,
         0},
        {"a held buffer drawn into",
         {"[1.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.2]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[1.3]  -> wl_surface@3.commit()", "[2.0] wl_callback@12.done(100)",
          "[2.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[2.2]  -> wl_surface@3.commit()"},
         2,
         0,
         1,
         0},
        // As the sparkle was drawn: a new buffer for each frame, no callback, destroyed on release.
        {"a new buffer for every frame, no callback",
         {"[1.0]  -> wl_shm_pool@7.create_buffer(new id wl_buffer@9, 0, 20, 20, 80, 0)",
          "[1.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.3]  -> wl_surface@3.commit()",
          "[1.4]  -> wl_shm_pool@8.create_buffer(new id wl_buffer@10, 0, 20, 20, 80, 0)",
          "[1.5]  -> wl_surface@3.attach(wl_buffer@10, 0, 0)", "[1.6]  -> wl_surface@3.commit()",
          "[1.7] wl_buffer@9.release()", "[1.8]  -> wl_buffer@9.destroy()",
          "[1.9]  -> wl_shm_pool@7.create_buffer(new id wl_buffer@9, 0, 20, 20, 80, 0)",
          "[2.0]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[2.1]  -> wl_surface@3.commit()"},
         3,
         2,
         0,
         3},
        // The first frame after an unmap waits for nothing: the callback before need never come.
        {"unmapped and drawn again",
         {"[1.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.2]  -> wl_surface@3.frame(new id wl_callback@12)",
          "[1.3]  -> wl_surface@3.commit()", "[1.4]  -> wl_surface@3.attach(nil, 0, 0)",
          "[1.5]  -> wl_surface@3.commit()", "[1.6] wl_buffer@9.release()",
          "[2.1]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[2.2]  -> wl_surface@3.commit()"},
         2,
         0,
         0,
         0},
        // Buffers of another size are another client's of the process (Qt's cursor).
        {"a buffer of another size",
         {"[1.0]  -> wl_shm_pool@5.create_buffer(new id wl_buffer@6, 0, 24, 24, 96, 0)",
          "[1.1]  -> wl_shm_pool@7.create_buffer(new id wl_buffer@9, 0, 20, 20, 80, 0)",
          "[1.2]  -> wl_surface@3.attach(wl_buffer@9, 0, 0)", "[1.3]  -> wl_surface@3.commit()"},
         1,
         0,
         0,
         1},
        // Another surface's frames are not the sparkle's.
        {"another surface",
         {"[1.1]  -> wl_surface@4.attach(wl_buffer@9, 0, 0)", "[1.3]  -> wl_surface@4.commit()",
          "[1.5]  -> wl_surface@4.attach(wl_buffer@9, 0, 0)", "[1.6]  -> wl_surface@4.commit()"},
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::SparkleTrace trace =
            testsupport::readSparkleTrace(c.lines.join(QLatin1Char('\n')), QStringLiteral("3"));
        EXPECT_EQ(trace.bufferCommits, c.frames);
        EXPECT_EQ(trace.commitsBeforeDone, c.beforeDone);
        EXPECT_EQ(trace.attachesWhileHeld, c.whileHeld);
        EXPECT_EQ(trace.buffersCreated, c.created);
    }
}

TEST(SparkleTrace, TheSurfaceIsOneOfItsOwnUntilItsLayerSurfaceGoes) {
    const QString trace = QStringLiteral(
        "[1.0]  -> wl_compositor@4.create_surface(new id wl_surface@3)\n"
        "[1.1]  -> wl_compositor@4.create_region(new id wl_region@7)\n"
        "[1.2]  -> wl_surface@3.set_input_region(wl_region@7)\n"
        "[1.3]  -> wl_region@7.destroy()\n"
        "[1.4]  -> zwlr_layer_shell_v1@6.get_layer_surface(new id zwlr_layer_surface_v1@8, wl_surface@3, nil, 3, "
        "\"vantiro-sparkle\")\n"
        "[1.5]  -> wl_surface@3.attach(nil, 0, 0)\n"
        "[1.6]  -> wl_surface@3.commit()\n"
        "[1.7]  -> zwlr_layer_surface_v1@8.destroy()\n"
        "[1.8]  -> wl_surface@3.destroy()\n");
    const testsupport::SparkleTrace read = testsupport::readSparkleTrace(trace, QStringLiteral("3"));
    EXPECT_EQ(read.layerSurfacesMade, 1);
    EXPECT_EQ(read.unmaps, 1);
    EXPECT_EQ(read.surfaceDestroyed, 2);
    EXPECT_TRUE(testsupport::hasEmptyInputRegion(trace, QStringLiteral("3")));
    // A region with a rectangle in it is no empty one, nor is a surface given none.
    QString added = trace;
    added.replace(QStringLiteral("[1.3]"), QStringLiteral("[1.25]  -> wl_region@7.add(0, 0, 20, 20)\n[1.3]"));
    EXPECT_FALSE(testsupport::hasEmptyInputRegion(added, QStringLiteral("3")));
    EXPECT_FALSE(testsupport::hasEmptyInputRegion(trace, QStringLiteral("4")));
    EXPECT_EQ(testsupport::readSparkleTrace(trace, QStringLiteral("4")).layerSurfacesMade, 0);
}

} // namespace
